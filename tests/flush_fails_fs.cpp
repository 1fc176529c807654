// SPDX-License-Identifier: MIT
// A file system of one empty file, "out", that takes every write and fails
// every flush with ERRNO (EIO if not given): a close() of it reports that
// error, as a file on a network or removable medium, or one over its quota,
// can when its data fail to reach the device at the end.
//
// usage: flush_fails_fs MOUNTPOINT [ERRNO]
// Runs in the foreground, single-threaded, and writes "ready" to standard
// output once the file system answers. SIGTERM unmounts it and ends it.
#define FUSE_USE_VERSION 31
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuse.h>
#include <sys/stat.h>

namespace {

const char file[] = "/out";
int flush_error = EIO;

int getattr(const char *path, struct stat *st, fuse_file_info *) {
  *st = {};
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (strcmp(path, file) == 0) {
    st->st_mode = S_IFREG | 0666;
    st->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

int open_file(const char *path, fuse_file_info *) {
  return strcmp(path, file) == 0 ? 0 : -ENOENT;
}

int write_file(const char *, const char *, size_t size, off_t,
               fuse_file_info *) {
  return static_cast<int>(size);
}

int truncate_file(const char *, off_t, fuse_file_info *) {
  return 0;
}

int flush(const char *, fuse_file_info *) {
  return -flush_error;
}

void *init(fuse_conn_info *, fuse_config *config) {
  config->direct_io = 1; // every write reaches write_file at once
  (void)printf("ready\n");
  (void)fflush(stdout);
  return nullptr;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 2 || argc > 3 ||
      (argc == 3 &&
       (flush_error = static_cast<int>(strtol(argv[2], nullptr, 10))) <= 0)) {
    (void)fprintf(stderr, "usage: flush_fails_fs MOUNTPOINT [ERRNO]\n");
    return 2;
  }
  fuse_operations ops = {};
  ops.getattr = getattr;
  ops.open = open_file;
  ops.write = write_file;
  ops.truncate = truncate_file;
  ops.flush = flush;
  ops.init = init;
  char name[] = "flush_fails_fs", foreground[] = "-f", single[] = "-s";
  char *args[] = {name, foreground, single, argv[1], nullptr};
  return fuse_main(4, args, &ops, nullptr);
}
