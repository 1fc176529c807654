// SPDX-License-Identifier: MIT
// errno and the error numbers the programs name, as macOS numbers them.
// From XNU: bsd/sys/errno.h. errno is a thread's own cell, whose address
// libSystem's __error returns (Libc: include/errno.h declares it so).
#pragma once

extern "C" int *__error(void);
#define errno (*__error())

#define EINTR 4   // interrupted system call
#define EIO 5     // input/output error
#define EBADF 9   // bad file descriptor
#define EINVAL 22 // invalid argument
#define ENOSPC 28 // no space left on device
#define EPIPE 32  // broken pipe
#define EAGAIN 35 // resource temporarily unavailable
#define EWOULDBLOCK EAGAIN
