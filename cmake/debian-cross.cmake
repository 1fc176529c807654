# SPDX-License-Identifier: MIT
# Toolchain for cross-building on Debian with its cross compilers, for the
# Debian architecture named by TINYTOOLS_DEBIAN_ARCH, a row of
# tools/platforms.txt (its cross presets set it). The programs are then
# linked against the C library that row names (musl: Debian's
# musl-dev:ARCH, after `dpkg --add-architecture ARCH`) and packaged for it.
#
#   cmake -S . -B build/arm64 -DTINYTOOLS_DEBIAN_ARCH=arm64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake

# try_compile projects read this file again: hand them the architecture.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TINYTOOLS_DEBIAN_ARCH)

# The table gives the GNU triplet of the architecture's cross compiler,
# whose first part is the processor.
if(NOT TINYTOOLS_DEBIAN_ARCH)
  message(FATAL_ERROR "Set TINYTOOLS_DEBIAN_ARCH to a Debian architecture")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
tinytools_platform(${TINYTOOLS_DEBIAN_ARCH})
if(NOT platform_found)
  message(FATAL_ERROR "tools/platforms.txt has no architecture "
                      "'${TINYTOOLS_DEBIAN_ARCH}'")
endif()
set(triplet ${platform_triplet})
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${triplet})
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

