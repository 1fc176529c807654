// SPDX-License-Identifier: MIT
// Reading, writing and closing descriptors. From Libc: include/unistd.h
// (the functions) and XNU: bsd/sys/unistd.h (the standard descriptors and
// lseek's whence).
#pragma once

#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

#define SEEK_SET 0
#define SEEK_CUR 1

extern "C" {
ssize_t read(int fd, void *to, size_t n);
ssize_t write(int fd, const void *from, size_t n);
ssize_t pread(int fd, void *to, size_t n, off_t at);
off_t lseek(int fd, off_t offset, int whence);
int close(int fd);
}
