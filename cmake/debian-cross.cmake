# SPDX-License-Identifier: MIT
# Toolchain for cross-building on Debian with its cross compilers, for the
# Debian architecture TINYTOOLS_DEBIAN_ARCH, whose compiler's GNU triplet is
# TINYTOOLS_CROSS_TRIPLET: the cross presets set both from the table of
# targets (tools/targets.txt, through cmake/presets/targets.json). The
# programs are then linked against the C library its row names (musl:
# Debian's musl-dev:ARCH, after `dpkg --add-architecture ARCH`) and
# packaged for it.
#
#   cmake --preset arm64

# try_compile projects read this file again: hand them the names.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TINYTOOLS_DEBIAN_ARCH
     TINYTOOLS_CROSS_TRIPLET)

# The triplet's first part is the processor.
if(NOT TINYTOOLS_DEBIAN_ARCH OR NOT TINYTOOLS_CROSS_TRIPLET)
  message(FATAL_ERROR "Set TINYTOOLS_DEBIAN_ARCH and TINYTOOLS_CROSS_TRIPLET "
                      "(the cross presets set both from tools/targets.txt)")
endif()
set(triplet ${TINYTOOLS_CROSS_TRIPLET})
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

