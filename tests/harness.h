// Starts a built program as a real process with an exact argument vector,
// a chosen standard input and standard output, and collects what it did.
#pragma once

#include <string>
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
};

struct Options {
  Input in = Input::bytes;
  std::string input;
  int input_fd = -1;
  Output out = Output::capture;
  // The whole environment of the program; nothing is inherited.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  bool ignore_sigpipe = false; // start with SIGPIPE ignored, as some shells do
  int timeout_ms = 20000;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;        // exit status, or -1 if a signal ended the program
  int signal = 0;         // the signal that ended it, else 0
  bool timed_out = false; // killed after Options::timeout_ms
};

// Runs `program` with exactly `argv` as its argument vector (an empty vector
// gives it none). Throws std::runtime_error if it cannot be started.
Result run(const std::string &program, const std::vector<std::string> &argv,
           const Options &options = {});

// Owns a file descriptor and closes it, also when a test returns early.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd &operator=(Fd &&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

// An unlinked temporary file that holds `content`, positioned at its start.
// Throws std::runtime_error if it cannot be made.
Fd temp_file(const std::string &content);

// Option sets built from the defaults, one field changed.
inline Options input(Input in, std::string bytes = "") {
  Options o;
  o.in = in;
  o.input = std::move(bytes);
  return o;
}
inline Options input_fd(int fd) {
  Options o;
  o.in = Input::fd;
  o.input_fd = fd;
  return o;
}
inline Options output(Output out, bool ignore_sigpipe = false) {
  Options o;
  o.out = out;
  o.ignore_sigpipe = ignore_sigpipe;
  return o;
}
inline Options environment(std::vector<std::string> env) {
  Options o;
  o.env = std::move(env);
  return o;
}

// Shortcut: run with `input` on a pipe that is then closed.
inline Result run_input(const std::string &program, const std::string &input,
                        const std::vector<std::string> &argv) {
  Options o;
  o.input = input;
  return run(program, argv, o);
}

} // namespace harness
