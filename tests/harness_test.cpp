// SPDX-License-Identifier: MIT
// The harness itself: time-outs that hold and a clean start for the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "harness.h"

using harness::Input;
using harness::Output;
using harness::run;

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// A program that closes its outputs and then hangs is still timed out: the
// deadline holds until the program has been reaped, not only until its
// outputs end.
TEST(Harness, TimesOutAProgramThatClosesItsOutputs) {
  const auto start = Clock::now();
  const auto r = run("/bin/sh", {"sh", "-c", "exec >&- 2>&-; sleep 5"},
                     {.timeout_ms = 500});
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_LT(ms_since(start), 1500);
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  return stat >> pid_field >> comm >> state && state != "Z";
}

// A time-out kills the whole process group: a program started through the
// peak_rss launcher dies with it, and nothing is left holding pipes.
TEST(Harness, TimeOutKillsWhatTheProgramStarted) {
  char path[] = "/tmp/tinytools-pid-XXXXXX";
  const harness::Fd file(mkostemp(path, O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  const std::string script =
      "echo $$ > " + std::string(path) + "; exec >&- 2>&-; exec sleep 30";
  char report[] = "/tmp/tinytools-rss-XXXXXX";
  const harness::Fd report_fd(mkostemp(report, O_CLOEXEC));
  const auto start = Clock::now();
  const auto r =
      run(PEAK_RSS_PATH, {"peak_rss", report, "/bin/sh", "sh", "-c", script},
          {.timeout_ms = 500});
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(ms_since(start), 1500);
  pid_t pid = 0;
  std::ifstream(path) >> pid;
  unlink(path);
  unlink(report);
  ASSERT_GT(pid, 0);
  // An orphan is reaped by whoever adopts it: give that a moment.
  for (int i = 0; i < 100 && alive(pid); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(pid)) << "the launched program outlived the time-out";
}

// Whatever descriptors the test process holds, inherited or its own and
// whatever their close-on-exec flag, the program starts with 0, 1 and 2
// only, started directly or through the launcher.
TEST(Harness, ProgramStartsWithTheStandardDescriptorsOnly) {
  const harness::Fd leaked(open("/dev/null", O_RDONLY)); // no O_CLOEXEC
  const harness::Fd leaked_high(fcntl(leaked.get(), F_DUPFD, 251));
  ASSERT_GE(leaked_high.get(), 0);
  const auto file = harness::temp_file("7,2\n");
  harness::Pipe out;

  const struct Run {
    const char *what;
    harness::Options options;
    std::string want;
  } runs[] = {
      {"defaults", {}, "0 1 2\n"},
      {"input kept open", {.in = Input::open}, "0 1 2\n"},
      {"a caller's file as input",
       {.in = Input::fd, .input_fd = file.get()},
       "0 1 2\n"},
      {"input closed", {.in = Input::closed}, "1 2\n"},
  };
  for (const Run &r : runs) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(run(FD_PROBE_PATH, {"fd_probe"}, r.options).out, r.want);
  }
  // Standard output on the caller's descriptor.
  auto r = run(FD_PROBE_PATH, {"fd_probe"},
               {.out = Output::fd, .output_fd = out.w.get()});
  out.w.reset();
  EXPECT_EQ(harness::read_to_end(out.r.get()), "0 1 2\n");
  EXPECT_EQ(r.status, 0);

  char report[] = "/tmp/tinytools-rss-XXXXXX";
  const harness::Fd report_fd(mkostemp(report, O_CLOEXEC));
  r = run(PEAK_RSS_PATH, {"peak_rss", report, FD_PROBE_PATH, "fd_probe"});
  unlink(report);
  EXPECT_EQ(r.out, "0 1 2\n");
}

} // namespace
