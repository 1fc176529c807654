// SPDX-License-Identifier: MIT
// The text that the programs' C library gives for an errno value, which the
// programs write after "read error: " or "write error: ".
//
// The tests are built against the host's C library (glibc), the programs
// perhaps against musl, whose texts differ ("Too many open files" against
// "No file descriptors available"). The build names the programs' C library
// (tested::libc): where it is the tests' own, strerror gives the text;
// musl's texts for the values the tests bring about are listed here.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tested.h"

inline std::string error_text(int e) {
  if (std::string(tested::libc) != "musl")
    return strerror(e);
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
}
