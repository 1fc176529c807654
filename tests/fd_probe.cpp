// SPDX-License-Identifier: MIT
// Writes the numbers of the descriptors it was started with, on one line:
// "0 1 2" for a clean start. Descriptors above 2 are how a test harness
// leaks pipes into the programs it runs.
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>

int main() {
  rlimit limit{};
  rlim_t top = 1U << 20;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < top)
    top = limit.rlim_cur;
  const char *sep = "";
  for (rlim_t fd = 0; fd < top; fd++)
    if (fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
      printf("%s%d", sep, static_cast<int>(fd));
      sep = " ";
    }
  printf("\n");
  return 0;
}
