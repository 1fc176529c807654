// SPDX-License-Identifier: MIT
// Looking ahead in a regular file or a block device: read in blocks, then
// the offset put back right after the last byte taken.
//
// A file opened with O_DIRECT takes reads only at offsets and into buffers
// aligned to its blocks. The look buffer is aligned, so a first read at an
// aligned offset works as for any file. A read from an unaligned offset (the
// last reader stopped in the middle of a block) fails with EINVAL; from then
// on the file is read with pread from the offset rounded down to a block,
// the bytes before the real offset skipped, and the offset set explicitly.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "input_kind.h"

// The flag of a file opened for direct I/O. Linux has it; where a system
// has none (macOS, whose uncached reads take any offset), no file is
// direct, and a read's EINVAL is a failure like any other.
#ifdef O_DIRECT
constexpr int direct_io_flag = O_DIRECT;
#else
constexpr int direct_io_flag = 0;
#endif

class look_file final : public input_kind {
public:
  // Reads the bytes that follow into `view` (`size` bytes, aligned to
  // `block`). Returns how many, 0 at the end, or -1 with errno set.
  ptrdiff_t look(char *&view, size_t size) override {
    if (!direct_) {
      const ssize_t n = read(STDIN_FILENO, view, size);
      if (n >= 0 || errno != EINVAL || !opened_direct())
        return n;
      at_ = lseek(STDIN_FILENO, 0, SEEK_CUR);
      if (at_ < 0)
        return -1;
      direct_ = true;
    }
    const off_t from = at_ - at_ % block;
    const ssize_t n = pread(STDIN_FILENO, view, size, from);
    // Fewer than `block` bytes, so the count fits even a 32-bit ssize_t.
    const auto skip = static_cast<ssize_t>(at_ - from);
    if (n <= skip) // the end, or a failure
      return n < 0 ? -1 : 0;
    memmove(view, view + skip, static_cast<size_t>(n - skip));
    return n - skip;
  }

  // Takes `taken` of the `looked` bytes last read and leaves the rest: the
  // offset goes right after the last byte taken. False, with errno set, if
  // it cannot be put there.
  bool drop(char *, size_t taken, size_t looked) override {
    if (direct_) {
      at_ += static_cast<off_t>(taken);
      return lseek(STDIN_FILENO, at_, SEEK_SET) >= 0;
    }
    return taken == looked ||
           lseek(STDIN_FILENO, -static_cast<off_t>(looked - taken), SEEK_CUR) >=
               0;
  }

  // Direct reads are rounded to this many bytes: a multiple of the logical
  // block size of the usual devices (512 or 4096 bytes).
  static constexpr off_t block = 4096;

private:
  bool direct_ = false; // read with pread at at_, since O_DIRECT refused read
  off_t at_ = 0;        // when direct_, the offset of the next byte to look at

  static bool opened_direct() {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    errno = EINVAL; // what the caller reports if the file is not direct
    // cppcheck-suppress knownConditionTrueFalse ; false without O_DIRECT
    return flags >= 0 && (flags & direct_io_flag) != 0;
  }
};
