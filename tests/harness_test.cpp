// SPDX-License-Identifier: MIT
// The harness itself: time-outs that hold, standard streams that are what
// the test chose, and a clean start for the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "tested.h"

using harness::Error;
using harness::Input;
using harness::Options;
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

// A program that keeps its outputs full never lets a wait for them time
// out: the deadline is checked on every pass all the same. Its pipes are
// made 1 MiB large, which takes the harness many reads to empty, and are
// each kept full by two writers, which end after a second at the latest.
TEST(Harness, TimeOutHoldsWhileTheOutputIsKeptFull) {
  const std::string flood =
      "fcntl($_, 1031, 1 << 20) for *STDOUT, *STDERR;" // F_SETPIPE_SZ
      "exec 'timeout', '1', 'sh', '-c', 'yes & yes & yes >&2 & yes >&2; wait'";
  const auto start = Clock::now();
  const auto r =
      run("/usr/bin/perl", {"perl", "-e", flood}, {.timeout_ms = 300});
  const long long took = ms_since(start);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_GE(took, 300);
  // Killing and reaping four writers under load takes tens of milliseconds
  // (over 200 seen on a loaded machine); a deadline that is not checked
  // waits for the writers to end, a second after the start.
  EXPECT_LT(took, 800) << "the time-out was overrun";
}

// A helper thread that feeds a packet-mode pipe which the program has
// stopped reading blocks once the pipe is full, for good: the test holds the
// reading end. The time-out ends the program and then interrupts the
// helper, so that run() returns at the deadline, not never. Should run()
// hang all the same, the test fails at a later deadline of its own instead
// of hanging with it.
TEST(Harness, TimeOutBoundsTheHelperThread) {
  // macOS's way of reading standard input reads a pipe a byte at a time,
  // which of a packet-mode pipe takes a packet for each byte: quotient
  // would read 7 of every packet as digits of its first number for ever,
  // and the pipe would never fill. A plain pipe keeps what quotient leaves,
  // and the writes after it fill it all the same.
  harness::Pipe in(std::string(tested::io) == "macos" ? 0 : O_DIRECT);
  int write_failed = 0;
  const auto start = Clock::now();
  auto running = std::async(std::launch::async, [&] {
    return run(tested::quotient_path, {"quotient"},
               {.in = Input::fd,
                .input_fd = in.r.get(),
                .timeout_ms = 3000,
                .while_running = [&](const harness::Running &) {
                  // quotient takes the first packet and ends; the rest stay.
                  const std::string packet = "7,2\n" + std::string(996, ' ');
                  while (write(in.w.get(), packet.data(), packet.size()) > 0) {
                  }
                  write_failed = errno;
                }});
  });
  if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    (void)fprintf(stderr, "run() did not return 17 s after its deadline: a "
                          "helper thread holds it\n");
    std::_Exit(1); // the thread cannot be joined, nor left behind
  }
  const auto r = running.get();
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(write_failed, EINTR);
  EXPECT_EQ(r.out, "v =3.000000\n");
  EXPECT_GE(ms_since(start), 3000);
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  return stat >> pid_field >> comm >> state && state != "Z";
}

// A time-out kills the whole process group: a program started through the
// peak_rss launcher dies with it, and so does one that a program left
// behind holding its output, after that program itself has ended.
TEST(Harness, TimeOutKillsWhatTheProgramStarted) {
  char path[] = "/tmp/tinytools-pid-XXXXXX";
  const harness::Fd file(mkostemp(path, O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  char report[] = "/tmp/tinytools-rss-XXXXXX";
  const harness::Fd report_fd(mkostemp(report, O_CLOEXEC));
  const std::string pid_to = " > " + std::string(path);
  const struct {
    const char *what;
    std::vector<std::string> argv;
  } runs[] = {
      {"through the launcher",
       {tested::peak_rss_path, "peak_rss", report, "/bin/sh", "sh", "-c",
        "echo $$" + pid_to + "; exec >&- 2>&-; exec sleep 30"}},
      {"left behind", {"/bin/sh", "sh", "-c", "sleep 30 & echo $!" + pid_to}},
  };
  for (const auto &c : runs) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    const auto r = run(c.argv.front(), {c.argv.begin() + 1, c.argv.end()},
                       {.timeout_ms = 500});
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(ms_since(start), 1500);
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    ASSERT_GT(pid, 0);
    // An orphan is reaped by whoever adopts it: give that a moment.
    for (int i = 0; i < 100 && alive(pid); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(pid)) << "the program started outlived the time-out";
  }
  unlink(path);
  unlink(report);
}

// What fd_probe reports for one descriptor.
struct Descriptor {
  std::string kind, id, access;
  bool operator==(const Descriptor &) const = default;
};

void PrintTo(const Descriptor &d, std::ostream *os) {
  *os << d.kind << " " << d.id << " " << d.access;
}

std::map<int, Descriptor> parse_probe(const std::string &report) {
  std::map<int, Descriptor> fds;
  std::istringstream lines(report);
  int fd = -1;
  Descriptor d;
  while (lines >> fd >> d.kind >> d.id >> d.access)
    fds[fd] = d;
  return fds;
}

std::string id_of(int fd) {
  struct stat st = {};
  if (fstat(fd, &st) != 0)
    throw std::runtime_error("fstat failed");
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Each choice of standard stream gives the program exactly that: the
// caller's own file or pipe, a pipe of the harness's that is not another
// stream's, /dev/full, or nothing at all. Whatever else the test process
// holds, inherited or its own and whatever its close-on-exec flag, the
// program has 0, 1 and 2 only, started directly or through the launcher.
TEST(Harness, StandardStreamsAreWhatTheTestChose) {
  const harness::Fd leaked(open("/dev/null", O_RDONLY)); // no O_CLOEXEC
  const harness::Fd leaked_high(fcntl(leaked.get(), F_DUPFD, 251));
  ASSERT_GE(leaked_high.get(), 0);
  const auto file = harness::temp_file("7,2\n");
  const harness::Fd full(open("/dev/full", O_RDONLY | O_CLOEXEC));
  harness::Pipe out(O_NONBLOCK);
  const std::string full_id = id_of(full.get()), file_id = id_of(file.get()),
                    out_id = id_of(out.w.get());
  const Descriptor pipe_r = {"pipe", "", "r"}, pipe_w = {"pipe", "", "w"};

  const struct Run {
    const char *what;
    Options options;
    const char *report_to;
    std::map<int, Descriptor> want; // an empty id: a pipe of the harness's
  } runs[] = {
      {"defaults", {}, "1", {{0, pipe_r}, {1, pipe_w}, {2, pipe_w}}},
      {"input kept open",
       {.in = Input::open},
       "1",
       {{0, pipe_r}, {1, pipe_w}, {2, pipe_w}}},
      {"a caller's file as input",
       {.in = Input::fd, .input_fd = file.get()},
       "1",
       {{0, {"file", file_id, "rw"}}, {1, pipe_w}, {2, pipe_w}}},
      {"input closed", {.in = Input::closed}, "1", {{1, pipe_w}, {2, pipe_w}}},
      {"a caller's non-blocking pipe as output",
       {.out = Output::fd, .output_fd = out.w.get()},
       "2",
       {{0, pipe_r}, {1, {"pipe", out_id, "w,nonblock"}}, {2, pipe_w}}},
      {"output to /dev/full",
       {.out = Output::full},
       "2",
       {{0, pipe_r}, {1, {"char-device", full_id, "w"}}, {2, pipe_w}}},
      {"output to a broken pipe",
       {.out = Output::broken_pipe},
       "2",
       {{0, pipe_r}, {1, pipe_w}, {2, pipe_w}}},
      {"output closed",
       {.out = Output::closed},
       "2",
       {{0, pipe_r}, {2, pipe_w}}},
      {"standard error closed",
       {.err = Error::closed},
       "1",
       {{0, pipe_r}, {1, pipe_w}}},
  };
  char report[] = "/tmp/tinytools-rss-XXXXXX";
  const harness::Fd report_fd(mkostemp(report, O_CLOEXEC));
  for (const Run &r : runs)
    for (const bool launched : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (launched ? ", launched" : ""));
      std::vector<std::string> argv = {"fd_probe", r.report_to};
      if (launched)
        argv.insert(argv.begin(), {"peak_rss", report, tested::fd_probe_path});
      const auto got =
          run(launched ? tested::peak_rss_path : tested::fd_probe_path, argv,
              r.options);
      auto fds = parse_probe(r.report_to[0] == '1' ? got.out : got.err);
      // The harness's pipes are each their own: none is another stream's.
      std::map<std::string, int> pipes;
      for (auto &[fd, d] : fds)
        if (r.want.count(fd) != 0 && r.want.at(fd).id.empty()) {
          EXPECT_EQ(pipes.count(d.id), 0u) << "descriptor " << fd;
          pipes[d.id] = fd;
          d.id.clear();
        }
      EXPECT_EQ(fds, r.want);
    }
  unlink(report);
}

// A stream left unchosen is an error, not a silent "closed".
TEST(Harness, RefusesAStreamLeftUnchosen) {
  const Options unchosen[] = {
      {.in = Input::fd},
      {.out = Output::fd},
      {.input_fd = 0},
      {.output_fd = 1},
      {.in = Input::closed, .input = "7,2\n"},
  };
  for (const Options &o : unchosen)
    EXPECT_THROW(run(tested::fd_probe_path, {"fd_probe"}, o),
                 std::invalid_argument);
}

// A sanitizer's report fails the test that ran the program in a sanitized
// build only; elsewhere the same words are bytes like any others.
TEST(Harness, SanitizerReportsFailOnlySanitizedBuilds) {
  const auto report = [] {
    return run("/bin/sh", {"sh", "-c", "echo 'runtime error: x' >&2"});
  };
#ifdef TINYTOOLS_SANITIZED
  EXPECT_THROW(report(), std::runtime_error);
#else
  EXPECT_EQ(report().err, "runtime error: x\n");
#endif
}

// The "SigBlk" and "SigIgn" masks of a program that reads its own status.
std::map<std::string, std::string> signal_masks(const Options &o) {
  const auto r = run("/bin/cat", {"cat", "/proc/self/status"}, o);
  std::map<std::string, std::string> masks;
  std::istringstream lines(r.out);
  std::string key, value;
  while (lines >> key >> value)
    if (key == "SigBlk:" || key == "SigIgn:")
      masks[key] = value;
  return masks;
}

// Whatever signals the test process blocks or ignores, as a CI runner or a
// wrapper may, the program starts with none blocked and none ignored, but
// for SIGPIPE where the test asks.
TEST(Harness, ProgramStartsWithDefaultSignals) {
  sigset_t block, old_mask;
  sigemptyset(&block);
  for (const int sig : {SIGPIPE, SIGTERM, SIGUSR1, SIGCHLD})
    sigaddset(&block, sig);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore = {}, old_usr2 = {}, old_hup = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &old_usr2);
  sigaction(SIGHUP, &ignore, &old_hup);

  const std::string none = "0000000000000000";
  auto masks = signal_masks({});
  EXPECT_EQ(masks["SigBlk:"], none);
  EXPECT_EQ(masks["SigIgn:"], none);
  masks = signal_masks({.ignore_sigpipe = true});
  EXPECT_EQ(masks["SigBlk:"], none);
  EXPECT_EQ(masks["SigIgn:"], "0000000000001000"); // SIGPIPE, 13, alone

  sigaction(SIGUSR2, &old_usr2, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// The test can act on the program while it runs: here it waits until the
// program sleeps, then ends it with a signal of its own choice.
TEST(Harness, HandsTheRunningProgramToTheTest) {
  long waited_in = 0;
  pid_t seen = 0;
  const auto r = run(
      "/bin/sleep", {"sleep", "30"},
      {.timeout_ms = 10000, .while_running = [&](const harness::Running &p) {
         seen = p.pid;
         waited_in = p.wait_until_waiting();
         p.signal(SIGTERM);
       }});
  EXPECT_GT(seen, 0);
  EXPECT_EQ(waited_in, SYS_clock_nanosleep);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGTERM);

  // What the test's own work throws is thrown by run(), once the program
  // has been reaped.
  EXPECT_THROW(run("/bin/true", {"true"},
                   {.while_running =
                        [](const harness::Running &) {
                          throw std::logic_error("from the test");
                        }}),
               std::logic_error);
}

} // namespace
