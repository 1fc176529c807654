// SPDX-License-Identifier: MIT
// The line quotient writes for a quotient: that of the format "v =%f\n" for
// the quotient held in single precision.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "decimal.h"

// Room for the longest line, "v =-2147483648.000000\n".
constexpr size_t quotient_line_size = 32;

// The whole number that single precision holds for `q`, at most 2^31 in
// size: q itself up to 2^24, else q rounded to 24 significant bits, to
// nearest, a tie to the even one, as a conversion to float rounds. Done in
// integers because a conversion to float and back is not always rounded:
// where floating point is evaluated with more precision than its types
// (i386's x87 registers), g++ may keep every bit of q.
inline int64_t single_precision(int64_t q) {
  uint64_t m = q < 0 ? 0 - static_cast<uint64_t>(q) : static_cast<uint64_t>(q);
  uint64_t unit = 1; // the spacing of single precision numbers near m
  while (m / unit >= uint64_t{1} << 24)
    unit *= 2;
  const uint64_t rest = m % unit;
  m -= rest;
  if (rest > unit / 2 || (rest != 0 && rest == unit / 2 && (m / unit) % 2 == 1))
    m += unit;
  return q < 0 ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
}

// Writes into `line` the line for the truncated quotient `q`, at most 2^31
// in size, and returns its length. Held in single precision, the quotient
// is still a whole number of at most 2^31 in size, so its digits are those
// of the integer it holds, and its six decimals are zeros.
inline size_t quotient_line(int64_t q, char (&line)[quotient_line_size]) {
  char digits[decimal_size];
  char *const end = digits + sizeof digits;
  const char *p = decimal(single_precision(q), end);
  const auto n = static_cast<size_t>(end - p);
  memcpy(line, "v =", 3);
  memcpy(line + 3, p, n);
  memcpy(line + 3 + n, ".000000\n", 8);
  return 3 + n + 8;
}
