# SPDX-License-Identifier: MIT
# How the programs are linked for Windows: with no C runtime at all, so that
# each .exe imports from KERNEL32.dll alone and behaves the same on every
# Windows version. windows/start.cpp is the entry point (it splits the
# command line and ends the process with main's status), and
# windows/c_functions.cpp has the few C functions called. libgcc is static:
# it brings the 64-bit division of the 32-bit target. No exceptions or RTTI,
# which would need the C++ runtime.
#
# Hardening: the image takes a random base address (--dynamicbase, and on
# x86-64 a 64-bit one with --high-entropy-va) and its data is not
# executable (--nxcompat). GCC's stack protector needs a random guard
# value, which the C runtime would set up; without one it would protect
# nothing, so it is not used here.
#
# No time stamp in the headers (--no-insert-timestamp): the same sources
# give the same bytes. The programs are linked stripped (-s) where the build
# has no debugging information: stripping afterwards (strip, objcopy, CPack's
# CPACK_STRIP_FILES) would write the time of that run, or SOURCE_DATE_EPOCH,
# into the header.
#
# Optimized for size (-Os, which comes after the build type's -O3): -O3
# copies the output buffer's put, with the path that writes the buffer out,
# into each call site, and vectorizes loops, which made the code four to
# five times as large (docs/benchmark.md has the figures). The unwind
# tables (.pdata, .xdata) stay: without them a debugger or an error report
# could not walk the stack of a crash.

#
# Built by mingw-w64's GCC (x86-64, x86) or by clang and lld (ARM64,
# cmake/windows-clang.cmake) with the same options where they mean the
# same; what is GCC's own is given to GCC alone. clang has no libgcc and no
# import libraries here: KERNEL32's is made from windows/kernel32.def.

target_sources(tinytools_program INTERFACE ${PROJECT_SOURCE_DIR}/windows/start.cpp
                                           ${PROJECT_SOURCE_DIR}/windows/c_functions.cpp)
# The C functions must not be compiled into calls to themselves: -fno-builtin
# keeps clang's loops as loops; GCC needs its loop-pattern pass off too.
set(c_functions_options -fno-builtin)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND c_functions_options -fno-tree-loop-distribute-patterns)
endif()
set_source_files_properties(
  ${PROJECT_SOURCE_DIR}/windows/c_functions.cpp
  PROPERTIES COMPILE_OPTIONS "${c_functions_options}")

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(entry tinytools_start)
  set(high_entropy -Wl,--high-entropy-va)
else()
  # 32-bit Windows names C symbols with a leading underscore. Windows 8 and
  # later need SSE2: single precision is computed in SSE registers, with no
  # extended precision in between.
  set(entry _tinytools_start)
  set(high_entropy "")
  target_compile_options(tinytools_program INTERFACE -msse2 -mfpmath=sse)
endif()
target_compile_options(
  tinytools_program INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Os>)
target_link_options(
  tinytools_program
  INTERFACE
  $<$<NOT:$<CONFIG:Debug,RelWithDebInfo>>:-s>
  -nostdlib
  -Wl,--entry,${entry}
  -Wl,--subsystem,console
  -Wl,--no-insert-timestamp
  -Wl,--dynamicbase
  -Wl,--nxcompat
  ${high_entropy})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_libraries(tinytools_program INTERFACE kernel32 gcc)
else()
  string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} machine)
  set(kernel32 ${PROJECT_BINARY_DIR}/libkernel32.a)
  add_custom_command(
    OUTPUT ${kernel32}
    COMMAND ${CMAKE_DLLTOOL} -m ${machine} -d ${PROJECT_SOURCE_DIR}/windows/kernel32.def
            -l ${kernel32}
    DEPENDS ${PROJECT_SOURCE_DIR}/windows/kernel32.def
    COMMENT "KERNEL32's import library for ${machine}")
  add_custom_target(tinytools_kernel32 DEPENDS ${kernel32})
  add_dependencies(tinytools_program tinytools_kernel32)
  target_link_libraries(tinytools_program INTERFACE ${kernel32})
endif()
message(STATUS "Programs: Windows executables without a C runtime")
