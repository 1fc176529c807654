// argcount: print how many arguments the program was started with.
//
// The count includes the invocation name. Exit status 101 on every run whose
// output was written; 1 if standard output could not be written.
#include <cstdio>

#include "close_stdout.h"

int main(int argc, char *[]) {
  printf("argc is %d\n", argc);
  return close_stdout("argcount", 101);
}
