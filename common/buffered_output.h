// SPDX-License-Identifier: MIT
// The checked output of the programs: a fixed buffer in front of a sink,
// the system's standard output or standard error.
//
// Bytes are gathered in the buffer and handed to the sink when it is full
// and at the end. The first failure is remembered, later bytes are dropped
// (memory stays flat whatever the output), and `finish` reports it: a lost
// write never ends in a status that claims success.
//
// A Sink has `error_code` (the system's error number type, 0 for none),
// `size_t write(const char *p, size_t n, error_code &error)`, which writes
// some of the `n` bytes and returns how many, or returns 0 with `error` set
// on a failure (a write that takes nothing is a failure), `error_code
// close()`, where a device may report a failed write late, `static const
// char *reason(error_code)`, the text of an error, and `static Sink
// standard_error()`, where a failure is reported.
#pragma once

#include <stddef.h>
#include <string.h>

#include "decimal.h"

template <class Sink>
void complain_to(Sink sink, const char *name, const char *what,
                 typename Sink::error_code error);

// The buffer, of `Size` bytes, is the caller's: static storage rather than
// the stack, so that a small stack is enough. (It is not a static member:
// Windows linkers place a zero-filled variable shared between files, as a
// static member of a template is, in the file's data, not in space
// allocated at start.)
template <class Sink, size_t Size> class buffered_output {
public:
  using error_code = typename Sink::error_code;

  buffered_output(const Sink &sink, char (&buf)[Size])
      : sink_(sink), buf_(buf) {}
  buffered_output(const buffered_output &) = delete;
  buffered_output &operator=(const buffered_output &) = delete;

  void put(const char *s, size_t n) {
    if (n <= Size - len_) {
      memcpy(buf_ + len_, s, n);
      len_ += n;
      return;
    }
    put_in_pieces(s, n);
  }
  void put(const char *s) { put(s, strlen(s)); }

  // Writes `v` in decimal: a minus sign if negative, no leading zeros.
  void put_decimal(long long v) {
    char digits[decimal_size];
    const char *p = decimal(v, digits + sizeof digits);
    put(p, static_cast<size_t>(digits + sizeof digits - p));
  }

  // Writes out what the buffer holds. After a failure it only drops it.
  void flush() {
    const char *p = buf_;
    while (error_ == 0 && p < buf_ + len_)
      p += sink_.write(p, static_cast<size_t>(buf_ + len_ - p), error_);
    len_ = 0;
  }

  // Ends the output of program `name`: flushes, closes the sink and returns
  // `status`, or writes "NAME: write error: REASON" on standard error and
  // returns 1.
  int finish(const char *name, int status) {
    flush();
    const error_code closing = sink_.close();
    if (error_ == 0)
      error_ = closing;
    if (error_ == 0)
      return status;
    complain_to(Sink::standard_error(), name, "write error", error_);
    return 1;
  }

private:
  // Fills the buffer, writes it out, and goes on until `n` bytes are in.
  // Each piece is no larger than the room left.
  void put_in_pieces(const char *s, size_t n) {
    for (;;) {
      const size_t part = n < Size - len_ ? n : Size - len_;
      memcpy(buf_ + len_, s, part);
      len_ += part;
      if (part == n)
        return;
      s += part;
      n -= part;
      flush();
    }
  }

  Sink sink_;
  char *buf_;
  size_t len_ = 0;
  error_code error_ = 0; // the first failure, else 0
};

// Writes one line through `sink`, "NAME: WHAT" or, where `error` is not 0,
// "NAME: WHAT: REASON". A failure to write the line itself leaves nothing
// more to do.
template <class Sink>
void complain_to(Sink sink, const char *name, const char *what,
                 typename Sink::error_code error) {
  // A buffer of its own: a longer line is written in more than one piece.
  char buf[256];
  buffered_output<Sink, sizeof buf> err(sink, buf);
  err.put(name);
  err.put(": ");
  err.put(what);
  if (error != 0) {
    err.put(": ");
    err.put(Sink::reason(error));
  }
  err.put("\n");
  err.flush();
}
