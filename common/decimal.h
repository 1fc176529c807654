// SPDX-License-Identifier: MIT
// An integer in decimal: a minus sign if negative, no leading zeros.
#pragma once

#include <stddef.h>

// Room for any long long, its sign included.
constexpr size_t decimal_size = 20;

// Writes `v` so that it ends right before `end`, and returns where it
// begins: at most decimal_size bytes before `end`.
inline char *decimal(long long v, char *end) {
  // Negated digit by digit, so the most negative value needs no special
  // case.
  const bool negative = v < 0;
  do {
    const long long d = v % 10;
    *--end = static_cast<char>('0' + (negative ? -d : d));
    v /= 10;
  } while (v != 0);
  if (negative)
    *--end = '-';
  return end;
}
