// SPDX-License-Identifier: MIT
// Starts a built program as a real process with an exact argument vector,
// a chosen standard input, output and error, and collects what it did.
//
// The program starts with exactly descriptors 0, 1 and 2, no signal blocked
// and every signal at its default action, in a process group of its own, so
// that a time-out ends it and everything it started.
#pragma once

#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace harness {

enum class Input {
  bytes,  // a pipe fed with `input`, then closed
  open,   // a pipe fed with `input` and kept open until the program ends
  closed, // descriptor 0 closed
  fd,     // the caller's descriptor `input_fd`, which must be given
};

enum class Output {
  capture,     // a pipe whose bytes are returned in `out`
  closed,      // descriptor 1 closed
  full,        // /dev/full: every write fails with ENOSPC
  broken_pipe, // a pipe whose read end is already closed
  fd,          // the caller's descriptor `output_fd`, which must be given
};

enum class Error {
  capture, // a pipe whose bytes are returned in `err`
  closed,  // descriptor 2 closed
  fd,      // the caller's descriptor `error_fd`, which must be given
};

// The program while it runs, as Options::while_running sees it. It is not
// reaped before while_running returns, so `pid` names it and nobody else
// until then.
struct Running {
  pid_t pid;
  int pidfd;

  // Sends `sig` to the program through its pidfd.
  void signal(int sig) const;
  // How many times the program has gone to sleep so far (its voluntary
  // context switches).
  long sleeps() const;
  // Waits until the program sleeps in a system call after more than `after`
  // sleeps (see sleeps()): it has taken in what was there and waits for
  // more. Returns the system call's number, or -1 if the program ended
  // first.
  long wait_until_waiting(long after = -1) const;
  // Stops the program (SIGSTOP), waits until it has stopped and continues
  // it (SIGCONT). A system call it waits in that the kernel cannot restart,
  // such as a read with a time-out, returns EINTR.
  void stop_and_continue() const;
};

// Set the fields that matter with designated initialisers, in the order of
// their declaration:
//   run(path, argv, {.in = Input::open, .input = "7,2\n"})
// A descriptor is given with, and only with, Input::fd, Output::fd or
// Error::fd: run()
// throws std::invalid_argument otherwise, and also for input bytes where
// there is no pipe to feed them through.
struct Options {
  Input in = Input::bytes;
  int input_fd = -1;
  std::string input;
  Output out = Output::capture;
  int output_fd = -1;
  Error err = Error::capture;
  int error_fd = -1;
  // The whole environment of the program; nothing is inherited.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  int timeout_ms = 20000;
  bool ignore_sigpipe = false; // start with SIGPIPE ignored, as some shells do
  // Called once, on a thread of its own, as soon as the program has started;
  // run() returns after it has returned. It may signal the program or feed
  // and read the caller's descriptors while the program runs. Once the
  // time-out has passed, the thread's blocking system calls are interrupted
  // (they fail with EINTR) until it returns, so that a thread left writing
  // to a pipe that nobody reads cannot hold run() past its deadline; it
  // should then give up rather than call again.
  std::function<void(const Running &)> while_running;
  // Resource limits, soft and hard, set in the child just before exec:
  //   .limits = {{RLIMIT_NOFILE, 4}}
  std::vector<std::pair<int, rlim_t>> limits;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;        // exit status, or -1 if a signal ended the program
  int signal = 0;         // the signal that ended it, else 0
  bool timed_out = false; // its process group was killed after timeout_ms
};

// Runs `program` with exactly `argv` as its argument vector (an empty vector
// gives it none) and returns once it has been reaped and its outputs have
// ended, or once `timeout_ms` has passed, whatever it does with its
// descriptors. Throws std::runtime_error if it cannot be started, and, in a
// sanitized build, if its standard error holds a sanitizer's report.
Result run(const std::string &program, const std::vector<std::string> &argv,
           const Options &options = {});

// Owns a file descriptor and closes it, also when a test returns early or
// throws.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// Both ends of a new pipe, close-on-exec. `flags` may add O_NONBLOCK or
// O_DIRECT (packet mode). Throws std::runtime_error on failure.
struct Pipe {
  Fd r, w;
  explicit Pipe(int flags = 0);
};

// Reads `fd` to its end, waiting where it is non-blocking and empty.
std::string read_to_end(int fd);

// Reads `fd` to its end a read at a time, each of up to 64 KiB: on a
// packet-mode pipe or a message socket, one packet whole each.
std::vector<std::string> read_packets(int fd);

// Reads what is waiting in `fd` now, without waiting for more.
std::string read_waiting(int fd);

// Reads `fd` while `program` runs, and what is left in it once it has ended,
// for a descriptor whose writing end others hold too.
std::string read_while_running(int fd, const Running &program);

// An unlinked temporary file that holds `content`, positioned at its start.
// Throws std::runtime_error if it cannot be made.
Fd temp_file(const std::string &content);

} // namespace harness
