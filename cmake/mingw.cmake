# SPDX-License-Identifier: MIT
# Cross build for Windows with Debian's mingw-w64 compilers. The target is
# named by TINYTOOLS_MINGW_TRIPLET: x86_64-w64-mingw32 (the default) or
# i686-w64-mingw32.
#
# usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake
#              [-DTINYTOOLS_MINGW_TRIPLET=i686-w64-mingw32] ...
set(CMAKE_SYSTEM_NAME Windows)
# try_compile projects read this file again: they get the triplet too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TINYTOOLS_MINGW_TRIPLET)
if(NOT TINYTOOLS_MINGW_TRIPLET)
  set(TINYTOOLS_MINGW_TRIPLET x86_64-w64-mingw32)
endif()
if(TINYTOOLS_MINGW_TRIPLET STREQUAL "x86_64-w64-mingw32")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(package g++-mingw-w64-x86-64)
elseif(TINYTOOLS_MINGW_TRIPLET STREQUAL "i686-w64-mingw32")
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(package g++-mingw-w64-i686)
else()
  message(FATAL_ERROR "TINYTOOLS_MINGW_TRIPLET must be x86_64-w64-mingw32 or "
                      "i686-w64-mingw32, not '${TINYTOOLS_MINGW_TRIPLET}'")
endif()

# The posix thread model's compiler first: its C++ library has std::mutex,
# which GoogleTest needs for the Windows tests. The programs use no C++
# library, so the thread model does not change them.
find_program(
  TINYTOOLS_MINGW_CXX
  NAMES ${TINYTOOLS_MINGW_TRIPLET}-g++-posix ${TINYTOOLS_MINGW_TRIPLET}-g++
        ${TINYTOOLS_MINGW_TRIPLET}-g++-win32)
if(NOT TINYTOOLS_MINGW_CXX)
  message(FATAL_ERROR "No ${TINYTOOLS_MINGW_TRIPLET}-g++ found: install the "
                      "Debian package ${package}")
endif()
set(CMAKE_CXX_COMPILER ${TINYTOOLS_MINGW_CXX})

# Headers and libraries of the target only; programs of this machine; CMake
# packages anywhere named (a consumer's CMAKE_PREFIX_PATH).
set(CMAKE_FIND_ROOT_PATH /usr/${TINYTOOLS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
