// SPDX-License-Identifier: MIT
// Writes one line for each descriptor it was started with, to descriptor 1,
// or to the one named by its argument:
//   FD KIND DEVICE:INODE ACCESS
// KIND is file, directory, pipe, socket, char-device, block-device or other;
// DEVICE:INODE tells which pipe or file it is; ACCESS is r, w or rw, with
// ",nonblock" added where the descriptor is non-blocking. A clean start
// shows descriptors 0, 1 and 2 only: more is how a test harness leaks pipes
// into the programs it runs.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const char *kind(mode_t mode) {
  switch (mode & S_IFMT) {
  case S_IFREG:
    return "file";
  case S_IFDIR:
    return "directory";
  case S_IFIFO:
    return "pipe";
  case S_IFSOCK:
    return "socket";
  case S_IFCHR:
    return "char-device";
  case S_IFBLK:
    return "block-device";
  default:
    return "other";
  }
}

const char *access_mode(int flags) {
  switch (flags & O_ACCMODE) {
  case O_RDONLY:
    return "r";
  case O_WRONLY:
    return "w";
  default:
    return "rw";
  }
}

} // namespace

int main(int argc, char *argv[]) {
  const int to = argc > 1 ? static_cast<int>(strtol(argv[1], nullptr, 10)) : 1;
  rlimit limit{};
  rlim_t top = 1U << 20;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < top)
    top = limit.rlim_cur;
  for (rlim_t n = 0; n < top; n++) {
    const int fd = static_cast<int>(n);
    const int flags = fcntl(fd, F_GETFL);
    struct stat st = {};
    if (flags < 0 || fstat(fd, &st) != 0)
      continue;
    dprintf(to, "%d %s %llu:%llu %s%s\n", fd, kind(st.st_mode),
            static_cast<unsigned long long>(st.st_dev),
            static_cast<unsigned long long>(st.st_ino), access_mode(flags),
            (flags & O_NONBLOCK) != 0 ? ",nonblock" : "");
  }
  return 0;
}
