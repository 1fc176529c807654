// SPDX-License-Identifier: MIT
// What each POSIX system's source of standard input shares (lookahead.h):
// its error numbers, the buffer looked into, and the failure of the last
// look or drop. Each system's stdin_source.h derives its source from this
// and adds its choice of the kinds of input.
#pragma once

#include <errno.h>

#include "input_kind.h"
#include "look_file.h"

class posix_source {
public:
  using error_code = int; // an errno value

  // The buffer looked into: static storage rather than the stack, so that
  // a small stack is enough, and aligned for a file opened with O_DIRECT.
  // One reader of standard input uses it at a time.
  static char *storage() { return storage_; }

  static error_code last_error() { return errno != 0 ? errno : EIO; }

protected:
  // No kind of input, with `error` set to the last failure.
  static input_kind *failed(error_code &error) {
    error = last_error();
    return nullptr;
  }

private:
  alignas(look_file::block) static inline char storage_[lookahead_size];
};
