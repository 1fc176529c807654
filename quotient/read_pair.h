// SPDX-License-Identifier: MIT
// Reads a pair of integers written "A,B" from a source of bytes.
//
// It accepts what scanf("%d,%d") accepts: white space (blank, tab, line feed,
// carriage return, vertical tab, form feed), an optional sign and decimal
// digits; then a comma right after the last digit; then white space, a sign
// and digits again. Unlike scanf it refuses a number outside the signed
// 32-bit range instead of wrapping it around.
//
// The source has `int peek()`, the next byte (0 to 255) or -1 at the end,
// and `void take()`, which takes that byte. Only bytes of the pair are
// taken: reading stops with the byte after the divisor's last digit looked
// at but not taken.
#pragma once

#include <stdint.h>

struct pair {
  int32_t first = 0;
  int32_t second = 0;
};

namespace read_pair_detail {

inline bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Reads white space, a sign and digits into `v`. Returns 0, or why not.
template <class Source>
const char *read_number(Source &in, int32_t &v, const char *missing) {
  while (is_space(in.peek()))
    in.take();
  const bool negative = in.peek() == '-';
  if (in.peek() == '+' || in.peek() == '-')
    in.take();
  if (!is_digit(in.peek()))
    return missing;
  const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
  int64_t magnitude = 0; // never above 2^31: checked at every digit
  for (int c; is_digit(c = in.peek()); in.take()) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit)
      return "number out of range";
  }
  v = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return nullptr;
}

} // namespace read_pair_detail

// Reads "A,B" into `p`. Returns 0, or the reason the input is not a pair.
template <class Source> const char *read_pair(Source &in, pair &p) {
  using read_pair_detail::read_number;
  if (const char *why = read_number(in, p.first, "expected a number"))
    return why;
  if (in.peek() != ',')
    return "expected ',' after the first number";
  in.take();
  return read_number(in, p.second, "expected a number after ','");
}
