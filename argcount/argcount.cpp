// SPDX-License-Identifier: MIT
// argcount: print how many arguments the program was started with.
//
// The line is that of the format "argc is %d\n"; the count includes the
// invocation name. Exit status 101 on every run whose output was written; 1
// if standard output could not be written.
#include "standard_sink.h"

int main(int argc, char *[]) {
  output out;
  out.put("argc is ");
  out.put_decimal(argc);
  out.put("\n");
  return out.finish("argcount", 101);
}
