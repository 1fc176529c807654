// Coverage-guided fuzzing of quotient's reading and result.
//
// Each input is read by the same reader that quotient uses, and
// every outcome is checked against a reference written here from the reading
// rules: either a pair is read, exactly where the rules say it ends, and the
// line "v =Q.000000" holds the truncated quotient; or reading fails with the
// message the rules give, and nothing would be written.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "read_pair.h"

namespace {

struct Reference {
  bool ok = false;
  const char *error = nullptr;
  long long first = 0, second = 0;
  size_t end = 0; // index of the byte that ends the divisor, or the size
};

bool is_space(uint8_t c) {
  return c == ' ' || (c >= 9 && c <= 13);
}
bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Reads [sign] digits at `i`; false if there are no digits or the value lies
// outside 32 bits (then `range` is set).
bool number(const uint8_t *d, size_t n, size_t &i, long long &v, bool &range) {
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

Reference reference(const uint8_t *d, size_t n) {
  Reference r;
  size_t i = 0;
  bool range = false;
  while (i < n && is_space(d[i]))
    i++;
  if (!number(d, n, i, r.first, range)) {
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
  if (!number(d, n, i, r.second, range)) {
    r.error = range ? "number out of range" : "expected a number after ','";
    return r;
  }
  r.ok = true;
  r.end = i;
  return r;
}

[[noreturn]] void violated(const char *what) {
  (void)fprintf(stderr, "property violated: %s\n", what);
  abort();
}

// The input as quotient's reader sees it: bytes looked at, then taken.
struct source {
  const uint8_t *data;
  size_t size;
  size_t used = 0;
  int peek() const { return used < size ? data[used] : -1; }
  void take() {
    if (used == size)
      violated("took a byte after the end of input");
    used++;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  source in{data, size};
  pair scan;
  const char *error = read_pair(in, scan);
  const size_t used = in.used;

  const Reference want = reference(data, size);
  if (error != nullptr) {
    if (want.ok || std::strcmp(error, want.error) != 0)
      violated("error where the reference reads a pair, or another error");
    return 0;
  }
  if (!want.ok)
    violated("read a pair where the reference fails");
  if (scan.first != want.first || scan.second != want.second)
    violated("read other numbers than the reference");
  if (used != want.end)
    violated("stopped at another byte than the reference");

  // Where both numbers are in range scanf reads the same pair.
  if (std::memchr(data, 0, size) == nullptr) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    int a = 0, b = 0, consumed = -1;
    // NOLINTNEXTLINE(cert-err34-c): scanf's reading is what is compared
    if (sscanf(text.c_str(), "%d,%d%n", &a, &b, &consumed) != 2 ||
        a != scan.first || b != scan.second ||
        static_cast<size_t>(consumed) != used)
      violated("differs from scanf(\"%d,%d\")");
  }

  if (scan.second == 0)
    return 0; // quotient reports division by zero
  const long long q = static_cast<long long>(scan.first) / scan.second;
  const auto v = static_cast<float>(q);
  char line[64];
  if (snprintf(line, sizeof line, "v =%f\n", static_cast<double>(v)) < 0)
    violated("the line cannot be formatted");
  char *end = nullptr;
  const double printed = std::strtod(line + 3, &end);
  if (std::strncmp(line, "v =", 3) != 0 || std::strcmp(end, "\n") != 0 ||
      std::strcmp(end - 7, ".000000\n") != 0 ||
      printed != static_cast<double>(v))
    violated("the line does not hold the quotient");
  // Exact up to 2^24; beyond, within half a step of single precision.
  const double exact = static_cast<double>(q);
  if (std::fabs(printed - exact) > std::ldexp(std::fabs(exact), -24))
    violated("the quotient is not the truncated quotient");
  if (q == 0 && line[3] == '-')
    violated("a zero quotient with a minus sign");
  return 0;
}
