// SPDX-License-Identifier: MIT
// Coverage-guided fuzzing of quotient's reading and result.
//
// Each input is read by the same reader that quotient uses, and every
// outcome is checked against the independent reference in
// tests/pair_reference.h: either a pair is read, exactly where the rules say
// it ends, and the line that quotient builds for it, with the same function,
// is the reference's byte for byte and holds the truncated quotient; or
// reading fails with the message the rules give, and nothing would be
// written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pair_reference.h"
#include "quotient_line.h"
#include "read_pair.h"

namespace {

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
  pair got;
  const char *error = read_pair(in, got);

  const reference::Reading want = reference::read(data, size);
  if (error != nullptr) {
    if (want.ok || std::strcmp(error, want.error) != 0)
      violated("error where the reference reads a pair, or another error");
    return 0;
  }
  if (!want.ok)
    violated("read a pair where the reference fails");
  if (got.first != want.first || got.second != want.second)
    violated("read other numbers than the reference");
  if (in.used != want.end)
    violated("stopped at another byte than the reference");

  // Where both numbers are in range scanf reads the same pair.
  if (std::memchr(data, 0, size) == nullptr) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    int a = 0, b = 0, consumed = -1;
    // NOLINTNEXTLINE(cert-err34-c): scanf's reading is what is compared
    if (sscanf(text.c_str(), "%d,%d%n", &a, &b, &consumed) != 2 ||
        a != got.first || b != got.second ||
        static_cast<size_t>(consumed) != in.used)
      violated("differs from scanf(\"%d,%d\")");
  }

  if (got.second == 0)
    return 0; // quotient reports division by zero
  // The line quotient builds, byte for byte the reference's.
  const int64_t q = int64_t{got.first} / got.second;
  char built[quotient_line_size];
  const std::string line(built, quotient_line(q, built));
  if (line != reference::outcome(want).out)
    violated("the line differs from the reference's");
  char *end = nullptr;
  const double printed = std::strtod(line.c_str() + 3, &end);
  if (line.compare(0, 3, "v =") != 0 || std::strcmp(end, "\n") != 0 ||
      line.compare(line.size() - 8, 8, ".000000\n") != 0)
    violated("the line is not \"v =Q.000000\"");
  // Exact up to 2^24; beyond, within half a step of single precision.
  const double exact = static_cast<double>(q);
  if (std::fabs(printed - exact) > std::ldexp(std::fabs(exact), -24))
    violated("the quotient is not the truncated quotient");
  if (q == 0 && line[3] == '-')
    violated("a zero quotient with a minus sign");
  return 0;
}
