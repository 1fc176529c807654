// SPDX-License-Identifier: MIT
// Standard input, read ahead without taking.
//
// A reader looks at the next byte with `peek` and takes it with `take`.
// When it is done, `settle` leaves every byte not taken in the input for the
// next reader, as far as the kind of input allows:
//
//   file    a regular file or block device: read in blocks, then the offset
//           is put back right after the last byte taken;
//   pipe    the bytes waiting are copied with tee(2) into a private pipe,
//           which leaves them in place, and only the bytes taken are read;
//   socket  the same, looking with recv(MSG_PEEK);
//   bytes   a terminal or anything else: read a byte at a time, so the byte
//           that ends the reading is taken too.
//
// A packet-mode pipe or a datagram or sequenced-packet socket keeps message
// boundaries, and a read never cuts a message: the rest of it is dropped. A
// message that holds a byte taken is therefore taken whole, and the messages
// after it stay. (A look at a socket of that kind shows one message.)
//
// Whether an input is a file is decided from what it is, not from whether
// lseek succeeds: a character device may accept lseek and do nothing. Every
// wait goes through as_blocking, so a non-blocking input works too.
#pragma once

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "as_blocking.h"

class lookahead {
public:
  // The buffer is left uninitialised: only what is read into it is used.
  // cppcheck-suppress uninitMemberVar
  lookahead() {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) {
      fail();
      return;
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      kind_ = kind::file;
    } else if (S_ISFIFO(st.st_mode) && open_private_pipe()) {
      kind_ = kind::pipe;
    } else if (S_ISSOCK(st.st_mode)) {
      kind_ = kind::socket;
    }
  }
  lookahead(const lookahead &) = delete;
  lookahead &operator=(const lookahead &) = delete;
  ~lookahead() {
    if (copy_r_ >= 0)
      close(copy_r_);
    if (copy_w_ >= 0)
      close(copy_w_);
  }

  // The next byte (0 to 255), or -1 at the end of the input or after a read
  // error (then `error` is set).
  int peek() {
    if (pos_ == len_ && !fill())
      return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  // Takes the byte that `peek` returned.
  void take() { pos_++; }

  // Leaves the bytes not taken for the next reader. False on a read error.
  bool settle() {
    if (error == 0 && kind_ == kind::file && pos_ < len_ &&
        lseek(STDIN_FILENO, -static_cast<off_t>(len_ - pos_), SEEK_CUR) < 0)
      fail();
    if (error == 0)
      consume(pos_);
    len_ = pos_ = 0;
    return error == 0;
  }

  int error = 0; // errno of a failed read, else 0

private:
  enum class kind { file, pipe, socket, bytes };
  kind kind_ = kind::bytes;
  bool ended_ = false;
  int copy_r_ = -1, copy_w_ = -1; // the private pipe, for kind::pipe
  size_t len_ = 0, pos_ = 0;      // bytes in buf_, and the next to look at
  bool direct_ = false;           // a file opened with O_DIRECT
  char buf_[65536];

  void fail() {
    error = errno;
    ended_ = true;
  }

  // Reads what comes after the bytes in buf_, which have all been taken.
  bool fill() {
    if (ended_)
      return false;
    consume(len_);
    len_ = pos_ = 0;
    ssize_t n = -1;
    if (error == 0)
      n = as_blocking(STDIN_FILENO, POLLIN, [&] {
        switch (kind_) {
        case kind::file:
          return read_file();
        case kind::pipe:
          return tee(STDIN_FILENO, copy_w_, sizeof buf_, 0);
        case kind::socket:
          return recv(STDIN_FILENO, buf_, sizeof buf_, MSG_PEEK);
        case kind::bytes:
          break;
        }
        return read(STDIN_FILENO, buf_, 1);
      });
    if (n > 0 && kind_ == kind::pipe && !read_all(copy_r_, buf_, n))
      n = -1;
    if (n < 0)
      fail();
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    len_ = static_cast<size_t>(n);
    return true;
  }

  // A file opened with O_DIRECT refuses (EINVAL) a buffer that is not
  // aligned to its blocks, and is then read through an aligned one. That one
  // lives in a function of its own: aligning the stack costs every start-up
  // a little, so the usual path does without.
  ssize_t read_file() {
    if (!direct_) {
      const ssize_t n = read(STDIN_FILENO, buf_, sizeof buf_);
      if (n >= 0 || errno != EINVAL)
        return n;
      const int flags = fcntl(STDIN_FILENO, F_GETFL);
      if (flags < 0 || (flags & O_DIRECT) == 0) {
        errno = EINVAL;
        return -1;
      }
      direct_ = true;
    }
    return read_direct();
  }
  [[gnu::noinline]] ssize_t read_direct() {
    alignas(4096) char block[sizeof buf_];
    const ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n > 0)
      memcpy(buf_, block, static_cast<size_t>(n));
    return n;
  }

  // Takes `n` bytes, already looked at, out of a pipe or socket. Each read
  // takes at most one message where the input keeps them.
  void consume(size_t n) {
    if (error == 0 && (kind_ == kind::pipe || kind_ == kind::socket) &&
        !read_all(STDIN_FILENO, buf_, static_cast<ssize_t>(n)))
      fail();
  }

  static bool read_all(int fd, char *to, ssize_t n) {
    while (n > 0) {
      const ssize_t got = as_blocking(
          fd, POLLIN, [&] { return read(fd, to, static_cast<size_t>(n)); });
      if (got == 0)
        errno = EIO; // the bytes looked at are gone: someone else took them
      if (got <= 0)
        return false;
      to += got;
      n -= got;
    }
    return true;
  }

  // Opens the private pipe that tee copies into. Its descriptors are kept
  // above 2: where standard output or standard error is closed, writing
  // there must fail as on a closed descriptor, not go into this pipe.
  bool open_private_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    copy_r_ = above_standard(fds[0]);
    copy_w_ = above_standard(fds[1]);
    return copy_r_ >= 0 && copy_w_ >= 0;
  }
  static int above_standard(int fd) {
    if (fd > STDERR_FILENO)
      return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
  }
};
