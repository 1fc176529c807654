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
// which every peek would move on. Looks here start at the front, so the
// offset is switched off while reading, and put back as the caller had it
// when `leave` is called.
#pragma once

#include <errno.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "as_blocking.h"
#include "read_exactly.h"

class look_socket {
public:
  look_socket() = default;
  look_socket(const look_socket &) = delete;
  look_socket &operator=(const look_socket &) = delete;
  ~look_socket() {
    if (map_ != nullptr)
      munmap(map_, map_size_);
  }

  // Learns what kind of socket standard input is and switches the caller's
  // peek offset off. False, with errno set, on a failure.
  bool open() {
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
      return false;
    messages_ = type != SOCK_STREAM;
    int offset = -1;
    size = sizeof offset;
    // Fails where the socket has no peek offset: then there is none to keep.
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) !=
            0 ||
        offset < 0)
      return true;
    if (!set_peek_offset(-1))
      return false;
    callers_offset_ = offset;
    return true;
  }

  // Puts the caller's peek offset back. False, with errno set, on a failure.
  bool leave() const {
    return callers_offset_ < 0 || set_peek_offset(callers_offset_);
  }

  // Looks at the bytes waiting, up to `size` of them in `view`, or at the
  // next message whole, in `view` or a mapping that `view` is then pointed
  // to. Returns how many, 0 at the end, or -1 with errno set.
  ssize_t look(char *&view, size_t size) {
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

  // Takes the first `taken` of the `looked` bytes, reading them into
  // `scratch`; of a message, the whole message.
  bool drop(char *scratch, size_t taken, size_t looked) const {
    if (!messages_)
      return read_exactly(STDIN_FILENO, scratch, taken);
    if (taken == 0)
      return true;
    // The message looked at is waiting: nothing to wait for.
    const ssize_t got =
        recv(STDIN_FILENO, scratch, 0, MSG_TRUNC | MSG_DONTWAIT);
    if (got >= 0 && static_cast<size_t>(got) != looked)
      errno = EIO; // another message: someone else took the one looked at
    return got >= 0 && static_cast<size_t>(got) == looked;
  }

private:
  bool messages_ = false;   // a socket that keeps message boundaries
  int callers_offset_ = -1; // the caller's peek offset, or -1 if none
  char *map_ = nullptr;     // a buffer for messages larger than the fixed one
  size_t map_size_ = 0;

  static ssize_t peek(char *to, size_t size, int flags) {
    return as_blocking(STDIN_FILENO, POLLIN, [&] {
      return recv(STDIN_FILENO, to, size, MSG_PEEK | flags);
    });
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
