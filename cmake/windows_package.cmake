# SPDX-License-Identifier: MIT
# The Windows package: `cpack -G ZIP` in the build folder makes
# tinytools-VERSION-SYSTEM.zip (win64, win32 for the 32-bit build) with
# what the install lays: bin/ with the programs, the licence, and the CMake package
# in share/cmake/tinytools, which find_package(tinytools) finds once the
# unpacked folder is on CMAKE_PREFIX_PATH.
#
# The same sources give the same bytes, by hand as in tools/release.py: the
# programs carry no time stamp, and are laid as linked, already stripped
# (windows_program.cmake), since CPack's strip would write the time of
# packing into them; every file in the archive takes the time of
# SOURCE_DATE_EPOCH (the last commit's where unset) instead of the time it
# was laid, written as UTC (package_times.cmake).
set(CPACK_PACKAGE_NAME tinytools)
set(CPACK_PACKAGE_VENDOR "tinytools maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES OFF)
# The .zip's name part of this target in tools/targets.txt, which its
# preset sets; without one, CPack's own name (win64 or win32).
if(TINYTOOLS_PACKAGE_SYSTEM)
  set(CPACK_SYSTEM_NAME ${TINYTOOLS_PACKAGE_SYSTEM})
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_times.cmake)
include(CPack)
