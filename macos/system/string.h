// SPDX-License-Identifier: MIT
// The memory and string functions of libSystem that the programs call, or
// that the compiler calls for copies and fills. From Libc:
// include/string.h.
#pragma once

#include <stddef.h>

extern "C" {
void *memcpy(void *to, const void *from, size_t n);
void *memmove(void *to, const void *from, size_t n);
void *memset(void *to, int c, size_t n);
size_t strlen(const char *s);
char *strerror(int error);
}
