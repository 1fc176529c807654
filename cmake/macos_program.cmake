# SPDX-License-Identifier: MIT
# How the programs are built and linked for macOS: against libSystem, as
# every Mac program is (macOS has no stable system call interface), through
# the project's own declarations (macos/system/) and text stub of it
# (macos/libSystem.tbd), with the POSIX parts of unix/ and what macOS needs
# of its own (macos/).
#
# The programs are position independent (the default on macOS), with a
# stack protector (libSystem's guard). They are linked stripped of local
# symbols and debugging information (-x -S), with unreferenced code
# removed, and signed ad hoc by the linker on both processors (arm64 macOS
# starts no unsigned program; the x86-64 ones are signed alike). Nothing
# varies between two builds: ld64.lld writes no time stamp and takes the
# UUID from the contents.
target_include_directories(tinytools_program
                           INTERFACE ${PROJECT_SOURCE_DIR}/common
                                     ${PROJECT_SOURCE_DIR}/macos
                                     ${PROJECT_SOURCE_DIR}/unix)
target_include_directories(tinytools_program SYSTEM
                           INTERFACE ${PROJECT_SOURCE_DIR}/macos/system)
# Only the project's declarations: no folder of the build machine's system
# is searched for headers (clang's own, stddef.h and stdint.h, stay).
target_compile_options(tinytools_program INTERFACE -nostdlibinc
                                                   -fstack-protector-strong)
target_link_options(tinytools_program INTERFACE -Wl,-dead_strip -Wl,-x -Wl,-S
                    -Wl,-adhoc_codesign)
target_link_libraries(tinytools_program
                      INTERFACE ${PROJECT_SOURCE_DIR}/macos/libSystem.tbd)
message(STATUS "Programs: macOS executables for ${TINYTOOLS_MACOS_TARGET}, "
               "linked against libSystem")
# The C library, as the tests name it for the texts of its errors.
set(TINYTOOLS_LIBC_CHOSEN libSystem CACHE INTERNAL "The programs' C library")
