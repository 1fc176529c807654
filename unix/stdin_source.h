// SPDX-License-Identifier: MIT
// Standard input on a POSIX system, for the shared look-ahead
// (lookahead.h): each kind of input has a look and a drop of its own.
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
#include "lookahead.h"

class stdin_source {
public:
  using error_code = int; // an errno value

  // The buffer looked into: static storage rather than the stack, so that
  // a small stack is enough, and aligned for a file opened with O_DIRECT.
  // One reader of standard input uses it at a time.
  static char *storage() { return storage_; }

  // The kind of standard input, ready to be looked at; nullptr, with
  // `error` set, where it cannot be.
  input_kind *open(error_code &error) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
      return failed(error);
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
      return &file_;
    if (S_ISFIFO(st.st_mode))
      return pipe_.open() ? &pipe_ : failed(error);
    if (S_ISSOCK(st.st_mode))
      return socket_.open() ? &socket_ : failed(error);
    return &bytes_;
  }

  static error_code last_error() { return errno != 0 ? errno : EIO; }

private:
  alignas(look_file::block) static inline char storage_[lookahead_size];
  look_file file_;
  look_pipe pipe_;
  look_socket socket_;
  look_bytes bytes_;

  static input_kind *failed(error_code &error) {
    error = last_error();
    return nullptr;
  }
};

// Standard input, read ahead through the shared loop (lookahead.h).
using stdin_lookahead = lookahead<stdin_source>;
