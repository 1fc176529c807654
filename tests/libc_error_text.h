// SPDX-License-Identifier: MIT
// The text that the programs' C library gives for an errno value, which the
// programs write after "read error: " or "write error: ".
//
// The tests are built against the host's C library (glibc), the programs
// perhaps against another, whose texts differ: musl says "No file
// descriptors available" where glibc says "Too many open files", macOS's
// libSystem "Disc quota exceeded" where glibc says "Disk quota exceeded".
// The build names the programs' C library (tested::libc): where it is the
// tests' own, strerror gives the text; the others' texts for the values the
// tests bring about are listed here.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tested.h"

inline std::string error_text(int e) {
  const std::string libc = tested::libc;
  if (libc == "musl")
    switch (e) {
    case EBADF:
      return "Bad file descriptor";
    case EDQUOT:
      return "Quota exceeded";
    case EIO:
      return "I/O error";
    case EMFILE:
      return "No file descriptors available";
    case ENOSPC:
      return "No space left on device";
    default:
      throw std::invalid_argument("no musl text listed for errno " +
                                  std::to_string(e));
    }
  if (libc == "libSystem")
    switch (e) {
    case EBADF:
      return "Bad file descriptor";
    case EDQUOT:
      return "Disc quota exceeded";
    case EIO:
      return "Input/output error";
    case EISDIR:
      return "Is a directory";
    case EMFILE:
      return "Too many open files";
    case ENOSPC:
      return "No space left on device";
    case EPIPE:
      return "Broken pipe";
    default:
      throw std::invalid_argument("no libSystem text listed for errno " +
                                  std::to_string(e));
    }
  return strerror(e);
}
