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

#include <sys/stat.h>
#include <unistd.h>

#include "look_bytes.h"
#include "look_file.h"
#include "look_pipe.h"
#include "look_socket.h"
#include "lookahead.h"
#include "posix_source.h"

class stdin_source : public posix_source {
public:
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

private:
  look_file file_;
  look_pipe pipe_;
  look_socket socket_;
  look_bytes bytes_;
};

// Standard input, read ahead through the shared loop (lookahead.h).
using stdin_lookahead = lookahead<stdin_source>;
