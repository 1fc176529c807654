// SPDX-License-Identifier: MIT
// Standard input on macOS, for the shared look-ahead (lookahead.h): each
// kind of input has a look and a drop of its own.
//
//   file    a regular file or a block device         unix/look_file.h
//   socket  a stream, or one message at a time       peek_socket.h
//   bytes   a pipe, a terminal or any other device   unix/look_bytes.h
//
// macOS gives no way to look at a pipe without taking from it: no tee, and
// MSG_PEEK is for sockets. So a pipe is read a byte at a time, like a
// terminal, and only the byte that ends the reading is taken beyond what
// the reader takes (none at the end of the input).
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "look_bytes.h"
#include "look_file.h"
#include "lookahead.h"
#include "peek_socket.h"

class stdin_source {
public:
  using error_code = int; // an errno value

  // The buffer looked into: static storage rather than the stack, so that
  // a small stack is enough, and aligned for a file opened with O_DIRECT
  // where the system has it. One reader of standard input uses it at a
  // time. (A Mach-O file holds it as 64 KiB of zeros: a variable shared
  // between files is written out there, not zero-filled at start.)
  static char *storage() { return storage_; }

  // The kind of standard input, ready to be looked at; nullptr, with
  // `error` set, where it cannot be.
  input_kind *open(error_code &error) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
      return failed(error);
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
      return &file_;
    if (S_ISSOCK(st.st_mode))
      return socket_.open() ? &socket_ : failed(error);
    return &bytes_;
  }

  static error_code last_error() { return errno != 0 ? errno : EIO; }

private:
  alignas(look_file::block) static inline char storage_[lookahead_size];
  look_file file_;
  peek_socket socket_;
  look_bytes bytes_;

  static input_kind *failed(error_code &error) {
    error = last_error();
    return nullptr;
  }
};

// Standard input, read ahead through the shared loop (lookahead.h).
using stdin_lookahead = lookahead<stdin_source>;
