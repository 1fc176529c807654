# SPDX-License-Identifier: MIT
# What the three programs are built with: the interface target
# tinytools_program. C++20 without exceptions or RTTI (they use neither),
# and hardened: position independent, a stack protector, full RELRO and no
# executable stack. How they are linked, and against which C library, is
# c_library.cmake's choice. Only the programs use it: tests and tools stay on
# the system's library.

add_library(tinytools_program INTERFACE)
target_compile_features(tinytools_program INTERFACE cxx_std_20)
target_compile_options(tinytools_program INTERFACE -fno-exceptions -fno-rtti
                                                   -fstack-protector-strong)
target_include_directories(tinytools_program
                           INTERFACE ${PROJECT_SOURCE_DIR}/common
                                     ${PROJECT_SOURCE_DIR}/unix)
target_link_options(tinytools_program INTERFACE -Wl,-z,relro,-z,now
                    -Wl,-z,noexecstack)
target_link_libraries(tinytools_program INTERFACE tinytools_checked)

include(${CMAKE_CURRENT_LIST_DIR}/c_library.cmake)
