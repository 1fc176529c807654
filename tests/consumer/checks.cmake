# SPDX-License-Identifier: MIT
# The tests a project of its own writes with the programs: each starts one
# through its imported target and checks what arrived in the child (the
# exact arguments, the count, standard input) and the exit status.
set(expect ${CMAKE_CURRENT_LIST_DIR}/expect.sh)
add_test(
  NAME arglist_sees_the_exact_arguments
  COMMAND ${expect} 101
          "argc is 4\\nargv[0]is %s\\nargv[1]is one\\nargv[2]is \\nargv[3]is two words\\n"
          "" $<TARGET_FILE:tinytools::arglist> one "" "two words")
add_test(NAME argcount_counts_the_arguments
         COMMAND ${expect} 101 "argc is 3\\n" "" $<TARGET_FILE:tinytools::argcount>
                 a "")
add_test(NAME quotient_reads_standard_input
         COMMAND ${expect} 0 "v =-3.000000\\n" " -7,2\\n"
                 $<TARGET_FILE:tinytools::quotient>)
add_test(NAME quotient_refuses_a_zero_divisor
         COMMAND ${expect} 1 "" "7,0\\n" $<TARGET_FILE:tinytools::quotient>)
