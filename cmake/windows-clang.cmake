# SPDX-License-Identifier: MIT
# Cross build for Windows on ARM64 with Debian's clang and lld, for the
# target aarch64-w64-windows-gnu. Debian has no mingw-w64 for aarch64, but
# the headers of its x86-64 package take __aarch64__; no C runtime or C++
# library is needed, as the programs use none (windows_program.cmake).
# KERNEL32's import library is made at build time by llvm-dlltool from
# windows/kernel32.def. The -msvc target is not used: mingw-w64's vadefs.h
# fails under it.
#
# usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows-clang.cmake
#              [-DTINYTOOLS_MINGW_TRIPLET=aarch64-w64-mingw32] ...
set(CMAKE_SYSTEM_NAME Windows)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TINYTOOLS_MINGW_TRIPLET)
if(NOT TINYTOOLS_MINGW_TRIPLET)
  set(TINYTOOLS_MINGW_TRIPLET aarch64-w64-mingw32)
endif()
if(NOT TINYTOOLS_MINGW_TRIPLET STREQUAL "aarch64-w64-mingw32")
  message(FATAL_ERROR "TINYTOOLS_MINGW_TRIPLET must be aarch64-w64-mingw32 for "
                      "clang, not '${TINYTOOLS_MINGW_TRIPLET}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(missing "")
foreach(tool IN ITEMS clang++ ld.lld llvm-dlltool llvm-ar)
  string(MAKE_C_IDENTIFIER ${tool} var)
  find_program(TINYTOOLS_${var} ${tool})
  if(NOT TINYTOOLS_${var})
    list(APPEND missing ${tool})
  endif()
endforeach()
set(TINYTOOLS_MINGW_HEADERS /usr/x86_64-w64-mingw32/include)
if(NOT EXISTS ${TINYTOOLS_MINGW_HEADERS}/windows.h)
  list(APPEND missing "mingw-w64's headers")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "No ${missing}: install the Debian packages clang lld "
                      "llvm mingw-w64-x86-64-dev")
endif()
set(CMAKE_CXX_COMPILER ${TINYTOOLS_clang__})
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-windows-gnu)
set(CMAKE_DLLTOOL ${TINYTOOLS_llvm_dlltool})
find_program(CMAKE_AR llvm-ar)
# The compiler checks build a library, not a program: a program needs the
# project's entry point and import library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The headers of mingw-w64, none of its libraries: no folder of this target
# is searched for them. Links with lld, without the target's start files or
# libraries (which Debian does not have): the programs bring their own.
set(CMAKE_CXX_FLAGS_INIT "-isystem ${TINYTOOLS_MINGW_HEADERS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH /usr/${TINYTOOLS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
