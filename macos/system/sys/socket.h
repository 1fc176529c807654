// SPDX-License-Identifier: MIT
// Receiving from a socket, and its type. From XNU: bsd/sys/socket.h (the
// numbers, struct msghdr) and bsd/sys/_types/_iovec_t.h (struct iovec).
// macOS has no SO_PEEK_OFF, and MSG_TRUNC only reports, in msg_flags, that
// a message was longer than the buffer: a receive returns the bytes it
// copied, never the message's length.
#pragma once

#include <sys/types.h>

#define SOL_SOCKET 0xffff
#define SO_TYPE 0x1008 // get the socket's type

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_SEQPACKET 5

#define MSG_PEEK 0x2
#define MSG_TRUNC 0x10
#define MSG_DONTWAIT 0x80

struct iovec {
  void *iov_base;
  size_t iov_len;
};

struct msghdr {
  void *msg_name;
  socklen_t msg_namelen;
  struct iovec *msg_iov;
  int msg_iovlen;
  void *msg_control;
  socklen_t msg_controllen;
  int msg_flags;
};

extern "C" {
ssize_t recv(int fd, void *to, size_t n, int flags);
ssize_t recvmsg(int fd, struct msghdr *message, int flags);
int getsockopt(int fd, int level, int name, void *value, socklen_t *size);
}
