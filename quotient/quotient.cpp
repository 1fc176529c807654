// quotient: read "A,B" from standard input and print A/B, truncated toward
// zero, as "v =Q.000000".
//
// Reading stops at the byte that ends B; the rest of standard input is left
// for whoever reads it next. Exit status 0 when the quotient was written; 1,
// with one line on standard error, for input that is not a pair of 32-bit
// integers, a divisor of 0, or input or output that fails.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "close_stdout.h"
#include "scan.h"

int main() {
  // A seekable input is read in blocks and the offset put back right after
  // the divisor. A pipe or a terminal cannot be put back, so it is read a
  // byte at a time: nothing past the byte that ends the divisor is taken, and
  // the answer comes as soon as that byte arrives.
  const bool seekable = lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0;
  char buf[4096];
  const size_t want = seekable ? sizeof buf : 1;
  pair_scanner scan;
  auto step = pair_scanner::step::more;
  while (step == pair_scanner::step::more) {
    const ssize_t n = read(STDIN_FILENO, buf, want);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      (void)fprintf(stderr, "quotient: read error: %s\n", strerror(errno));
      return 1;
    }
    if (n == 0)
      step = scan.feed(-1);
    for (ssize_t i = 0; i < n && step == pair_scanner::step::more; i++) {
      step = scan.feed(static_cast<unsigned char>(buf[i]));
      if (step == pair_scanner::step::done && seekable &&
          lseek(STDIN_FILENO, i - n, SEEK_CUR) < 0) {
        (void)fprintf(stderr, "quotient: read error: %s\n", strerror(errno));
        return 1;
      }
    }
  }
  if (step == pair_scanner::step::error) {
    (void)fprintf(stderr, "quotient: %s\n", scan.error);
    return 1;
  }
  if (scan.second == 0) {
    (void)fprintf(stderr, "quotient: division by zero\n");
    return 1;
  }
  // Dividing in 64 bits gives -2147483648 / -1 its true quotient, 2^31,
  // which single precision holds exactly. The division truncates toward zero.
  const std::int64_t q = std::int64_t{scan.first} / scan.second;
  const auto v = static_cast<float>(q);
  printf("v =%f\n", static_cast<double>(v));
  return close_stdout("quotient", 0);
}
