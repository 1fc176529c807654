// SPDX-License-Identifier: MIT
// Looking ahead in a pipe: the bytes waiting are copied with tee(2) into a
// private pipe, which leaves them in place, and read from there; only the
// bytes taken are then read from the pipe itself.
//
// A packet-mode pipe keeps the boundaries of the writes made to it, and a
// read never cuts a packet: it drops what it leaves of one. A packet that
// holds a byte taken is therefore taken whole, and the packets after it
// stay.
//
// Without a private pipe a pipe cannot be looked at without taking: read a
// byte at a time, a pipe would lose the byte after the last one taken, and a
// packet-mode pipe (which its reader cannot tell from any other) a whole
// packet for each byte, which changes the numbers read. So where no
// descriptor is left for it, `open` fails and nothing is read.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "as_blocking.h"
#include "input_kind.h"
#include "read_exactly.h"

class look_pipe final : public input_kind {
public:
  look_pipe() = default;
  look_pipe(const look_pipe &) = delete;
  look_pipe &operator=(const look_pipe &) = delete;
  ~look_pipe() {
    if (copy_r_ >= 0)
      close(copy_r_);
    if (copy_w_ >= 0)
      close(copy_w_);
  }

  // Opens the private pipe. False, with errno set, where it cannot be had.
  //
  // Its descriptors are kept above 2. Where standard output or standard
  // error is closed, a private pipe on 1 or 2 would take the program's
  // writes: the answer would go to its reading end and fail, and the error
  // line into the pipe, whose reading end is closed by then, so the program
  // would die of SIGPIPE instead of ending with status 1.
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    copy_r_ = above_standard(fds[0]);
    copy_w_ = above_standard(fds[1]);
    return copy_r_ >= 0 && copy_w_ >= 0;
  }

  // Copies the bytes waiting, up to `size`, into `view`. Returns how many,
  // 0 at the end, or -1 with errno set.
  ptrdiff_t look(char *&view, size_t size) override {
    const ssize_t n = as_blocking(STDIN_FILENO, POLLIN, [&] {
      return tee(STDIN_FILENO, copy_w_, size, 0);
    });
    return n > 0 && !read_exactly(copy_r_, view, static_cast<size_t>(n)) ? -1
                                                                         : n;
  }

  // Takes the first `taken` bytes looked at, reading them into `view`.
  bool drop(char *view, size_t taken, size_t) override {
    return read_exactly(STDIN_FILENO, view, taken);
  }

private:
  int copy_r_ = -1, copy_w_ = -1; // the private pipe

  static int above_standard(int fd) {
    if (fd > STDERR_FILENO)
      return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
  }
};
