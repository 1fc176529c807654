// SPDX-License-Identifier: MIT
// One kind of standard input (a file, a pipe, a terminal...), as the shared
// look-ahead (lookahead.h) reads it. Each system derives its kinds from
// this.
//
// The base is an input with nothing to look at: its end, and nothing to
// drop.
#pragma once

#include <stddef.h>

// The most bytes one look shows: the size of the buffer looked into.
constexpr size_t lookahead_size = 65536;

class input_kind {
public:
  // Shows the bytes that follow without taking them: in `view`, which has
  // room for `size` bytes, or in storage of the kind's own that `view` is
  // then pointed to. Returns how many, 0 at the end, or -1 on a failure
  // (the system's last error tells which).
  virtual ptrdiff_t look([[maybe_unused]] char *&view,
                         [[maybe_unused]] size_t size) {
    return 0;
  }

  // Takes the first `taken` of the `looked` bytes in `view` and leaves the
  // rest; `view` may be written, as scratch. False on a failure (the
  // system's last error tells which).
  virtual bool drop([[maybe_unused]] char *view, [[maybe_unused]] size_t taken,
                    [[maybe_unused]] size_t looked) {
    return true;
  }

protected:
  ~input_kind() = default;
};

// An input with nothing to look at, as such.
class no_input final : public input_kind {};
