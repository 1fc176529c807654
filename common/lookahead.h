// SPDX-License-Identifier: MIT
// Standard input, read ahead without taking: the loop that every system
// shares.
//
// A reader looks at the next byte with `peek` and takes it with `take`.
// When it is done, `settle` leaves every byte not taken in the input for the
// next reader, as far as the kind of input allows. Each kind of input is an
// `input_kind` of the system's: a look shows the bytes that follow without
// taking them, and a drop takes those of them that were taken and leaves
// the rest.
//
// The Source is a template parameter: each system's folder names its own
// as `stdin_lookahead`, and a test may give a stand-in. A Source has
// `error_code` (the system's error number type, 0 for none), `static char
// *storage()`, the buffer looked into (`lookahead_size` bytes), `input_kind
// *open(error_code &error)`, the kind of standard input, or nullptr with
// `error` set where it cannot be read at all, and `static error_code
// last_error()`, the failure of the last look or drop (never 0).
#pragma once

#include <stddef.h>

#include "input_kind.h"

template <class Source> class lookahead {
public:
  using error_code = typename Source::error_code;

  lookahead() {
    kind_ = source_.open(error);
    if (kind_ == nullptr) {
      kind_ = &nothing_;
      ended_ = true;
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
    if (error == 0 && !kind_->drop(view_, pos_, len_))
      fail();
    len_ = pos_ = 0;
    ended_ = true;
    return error == 0;
  }

  error_code error = 0; // the failure that stopped reading, else 0

private:
  Source source_;
  no_input nothing_; // where standard input cannot be read at all
  input_kind *kind_ = &nothing_;
  bool ended_ = false; // no more looks: the input has ended, or a failure
  char *view_ = Source::storage(); // the bytes looked at: len_, pos_ taken
  size_t len_ = 0, pos_ = 0;

  // Reading stops for good on a failure. Nothing is read once it has
  // stopped, and only while `error` is 0 is a failure recorded: the first
  // failure is the one kept.
  void fail() {
    if (error == 0)
      error = Source::last_error();
    ended_ = true;
  }

  // Drops the bytes in view, all of them taken, and looks at what follows.
  bool next() {
    if (ended_)
      return false;
    const bool dropped = kind_->drop(view_, len_, len_);
    len_ = pos_ = 0;
    view_ = Source::storage();
    const ptrdiff_t n = dropped ? kind_->look(view_, lookahead_size) : -1;
    if (n < 0)
      fail();
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    len_ = static_cast<size_t>(n);
    return true;
  }
};
