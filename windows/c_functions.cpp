// SPDX-License-Identifier: MIT
// The few C library functions the programs call, or the compiler calls for
// them (copying a structure, clearing an array), defined here since no C
// runtime is linked. Plain loops: this file is compiled with
// -fno-tree-loop-distribute-patterns, so the compiler does not turn them
// back into calls to themselves.
#include <stddef.h>

extern "C" {

void *memcpy(void *to, const void *from, size_t n) {
  auto *d = static_cast<unsigned char *>(to);
  const auto *s = static_cast<const unsigned char *>(from);
  while (n-- > 0)
    *d++ = *s++;
  return to;
}

void *memmove(void *to, const void *from, size_t n) {
  auto *d = static_cast<unsigned char *>(to);
  const auto *s = static_cast<const unsigned char *>(from);
  if (d < s) {
    while (n-- > 0)
      *d++ = *s++;
  } else {
    while (n-- > 0)
      d[n] = s[n];
  }
  return to;
}

void *memset(void *to, int c, size_t n) {
  auto *d = static_cast<unsigned char *>(to);
  while (n-- > 0)
    *d++ = static_cast<unsigned char>(c);
  return to;
}

size_t strlen(const char *s) {
  const char *p = s;
  while (*p != 0)
    p++;
  return static_cast<size_t>(p - s);
}

} // extern "C"
