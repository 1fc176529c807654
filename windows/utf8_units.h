// SPDX-License-Identifier: MIT
// UTF-8 turned into UTF-16 units a piece at a time, for a console.
//
// The bytes come in pieces that may cut a character in two, so the decoder
// keeps a character begun in one piece and ends it with the next. The
// generalised form of an unpaired surrogate (three bytes, as WTF-8 writes
// it) gives that surrogate back, so an argument shows as it was received;
// any other byte that does not fit gives U+FFFD. A pure class: no Windows
// calls.
#pragma once

#include <stddef.h>

// U+FFFD, which stands for bytes that are no character.
constexpr char32_t replacement_character = 0xFFFD;

class utf8_units {
public:
  // Converts bytes of `p`, `n` of them, into units in `out`, which has room
  // for `room` units (at least 2). Returns how many bytes were taken: all,
  // or as many as the units had room for, and at least 1 where `n` is not
  // 0. `count` tells how many units were written.
  size_t convert(const char *p, size_t n, wchar_t *out, size_t room) {
    out_ = out;
    count_ = 0;
    size_t i = 0;
    while (i < n && count_ + 2 <= room) {
      const auto b = static_cast<unsigned char>(p[i]);
      if (need_ > 0) {
        if ((b & 0xC0) != 0x80) {
          need_ = 0; // the character is cut short: b begins the next one
          unit(replacement_character);
          continue;
        }
        code_ = code_ << 6 | (b & 0x3Fu);
        if (--need_ == 0)
          code_point(code_ >= least_ && code_ <= 0x10FFFF
                         ? code_
                         : replacement_character);
      } else if (b < 0x80) {
        unit(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        begin(b & 0x1Fu, 1, 0x80);
      } else if (b >= 0xE0 && b <= 0xEF) {
        begin(b & 0x0Fu, 2, 0x800);
      } else if (b >= 0xF0 && b <= 0xF4) {
        begin(b & 0x07u, 3, 0x10000);
      } else {
        unit(replacement_character);
      }
      i++;
    }
    return i;
  }

  // Units written by the last `convert`.
  size_t count() const { return count_; }
  // Whether a character is begun and not yet complete.
  bool pending() const { return need_ > 0; }

private:
  wchar_t *out_ = nullptr;
  size_t count_ = 0;
  unsigned need_ = 0;  // continuation bytes still to come
  char32_t code_ = 0;  // the bits of the character so far
  char32_t least_ = 0; // the least code point of this length
                       // (a smaller one is an overlong form)

  void begin(char32_t bits, unsigned need, char32_t least) {
    code_ = bits;
    need_ = need;
    least_ = least;
  }
  void unit(char32_t u) { out_[count_++] = static_cast<wchar_t>(u); }
  void code_point(char32_t c) {
    if (c < 0x10000) {
      unit(c);
      return;
    }
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
  }
};
