// SPDX-License-Identifier: MIT
// Starts a built program as a real process with an exact argument vector,
// a chosen standard input and standard output, and collects what it did.
//
// The program starts with exactly descriptors 0, 1 and 2, in a process group
// of its own, so that a time-out ends it and everything it started.
#pragma once

#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace harness {

enum class Input {
  bytes,  // a pipe fed with `input`, then closed
  open,   // a pipe fed with `input` and kept open until the program ends
  closed, // descriptor 0 closed
  fd,     // the caller's descriptor `input_fd`
};

enum class Output {
  capture,     // a pipe whose bytes are returned in `out`
  closed,      // descriptor 1 closed
  full,        // /dev/full: every write fails with ENOSPC
  broken_pipe, // a pipe whose read end is already closed
  fd,          // the caller's descriptor `output_fd`
};

// Set the fields that matter with designated initialisers, in the order of
// their declaration:
//   run(path, argv, {.in = Input::open, .input = "7,2\n"})
struct Options {
  Input in = Input::bytes;
  int input_fd = -1;
  std::string input;
  Output out = Output::capture;
  int output_fd = -1;
  // The whole environment of the program; nothing is inherited.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  int timeout_ms = 20000;
  bool ignore_sigpipe = false; // start with SIGPIPE ignored, as some shells do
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
// gives it none) and returns once it has been reaped, or once `timeout_ms`
// has passed, whatever it does with its descriptors. Throws
// std::runtime_error if it cannot be started.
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

// Reads what is waiting in `fd` now, without waiting for more.
std::string read_waiting(int fd);

// An unlinked temporary file that holds `content`, positioned at its start.
// Throws std::runtime_error if it cannot be made.
Fd temp_file(const std::string &content);

} // namespace harness
