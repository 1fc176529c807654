// SPDX-License-Identifier: MIT
// The arguments of a Windows command line, split as the current Microsoft C
// runtime splits them, and written as UTF-8.
//
// Interface (a pure function: no Windows calls, no allocation; it compiles
// with any C++20 compiler, so a test program can include it as it is):
//
//   #include "windows/command_line.h"   (the folder windows/ of the sources)
//
//   constexpr size_t command_line_room(size_t length);
//     Bytes of `out` enough for any command line of `length` UTF-16 units.
//
//   size_t split_command_line(const char16_t *line, size_t length, char *out);
//     Splits `line` (`length` UTF-16 code units; no terminating 0 needed)
//     and returns the number of arguments. `out` receives the arguments one
//     after the other, each as UTF-8 followed by a 0 byte. An unpaired
//     surrogate is written as its three-byte form (generalised UTF-8, as
//     WTF-8 does). An empty command line gives no arguments at all.
//
// The rules are those of docs/windows.md ("What arglist and argcount
// report"), written there once with their examples. An argument is the
// UTF-16 units these rules keep, so a surrogate pair split by a dropped
// quote is still one character.
#pragma once

#include <stddef.h>

namespace command_line_detail {

// Appends UTF-16 units to an argument as UTF-8, holding a high surrogate
// until the unit after it shows whether it is paired.
class utf8_writer {
public:
  explicit utf8_writer(char *out) : out_(out) {}

  void unit(char16_t u) {
    if (high_ != 0) {
      const char32_t h = high_;
      high_ = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        code_point(0x10000 + ((h - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      code_point(h);
    }
    if (u >= 0xD800 && u <= 0xDBFF)
      high_ = u;
    else
      code_point(u);
  }

  // Ends the argument with its 0 byte.
  void end() {
    if (high_ != 0)
      code_point(high_);
    high_ = 0;
    *out_++ = 0;
  }

private:
  char *out_;
  char16_t high_ = 0; // a high surrogate not yet written

  void byte(char32_t b) { *out_++ = static_cast<char>(b); }

  void code_point(char32_t c) {
    if (c < 0x80) {
      byte(c);
    } else if (c < 0x800) {
      byte(0xC0 | (c >> 6));
      byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      byte(0xE0 | (c >> 12));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
    } else {
      byte(0xF0 | (c >> 18));
      byte(0x80 | ((c >> 12) & 0x3F));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
    }
  }
};

inline bool is_blank(char16_t u) {
  return u == u' ' || u == u'\t';
}

} // namespace command_line_detail

// Each unit gives at most three bytes (a pair of units four), and each
// argument but an empty argv[0] takes at least one unit, so the 0 bytes
// need at most one more byte per unit and one for argv[0].
constexpr size_t command_line_room(size_t length) {
  return 4 * length + 1;
}

inline size_t split_command_line(const char16_t *line, size_t length,
                                 char *out) {
  using command_line_detail::is_blank;
  if (length == 0)
    return 0;
  const char16_t *p = line;
  const char16_t *const end = line + length;
  command_line_detail::utf8_writer w(out);

  // argv[0]: the program's name, which holds no quote to escape.
  bool quoted = false;
  for (; p < end && (quoted || !is_blank(*p)); p++) {
    if (*p == u'"')
      quoted = !quoted;
    else
      w.unit(*p);
  }
  w.end();
  size_t count = 1;

  for (;;) {
    while (p < end && is_blank(*p))
      p++;
    if (p == end)
      return count;
    quoted = false;
    while (p < end && (quoted || !is_blank(*p))) {
      size_t backslashes = 0;
      while (p < end && *p == u'\\') {
        backslashes++;
        p++;
      }
      if (p == end || *p != u'"') {
        // Backslashes not before a quote are literal.
        for (; backslashes > 0; backslashes--)
          w.unit(u'\\');
        if (p < end && (quoted || !is_blank(*p)))
          w.unit(*p++);
        continue;
      }
      for (size_t i = 0; i < backslashes / 2; i++)
        w.unit(u'\\');
      if (backslashes % 2 == 1) {
        w.unit(u'"'); // an escaped quote
      } else if (quoted && p + 1 < end && p[1] == u'"') {
        w.unit(u'"'); // "" inside quotes: one quote, quoting stays open
        p++;
      } else {
        quoted = !quoted;
      }
      p++;
    }
    w.end();
    count++;
  }
}
