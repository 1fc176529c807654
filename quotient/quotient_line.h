// SPDX-License-Identifier: MIT
// The line quotient writes for a quotient: that of the format "v =%f\n" for
// the quotient held in single precision.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Room for the longest line, "v =-2147483648.000000\n".
constexpr size_t quotient_line_size = 32;

// Writes into `line` the line for the truncated quotient `q`, at most 2^31
// in size, and returns its length. Held in single precision, the quotient
// is still a whole number of at most 2^31 in size, so its digits are those
// of the integer it holds, and its six decimals are zeros.
inline size_t quotient_line(int64_t q, char (&line)[quotient_line_size]) {
  const auto v = static_cast<int64_t>(static_cast<float>(q));
  char digits[20];
  size_t n = 0;
  for (uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v)
                          : static_cast<uint64_t>(v);
       n == 0 || m != 0; m /= 10)
    digits[n++] = static_cast<char>('0' + m % 10);
  size_t len = 0;
  for (const char *s = "v ="; *s != '\0'; s++)
    line[len++] = *s;
  if (v < 0)
    line[len++] = '-';
  while (n > 0)
    line[len++] = digits[--n];
  for (const char *s = ".000000\n"; *s != '\0'; s++)
    line[len++] = *s;
  return len;
}
