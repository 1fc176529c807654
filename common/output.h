// SPDX-License-Identifier: MIT
// The programs' standard output and standard error: the shared buffer
// (buffered_output.h) in front of a Sink, a template parameter. Each
// system's folder names the programs' `output` and `output_into` over its
// own sink. Besides what buffered_output.h asks of a Sink, it has `static
// Sink standard_output()`.
#pragma once

#include <stddef.h>

#include "buffered_output.h"

// The bytes gathered before a write, for a program whose output has no
// bound (quotient's line is smaller, and has a buffer of its own size).
constexpr size_t output_buffer_size = 16384;

// The programs' standard output in front of a buffer of the caller's, in
// static storage: one is in use at a time.
template <class Sink, size_t Size>
class basic_output_into : public buffered_output<Sink, Size> {
public:
  explicit basic_output_into(char (&buf)[Size])
      : buffered_output<Sink, Size>(Sink::standard_output(), buf) {}

  // Writes one line on standard error, "NAME: WHAT" or, where `error` (the
  // system's error code) is not 0, "NAME: WHAT: REASON".
  static void complain(const char *name, const char *what,
                       typename Sink::error_code error) {
    complain_to(Sink::standard_error(), name, what, error);
  }
};

// The buffer of the programs' standard output: static storage, of this file
// alone, which is part of a program's one source file (a program that
// writes into a buffer of its own leaves it out).
[[maybe_unused]] static char output_storage[output_buffer_size];

// The programs' standard output, with a buffer for any amount of output.
template <class Sink>
class basic_output : public basic_output_into<Sink, output_buffer_size> {
public:
  basic_output()
      : basic_output_into<Sink, output_buffer_size>(output_storage) {}
};
