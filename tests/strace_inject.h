// SPDX-License-Identifier: MIT
// Runs a program under strace with its write() calls made to return 0, as if
// the output took nothing and reported no error: a condition that no file or
// device here brings about on demand.
#pragma once

#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"

// Whether this test, and so the programs it runs, is built with
// AddressSanitizer (clang says so through __has_feature, gcc through a macro).
#if defined(__SANITIZE_ADDRESS__)
#define STRACE_INJECT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STRACE_INJECT_ASAN 1
#endif
#endif

inline const char *const strace_path = "/usr/bin/strace";

// Whether strace is installed and may trace here (ptrace can be forbidden).
inline bool strace_works() {
  static const bool works =
      access(strace_path, X_OK) == 0 &&
      harness::run(strace_path,
                   {"strace", "-qq", "-o", "/dev/null", "--", "/bin/true"})
              .status == 0;
  return works;
}

// Runs `program` with `args` after its name. Its writes, from the `when`-th
// on, return 0 without writing: "1" makes only the first do so, "1+" all of
// them. strace's own report goes to /dev/null, so the program's standard
// error is its own.
inline harness::Result run_with_writes_returning_0(
    const std::string &program, const std::vector<std::string> &args,
    const std::string &when, const harness::Options &o = {}) {
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null"};
  argv.insert(argv.end(), {"-e", "trace=write", "-e",
                           "inject=write:retval=0:when=" + when});
#ifdef STRACE_INJECT_ASAN
  // LeakSanitizer cannot work under ptrace: the traced run goes without it.
  const char *asan = getenv("ASAN_OPTIONS");
  argv.insert(argv.end(),
              {"-E", std::string("ASAN_OPTIONS=") +
                         (asan != nullptr ? asan : "") + ":detect_leaks=0"});
#endif
  argv.insert(argv.end(), {"--", program});
  argv.insert(argv.end(), args.begin(), args.end());
  return harness::run(strace_path, argv, o);
}
