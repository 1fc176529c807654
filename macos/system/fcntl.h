// SPDX-License-Identifier: MIT
// fcntl and the flags of an open file that the programs read. From XNU:
// bsd/sys/fcntl.h. macOS has no O_DIRECT: a file's reads are uncached with
// F_NOCACHE instead, which puts no rule on their offsets.
#pragma once

#define F_GETFL 3        // get the file status flags
#define O_NONBLOCK 0x4   // no delay
#define O_CLOEXEC 0x1000000

// Variadic, as declared: on arm64 macOS passes a variadic argument on the
// stack, not in a register, so a declaration without "..." would be wrong.
extern "C" int fcntl(int fd, int command, ...);
