// SPDX-License-Identifier: MIT
// The programs' output on a POSIX system: the shared buffer
// (buffered_output.h) in front of a descriptor.
//
// Each write waits while a non-blocking descriptor is full and goes on
// after a partial write, so nothing is lost. A write that returns 0 for
// bytes it was given wrote nothing and would write nothing if made again: it
// fails as a device that takes no more does (ENOSPC), instead of being made
// again for ever. Closing the descriptor is checked too: some devices report
// a failed write only then.
#pragma once

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "as_blocking.h"
#include "buffered_output.h"

class fd_sink {
public:
  using error_code = int; // an errno value

  explicit fd_sink(int fd) : fd_(fd) {}

  size_t write(const char *p, size_t n, error_code &error) const {
    const ssize_t done =
        as_blocking(fd_, POLLOUT, [&] { return ::write(fd_, p, n); });
    if (done > 0)
      return static_cast<size_t>(done);
    error = done == 0 ? ENOSPC : errno;
    return 0;
  }

  error_code close() const { return ::close(fd_) == 0 ? 0 : errno; }

  static const char *reason(error_code error) { return strerror(error); }

  static fd_sink standard_error() { return fd_sink(STDERR_FILENO); }

private:
  int fd_;
};

// The programs' standard output in front of a buffer of the caller's, in
// static storage: one is in use at a time.
template <size_t Size>
class output_into : public buffered_output<fd_sink, Size> {
public:
  explicit output_into(char (&buf)[Size])
      : buffered_output<fd_sink, Size>(fd_sink(STDOUT_FILENO), buf) {}
};

// The buffer of the programs' standard output: static storage, of this file
// alone, which is part of a program's one source file (a program that
// writes into a buffer of its own leaves it out).
[[maybe_unused]] static char output_storage[16384];

// The programs' standard output, with a buffer for any amount of output.
class output : public output_into<16384> {
public:
  output() : output_into(output_storage) {}
};

// Writes one line on standard error, "NAME: WHAT" or, where `error` (an
// errno value) is not 0, "NAME: WHAT: REASON".
inline void complain(const char *name, const char *what, int error) {
  complain_to(fd_sink::standard_error(), name, what, error);
}
