# SPDX-License-Identifier: MIT
# Cross build for macOS with Debian's clang and ld64.lld (version 16: the
# first whose lld signs arm64 programs and links macOS 11's as dyld
# expects), for the target TINYTOOLS_MACOS_TARGET: arm64-apple-macos11 or
# x86_64-apple-macos10.13, the oldest macOS each runs on. No Apple SDK is
# used: the programs' declarations are the project's own (macos/system/),
# and they link against a text stub of libSystem (macos/libSystem.tbd),
# which names the library and the symbols they import
# (macos_program.cmake).
#
# usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/macos-clang.cmake
#              -DTINYTOOLS_MACOS_TARGET=arm64-apple-macos11 ...
set(CMAKE_SYSTEM_NAME Darwin)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TINYTOOLS_MACOS_TARGET)
if(NOT TINYTOOLS_MACOS_TARGET MATCHES "^(arm64|x86_64)-apple-macos([0-9.]+)$")
  message(FATAL_ERROR "TINYTOOLS_MACOS_TARGET must be ARCH-apple-macosVERSION "
                      "(arm64 or x86_64), not '${TINYTOOLS_MACOS_TARGET}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
set(CMAKE_OSX_DEPLOYMENT_TARGET ${CMAKE_MATCH_2} CACHE STRING "" FORCE)
# No SDK: CMake would otherwise look for one with xcrun.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

find_program(TINYTOOLS_MACOS_CLANG clang++-16)
find_program(TINYTOOLS_MACOS_LLD ld64.lld-16)
if(NOT TINYTOOLS_MACOS_CLANG OR NOT TINYTOOLS_MACOS_LLD)
  message(FATAL_ERROR "No clang++-16 or ld64.lld-16: install the Debian "
                      "packages clang-16 lld-16")
endif()
set(CMAKE_CXX_COMPILER ${TINYTOOLS_MACOS_CLANG})
set(CMAKE_CXX_COMPILER_TARGET ${TINYTOOLS_MACOS_TARGET})
find_program(CMAKE_AR llvm-ar-16)
find_program(CMAKE_RANLIB llvm-ranlib-16)
# The compiler checks build a library, not a program: a program needs the
# project's stub of libSystem.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# clang-16 links with the ld64.lld of its own version. No system library
# is linked: there is none of macOS here (nor are the system's headers
# searched: macos_program.cmake).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
