// SPDX-License-Identifier: MIT
// Reads exactly `n` bytes that are known to be waiting, as if the descriptor
// were blocking.
#pragma once

#include <errno.h>
#include <unistd.h>

#include "as_blocking.h"

// Reads `n` bytes from `fd` into `to`. False, with errno set, on a failed
// read, or (EIO) where the input ends first: bytes that were looked at are
// gone, someone else took them. On an input that keeps message boundaries
// each read takes at most one message, and drops what it leaves of it.
inline bool read_exactly(int fd, char *to, size_t n) {
  while (n > 0) {
    const ssize_t got =
        as_blocking(fd, POLLIN, [&] { return read(fd, to, n); });
    if (got == 0)
      errno = EIO;
    if (got <= 0)
      return false;
    to += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}
