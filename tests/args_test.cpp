// SPDX-License-Identifier: MIT
// Behaviour of the two argument programs, run as real processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>

#include "failing_close.h"
#include "german_locale.h"
#include "harness.h"
#include "libc_error_text.h"
#include "strace_inject.h"
#include "system_calls.h"
#include "tested.h"

using harness::Input;
using harness::Options;
using harness::Output;
using harness::run;

namespace {

struct Program {
  const char *name;
  const char *path;
  bool lists; // arglist writes the index lines, argcount only the count
};

void PrintTo(const Program &p, std::ostream *os) {
  *os << p.name;
}

const Program programs[] = {{"arglist", tested::arglist_path, true},
                            {"argcount", tested::argcount_path, false}};

struct Case {
  const char *what;
  std::vector<std::string> argv;
  std::string count_line;  // what both programs write
  std::string index_lines; // what arglist writes after it
};

const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      {"no arguments", {"./arglist"}, "argc is 1\n", "argv[0]is ./arglist\n"},
      {"two arguments",
       {"./arglist", "one", "two"},
       "argc is 3\n",
       "argv[0]is ./arglist\nargv[1]is one\nargv[2]is two\n"},
      {"an option is an argument",
       {"./arglist", "--help"},
       "argc is 2\n",
       "argv[0]is ./arglist\nargv[1]is --help\n"},
      {"empty arguments",
       {"./arglist", "", "x", ""},
       "argc is 4\n",
       "argv[0]is ./arglist\nargv[1]is \nargv[2]is x\nargv[3]is \n"},
      {"blanks and tabs kept",
       {"./arglist", " a  b ", "\tc\r"},
       "argc is 3\n",
       "argv[0]is ./arglist\nargv[1]is  a  b \nargv[2]is \tc\r\n"},
      {"a line feed spans two lines",
       {"./arglist", "one\ntwo", "\n"},
       "argc is 3\n",
       "argv[0]is ./arglist\nargv[1]is one\ntwo\nargv[2]is \n\n"},
      {"bytes outside ASCII and not UTF-8",
       {"./arglist", "\xff\xfe\x80", "caf\xc3\xa9"},
       "argc is 3\n",
       "argv[0]is ./arglist\nargv[1]is \xff\xfe\x80\nargv[2]is caf\xc3\xa9\n"},
      {"text that looks like a format",
       {"./arglist", "%s%n%d%%", "%99999999d"},
       "argc is 3\n",
       "argv[0]is ./arglist\nargv[1]is %s%n%d%%\nargv[2]is %99999999d\n"},
      {"argv[0] is whatever the caller chose",
       {"", "a"},
       "argc is 2\n",
       "argv[0]is \nargv[1]is a\n"},
      {"a path as argv[0]",
       {"/no/such/dir/other-name"},
       "argc is 1\n",
       "argv[0]is /no/such/dir/other-name\n"},
  };
  return all;
}

const Case &named(const std::string &what) {
  const auto &all = cases();
  const auto c = std::find_if(all.begin(), all.end(),
                              [&](const Case &c) { return c.what == what; });
  if (c == all.end())
    throw std::invalid_argument("no case named " + what);
  return *c;
}

std::string expected(const Program &p, const Case &c) {
  return p.lists ? c.count_line + c.index_lines : c.count_line;
}

// The argument vector "prog" and n - 1 arguments more, the i-th being
// `argument(i)`, and what program p writes for it.
struct Numbered {
  std::vector<std::string> argv;
  std::string want;
};

Numbered numbered(const Program &p, size_t n, std::string (*argument)(size_t)) {
  Numbered r = {{"prog"}, "argc is " + std::to_string(n) + "\n"};
  for (size_t i = 1; i < n; i++)
    r.argv.push_back(argument(i));
  if (p.lists)
    for (size_t i = 0; i < n; i++)
      r.want += "argv[" + std::to_string(i) + "]is " + r.argv[i] + "\n";
  return r;
}

std::string argument_number(size_t i) {
  return "argument number " + std::to_string(i);
}

class ArgPrograms : public ::testing::TestWithParam<Program> {};

TEST_P(ArgPrograms, WritesExactBytesAndExits101) {
  const Program &p = GetParam();
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.what);
    const auto r = run(p.path, c.argv);
    EXPECT_EQ(r.out, expected(p, c));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 101);
  }
}

TEST_P(ArgPrograms, ThousandsOfArguments) {
  const Program &p = GetParam();
  const auto [argv, want] = numbered(
      p, 5000, [](size_t i) { return "arg-" + std::to_string(i * 7); });
  const auto r = run(p.path, argv);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.status, 101);
}

// Standard input and the environment change nothing, and the programs never
// wait for input: an input pipe that stays open must not hold them up.
TEST_P(ArgPrograms, IgnoresInputAndEnvironment) {
  const Program &p = GetParam();
  const Case &c = named("two arguments");
  const Options variants[] = {
      {.in = Input::open},
      {.in = Input::open, .input = "7,2\n"},
      {.in = Input::closed},
      {.env = {"LC_ALL=de_DE.UTF-8", "LANG=fr_FR.UTF-8", "POSIXLY_CORRECT=1",
               "GLIBC_TUNABLES=glibc.malloc.check=3", "TERM=dumb"}},
      {.env = {}},
  };
  for (const Options &o : variants) {
    const auto r = run(p.path, c.argv, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, expected(p, c));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 101);
  }
}

// A lost write is an error: one line on standard error, exit status 1.
TEST_P(ArgPrograms, ReportsFailedWrites) {
  const Program &p = GetParam();
  const std::string name = p.name;
  std::vector<std::string> many(3000,
                                "an argument long enough to fill buffers");
  // More than the programs' output buffer in one argument: the write that
  // fails comes before the end, and the one at the end writes nothing.
  const std::vector<std::string> huge = {"x", std::string(100 << 10, 'a')};
  const struct {
    Output out;
    std::vector<std::string> argv;
    std::string err;
  } failures[] = {
      {Output::closed, {"x"}, name + ": write error: Bad file descriptor\n"},
      {Output::full, {"x"}, name + ": write error: No space left on device\n"},
      {Output::full, many, name + ": write error: No space left on device\n"},
      {Output::full, huge, name + ": write error: No space left on device\n"},
  };
  for (const auto &f : failures) {
    const auto r = run(p.path, f.argv, {.out = f.out});
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.status, 1);
  }
}

// The locale is never consulted: under a locale whose messages are German,
// output and messages stay the same.
TEST_P(ArgPrograms, LocaleChangesNothing) {
  const Program &p = GetParam();
  const std::string &dir = german_locale_path();
  if (dir.empty())
    GTEST_SKIP() << "localedef or the de_DE sources are missing (Debian: "
                    "locales): no real locale to test under";
  const Case &c = named("two arguments");
  auto r = run(p.path, c.argv, {.env = german_environment(dir)});
  EXPECT_EQ(r.out, expected(p, c));
  EXPECT_EQ(r.status, 101);
  r = run(p.path, c.argv,
          {.out = Output::closed, .env = german_environment(dir)});
  EXPECT_EQ(r.err,
            std::string(p.name) + ": write error: Bad file descriptor\n");
  EXPECT_EQ(r.status, 1);
}

// Some files report a lost write only when they are closed: that is a write
// error too, reported with the error the close gave.
TEST_P(ArgPrograms, ReportsAFailedClose) {
  const Program &p = GetParam();
  for (const int error : close_errors) {
    SCOPED_TRACE(strerror(error));
    const auto r = run_into_failing_close(p.path, {"x", "y"}, "", error);
    if (!r)
      GTEST_SKIP() << "no FUSE file system can be mounted here (Debian: "
                      "fuse3, libfuse3-dev)";
    EXPECT_EQ(r->err, std::string(p.name) +
                          ": write error: " + error_text(error) + "\n");
    EXPECT_EQ(r->status, 1);
  }
}

// The error line is written at once: on standard error as a packet-mode
// pipe, whose reader gets each write as a packet of its own, it arrives as
// one packet.
TEST_P(ArgPrograms, WritesTheErrorLineInOnePiece) {
  const Program &p = GetParam();
  harness::Pipe err(O_DIRECT);
  const auto r = run(p.path, {"x"},
                     {.out = Output::full,
                      .err = harness::Error::fd,
                      .error_fd = err.w.get()});
  EXPECT_EQ(r.status, 1);
  err.w.reset();
  const std::vector<std::string> line = {
      std::string(p.name) + ": write error: " + error_text(ENOSPC) + "\n"};
  EXPECT_EQ(harness::read_packets(err.r.get()), line);
}

// A write() that returns 0 for a non-empty buffer wrote nothing and will
// write nothing if called again: a failure, reported with the reason a full
// device gives, never a loop. Where the error line's write returns 0 too,
// nothing more can be done, and the status still says so.
TEST_P(ArgPrograms, AWriteThatWritesNothingIsAFailure) {
  if (!strace_works())
    GTEST_SKIP() << "strace is missing or may not trace here (Debian: strace)";
  const Program &p = GetParam();
  const struct {
    const char *when;
    std::string err;
  } writes[] = {
      {"1", std::string(p.name) + ": write error: No space left on device\n"},
      {"1+", ""},
  };
  for (const auto &c : writes) {
    SCOPED_TRACE(c.when);
    const auto r = run_with_writes_returning_0(p.path, {"x"}, c.when,
                                               {.timeout_ms = 5000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// A caller may hand over standard output in non-blocking mode and read it
// late: the program waits while the pipe is full instead of failing, loses
// nothing, and leaves the caller's flag as it was. The pipe holds one page,
// so the program's writes, larger than that, come back partial, and it is
// read only once the program waits on it.
TEST_P(ArgPrograms, WaitsOnANonBlockingOutput) {
  const Program &p = GetParam();
  const auto [argv, want] = numbered(p, 20000, argument_number);

  harness::Pipe out(O_NONBLOCK);
  ASSERT_EQ(fcntl(out.w.get(), F_SETPIPE_SZ, 4096), 4096);
  std::string got;
  long waited_in = -1;
  system_calls sys = host_system_calls();
  const auto r = run(p.path, argv,
                     {.out = Output::fd,
                      .output_fd = out.w.get(),
                      .while_running = [&](const harness::Running &program) {
                        waited_in = program.wait_until_waiting();
                        sys = system_calls_of(program.pid);
                        got = harness::read_while_running(out.r.get(), program);
                      }});
  EXPECT_NE(fcntl(out.w.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  if (p.lists) { // argcount's one line fits in the pipe
    EXPECT_TRUE(sys.is_poll(waited_in))
        << "waited in system call " << waited_in;
  }
}

// A stop (SIGSTOP, then SIGCONT) interrupts a write that waits on a stream
// socket with a send time-out, and the kernel does not make it again: it
// fails with EINTR. That is no write error: the program writes again and
// loses nothing. A write that has written part of its bytes returns that
// count instead, so the socket is filled before the program starts and its
// first write waits with nothing written; the output is larger than the
// socket's small buffer, so later writes wait as well. The time-out is long,
// so that the write is still waiting when it is stopped on a busy machine.
TEST_P(ArgPrograms, WritesOnAfterAStopInterruptsAWrite) {
  const Program &p = GetParam();
  const auto [argv, want] = numbered(p, 2000, argument_number);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const harness::Fd ours(fds[0]), theirs(fds[1]);
  const int buffer = 4096;
  ASSERT_EQ(
      setsockopt(theirs.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer),
      0);
  const timeval time_out = {30, 0};
  ASSERT_EQ(setsockopt(theirs.get(), SOL_SOCKET, SO_SNDTIMEO, &time_out,
                       sizeof time_out),
            0);
  // Filled until a blocking write would wait, without changing the shared
  // O_NONBLOCK flag.
  std::string filled;
  const std::string block(512, '.');
  for (;;) {
    const ssize_t n =
        send(theirs.get(), block.data(), block.size(), MSG_DONTWAIT);
    if (n < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
      break;
    }
    filled.append(block, 0, static_cast<size_t>(n));
  }

  std::string got;
  long waited_in = -1;
  system_calls sys = host_system_calls();
  const auto r = run(p.path, argv,
                     {.out = Output::fd,
                      .output_fd = theirs.get(),
                      .while_running = [&](const harness::Running &program) {
                        waited_in = program.wait_until_waiting();
                        sys = system_calls_of(program.pid);
                        if (waited_in >= 0)
                          program.stop_and_continue();
                        got = harness::read_while_running(ours.get(), program);
                      }});
  EXPECT_EQ(waited_in, sys.write) << "waited in system call " << waited_in;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(got.size(), filled.size() + want.size());
  EXPECT_TRUE(got == filled + want);
}

// A reader that goes away ends the program through SIGPIPE, quietly, as
// other tools in a pipeline end; where SIGPIPE is ignored the failed write is
// reported like any other.
TEST_P(ArgPrograms, BrokenPipe) {
  const Program &p = GetParam();
  auto r = run(p.path, {"x", "y"}, {.out = Output::broken_pipe});
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");

  r = run(p.path, {"x", "y"},
          {.out = Output::broken_pipe, .ignore_sigpipe = true});
  EXPECT_EQ(r.err, std::string(p.name) + ": write error: Broken pipe\n");
  EXPECT_EQ(r.status, 1);
}

// Started with an empty argument vector, a program sees argc 0, or, on
// kernels that refuse that, one empty argument. Which of the two this kernel
// does is learnt from a probe, and the program must report exactly that.
TEST_P(ArgPrograms, EmptyArgumentVector) {
  const Program &p = GetParam();
  const int kernel_argc = run(tested::argc_probe_path, {}).status;
  ASSERT_TRUE(kernel_argc == 0 || kernel_argc == 1) << kernel_argc;
  const auto r = run(p.path, {});
  if (kernel_argc == 0)
    EXPECT_EQ(r.out, "argc is 0\n");
  else
    EXPECT_EQ(r.out, p.lists ? "argc is 1\nargv[0]is \n" : "argc is 1\n");
  EXPECT_EQ(r.status, 101);
}

INSTANTIATE_TEST_SUITE_P(Each, ArgPrograms, ::testing::ValuesIn(programs),
                         [](const auto &info) { return info.param.name; });

} // namespace
