// SPDX-License-Identifier: MIT
// The programs at the limits of what a process can be handed: argument
// vectors as large as the kernel takes, megabytes of input, input without
// end. Output must stay exact and memory must not grow with the output.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <numeric>
#include <stdexcept>
#include <sys/personality.h>
#include <unistd.h>

#include "direct_io.h"
#include "harness.h"
#include "tested.h"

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
    r = run(tested::peak_rss_path, argv, o);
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

// The programs run natively and without a sanitizer: only then are a
// program's memory and stack its own. Through an emulator they are the
// emulator's, and under AddressSanitizer its shadow memory and quarantine
// come and go with the machine's load. Figures are checked on such plain
// native builds only; the behaviour is checked everywhere.
#ifdef TINYTOOLS_SANITIZED
const bool native_unsanitized = false;
#else
const bool native_unsanitized = tested::native;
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
  const long small_rss = run_measured(tested::arglist_path, {"x"}).peak_kib;
  size_t n = 0;
  const auto [r, peak] = run_max_args(tested::arglist_path, n);
  ASSERT_GT(n, 100000u);
  std::string want = "argc is " + std::to_string(n) + "\n";
  for (size_t i = 0; i < n; i++)
    want += "argv[" + std::to_string(i) + "]is x\n";
  EXPECT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want);
  EXPECT_EQ(r.status, 101);
  const auto count = run_max_args(tested::argcount_path, n).result;
  EXPECT_EQ(count.out, "argc is " + std::to_string(n) + "\n");
  EXPECT_EQ(count.status, 101);

  if (!native_unsanitized)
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
  auto r = run(tested::arglist_path, {"arglist", big, "b"});
  EXPECT_EQ(r.out, "argc is 3\nargv[0]is arglist\nargv[1]is " + big +
                       "\nargv[2]is b\n");
  EXPECT_EQ(r.status, 101);
  r = run(tested::argcount_path, {"argcount", big, "b"});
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
      run_measured(tested::quotient_path, {"quotient"}, {.input = "7,2"})
          .peak_kib;

  // A regular file, read in blocks.
  const std::string in =
      whitespace(32 << 20) + "-7," + whitespace(1 << 20) + "2\nrest";
  const auto file = harness::temp_file(in);
  auto m = run_measured(tested::quotient_path, {"quotient"},
                        {.in = Input::fd, .input_fd = file.get()});
  EXPECT_EQ(m.result.out, "v =-3.000000\n");
  EXPECT_EQ(m.result.status, 0);
  EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(in.size() - 5));
  const long file_peak = m.peak_kib;

  // A pipe, looked at through tee.
  m = run_measured(tested::quotient_path, {"quotient"},
                   {.input = whitespace(2 << 20) + "7,\n\n2\n"});
  EXPECT_EQ(m.result.out, "v =3.000000\n");
  EXPECT_EQ(m.result.status, 0);

  if (!native_unsanitized)
    GTEST_SKIP() << not_measured;
  EXPECT_LT(file_peak - small_rss, 1024);
  EXPECT_LT(m.peak_kib - small_rss, 1024);
}

TEST(Stress, InputWithoutEnd) {
  // After the pair the input goes on and is never closed: the answer comes
  // anyway, and the rest is never read.
  const auto r = run(tested::quotient_path, {"quotient"},
                     {.in = Input::open,
                      .input = "7,2\n" + std::string(16 << 20, 'z'),
                      .timeout_ms = 10000});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "v =3.000000\n");
  EXPECT_EQ(r.status, 0);

  // An endless run of digits is out of range as soon as it passes 32 bits.
  const auto d = run(tested::quotient_path, {"quotient"},
                     {.in = Input::open,
                      .input = std::string(16 << 20, '9'),
                      .timeout_ms = 10000});
  EXPECT_FALSE(d.timed_out);
  EXPECT_EQ(d.err, "quotient: number out of range\n");
  EXPECT_EQ(d.status, 1);
}

// Each program's own stack need, beyond what the kernel puts at the top of
// the stack before it starts: measured at about 1 KiB (0.5 to 0.8 KiB with
// musl, 1.0 to 1.1 KiB with glibc), promised as 4 KiB.
constexpr size_t own_stack = 4 << 10;

// What the kernel puts at the top of the stack of `path` started with
// `argv` and `env`: their strings and the path, a pointer to each string,
// the count and two null pointers, and the auxiliary vector with the bytes
// it points to (under 512 bytes). Where address space randomisation is on,
// the kernel also leaves a random gap above it (below 8 KiB on x86-64).
size_t kernel_placed(const std::string &path,
                     const std::vector<std::string> &argv,
                     const std::vector<std::string> &env) {
  const auto strings = [](size_t n, const std::string &s) {
    return n + s.size() + 1 + sizeof(char *);
  };
  const size_t n = path.size() + 1 + 3 * sizeof(char *) + 512;
  return std::accumulate(env.begin(), env.end(),
                         std::accumulate(argv.begin(), argv.end(), n, strings),
                         strings);
}

// Sets the process's personality flag ADDR_NO_RANDOMIZE, which the programs
// it starts inherit, for as long as it lives: no random gap at the top of
// their stacks, so that their stack limit can be exact.
class NoRandomGap {
public:
  NoRandomGap() : before_(personality(0xffffffff)) {
    ok_ = before_ >= 0 && personality(static_cast<unsigned long>(before_) |
                                      ADDR_NO_RANDOMIZE) >= 0;
  }
  NoRandomGap(const NoRandomGap &) = delete;
  NoRandomGap &operator=(const NoRandomGap &) = delete;
  ~NoRandomGap() {
    if (ok_)
      personality(static_cast<unsigned long>(before_));
  }
  bool ok() const { return ok_; }

private:
  int before_;
  bool ok_ = false;
};

// Every program works on every path, the error paths and a file read for
// direct I/O included, with a stack limit of its own need (own_stack) on
// top of what the kernel puts there: also with long argument vectors,
// which the kernel puts on the same stack. Through an emulator or with a
// sanitizer the limit bounds their stacks too: there the programs are run
// with the short vector under 32 KiB, as before.
TEST(Stress, SmallStack) {
  if (tested::through_macho_runner())
    GTEST_SKIP() << "a stack limit bounds the Mach-O runner's interpreter, "
                    "not the program";
  const NoRandomGap no_random_gap;
  const harness::Fd file = harness::temp_file("7,2\nrest");
  const harness::Fd direct = direct_file(std::string(5000, ' ') + "-9,2\nrest");
  const struct {
    const char *what;
    const char *path;
    harness::Options o;
    std::string out, err; // for the arguments "prog" and "one"
    int status;
  } cases[] = {
      {"arglist",
       tested::arglist_path,
       {},
       "argc is 2\nargv[0]is prog\nargv[1]is one\n",
       "",
       101},
      {"arglist, write error",
       tested::arglist_path,
       {.out = Output::full},
       "",
       "arglist: write error: No space left on device\n",
       1},
      {"argcount", tested::argcount_path, {}, "argc is 2\n", "", 101},
      {"argcount, write error",
       tested::argcount_path,
       {.out = Output::full},
       "",
       "argcount: write error: No space left on device\n",
       1},
      {"quotient from a file",
       tested::quotient_path,
       {.in = Input::fd, .input_fd = file.get()},
       "v =3.000000\n",
       "",
       0},
      {"quotient from a pipe",
       tested::quotient_path,
       {.input = "7,2\n"},
       "v =3.000000\n",
       "",
       0},
      {"quotient, no pair",
       tested::quotient_path,
       {.input = "7,x"},
       "",
       "quotient: expected a number after ','\n",
       1},
      {"quotient, read error",
       tested::quotient_path,
       {.in = Input::closed},
       "",
       "quotient: read error: Bad file descriptor\n",
       1},
      {"quotient, write error",
       tested::quotient_path,
       {.input = "7,2\n", .out = Output::full},
       "",
       "quotient: write error: No space left on device\n",
       1},
      {"quotient from a file opened with O_DIRECT",
       tested::quotient_path,
       {.in = Input::fd, .input_fd = direct.get()},
       "v =-4.000000\n",
       "",
       0},
  };
  const std::vector<size_t> extra_args =
      native_unsanitized && no_random_gap.ok()
          ? std::vector<size_t>{0, 1700, 5000}
          : std::vector<size_t>{0};
  for (const auto &c : cases)
    for (const size_t extra : extra_args) {
      if (c.o.in == Input::fd && c.o.input_fd < 0)
        continue; // no O_DIRECT here: said below
      std::vector<std::string> argv = {"prog", "one"};
      for (size_t i = 0; i < extra; i++)
        argv.push_back(std::to_string(i));
      harness::Options o = c.o;
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      const size_t limit =
          native_unsanitized && no_random_gap.ok()
              ? (kernel_placed(c.path, argv, o.env) + own_stack + page - 1) /
                    page * page
              : 32 << 10;
      o.limits = {{RLIMIT_STACK, limit}};
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(argv.size()) +
                   " arguments, stack limit " + std::to_string(limit));
      // The argument programs' output follows their arguments.
      std::string out = c.out;
      if (c.status == 101) {
        out = "argc is " + std::to_string(argv.size()) + "\n";
        for (size_t i = 0;
             std::string(c.path) == tested::arglist_path && i < argv.size();
             i++)
          out += "argv[" + std::to_string(i) + "]is " + argv[i] + "\n";
      }
      // The file from its start, for every run.
      if (o.in == Input::fd) {
        ASSERT_EQ(lseek(o.input_fd, 0, SEEK_SET), 0);
      }
      const auto r = run(c.path, argv, o);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
    }
  if (direct.get() < 0)
    GTEST_SKIP() << "no scratch folder here takes O_DIRECT: that path was "
                    "not run; the others passed";
  if (!native_unsanitized)
    GTEST_SKIP() << "the programs run under an emulator or a sanitizer, "
                    "whose own stack the limit bounds too: only the short "
                    "argument vector was run, under 32 KiB";
  if (!no_random_gap.ok())
    GTEST_SKIP() << "the random gap at the top of the stack cannot be "
                    "switched off here (personality): only the short "
                    "argument vector was run, under 32 KiB";
}

// The smallest RLIMIT_DATA each program starts under, in KiB, measured on
// x86-64 for the static builds: its static storage (quotient's includes the
// 64 KiB look-ahead buffer, which the others do not carry) and what the C
// library sets up before main. Below it, execve fails after the caller has
// been replaced, and the kernel ends the process with SIGSEGV.
TEST(Stress, SmallDataLimit) {
  const std::string libc = tested::libc;
#if defined(__x86_64__)
  const bool measured =
      native_unsanitized && (libc == "musl" || libc == "glibc");
#else
  const bool measured = false;
#endif
  if (!measured)
    GTEST_SKIP() << "figures measured for static x86-64 builds run natively "
                    "without a sanitizer; this is a "
                 << (libc.empty() ? "other" : libc) << " build"
                 << (native_unsanitized
                         ? ""
                         : " run under an emulator or a sanitizer");
  const struct {
    const char *path;
    std::string out;
    int status;
    rlim_t musl_kib, glibc_kib;
  } cases[] = {
      {tested::arglist_path, "argc is 2\nargv[0]is prog\nargv[1]is one\n", 101,
       24, 200},
      {tested::argcount_path, "argc is 2\n", 101, 24, 200},
      {tested::quotient_path, "v =3.000000\n", 0, 80, 256},
  };
  for (const auto &c : cases) {
    const rlim_t kib = libc == "musl" ? c.musl_kib : c.glibc_kib;
    SCOPED_TRACE(std::string(c.path) + ", RLIMIT_DATA " + std::to_string(kib) +
                 " KiB");
    auto r = run(c.path, {"prog", "one"},
                 {.input = "7,2\n", .limits = {{RLIMIT_DATA, kib << 10}}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // Far below: the program never starts.
    r = run(c.path, {"prog", "one"},
            {.input = "7,2\n", .limits = {{RLIMIT_DATA, 8 << 10}}});
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

} // namespace
