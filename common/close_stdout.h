// Ends a program that wrote its result to standard output.
//
// Standard output is buffered, so a write can fail long after the printf
// that produced it: at a later flush, or only when the stream is closed.
// Closing it here, and checking the stream's error flag first, turns a lost
// write (closed descriptor, full device, I/O error) into a message on standard
// error and exit status 1 instead of a status that claims success.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

// Returns `status` if everything written reached standard output, else
// reports "NAME: write error: REASON" on standard error and returns 1.
inline int close_stdout(const char *name, int status) {
  const bool failed_before = ferror(stdout) != 0;
  int err = errno; // still the failed write's reason if the flag is set
  if (fclose(stdout) == 0) {
    if (!failed_before)
      return status;
  } else {
    err = errno;
  }
  // A failure to write the message itself leaves nothing more to do.
  if (err != 0)
    (void)fprintf(stderr, "%s: write error: %s\n", name, strerror(err));
  else
    (void)fprintf(stderr, "%s: write error\n", name);
  return 1;
}
