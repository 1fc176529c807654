// SPDX-License-Identifier: MIT
// arglist: print the argument count, then every argument with its index.
//
// The lines are those of the formats "argc is %d\n" and "argv[%d]is %s\n",
// assembled piece by piece: an argument is copied as the exact bytes
// received and is never read as a format. Exit status 101 on every run whose
// output was written; 1 if standard output could not be written.
#include "standard_sink.h"

int main(int argc, char *argv[]) {
  output out;
  out.put("argc is ");
  out.put_decimal(argc);
  out.put("\n");
  for (int i = 0; i < argc; i++) {
    out.put("argv[");
    out.put_decimal(i);
    out.put("]is ");
    out.put(argv[i]);
    out.put("\n");
  }
  return out.finish("arglist", 101);
}
