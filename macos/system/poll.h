// SPDX-License-Identifier: MIT
// poll. From XNU: bsd/sys/poll.h. There is no POLLRDHUP: a socket shut for
// reading reads as its end.
#pragma once

struct pollfd {
  int fd;
  short events;
  short revents;
};
typedef unsigned int nfds_t;

#define POLLIN 0x0001
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010

extern "C" int poll(struct pollfd *fds, nfds_t n, int timeout);
