// SPDX-License-Identifier: MIT
// Runs one read or write on a descriptor as if the descriptor were blocking.
//
// A caller may hand over a standard stream in non-blocking mode. The open
// file is shared, so its O_NONBLOCK flag belongs to the caller and is never
// changed here. Instead a call that would block (EAGAIN) waits with poll
// until the descriptor is ready and is made again; a call interrupted by a
// signal (EINTR) is made again at once.
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/types.h>

// `call` makes the system call and returns its result; `events` is POLLIN
// or POLLOUT. Returns the result of the first call that neither would block
// nor was interrupted: -1 with errno set is a real failure.
template <class Call> ssize_t as_blocking(int fd, short events, Call call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0)
      return n;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return -1;
    // Ready includes an error or a hang-up: the next call reports those.
    pollfd p = {fd, events, 0};
    while (poll(&p, 1, -1) < 0)
      if (errno != EINTR)
        return -1;
  }
}
