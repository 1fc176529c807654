// SPDX-License-Identifier: MIT
// The checked, waiting output of the programs: a fixed buffer in front of a
// descriptor.
//
// Bytes are gathered in the buffer and written when it is full and at the
// end, each write waiting while a non-blocking descriptor is full and going
// on after a partial write, so nothing is lost. The first write that fails
// is remembered, later bytes are dropped (memory stays flat whatever the
// output), and `finish` reports the failure: a lost write never ends in a
// status that claims success. A write that returns 0 for bytes it was given
// wrote nothing and would write nothing if made again: it fails as a device
// that takes no more does (ENOSPC), instead of being made again for ever.
#pragma once

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "as_blocking.h"
#include "decimal.h"

// The buffer, of `Size` bytes, is static storage, not on the stack, so that
// a small stack is enough: one output of each size may be in use at a time.
template <size_t Size> class buffered_output {
public:
  explicit buffered_output(int fd) : fd_(fd) {}
  buffered_output(const buffered_output &) = delete;
  buffered_output &operator=(const buffered_output &) = delete;

  void put(const char *s, size_t n) {
    if (n <= Size - len_) {
      memcpy(buf_ + len_, s, n);
      len_ += n;
      return;
    }
    put_in_pieces(s, n);
  }
  void put(const char *s) { put(s, strlen(s)); }

  // Writes `v` in decimal: a minus sign if negative, no leading zeros.
  void put_decimal(long long v) {
    char digits[decimal_size];
    const char *p = decimal(v, digits + sizeof digits);
    put(p, static_cast<size_t>(digits + sizeof digits - p));
  }

  // Writes out what the buffer holds. After a failure it only drops it.
  void flush() {
    const char *p = buf_;
    while (error_ == 0 && p < buf_ + len_) {
      const ssize_t n = as_blocking(fd_, POLLOUT, [&] {
        return write(fd_, p, static_cast<size_t>(buf_ + len_ - p));
      });
      if (n <= 0)
        error_ = n == 0 ? ENOSPC : errno;
      else
        p += n;
    }
    len_ = 0;
  }

  // Ends the output of program `name`: flushes, closes the descriptor (where
  // some devices first report a failed write) and returns `status`, or
  // reports "NAME: write error: REASON" on standard error and returns 1.
  int finish(const char *name, int status);

private:
  // Fills the buffer, writes it out, and goes on until `n` bytes are in.
  // Each piece is no larger than the room left.
  void put_in_pieces(const char *s, size_t n) {
    for (;;) {
      const size_t part = n < Size - len_ ? n : Size - len_;
      memcpy(buf_ + len_, s, part);
      len_ += part;
      if (part == n)
        return;
      s += part;
      n -= part;
      flush();
    }
  }

  int fd_;
  size_t len_ = 0;
  int error_ = 0; // errno of the first failed write, else 0

  static inline char buf_[Size];
};

// The programs' standard output.
using output = buffered_output<16384>;

// Writes one line on standard error, "NAME: WHAT" or, where `error` (an
// errno value) is not 0, "NAME: WHAT: REASON". A failure to write the line
// itself leaves nothing more to do.
inline void complain(const char *name, const char *what, int error) {
  // A buffer of its own: a longer line is written in more than one piece.
  buffered_output<256> err(STDERR_FILENO);
  err.put(name);
  err.put(": ");
  err.put(what);
  if (error != 0) {
    err.put(": ");
    err.put(strerror(error));
  }
  err.put("\n");
  err.flush();
}

template <size_t Size>
int buffered_output<Size>::finish(const char *name, int status) {
  flush();
  if (close(fd_) != 0 && error_ == 0)
    error_ = errno;
  if (error_ == 0)
    return status;
  complain(name, "write error", error_);
  return 1;
}
