// SPDX-License-Identifier: MIT
// A buffer for a message larger than the fixed one looked into: an
// anonymous mapping of its own, made larger as needed.
#pragma once

#include <stddef.h>
#include <sys/mman.h>

class mapped_buffer {
public:
  mapped_buffer() = default;
  mapped_buffer(const mapped_buffer &) = delete;
  mapped_buffer &operator=(const mapped_buffer &) = delete;
  ~mapped_buffer() {
    if (map_ != nullptr)
      munmap(map_, size_);
  }

  // Makes the buffer hold at least `size` bytes; what it held is gone.
  // False, with errno set, where it cannot.
  bool reserve(size_t size) {
    if (size <= size_)
      return true;
    if (map_ != nullptr)
      munmap(map_, size_);
    // An anonymous mapping has no file: its descriptor is -1.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // cppcheck-suppress invalidFunctionArg
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    map_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    size_ = map_ == nullptr ? 0 : size;
    return map_ != nullptr;
  }

  char *data() const { return map_; }
  size_t size() const { return size_; }

private:
  char *map_ = nullptr;
  size_t size_ = 0;
};
