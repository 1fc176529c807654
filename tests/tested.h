// SPDX-License-Identifier: MIT
// The programs under test and the helpers the tests start, as the build
// that configured the tests names them (in tested.cpp, which CMake writes).
// They are variables, not compile definitions, so that the test sources
// compile the same for every build they test: one compiled copy (through a
// compiler cache) serves the tests of every architecture.
#pragma once

#include <string_view>

namespace tested {

extern const char *const arglist_path;
extern const char *const argcount_path;
extern const char *const quotient_path;
// The C library the programs are linked with: "musl" or "glibc".
extern const char *const libc;
// The system whose way of reading standard input the programs have:
// "linux", or "macos" (a pipe read a byte at a time, no peek offset kept),
// which the Mach-O programs have and a Linux build may be made with.
extern const char *const io;
// The programs run on this machine's processor, not through an emulator.
extern const bool native;

extern const char *const peak_rss_path;
extern const char *const argc_probe_path;
extern const char *const fd_probe_path;
// The FUSE file system whose files fail on close; nullptr where it is not
// built (no libfuse3).
extern const char *const flush_fails_fs_path;

// The programs are Mach-O ones, which start here through the Mach-O runner
// (tests/macos/): a resource limit set for them bounds the runner's
// interpreter, which needs more stack and descriptors than the program.
inline bool through_macho_runner() {
  return std::string_view(libc) == "libSystem";
}

} // namespace tested
