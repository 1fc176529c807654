# SPDX-License-Identifier: MIT
# The tests of a Windows build run its programs under wine: CTest starts each
# through tools/wine-run.sh (CMAKE_CROSSCOMPILING_EMULATOR), with a wine
# prefix in the build folder. Configuring names the Debian packages that are
# missing for that.
set(wine_missing "")
find_program(TINYTOOLS_WINESERVER wineserver)
if(NOT TINYTOOLS_WINESERVER)
  list(APPEND wine_missing wine)
endif()
# Debian's wine starts 64-bit programs with the loader of wine64, 32-bit
# ones with that of wine32 (an i386 package: dpkg --add-architecture i386).
# The prefix is made by the 64-bit one in both cases.
set(TINYTOOLS_WINE_LOADER64 /usr/lib/wine/wine64)
set(TINYTOOLS_WINE_LOADER32 /usr/lib/wine/wine)
if(NOT EXISTS ${TINYTOOLS_WINE_LOADER64})
  list(APPEND wine_missing wine64)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(loader ${TINYTOOLS_WINE_LOADER64})
else()
  set(loader ${TINYTOOLS_WINE_LOADER32})
  # wine32 is an i386 program: where it is missing, as on a kernel that runs
  # no i386 programs (where it would be no use), tools/wine-run.sh reports
  # each test that starts a program as skipped, with the reason.
  if(NOT EXISTS ${loader})
    message(STATUS "Windows x86 tests: skipped, wine's 32-bit part is not "
                   "installed (Debian: wine32:i386)")
  endif()
endif()
find_program(TINYTOOLS_FLOCK flock)
if(NOT TINYTOOLS_FLOCK)
  list(APPEND wine_missing util-linux)
endif()
if(wine_missing)
  list(JOIN wine_missing " " wine_missing)
  message(FATAL_ERROR "The tests of the Windows programs run them under wine: "
                      "install the Debian packages ${wine_missing}, or "
                      "configure with -DBUILD_TESTING=OFF")
endif()

set(TINYTOOLS_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine-run.sh
                                  ${TINYTOOLS_WINE_PREFIX} ${loader})
# The programs were defined before this: they take it too.
set_property(TARGET ${TINYTOOLS_PROGRAMS}
             PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
