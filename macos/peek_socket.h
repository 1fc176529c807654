// SPDX-License-Identifier: MIT
// Looking ahead in a socket with nothing but MSG_PEEK, as macOS has it:
// the bytes waiting are looked at with recv(MSG_PEEK), which leaves them in
// place; only the bytes taken are then read.
//
// A datagram socket keeps message boundaries, and a read never cuts a
// message: it drops what it leaves of one. Each message is therefore looked
// at whole, and a message that holds a byte taken is taken whole, while the
// messages after it stay. macOS tells a message's length only by saying, in
// msg_flags, that it did not fit (MSG_TRUNC), so a message that does not
// fit the fixed buffer is looked at again in a mapping twice as large, until
// it fits. An empty message reads as the end of the input.
//
// There is no peek offset on macOS to keep: a caller that peeks from an
// offset of its own (Linux's SO_PEEK_OFF) would find it moved on.
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "input_kind.h"
#include "read_exactly.h"

// What poll says of a socket shut for reading. On Linux a datagram socket
// shut so and empty answers a look that does not wait with EAGAIN, and only
// POLLRDHUP tells its end; macOS has no such event, and answers the look
// with the end itself.
#ifdef POLLRDHUP
constexpr short shut_for_reading = POLLRDHUP;
#else
constexpr short shut_for_reading = 0;
#endif

class peek_socket final : public input_kind {
public:
  peek_socket() = default;
  peek_socket(const peek_socket &) = delete;
  peek_socket &operator=(const peek_socket &) = delete;
  ~peek_socket() {
    if (map_ != nullptr)
      munmap(map_, map_size_);
  }

  // Learns what kind of socket standard input is. False, with errno set, on
  // a failure.
  bool open() {
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
      return false;
    messages_ = type != SOCK_STREAM;
    return true;
  }

  // Looks at the bytes waiting, up to `size` of them in `view`, or at the
  // next message whole, in `view` or a mapping that `view` is then pointed
  // to; waits while there is nothing. Returns how many, 0 at the end, or -1
  // with errno set.
  ptrdiff_t look(char *&view, size_t size) override {
    bool shut = false; // shut for reading: nothing more will come
    for (;;) {
      const ssize_t n =
          messages_ ? look_at_message(view, size) : peek(view, size);
      if (n >= 0)
        return n;
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return -1;
      if (shut)
        return 0;
      // Ready includes an error or a hang-up: the next look reports those.
      // cppcheck-suppress badBitmaskCheck ; 0 where there is no such event
      pollfd p = {STDIN_FILENO, POLLIN | shut_for_reading, 0};
      while (poll(&p, 1, -1) < 0)
        if (errno != EINTR)
          return -1;
      shut = (p.revents & shut_for_reading) != 0;
    }
  }

  // Takes the first `taken` of the `looked` bytes, reading them into
  // `view`; of a message, the whole message, which must be the one looked
  // at.
  bool drop(char *view, size_t taken, size_t looked) override {
    if (!messages_)
      return read_exactly(STDIN_FILENO, view, taken);
    if (taken == 0)
      return true;
    // The message looked at is waiting: nothing to wait for.
    int flags = 0;
    const ssize_t got = receive(view, looked, MSG_DONTWAIT, flags);
    const bool same = got >= 0 && static_cast<size_t>(got) == looked &&
                      (flags & MSG_TRUNC) == 0;
    if (got >= 0 && !same)
      errno = EIO; // another message: someone else took the one looked at
    return same;
  }

private:
  bool messages_ = false; // a socket that keeps message boundaries
  char *map_ = nullptr;   // a buffer for messages larger than the fixed one
  size_t map_size_ = 0;

  // The next message whole, without waiting (EAGAIN where none is there):
  // in `view`, or in the mapping, made larger until the message fits.
  ssize_t look_at_message(char *&view, size_t size) {
    char *to = view;
    for (;;) {
      int flags = 0;
      const ssize_t n = receive(to, size, MSG_PEEK | MSG_DONTWAIT, flags);
      if (n < 0 || (flags & MSG_TRUNC) == 0) {
        view = to;
        return n;
      }
      if (!map(2 * size))
        return -1;
      to = map_;
      size = map_size_;
    }
  }

  static ssize_t peek(char *to, size_t size) {
    return recv(STDIN_FILENO, to, size, MSG_PEEK | MSG_DONTWAIT);
  }

  // One receive into `to`, with the flags of what it received in `got`.
  // NOLINTNEXTLINE(readability-non-const-parameter): recvmsg writes to it
  static ssize_t receive(char *to, size_t size, int flags, int &got) {
    iovec part = {to, size};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = recvmsg(STDIN_FILENO, &message, flags);
    got = message.msg_flags;
    return n;
  }

  // Makes map_ hold at least `size` bytes.
  bool map(size_t size) {
    if (size <= map_size_)
      return true;
    if (map_ != nullptr)
      munmap(map_, map_size_);
    // An anonymous mapping has no file: its descriptor is -1.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // cppcheck-suppress invalidFunctionArg
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    map_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    map_size_ = map_ == nullptr ? 0 : size;
    return map_ != nullptr;
  }
};
