// SPDX-License-Identifier: MIT
// Runs a program and writes its peak resident memory, in KiB, to a file.
//
// The kernel counts into a child's peak what it inherited at fork, so a
// program forked straight from a test that holds megabytes of input would
// seem to use them. Forked from this small process, it does not.
//
// It stays in the process group it was started in, so that killing the
// group ends the program too.
//
// usage: peak_rss REPORT_FILE PROGRAM ARGV0 [ARG...]
// Exits as the program did: with its status, or by its signal.
#include <csignal>
#include <cstdio>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
  if (argc < 4)
    return 125;
  const pid_t pid = fork();
  if (pid < 0)
    return 126;
  if (pid == 0) {
    // The program sees descriptors 0, 1 and 2 only.
    (void)close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(argv[2], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid)
    return 126;
  FILE *report = fopen(argv[1], "we");
  if (report == nullptr || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 ||
      fclose(report) != 0)
    return 126;
  if (WIFSIGNALED(status)) {
    (void)signal(WTERMSIG(status), SIG_DFL);
    (void)raise(WTERMSIG(status)); // ends here unless the signal is ignored
  }
  return WEXITSTATUS(status);
}
