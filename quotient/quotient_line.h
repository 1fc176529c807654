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

// Writes into `line` the line for the truncated quotient `q`, at most 2^31
// in size, and returns its length. Held in single precision, the quotient
// is still a whole number of at most 2^31 in size, so its digits are those
// of the integer it holds, and its six decimals are zeros.
inline size_t quotient_line(int64_t q, char (&line)[quotient_line_size]) {
  char digits[decimal_size];
  char *const end = digits + sizeof digits;
  const char *p = decimal(static_cast<int64_t>(static_cast<float>(q)), end);
  const auto n = static_cast<size_t>(end - p);
  memcpy(line, "v =", 3);
  memcpy(line + 3, p, n);
  memcpy(line + 3 + n, ".000000\n", 8);
  return 3 + n + 8;
}
