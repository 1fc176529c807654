// SPDX-License-Identifier: MIT
// quotient: read "A,B" from standard input and print A/B, truncated toward
// zero, as "v =Q.000000".
//
// Only the bytes of the pair are taken from standard input; the rest is left
// for whoever reads it next. Exit status 0 when the quotient was written; 1,
// with one line on standard error, for input that is not a pair of 32-bit
// integers, a divisor of 0, or input or output that fails.
#include <stdint.h>

#include "quotient_line.h"
#include "read_pair.h"
#include "standard_sink.h"
#include "stdin_source.h"

int main(int, char *[]) {
  stdin_lookahead in;
  pair p;
  const char *fault = read_pair(in, p);
  if (!in.settle()) {
    output::complain("quotient", "read error", in.error);
    return 1;
  }
  if (fault == nullptr && p.second == 0)
    fault = "division by zero";
  if (fault != nullptr) {
    output::complain("quotient", fault, 0);
    return 1;
  }
  // Dividing in 64 bits gives -2147483648 / -1 its true quotient, 2^31,
  // which single precision holds exactly. The division truncates toward zero.
  const int64_t q = int64_t{p.first} / p.second;
  char line[quotient_line_size];
  // An output the size of the line: the program's writable data, which a
  // small RLIMIT_DATA bounds, carries no larger buffer.
  static char out_buf[quotient_line_size];
  output_into<quotient_line_size> out(out_buf);
  const size_t n = quotient_line(q, line);
  out.put(line, n);
  return out.finish("quotient", 0);
}
