// SPDX-License-Identifier: MIT
// The programs at the limits of what a process can be handed: argument
// vectors as large as the kernel takes, megabytes of input, input without
// end. Output must stay exact and memory must not grow with the output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "direct_io.h"
#include "harness.h"

using harness::Input;
using harness::Output;
using harness::run;

namespace {

struct Measured {
  harness::Result result;
  long peak_kib; // the program's own peak resident memory
};

// Runs `program` through peak_rss, which measures the program alone.
Measured run_measured(const std::string &program, std::vector<std::string> argv,
                      const harness::Options &o = {}) {
  char path[] = "/tmp/peak-rss-XXXXXX";
  if (harness::Fd(mkostemp(path, O_CLOEXEC)).get() < 0)
    throw std::runtime_error("mkostemp failed");
  argv.insert(argv.begin(), {"peak_rss", path, program});
  harness::Result r;
  try {
    r = run(PEAK_RSS_PATH, argv, o);
  } catch (...) {
    unlink(path);
    throw;
  }
  char text[32] = {};
  const harness::Fd in(open(path, O_RDONLY | O_CLOEXEC));
  const ssize_t n = in.get() < 0 ? -1 : read(in.get(), text, sizeof text - 1);
  unlink(path);
  char *end = nullptr;
  const long peak = n > 0 ? std::strtol(text, &end, 10) : -1;
  if (peak < 0 || end == text || *end != '\n')
    throw std::runtime_error("no peak memory reported for " + program);
  return {r, peak};
}

// Peak memory is the program's own only where it runs natively and
// without a sanitizer; through an emulator it is the emulator's, and under
// AddressSanitizer its shadow memory and quarantine come and go with the
// machine's load. It is checked on plain native builds only; the behaviour
// is checked everywhere.
#ifdef TINYTOOLS_SANITIZED
constexpr bool measures_memory = false;
#else
constexpr bool measures_memory = NATIVE_PROGRAMS;
#endif
const char *const not_measured =
    "peak memory not checked: the programs run under an emulator or a "
    "sanitizer";

// Starts `program` with as many one-byte arguments as the kernel accepts,
// starting from an estimate and backing off while it refuses.
Measured run_max_args(const std::string &program, size_t &count) {
  const long arg_max = sysconf(_SC_ARG_MAX);
  // Each argument costs its two bytes and an 8-byte pointer.
  count = static_cast<size_t>(arg_max) / 10;
  for (;;) {
    std::vector<std::string> argv(count, "x");
    try {
      return run_measured(program, argv);
    } catch (const std::runtime_error &e) {
      if (std::string(e.what()).find("Argument list too long") ==
              std::string::npos ||
          count < 1000)
        throw;
      count -= count / 1000; // within 0.1% of the limit
    }
  }
}

TEST(Stress, ArgumentVectorAtTheSystemLimit) {
  const long small_rss = run_measured(ARGLIST_PATH, {"x"}).peak_kib;
  size_t n = 0;
  const auto [r, peak] = run_max_args(ARGLIST_PATH, n);
  ASSERT_GT(n, 100000u);
  std::string want = "argc is " + std::to_string(n) + "\n";
  for (size_t i = 0; i < n; i++)
    want += "argv[" + std::to_string(i) + "]is x\n";
  EXPECT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want);
  EXPECT_EQ(r.status, 101);
  const auto count = run_max_args(ARGCOUNT_PATH, n).result;
  EXPECT_EQ(count.out, "argc is " + std::to_string(n) + "\n");
  EXPECT_EQ(count.status, 101);

  if (!measures_memory)
    GTEST_SKIP() << not_measured;
  // The argument vector itself takes up to ARG_MAX bytes; the output, much
  // larger, must not be held in memory.
  const long grown = peak - small_rss;
  EXPECT_LT(grown * 1024, sysconf(_SC_ARG_MAX) + 512L * 1024)
      << "grew " << grown << " KiB for " << want.size() << " bytes of output";
  EXPECT_LT(grown * 1024, static_cast<long>(want.size()));
}

TEST(Stress, LongestSingleArgument) {
  // The kernel takes one argument of at most 32 pages, its NUL included.
  const std::string big(32 * 4096 - 1, 'a');
  auto r = run(ARGLIST_PATH, {"arglist", big, "b"});
  EXPECT_EQ(r.out, "argc is 3\nargv[0]is arglist\nargv[1]is " + big +
                       "\nargv[2]is b\n");
  EXPECT_EQ(r.status, 101);
  r = run(ARGCOUNT_PATH, {"argcount", big, "b"});
  EXPECT_EQ(r.out, "argc is 3\n");
  EXPECT_EQ(r.status, 101);
}

std::string whitespace(size_t n) {
  static const char ws[] = " \t\n\v\f\r";
  std::string s(n, ' ');
  for (size_t i = 0; i < n; i++)
    s[i] = ws[(i * 7 + i / 3) % 6];
  return s;
}

TEST(Stress, MegabytesOfWhiteSpace) {
  const long small_rss =
      run_measured(QUOTIENT_PATH, {"quotient"}, {.input = "7,2"}).peak_kib;

  // A regular file, read in blocks.
  const std::string in =
      whitespace(32 << 20) + "-7," + whitespace(1 << 20) + "2\nrest";
  const auto file = harness::temp_file(in);
  auto m = run_measured(QUOTIENT_PATH, {"quotient"},
                        {.in = Input::fd, .input_fd = file.get()});
  EXPECT_EQ(m.result.out, "v =-3.000000\n");
  EXPECT_EQ(m.result.status, 0);
  EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(in.size() - 5));
  const long file_peak = m.peak_kib;

  // A pipe, looked at through tee.
  m = run_measured(QUOTIENT_PATH, {"quotient"},
                   {.input = whitespace(2 << 20) + "7,\n\n2\n"});
  EXPECT_EQ(m.result.out, "v =3.000000\n");
  EXPECT_EQ(m.result.status, 0);

  if (!measures_memory)
    GTEST_SKIP() << not_measured;
  EXPECT_LT(file_peak - small_rss, 1024);
  EXPECT_LT(m.peak_kib - small_rss, 1024);
}

TEST(Stress, InputWithoutEnd) {
  // After the pair the input goes on and is never closed: the answer comes
  // anyway, and the rest is never read.
  const auto r = run(QUOTIENT_PATH, {"quotient"},
                     {.in = Input::open,
                      .input = "7,2\n" + std::string(16 << 20, 'z'),
                      .timeout_ms = 10000});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "v =3.000000\n");
  EXPECT_EQ(r.status, 0);

  // An endless run of digits is out of range as soon as it passes 32 bits.
  const auto d = run(QUOTIENT_PATH, {"quotient"},
                     {.in = Input::open,
                      .input = std::string(16 << 20, '9'),
                      .timeout_ms = 10000});
  EXPECT_FALSE(d.timed_out);
  EXPECT_EQ(d.err, "quotient: number out of range\n");
  EXPECT_EQ(d.status, 1);
}

// With a stack of 32 KiB (`ulimit -s 32`) every program works on every
// path, the error paths and a file read for direct I/O included: no buffer
// lives on the stack.
TEST(Stress, SmallStack) {
  const std::vector<std::pair<int, rlim_t>> small = {{RLIMIT_STACK, 32 << 10}};
  const harness::Fd file = harness::temp_file("7,2\nrest");
  const harness::Fd direct = direct_file(std::string(5000, ' ') + "-9,2\nrest");
  const struct {
    const char *what;
    const char *path;
    harness::Options o;
    std::string out, err;
    int status;
  } cases[] = {
      {"arglist",
       ARGLIST_PATH,
       {.limits = small},
       "argc is 2\nargv[0]is prog\nargv[1]is one\n",
       "",
       101},
      {"arglist, write error",
       ARGLIST_PATH,
       {.out = Output::full, .limits = small},
       "",
       "arglist: write error: No space left on device\n",
       1},
      {"argcount", ARGCOUNT_PATH, {.limits = small}, "argc is 2\n", "", 101},
      {"argcount, write error",
       ARGCOUNT_PATH,
       {.out = Output::full, .limits = small},
       "",
       "argcount: write error: No space left on device\n",
       1},
      {"quotient from a file",
       QUOTIENT_PATH,
       {.in = Input::fd, .input_fd = file.get(), .limits = small},
       "v =3.000000\n",
       "",
       0},
      {"quotient from a pipe",
       QUOTIENT_PATH,
       {.input = "7,2\n", .limits = small},
       "v =3.000000\n",
       "",
       0},
      {"quotient, no pair",
       QUOTIENT_PATH,
       {.input = "7,x", .limits = small},
       "",
       "quotient: expected a number after ','\n",
       1},
      {"quotient, read error",
       QUOTIENT_PATH,
       {.in = Input::closed, .limits = small},
       "",
       "quotient: read error: Bad file descriptor\n",
       1},
      {"quotient, write error",
       QUOTIENT_PATH,
       {.input = "7,2\n", .out = Output::full, .limits = small},
       "",
       "quotient: write error: No space left on device\n",
       1},
      {"quotient from a file opened with O_DIRECT",
       QUOTIENT_PATH,
       {.in = Input::fd, .input_fd = direct.get(), .limits = small},
       "v =-4.000000\n",
       "",
       0},
  };
  for (const auto &c : cases) {
    if (c.o.in == Input::fd && c.o.input_fd < 0)
      continue; // no O_DIRECT here: said below
    SCOPED_TRACE(c.what);
    const auto r = run(c.path, {"prog", "one"}, c.o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  if (direct.get() < 0)
    GTEST_SKIP() << "no scratch folder here takes O_DIRECT: that path was "
                    "not run; the others passed";
}

} // namespace
