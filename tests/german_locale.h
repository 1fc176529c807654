// SPDX-License-Identifier: MIT
// A real German locale for the programs to run under.
#pragma once

#include <string>
#include <unistd.h>

#include "harness.h"

// A real German locale, with ',' as its decimal point, built into a scratch
// folder once; empty where it cannot be built here.
inline const std::string &german_locale_path() {
  static const std::string path = [] {
    char dir[] = "/tmp/tinytools-locale-XXXXXX";
    if (access("/usr/bin/localedef", X_OK) != 0 ||
        access("/usr/share/i18n/locales/de_DE", R_OK) != 0 ||
        mkdtemp(dir) == nullptr)
      return std::string();
    const std::string d = dir;
    const auto r = harness::run(
        "/usr/bin/localedef",
        {"localedef", "-i", "de_DE", "-f", "UTF-8", d + "/de_DE.UTF-8"},
        {.timeout_ms = 60000});
    // Status 1 means warnings only; the locale is there.
    return (r.status == 0 || r.status == 1) &&
                   access((d + "/de_DE.UTF-8/LC_NUMERIC").c_str(), R_OK) == 0
               ? d
               : std::string();
  }();
  return path;
}

// The environment that selects it, for a program started from `dir`.
inline std::vector<std::string> german_environment(const std::string &dir) {
  return {"LOCPATH=" + dir, "LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8",
          "LANGUAGE=de", "PATH=/usr/bin:/bin"};
}
