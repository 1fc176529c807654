// SPDX-License-Identifier: MIT
// fstat, and the file types of st_mode. From XNU: bsd/sys/stat.h.
//
// The layout is the one with 64-bit inode numbers (struct stat64's, which
// is struct stat's under _DARWIN_FEATURE_64_BIT_INODE), the only one on
// arm64. On x86-64 libSystem has both layouts, under two names: fstat
// fills the old one (32-bit inode numbers, st_mode in another place), and
// fstat$INODE64 this one, which is what the declaration imports there.
#pragma once

#include <sys/types.h>

struct timespec {
  long tv_sec;
  long tv_nsec;
};

struct stat {
  dev_t st_dev;
  mode_t st_mode;
  nlink_t st_nlink;
  ino64_t st_ino;
  uid_t st_uid;
  gid_t st_gid;
  dev_t st_rdev;
  struct timespec st_atimespec;
  struct timespec st_mtimespec;
  struct timespec st_ctimespec;
  struct timespec st_birthtimespec;
  off_t st_size;
  blkcnt_t st_blocks;
  blksize_t st_blksize;
  uint32_t st_flags;
  uint32_t st_gen;
  int32_t st_lspare;
  int64_t st_qspare[2];
};
static_assert(sizeof(struct stat) == 144, "struct stat64 is 144 bytes");
static_assert(offsetof(struct stat, st_mode) == 4, "st_mode follows st_dev");

#define S_IFMT 0170000
#define S_IFIFO 0010000
#define S_IFBLK 0060000
#define S_IFREG 0100000
#define S_IFSOCK 0140000
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)

#if defined(__x86_64__)
extern "C" int fstat(int fd, struct stat *st) __asm("_fstat$INODE64");
#else
extern "C" int fstat(int fd, struct stat *st);
#endif
