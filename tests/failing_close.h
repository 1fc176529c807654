// SPDX-License-Identifier: MIT
// A file whose close() fails: on a FUSE file system, mounted for the length
// of one call, that takes every write and fails every flush with a chosen
// errno (EIO unless another is asked for).
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "tested.h"

// Calls `body` with the path of such a file, whose close fails with
// `error`, and returns true; returns false without calling it where no FUSE
// file system can be mounted here.
inline bool with_file_failing_on_close(
    const std::function<void(const std::string &path)> &body, int error = EIO) {
  if (tested::flush_fails_fs_path == nullptr)
    return false;
  char dir[] = "/tmp/tinytools-fuse-XXXXXX";
  if (access("/dev/fuse", R_OK | W_OK) != 0 || mkdtemp(dir) == nullptr)
    return false;
  bool mounted = false;
  harness::Pipe ready;
  harness::run(
      tested::flush_fails_fs_path,
      {"flush_fails_fs", dir, std::to_string(error)},
      {.in = harness::Input::closed,
       .out = harness::Output::fd,
       .output_fd = ready.w.get(),
       .timeout_ms = 60000,
       .while_running = [&](const harness::Running &fs) {
         // Unmounted and ended however the body returns.
         struct unmount {
           const harness::Running &fs;
           ~unmount() {
             try {
               fs.signal(SIGTERM);
             } catch (...) {
             }
           }
         } at_end{fs};
         // It writes "ready" once mounted, or ends without.
         pollfd p[2] = {{ready.r.get(), POLLIN, 0}, {fs.pidfd, POLLIN, 0}};
         while (poll(p, 2, -1) < 0 && errno == EINTR) {
         }
         char line[6] = {};
         mounted = p[1].revents == 0 &&
                   read(ready.r.get(), line, sizeof line) == sizeof line &&
                   std::string(line, sizeof line) == "ready\n";
         if (mounted)
           body(std::string(dir) + "/out");
       }});
  (void)umount2(dir, MNT_DETACH); // only if it was killed still mounted
  rmdir(dir);
  return mounted;
}

// Runs `program` with `input` and standard output on such a file, whose
// close fails with `error`; nothing where FUSE cannot be mounted.
inline std::optional<harness::Result>
run_into_failing_close(const std::string &program,
                       const std::vector<std::string> &argv,
                       const std::string &input = "", int error = EIO) {
  std::optional<harness::Result> r;
  with_file_failing_on_close(
      [&](const std::string &path) {
        const harness::Fd out(open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (out.get() < 0)
          throw std::runtime_error("cannot open " + path);
        r = harness::run(program, argv,
                         {.input = input,
                          .out = harness::Output::fd,
                          .output_fd = out.get()});
      },
      error);
  return r;
}

// The errors a close is made to fail with: each must be reported as itself,
// not as any one of them.
inline constexpr int close_errors[] = {EIO, ENOSPC, EDQUOT};
