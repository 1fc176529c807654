// SPDX-License-Identifier: MIT
// Where the programs' output goes on a POSIX system (output.h): a
// descriptor.
//
// Each write waits while a non-blocking descriptor is full and goes on
// after a partial write, so nothing is lost. A write that returns 0 for
// bytes it was given wrote nothing and would write nothing if made again: it
// fails as a device that takes no more does (ENOSPC), instead of being made
// again for ever. Closing the descriptor is checked too: some devices report
// a failed write only then.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "as_blocking.h"
#include "output.h"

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

  static fd_sink standard_output() { return fd_sink(STDOUT_FILENO); }
  static fd_sink standard_error() { return fd_sink(STDERR_FILENO); }

private:
  int fd_;
};

// The sink of the programs' output, and their output over it (output.h).
using standard_sink = fd_sink;
using output = basic_output<fd_sink>;
template <size_t Size> using output_into = basic_output_into<fd_sink, Size>;
