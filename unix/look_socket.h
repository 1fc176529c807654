// SPDX-License-Identifier: MIT
// Looking ahead in a socket: the bytes waiting are looked at with
// recv(MSG_PEEK), which leaves them in place; only the bytes taken are then
// read.
//
// A datagram or sequenced-packet socket keeps message boundaries, and a
// read never cuts a message: it drops what it leaves of one. Each message is
// therefore looked at whole, its length learnt first (MSG_TRUNC), through
// the fixed buffer or, where that is too small, a mapping of its own; and a
// message that holds a byte taken is taken whole, while the messages after
// it stay. An empty message reads as the end of the input.
//
// A caller may peek at the socket from an offset of its own (SO_PEEK_OFF),
// which every peek would move on, and which the kernel moves back by the
// bytes that a read takes (on a message socket, by the whole message). Looks
// here start at the front, so the offset is switched off for the instant of
// each look, which never waits, and switched back at once; a wait for input
// happens with it on. Bytes are taken with it on, so that the kernel moves
// it back as it would have had the caller read them.
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "input_kind.h"
#include "read_exactly.h"

class look_socket final : public input_kind {
public:
  look_socket() = default;
  look_socket(const look_socket &) = delete;
  look_socket &operator=(const look_socket &) = delete;
  ~look_socket() {
    if (map_ != nullptr)
      munmap(map_, map_size_);
  }

  // Learns what kind of socket standard input is, and whether the caller
  // peeks at it from an offset. False, with errno set, on a failure.
  bool open() {
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
      return false;
    messages_ = type != SOCK_STREAM;
    // Fails where the socket has no peek offset: then there is none to keep.
    offset_in_use_ = peek_offset() >= 0;
    return true;
  }

  // Looks at the bytes waiting, up to `size` of them in `view`, or at the
  // next message whole, in `view` or a mapping that `view` is then pointed
  // to; waits, with the caller's offset on, while there is nothing. Returns
  // how many, 0 at the end, or -1 with errno set.
  ptrdiff_t look(char *&view, size_t size) override {
    bool shut = false; // shut for reading: nothing more will come
    for (;;) {
      const ssize_t n = look_once(view, size);
      if (n >= 0)
        return n;
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return -1;
      // A datagram socket shut for reading and empty answers a look that
      // does not wait with EAGAIN, not with its end.
      if (shut)
        return 0;
      // Ready includes an error or a hang-up: the next look reports those.
      pollfd p = {STDIN_FILENO, POLLIN | POLLRDHUP, 0};
      while (poll(&p, 1, -1) < 0)
        if (errno != EINTR)
          return -1;
      shut = (p.revents & POLLRDHUP) != 0;
    }
  }

  // Takes the first `taken` of the `looked` bytes, reading them into
  // `view`; of a message, the whole message.
  bool drop(char *view, size_t taken, size_t looked) override {
    if (!messages_)
      return read_exactly(STDIN_FILENO, view, taken);
    if (taken == 0)
      return true;
    // The message looked at is waiting: nothing to wait for.
    const ssize_t got = recv(STDIN_FILENO, view, 0, MSG_TRUNC | MSG_DONTWAIT);
    if (got >= 0 && static_cast<size_t>(got) != looked)
      errno = EIO; // another message: someone else took the one looked at
    return got >= 0 && static_cast<size_t>(got) == looked;
  }

private:
  bool messages_ = false;      // a socket that keeps message boundaries
  bool offset_in_use_ = false; // the caller peeks from an offset of its own
  char *map_ = nullptr; // a buffer for messages larger than the fixed one
  size_t map_size_ = 0;

  // One look, which does not wait (EAGAIN where nothing is there), with the
  // caller's offset switched off.
  ssize_t look_once(char *&view, size_t size) {
    const int offset = offset_in_use_ ? peek_offset() : -1;
    if (offset >= 0 && !set_peek_offset(-1))
      return -1;
    const ssize_t n = look_now(view, size);
    const int error = errno;
    if (offset >= 0 && !set_peek_offset(offset))
      return -1;
    errno = error;
    return n;
  }

  // One look from the front: the bytes waiting, or the next message whole.
  ssize_t look_now(char *&view, size_t size) {
    if (!messages_)
      return peek(view, size, 0);
    const ssize_t length = peek(view, 1, MSG_TRUNC);
    if (length <= 0)
      return length;
    if (static_cast<size_t>(length) > size) {
      if (!map(static_cast<size_t>(length)))
        return -1;
      view = map_;
    }
    return peek(view, static_cast<size_t>(length), 0);
  }

  static ssize_t peek(char *to, size_t size, int flags) {
    return recv(STDIN_FILENO, to, size, MSG_PEEK | MSG_DONTWAIT | flags);
  }

  // The peek offset, or -1 where it is off or the socket has none.
  static int peek_offset() {
    int offset = -1;
    socklen_t size = sizeof offset;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) != 0)
      return -1;
    return offset;
  }

  // Sets the peek offset; made again where a signal interrupts it.
  static bool set_peek_offset(int offset) {
    while (setsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset,
                      sizeof offset) != 0)
      if (errno != EINTR)
        return false;
    return true;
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
