// SPDX-License-Identifier: MIT
// Standard input, read ahead without taking.
//
// A reader looks at the next byte with `peek` and takes it with `take`.
// When it is done, `settle` leaves every byte not taken in the input for the
// next reader, as far as the kind of input allows. Each kind has a pair of
// its own: a look shows the bytes that follow without taking them, and a
// drop takes those of them that were taken and leaves the rest.
//
//   file    a regular file or a block device         look_file.h
//   pipe    through a private pipe                   look_pipe.h
//   socket  a stream, or one message at a time       look_socket.h
//   bytes   a terminal or any other device           look_bytes.h
//
// Whether an input is a file is decided from what it is, not from whether
// lseek succeeds: a character device may accept lseek and do nothing.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "look_bytes.h"
#include "look_file.h"
#include "look_pipe.h"
#include "look_socket.h"

class lookahead {
public:
  lookahead() {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) {
      stop(-1);
    } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      kind_ = kind::file;
    } else if (S_ISFIFO(st.st_mode)) {
      kind_ = kind::pipe;
      if (!pipe_.open())
        stop(-1);
    } else if (S_ISSOCK(st.st_mode)) {
      kind_ = kind::socket;
      if (!socket_.open())
        stop(-1);
    }
  }
  lookahead(const lookahead &) = delete;
  lookahead &operator=(const lookahead &) = delete;

  // The next byte (0 to 255), or -1 at the end of the input or after a
  // failure (then `error` is set).
  int peek() {
    if (pos_ == len_ && !next())
      return -1;
    return static_cast<unsigned char>(view_[pos_]);
  }
  // Takes the byte that `peek` returned.
  void take() { pos_++; }

  // Leaves the bytes not taken for the next reader and ends the reading.
  // False on a failure, now or before.
  bool settle() {
    if (error == 0 && !drop(pos_, len_))
      stop(-1);
    len_ = pos_ = 0;
    ended_ = true;
    return error == 0;
  }

  int error = 0; // errno of the failure that stopped reading, else 0

private:
  enum class kind { file, pipe, socket, bytes };
  kind kind_ = kind::bytes;
  bool ended_ = false; // no more looks: the input has ended, or a failure
  char *view_ = buf_;  // the bytes looked at: len_ of them, pos_ taken
  size_t len_ = 0, pos_ = 0;
  look_file file_;
  look_pipe pipe_;
  look_socket socket_;

  // Static storage rather than the stack, so that a small stack is enough;
  // aligned for a file opened with O_DIRECT. One reader of standard input
  // uses it at a time.
  alignas(look_file::block) static inline char buf_[65536];

  // Reading stops for good: at the end of the input (n == 0), or (n < 0)
  // on a failure, whose errno becomes `error`. Nothing is read once it has
  // stopped, and `settle` records a failure only while `error` is 0, so the
  // first failure is the one kept.
  void stop(ssize_t n) {
    if (n < 0)
      error = errno != 0 ? errno : EIO;
    ended_ = true;
  }

  // Drops the bytes in view, all of them taken, and looks at what follows.
  bool next() {
    if (ended_)
      return false;
    const ssize_t n = drop(len_, len_) ? look() : -1;
    len_ = pos_ = 0;
    if (n <= 0) {
      stop(n);
      return false;
    }
    len_ = static_cast<size_t>(n);
    return true;
  }

  ssize_t look() {
    view_ = buf_;
    switch (kind_) {
    case kind::file:
      return file_.look(view_, sizeof buf_);
    case kind::pipe:
      return pipe_.look(view_, sizeof buf_);
    case kind::socket:
      return socket_.look(view_, sizeof buf_);
    case kind::bytes:
      break;
    }
    return look_bytes(view_);
  }

  bool drop(size_t taken, size_t looked) {
    switch (kind_) {
    case kind::file:
      return file_.drop(taken, looked);
    case kind::pipe:
      return look_pipe::drop(view_, taken);
    case kind::socket:
      return socket_.drop(view_, taken, looked);
    case kind::bytes:
      break;
    }
    return true;
  }
};
