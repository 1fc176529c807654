# SPDX-License-Identifier: MIT
# Toolchain for cross-building on Debian with its cross compilers, for the
# Debian architecture named by TINYTOOLS_DEBIAN_ARCH (the cross presets set
# it: arm64, armhf, armel, i386, mips64el, mipsel, ppc64el, riscv64, s390x).
# The programs are then linked against that architecture's musl (Debian:
# musl-dev:ARCH, after `dpkg --add-architecture ARCH`; riscv64 has none in
# Debian 12, and its preset links against glibc) and packaged for it.
#
#   cmake -S . -B build/arm64 -DTINYTOOLS_DEBIAN_ARCH=arm64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake

# try_compile projects read this file again: hand them the architecture.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TINYTOOLS_DEBIAN_ARCH)

# Debian's own table gives the GNU triplet of the architecture's cross
# compiler and its processor.
if(NOT TINYTOOLS_DEBIAN_ARCH)
  message(FATAL_ERROR "Set TINYTOOLS_DEBIAN_ARCH to a Debian architecture")
endif()
execute_process(
  COMMAND dpkg-architecture -a${TINYTOOLS_DEBIAN_ARCH} -qDEB_HOST_GNU_TYPE
  OUTPUT_VARIABLE triplet
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(
  COMMAND dpkg-architecture -a${TINYTOOLS_DEBIAN_ARCH} -qDEB_HOST_GNU_CPU
  OUTPUT_VARIABLE CMAKE_SYSTEM_PROCESSOR
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT triplet OR NOT CMAKE_SYSTEM_PROCESSOR)
  message(FATAL_ERROR "dpkg-architecture knows no architecture "
                      "'${TINYTOOLS_DEBIAN_ARCH}' (Debian: dpkg-dev)")
endif()
set(CMAKE_SYSTEM_NAME Linux)

find_program(TINYTOOLS_CROSS_CXX ${triplet}-g++)
if(NOT TINYTOOLS_CROSS_CXX)
  message(FATAL_ERROR "No ${triplet}-g++: install the cross compiler "
                      "(Debian: g++-${triplet})")
endif()
set(CMAKE_CXX_COMPILER ${TINYTOOLS_CROSS_CXX})

# Libraries and headers of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

