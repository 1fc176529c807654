// SPDX-License-Identifier: MIT
// A loop device over an image file in a scratch folder, with the logical
// block size asked for, and where asked an ext4 file system on it, mounted.
// Everything is undone (unmounted, detached, removed) however the test ends.
//
// Loop devices need root and /dev/loop-control; where either is missing, or
// losetup, mkfs.ext4 or mount refuses, `why_not` says so and the test skips.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

class loop_device {
public:
  // A device of `size` bytes (a multiple of `sector`) that starts with
  // `content`, the rest zeros.
  loop_device(const std::string &content, size_t size, unsigned sector) {
    if (geteuid() != 0) {
      why_not = "loop devices need root";
      return;
    }
    if (access("/dev/loop-control", W_OK) != 0) {
      why_not = "no /dev/loop-control here";
      return;
    }
    if (mkdtemp(dir_.data()) == nullptr) {
      why_not = "cannot make a scratch folder";
      return;
    }
    const std::string image = dir_ + "/image";
    {
      const harness::Fd f(
          open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      if (f.get() < 0 ||
          write(f.get(), content.data(), content.size()) !=
              static_cast<ssize_t>(content.size()) ||
          ftruncate(f.get(), static_cast<off_t>(size)) != 0) {
        why_not = "cannot write the image file";
        return;
      }
    }
    const auto r = tool({"losetup", "--sector-size", std::to_string(sector),
                         "--find", "--show", image});
    if (r.status != 0 || r.out.empty()) {
      why_not = "losetup cannot attach a loop device here: " + r.err;
      return;
    }
    path = r.out.substr(0, r.out.size() - 1);
  }
  loop_device(const loop_device &) = delete;
  loop_device &operator=(const loop_device &) = delete;
  ~loop_device() {
    if (mounted_)
      (void)umount2(mount_point().c_str(), MNT_DETACH);
    rmdir(mount_point().c_str());
    if (!path.empty())
      (void)tool({"losetup", "--detach", path});
    unlink((dir_ + "/image").c_str());
    rmdir(dir_.c_str());
  }

  // Makes an ext4 file system on the device and mounts it. Returns the
  // mount point, or "" with `why_not` set.
  std::string mount_ext4() {
    if (path.empty())
      return "";
    std::string at = mount_point();
    auto r = tool({"mkfs.ext4", "-q", path});
    if (r.status != 0) {
      why_not = "mkfs.ext4 failed: " + r.err;
      return "";
    }
    if (mkdir(at.c_str(), 0700) != 0 ||
        mount(path.c_str(), at.c_str(), "ext4", 0, nullptr) != 0) {
      why_not = "cannot mount ext4 from a loop device here";
      return "";
    }
    mounted_ = true;
    return at;
  }

  std::string path;    // /dev/loopN, or "" where none could be had
  std::string why_not; // why not, where something could not be had

private:
  std::string dir_ = "/tmp/tinytools-loop-XXXXXX";
  bool mounted_ = false;

  std::string mount_point() const { return dir_ + "/mnt"; }

  static harness::Result tool(const std::vector<std::string> &argv) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      const std::string program = dir + argv.front();
      if (access(program.c_str(), X_OK) == 0)
        return harness::run(program, argv,
                            {.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                             .timeout_ms = 60000});
    }
    harness::Result missing;
    missing.status = 127;
    missing.err = argv.front() + " is not installed";
    return missing;
  }
};
