// SPDX-License-Identifier: MIT
// The types of macOS's system interface that the programs use, for the
// 64-bit ABIs (arm64, x86-64). From XNU: bsd/sys/_types.h,
// bsd/arm/_types.h and bsd/i386/_types.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef long ssize_t;       // __darwin_ssize_t: long
typedef int64_t off_t;      // __darwin_off_t: __int64_t
typedef uint16_t mode_t;    // __darwin_mode_t: __uint16_t
typedef uint32_t socklen_t; // __darwin_socklen_t: __uint32_t
typedef int32_t dev_t;      // __darwin_dev_t: __int32_t
typedef uint64_t ino64_t;   // __darwin_ino64_t: __uint64_t
typedef uint16_t nlink_t;   // __uint16_t
typedef uint32_t uid_t;     // __darwin_uid_t: __uint32_t
typedef uint32_t gid_t;     // __darwin_gid_t: __uint32_t
typedef int64_t blkcnt_t;   // __darwin_blkcnt_t: __int64_t
typedef int32_t blksize_t;  // __darwin_blksize_t: __int32_t
