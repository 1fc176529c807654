// SPDX-License-Identifier: MIT
// Looking ahead in a terminal or any other device that can neither be
// looked at without taking nor be put back: read a byte at a time, so only
// the byte that ends the reading is taken beyond what the reader takes.
#pragma once

#include <unistd.h>

#include "as_blocking.h"
#include "input_kind.h"

class look_bytes final : public input_kind {
public:
  // Reads the next byte into `view`. Returns 1, 0 at the end, or -1 with
  // errno set. Nothing is left to take afterwards.
  ptrdiff_t look(char *&view, size_t) override {
    return as_blocking(STDIN_FILENO, POLLIN,
                       [&] { return read(STDIN_FILENO, view, 1); });
  }
};
