# SPDX-License-Identifier: MIT
# What the three programs are built with: the interface target
# tinytools_program. C++20 without exceptions or RTTI (they use neither).
# On Linux hardened: a stack protector, RELRO (full, with BIND_NOW, where
# there is a dynamic section) and no executable stack; how they are linked
# (static-pie, or at a fixed address with TINYTOOLS_PIE off), and against
# which C library, is c_library.cmake's choice. On Windows
# windows_program.cmake links them, on macOS macos_program.cmake. Only the programs use it: tests and
# tools stay on the system's library.

add_library(tinytools_program INTERFACE)
target_compile_features(tinytools_program INTERFACE cxx_std_20)
target_compile_options(tinytools_program INTERFACE -fno-exceptions -fno-rtti)
target_link_libraries(tinytools_program INTERFACE tinytools_checked)

# The system's I/O: the folder of the same headers for each system.
if(WIN32)
  target_include_directories(tinytools_program
                             INTERFACE ${PROJECT_SOURCE_DIR}/common
                                       ${PROJECT_SOURCE_DIR}/windows)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_program.cmake)
  return()
endif()
if(APPLE)
  include(${CMAKE_CURRENT_LIST_DIR}/macos_program.cmake)
  return()
endif()
# TINYTOOLS_IO_OF=macos builds the Linux programs with macOS's way of
# reading standard input (macos/, in front of unix/), so that its logic is
# tested on a real kernel; the Mach-O build adds macOS's declarations.
set(TINYTOOLS_IO_OF
    ""
    CACHE STRING "Another system's way of reading and writing for the Linux programs: macos, or empty for Linux's own")
if(TINYTOOLS_IO_OF STREQUAL "macos")
  target_include_directories(tinytools_program
                             INTERFACE ${PROJECT_SOURCE_DIR}/macos)
elseif(TINYTOOLS_IO_OF)
  message(FATAL_ERROR "TINYTOOLS_IO_OF must be macos or empty, not '${TINYTOOLS_IO_OF}'")
endif()
target_include_directories(tinytools_program
                           INTERFACE ${PROJECT_SOURCE_DIR}/common
                                     ${PROJECT_SOURCE_DIR}/unix)
target_compile_options(tinytools_program INTERFACE -fstack-protector-strong)
target_link_options(tinytools_program INTERFACE -Wl,-z,relro,-z,now
                    -Wl,-z,noexecstack)

include(${CMAKE_CURRENT_LIST_DIR}/c_library.cmake)
