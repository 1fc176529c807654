// SPDX-License-Identifier: MIT
// An independent reference for quotient: the reading rules, written from
// their description rather than from the program's reader, and the line or
// message that quotient must write for an input.
//
// Used by the differential tests and by the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace reference {

struct Reading {
  bool ok = false;
  const char *error = nullptr; // the message after "quotient: ", if not ok
  long long first = 0, second = 0;
  size_t end = 0; // index of the byte that ends the divisor, or the size
};

namespace detail {

inline bool is_space(uint8_t c) {
  return c == ' ' || (c >= 9 && c <= 13);
}
inline bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Reads [sign] digits at `i`; false if there are no digits or the value lies
// outside 32 bits (then `range` is set). The range is checked on the digit
// string itself, leading zeros dropped.
inline bool number(const uint8_t *d, size_t n, size_t &i, long long &v,
                   bool &range) {
  bool negative = false;
  if (i < n && (d[i] == '+' || d[i] == '-'))
    negative = d[i++] == '-';
  const size_t start = i;
  while (i < n && d[i] == '0')
    i++;
  std::string digits;
  while (i < n && is_digit(d[i]))
    digits += static_cast<char>(d[i++]);
  if (i == start)
    return false;
  const std::string limit = negative ? "2147483648" : "2147483647";
  if (digits.size() > limit.size() ||
      (digits.size() == limit.size() && digits > limit)) {
    range = true;
    return false;
  }
  v = digits.empty() ? 0 : std::stoll(digits);
  if (negative)
    v = -v;
  return true;
}

} // namespace detail

// What the reading rules make of `n` bytes at `d`.
inline Reading read(const uint8_t *d, size_t n) {
  using detail::is_space;
  Reading r;
  size_t i = 0;
  bool range = false;
  while (i < n && is_space(d[i]))
    i++;
  if (!detail::number(d, n, i, r.first, range)) {
    r.error = range ? "number out of range" : "expected a number";
    return r;
  }
  if (i == n || d[i] != ',') {
    r.error = "expected ',' after the first number";
    return r;
  }
  i++;
  while (i < n && is_space(d[i]))
    i++;
  if (!detail::number(d, n, i, r.second, range)) {
    r.error = range ? "number out of range" : "expected a number after ','";
    return r;
  }
  r.ok = true;
  r.end = i;
  return r;
}

inline Reading read(const std::string &in) {
  return read(reinterpret_cast<const uint8_t *>(in.data()), in.size());
}

// What quotient writes for an input: the line on standard output, or the
// message on standard error (exactly one of them is empty).
struct Outcome {
  std::string out, err;
};

inline Outcome outcome(const Reading &r) {
  if (!r.ok)
    return {"", std::string("quotient: ") + r.error + "\n"};
  if (r.second == 0)
    return {"", "quotient: division by zero\n"};
  // Truncated toward zero, held in single precision, written with %f.
  const long long q = r.first / r.second;
  char line[64];
  (void)snprintf(line, sizeof line, "v =%f\n",
                 static_cast<double>(static_cast<float>(q)));
  return {line, ""};
}

} // namespace reference
