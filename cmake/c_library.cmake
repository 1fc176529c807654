# SPDX-License-Identifier: MIT
# The C library the programs are linked against, and how.
#
# With TINYTOOLS_STATIC the programs are static-pie executables (static at a
# fixed address with TINYTOOLS_PIE off), linked against the C library that
# TINYTOOLS_LIBC names, so that start-up skips the
# dynamic loader: auto (musl where installed, else glibc), musl or glibc.
# Configuring links a small program the same way first and reads its ELF
# headers, so that a toolchain that cannot make such an executable is
# refused here and never yields a program that cannot start.

set(TINYTOOLS_LIBC
    auto
    CACHE STRING "C library for the static programs: auto, musl or glibc")
set_property(CACHE TINYTOOLS_LIBC PROPERTY STRINGS auto musl glibc)
if(NOT TINYTOOLS_LIBC MATCHES "^(auto|musl|glibc)$")
  message(FATAL_ERROR "TINYTOOLS_LIBC must be auto, musl or glibc, "
                      "not '${TINYTOOLS_LIBC}'")
endif()

# The Debian architecture the programs are built for: the cross presets name
# it, else it is this machine's.
set(debian_arch "${TINYTOOLS_DEBIAN_ARCH}")
if(NOT debian_arch)
  execute_process(
    COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE debian_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# musl's folders: the presets name them from the table of targets, as their
# names cannot be told from the compiler's for every architecture (i686's
# musl is under i386-linux-musl); an empty name is a target without musl.
set(musl_triplet "${TINYTOOLS_MUSL_FOLDER}")
# Without a preset: the compiler's multiarch triplet with its GNU system
# turned into musl's, right where the two follow one naming
# (x86_64-linux-gnu, x86_64-linux-musl).
if(NOT DEFINED TINYTOOLS_MUSL_FOLDER)
  set(multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
  if(NOT multiarch)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
      OUTPUT_VARIABLE multiarch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(multiarch MATCHES "-gnu[a-z0-9]*$")
    string(REGEX REPLACE "-gnu([a-z0-9]*)$" "-musl\\1" musl_triplet
                         "${multiarch}")
  endif()
endif()
set(TINYTOOLS_MUSL_INCLUDE_DIR
    /usr/include/${musl_triplet}
    CACHE PATH "musl's headers")
set(TINYTOOLS_MUSL_LIBRARY_DIR
    /usr/lib/${musl_triplet}
    CACHE PATH "musl's static library and start files")

# The Debian package that holds musl for this target.
if(CMAKE_CROSSCOMPILING AND debian_arch)
  set(musl_package musl-dev:${debian_arch})
else()
  set(musl_package musl-tools)
endif()

# musl is usable with GCC and its specs files, where its headers, static
# library and start files are installed.
set(musl_missing "")
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(musl_missing "musl needs g++ to link, not ${CMAKE_CXX_COMPILER_ID}")
elseif(musl_triplet STREQUAL "")
  set(musl_missing
      "musl not found: neither the preset (TINYTOOLS_MUSL_FOLDER) nor "
      "the compiler's multiarch triplet ('${multiarch}') names its folders; "
      "set TINYTOOLS_MUSL_INCLUDE_DIR and TINYTOOLS_MUSL_LIBRARY_DIR")
else()
  foreach(file IN ITEMS ${TINYTOOLS_MUSL_INCLUDE_DIR}/stdio.h
                        ${TINYTOOLS_MUSL_LIBRARY_DIR}/libc.a
                        ${TINYTOOLS_MUSL_LIBRARY_DIR}/rcrt1.o)
    if(NOT EXISTS ${file})
      set(musl_missing "musl not found: no ${file} (Debian: ${musl_package})")
      break()
    endif()
  endforeach()
endif()

if(NOT TINYTOOLS_STATIC)
  set(libc system)
  message(STATUS "Programs: linked dynamically against the system's C library")
elseif(TINYTOOLS_LIBC STREQUAL "glibc")
  set(libc glibc)
elseif(musl_missing STREQUAL "")
  set(libc musl)
elseif(TINYTOOLS_LIBC STREQUAL "musl")
  message(FATAL_ERROR "TINYTOOLS_LIBC=musl: ${musl_missing}")
else()
  set(libc glibc)
  message(STATUS "${musl_missing}; using glibc")
endif()
# For bench/bench.sh, which labels its figures with it.
set(TINYTOOLS_LIBC_CHOSEN
    ${libc}
    CACHE INTERNAL "C library the programs were linked against")

set(libc_compile_options "")
set(libc_link_options "")
set(libc_link_libraries "")
if(libc STREQUAL "musl")
  # musl's headers alone: no libstdc++ or glibc headers, which are configured
  # for glibc. The programs include C headers only.
  set(libc_compile_options -nostdinc -isystem ${TINYTOOLS_MUSL_INCLUDE_DIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/musl.specs.in
                 ${PROJECT_BINARY_DIR}/musl.specs @ONLY)
  # No default libraries (g++ would add libstdc++): musl's libc and libgcc
  # for what the compiler itself may call, which in turn may call libc (arm's
  # division by zero raises a signal).
  set(libc_link_options -specs=${PROJECT_BINARY_DIR}/musl.specs -nodefaultlibs)
  set(libc_link_libraries "$<LINK_GROUP:RESCAN,c,gcc>")
endif()

# How the static programs are linked: as static-pie executables, or, with
# TINYTOOLS_PIE off, as static executables at a fixed address (for a C
# library that has no static-pie start file, rcrt1.o, such as Debian 12's
# glibc for riscv64). Each is checked below as its ELF type.
if(TINYTOOLS_PIE)
  set(static_compile_options -fPIE)
  set(static_link_options -static-pie)
  set(static_elf_type DYN)
else()
  set(static_compile_options -fno-PIE)
  set(static_link_options -static -no-pie)
  set(static_elf_type EXEC)
endif()

# Links a small program as the programs are linked, with EXTRA link options,
# and sets `reason` to what keeps it from being the static executable asked
# for (empty when it is one).
function(tinytools_try_static extra)
  set(dir ${PROJECT_BINARY_DIR}/static-check)
  file(WRITE ${dir}/check.cpp
       "#include <unistd.h>\nint main() { return write(1, \"\", 0) != 0; }\n")
  file(REMOVE ${dir}/check)
  try_compile(
    linked ${dir}/build
    SOURCES ${dir}/check.cpp
    COMPILE_DEFINITIONS ${static_compile_options} -fno-exceptions -fno-rtti
                        ${libc_compile_options}
    LINK_OPTIONS ${static_link_options} ${libc_link_options} ${extra}
    LINK_LIBRARIES ${libc_link_libraries}
    COPY_FILE ${dir}/check
    OUTPUT_VARIABLE log)
  if(NOT linked)
    string(REGEX MATCHALL "[^\n]*(error|cannot find|undefined)[^\n]*" errors
                 "${log}")
    list(JOIN errors "\n  " errors)
    set(reason "the link failed:\n  ${errors}" PARENT_SCOPE)
    return()
  endif()
  find_program(TINYTOOLS_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
  execute_process(COMMAND ${TINYTOOLS_READELF} -hldW ${dir}/check
                  OUTPUT_VARIABLE elf)
  set(problems "")
  if(NOT elf MATCHES "Type:[ \t]+${static_elf_type}")
    if(TINYTOOLS_PIE)
      list(APPEND problems "not position independent")
    else()
      list(APPEND problems "position independent")
    endif()
  endif()
  if(elf MATCHES "INTERP")
    list(APPEND problems "asks for an interpreter")
  endif()
  if(elf MATCHES "\\(NEEDED\\)")
    list(APPEND problems "needs shared libraries")
  endif()
  list(JOIN problems ", " problems)
  set(reason "${problems}" PARENT_SCOPE)
endfunction()

if(TINYTOOLS_STATIC)
  # Some targets' g++ (arm's, for one) pass -static-pie to the linker without
  # --no-dynamic-linker and link libc.so: such a program asks for a dynamic
  # loader and crashes. Those two options are added where they are needed.
  set(check_key
      "${CMAKE_CXX_COMPILER};${libc};${TINYTOOLS_MUSL_LIBRARY_DIR};${TINYTOOLS_PIE}")
  if(NOT TINYTOOLS_STATIC_KEY STREQUAL check_key)
    set(found NO)
    foreach(extra IN ITEMS "" "-Wl,--no-dynamic-linker;-Wl,-Bstatic")
      tinytools_try_static("${extra}")
      if(reason STREQUAL "")
        set(found "${extra}")
        break()
      endif()
    endforeach()
    if(found STREQUAL "NO" AND TINYTOOLS_PIE)
      message(
        FATAL_ERROR
          "Programs: no static-pie executable can be made against ${libc} "
          "with ${CMAKE_CXX_COMPILER}: ${reason}.\n${musl_missing}\n"
          "Install musl (Debian: ${musl_package}), configure with "
          "-DTINYTOOLS_PIE=OFF to link statically at a fixed address (where "
          "the C library has no static-pie start file, rcrt1.o), or with "
          "-DTINYTOOLS_STATIC=OFF to link dynamically.")
    elseif(found STREQUAL "NO")
      message(
        FATAL_ERROR
          "Programs: no static executable can be made against ${libc} "
          "with ${CMAKE_CXX_COMPILER}: ${reason}.\n"
          "Configure with -DTINYTOOLS_STATIC=OFF to link dynamically.")
    endif()
    set(TINYTOOLS_STATIC_OPTIONS
        "${found}"
        CACHE INTERNAL "Link options that make the static link static")
    set(TINYTOOLS_STATIC_KEY
        "${check_key}"
        CACHE INTERNAL "What the static link check was made for")
  endif()
  if(TINYTOOLS_PIE)
    message(STATUS "Programs: static-pie, linked against ${libc}")
  else()
    message(
      STATUS "Programs: static, linked against ${libc}, NOT position "
             "independent (TINYTOOLS_PIE=OFF): their addresses are not "
             "randomised")
  endif()
  target_compile_options(tinytools_program INTERFACE ${static_compile_options})
  target_link_options(tinytools_program INTERFACE ${static_link_options}
                      ${TINYTOOLS_STATIC_OPTIONS})
endif()
target_compile_options(tinytools_program INTERFACE ${libc_compile_options})
target_link_options(tinytools_program INTERFACE ${libc_link_options})
target_link_libraries(tinytools_program INTERFACE ${libc_link_libraries})
