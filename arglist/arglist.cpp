// arglist: print the argument count, then every argument with its index.
//
// Each argument is written as the exact bytes received, passed to printf as
// data, never as a format. Exit status 101 on every run whose output was
// written; 1 if standard output could not be written.
#include <cstdio>

#include "close_stdout.h"

int main(int argc, char *argv[]) {
  printf("argc is %d\n", argc);
  for (int i = 0; i < argc; i++)
    printf("argv[%d]is %s\n", i, argv[i]);
  return close_stdout("arglist", 101);
}
