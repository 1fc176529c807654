# SPDX-License-Identifier: MIT
# The Mach-O programs' structure (tests/macos/structure_test.py, read by
# macholib and LLVM's readers): for a tested build whose programs are
# Mach-O (TINYTOOLS_TEST_BUILD naming a macOS build folder), one test
# macos_structure_TARGET, and the runner's own tests, macos_runner_TARGET;
# for a folder of release files, tinytools_macos_release_test. Included
# from tests/CMakeLists.txt once the tested build is known.
set(macos_structure_test /usr/bin/python3 -m pytest -p no:cacheprovider -q
                         ${CMAKE_CURRENT_LIST_DIR}/structure_test.py)

# The variable that names a processor's programs to the script, from the
# target's triplet (arm64-apple-macos11: TINYTOOLS_MACHO_ARM64).
function(tinytools_macho_variable triplet out)
  string(REGEX MATCH "^[^-]+" arch "${triplet}")
  string(TOUPPER "${arch}" arch)
  set(${out} TINYTOOLS_MACHO_${arch} PARENT_SCOPE)
endfunction()

# The macOS target whose triplet is TRIPLET, as tools/targets.py names it.
function(tinytools_macos_target triplet out)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/targets.py table --system macos target triplet
                  OUTPUT_VARIABLE rows COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "([^\n ]+) ${triplet}(\n|$)" row "${rows}")
  if(NOT row)
    message(FATAL_ERROR "tools/targets.py names no macOS target ${triplet}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

if(TINYTOOLS_TEST_BUILD AND TINYTOOLS_TESTED_IO STREQUAL "macos"
   AND TINYTOOLS_TESTED_LIBC STREQUAL "libSystem")
  load_cache(${tested_build} READ_WITH_PREFIX tested_ TINYTOOLS_MACOS_TARGET)
  tinytools_macos_target("${tested_TINYTOOLS_MACOS_TARGET}" target)
  tinytools_macho_variable("${tested_TINYTOOLS_MACOS_TARGET}" variable)
  string(JOIN ":" programs ${tested_programs})
  add_test(NAME macos_structure_${target} COMMAND ${macos_structure_test})
  set_tests_properties(macos_structure_${target} PROPERTIES ENVIRONMENT
                       "PYTHONDONTWRITEBYTECODE=1;${variable}=${programs}")
  # The Mach-O runner itself, through which these tests start the programs:
  # what it refuses and how it carries out each call, on small programs of
  # both processors that it links at test time.
  add_test(NAME macos_runner_${target}
           COMMAND /usr/bin/python3 -m pytest -p no:cacheprovider -q
                   ${CMAKE_CURRENT_LIST_DIR}/test_macho_runner.py)
  set_tests_properties(macos_runner_${target} PROPERTIES ENVIRONMENT
                       PYTHONDONTWRITEBYTECODE=1)
endif()

# The structure test of a release's macOS tarball FILE of TARGET:
# release_macos_TARGET, whose programs the script unpacks into a temporary
# folder (tests/CMakeLists.txt calls it for each macOS tarball of the
# manifest).
function(tinytools_macos_release_test target file)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/targets.py get ${target} triplet
                  OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  tinytools_macho_variable(${triplet} variable)
  add_test(NAME release_macos_${target} COMMAND ${macos_structure_test})
  set_tests_properties(release_macos_${target} PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${variable}=${TINYTOOLS_TEST_RELEASE}/${file}"
    LABELS release)
endfunction()
