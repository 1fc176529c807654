// Reads a pair of integers written "A,B", one byte at a time.
//
// It accepts what scanf("%d,%d") accepts: white space (blank, tab, line feed,
// carriage return, vertical tab, form feed), an optional sign and decimal
// digits; then a comma right after the last digit; then white space, a sign
// and digits again. Unlike scanf it refuses a number outside the signed
// 32-bit range instead of wrapping it, and since it is fed byte by byte the
// caller reads no more input than the pair needs.
#pragma once

#include <cstdint>

struct pair_scanner {
  enum class step {
    more,  // feed the next byte
    done,  // the byte ended the divisor; it was not used
    error, // `error` says why
  };

  std::int32_t first = 0;
  std::int32_t second = 0;
  const char *error = nullptr;

  // Feeds one byte (0 to 255), or -1 for the end of the input.
  step feed(int c) {
    const bool digit = c >= '0' && c <= '9';
    switch (state_) {
    case at::space_before_first:
    case at::space_before_second:
      if (c == ' ' || (c >= '\t' && c <= '\r'))
        return step::more;
      negative_ = c == '-';
      magnitude_ = 0;
      state_ = state_ == at::space_before_first ? at::sign_of_first
                                                : at::sign_of_second;
      if (c == '+' || c == '-')
        return step::more;
      [[fallthrough]];
    case at::sign_of_first:
    case at::sign_of_second:
      if (!digit)
        return fail(state_ == at::sign_of_first
                        ? "expected a number"
                        : "expected a number after ','");
      state_ =
          state_ == at::sign_of_first ? at::first_digits : at::second_digits;
      return add_digit(c);
    case at::first_digits:
      if (digit)
        return add_digit(c);
      if (c != ',')
        return fail("expected ',' after the first number");
      first = value();
      state_ = at::space_before_second;
      return step::more;
    case at::second_digits:
      if (digit)
        return add_digit(c);
      second = value();
      return step::done;
    }
    return fail("internal error");
  }

private:
  enum class at {
    space_before_first,
    sign_of_first,
    first_digits,
    space_before_second,
    sign_of_second,
    second_digits,
  };
  at state_ = at::space_before_first;
  bool negative_ = false;
  std::int64_t magnitude_ = 0; // never above 2^31: checked at every digit

  step add_digit(int c) {
    magnitude_ = magnitude_ * 10 + (c - '0');
    if (magnitude_ > (negative_ ? INT64_C(2147483648) : INT64_C(2147483647)))
      return fail("number out of range");
    return step::more;
  }
  std::int32_t value() const {
    return static_cast<std::int32_t>(negative_ ? -magnitude_ : magnitude_);
  }
  step fail(const char *why) {
    error = why;
    return step::error;
  }
};
