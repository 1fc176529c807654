# SPDX-License-Identifier: MIT
# What the three programs are built with: the interface target
# tinytools_program.
#
# C++20 without exceptions or RTTI (they use neither), hardened (position
# independent, stack protector, full RELRO, no executable stack) and, with
# TINYTOOLS_STATIC, linked as a static-pie executable against the C library
# that TINYTOOLS_LIBC names, so that start-up skips the dynamic loader.
# Only the programs use it: tests and tools stay on the system's library.

set(TINYTOOLS_LIBC
    auto
    CACHE STRING "C library for the static programs: auto, musl or glibc")
set_property(CACHE TINYTOOLS_LIBC PROPERTY STRINGS auto musl glibc)
set(TINYTOOLS_MUSL_INCLUDE_DIR
    /usr/include/${CMAKE_SYSTEM_PROCESSOR}-linux-musl
    CACHE PATH "musl's headers")
set(TINYTOOLS_MUSL_LIBRARY_DIR
    /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl
    CACHE PATH "musl's static library and start files")

if(NOT TINYTOOLS_LIBC MATCHES "^(auto|musl|glibc)$")
  message(FATAL_ERROR "TINYTOOLS_LIBC must be auto, musl or glibc, "
                      "not '${TINYTOOLS_LIBC}'")
endif()

# musl is usable with GCC and its specs files, where its headers, static
# library and start files are installed (Debian: musl-tools).
set(musl_missing "")
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(musl_missing "musl needs g++ to link, not ${CMAKE_CXX_COMPILER_ID}")
else()
  foreach(file IN ITEMS ${TINYTOOLS_MUSL_INCLUDE_DIR}/stdio.h
                        ${TINYTOOLS_MUSL_LIBRARY_DIR}/libc.a
                        ${TINYTOOLS_MUSL_LIBRARY_DIR}/rcrt1.o)
    if(NOT EXISTS ${file})
      set(musl_missing "musl not found: no ${file} (Debian: musl-tools)")
      break()
    endif()
  endforeach()
endif()

if(NOT TINYTOOLS_STATIC)
  set(TINYTOOLS_LIBC_CHOSEN system)
  message(STATUS "Programs: linked dynamically against the system's C library")
elseif(TINYTOOLS_LIBC STREQUAL "glibc")
  set(TINYTOOLS_LIBC_CHOSEN glibc)
elseif(musl_missing STREQUAL "")
  set(TINYTOOLS_LIBC_CHOSEN musl)
elseif(TINYTOOLS_LIBC STREQUAL "musl")
  message(FATAL_ERROR "TINYTOOLS_LIBC=musl: ${musl_missing}")
else()
  set(TINYTOOLS_LIBC_CHOSEN glibc)
  message(STATUS "${musl_missing}; using glibc")
endif()
if(TINYTOOLS_STATIC)
  message(STATUS "Programs: static-pie, linked against ${TINYTOOLS_LIBC_CHOSEN}")
endif()
# For bench/bench.sh, which labels its figures with it.
set(TINYTOOLS_LIBC_CHOSEN
    ${TINYTOOLS_LIBC_CHOSEN}
    CACHE INTERNAL "C library the programs were linked against")

add_library(tinytools_program INTERFACE)
target_compile_features(tinytools_program INTERFACE cxx_std_20)
target_compile_options(tinytools_program INTERFACE -fno-exceptions -fno-rtti
                                                   -fstack-protector-strong)
target_include_directories(tinytools_program
                           INTERFACE ${PROJECT_SOURCE_DIR}/common)
target_link_options(tinytools_program INTERFACE -Wl,-z,relro,-z,now
                    -Wl,-z,noexecstack)
target_link_libraries(tinytools_program INTERFACE tinytools_checked)

if(TINYTOOLS_STATIC)
  target_compile_options(tinytools_program INTERFACE -fPIE)
  target_link_options(tinytools_program INTERFACE -static-pie)
endif()

if(TINYTOOLS_LIBC_CHOSEN STREQUAL "musl")
  # musl's headers alone: no libstdc++ or glibc headers, which are configured
  # for glibc. The programs include C headers only.
  target_compile_options(tinytools_program
                         INTERFACE -nostdinc -isystem
                                   ${TINYTOOLS_MUSL_INCLUDE_DIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/musl.specs.in
                 ${PROJECT_BINARY_DIR}/musl.specs @ONLY)
  # No default libraries (g++ would add libstdc++): musl's libc, then
  # libgcc for what the compiler itself may call.
  target_link_options(tinytools_program INTERFACE
                      -specs=${PROJECT_BINARY_DIR}/musl.specs -nodefaultlibs)
  target_link_libraries(tinytools_program INTERFACE c gcc)
endif()
