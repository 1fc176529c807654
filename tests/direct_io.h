// SPDX-License-Identifier: MIT
// A file opened for direct I/O (O_DIRECT), made on the first scratch folder
// whose file system takes it: some (tmpfs on older kernels) refuse it.
#pragma once

#include <fcntl.h>
#include <initializer_list>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "harness.h"

// An unlinked file that holds `content`, open for reading with O_DIRECT at
// offset 0, in the first of `dirs` that takes it; an empty Fd where none
// does.
inline harness::Fd direct_file(const std::string &content,
                               std::initializer_list<std::string> dirs = {
                                   "/var/tmp", "/tmp", "."}) {
  for (const std::string &dir : dirs) {
    std::string path = dir + "/tinytools-direct-XXXXXX";
    const harness::Fd w(mkostemp(path.data(), O_CLOEXEC));
    if (w.get() < 0)
      continue;
    size_t done = 0;
    for (ssize_t n = 0; done < content.size(); done += static_cast<size_t>(n))
      if ((n = write(w.get(), content.data() + done, content.size() - done)) <=
          0)
        break;
    harness::Fd r(open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    unlink(path.c_str());
    if (r.get() >= 0 && done == content.size())
      return r;
  }
  return {};
}
