#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what + ": " + strerror(errno));
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      fail("pipe2");
    r = fds[0];
    w = fds[1];
  }
};

void close_fd(int &fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> p(strings.size() + 1, nullptr);
  std::transform(strings.begin(), strings.end(), p.begin(),
                 [](std::string &s) { return s.data(); });
  return p;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void child(const char *program, char *const argv[],
                        char *const envp[], const Options &o, int in_fd,
                        int out_fd, int err_fd, int report_fd) {
  // The harness ignores SIGPIPE; the program starts with the default action
  // unless the test asks otherwise.
  (void)signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
  if (in_fd >= 0 ? dup2(in_fd, 0) < 0 : close(0) != 0)
    goto failed;
  if (out_fd >= 0 ? dup2(out_fd, 1) < 0 : close(1) != 0)
    goto failed;
  if (dup2(err_fd, 2) < 0)
    goto failed;
  execve(program, argv, envp);
failed:
  const int e = errno;
  (void)!write(report_fd, &e, sizeof e);
  _exit(127);
}

// If the test process was started with descriptor 0, 1 or 2 closed, a pipe
// made here could land on it and be overwritten when the child sets up its
// standard streams; /dev/null keeps those numbers taken.
void keep_standard_descriptors_taken() {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
      fail("cannot fill descriptor " + std::to_string(fd));
}

} // namespace

Result run(const std::string &program, const std::vector<std::string> &argv,
           const Options &o) {
  keep_standard_descriptors_taken();
  (void)signal(SIGPIPE, SIG_IGN); // a program that exits early must not kill us

  // Sanitizer settings reach the program whatever environment the test
  // gives it, so that a sanitized build reports the same way everywhere.
  std::vector<std::string> argv_copy = argv, env_copy = o.env;
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *value = getenv(name))
      env_copy.push_back(std::string(name) + "=" + value);
  std::vector<char *> argv_p = pointers(argv_copy), env_p = pointers(env_copy);

  int child_in = -1, feed = -1;
  if (o.in == Input::bytes || o.in == Input::open) {
    Pipe p;
    child_in = p.r;
    feed = p.w;
  } else if (o.in == Input::fd) {
    child_in = o.input_fd;
  }

  int child_out = -1, out_r = -1;
  if (o.out == Output::capture) {
    Pipe p;
    child_out = p.w;
    out_r = p.r;
  } else if (o.out == Output::full) {
    child_out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (child_out < 0)
      fail("open /dev/full");
  } else if (o.out == Output::broken_pipe) {
    Pipe p;
    close(p.r); // no reader, ever
    child_out = p.w;
  }

  Pipe err, report;
  const pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0)
    child(program.c_str(), argv_p.data(), env_p.data(), o, child_in, child_out,
          err.w, report.w);

  if (o.in != Input::fd)
    close_fd(child_in);
  close_fd(child_out);
  close_fd(err.w);
  close_fd(report.w);

  Result res;
  int exec_errno = 0;
  const bool exec_failed = read(report.r, &exec_errno, sizeof exec_errno) > 0;
  close_fd(report.r);

  if (feed >= 0)
    fcntl(feed, F_SETFL, O_NONBLOCK);
  size_t fed = 0;
  if (feed >= 0 && o.in == Input::bytes && o.input.empty())
    close_fd(feed);

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(o.timeout_ms);
  int err_r = err.r;
  char buf[65536];
  while (out_r >= 0 || err_r >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    auto add = [&](int fd, short events) {
      if (fd >= 0)
        fds[n++] = pollfd{fd, events, 0};
    };
    add(out_r, POLLIN);
    add(err_r, POLLIN);
    const bool feeding = feed >= 0 && fed < o.input.size();
    if (feeding)
      add(feed, POLLOUT);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || poll(fds, n, static_cast<int>(left)) == 0) {
      kill(pid, SIGKILL);
      res.timed_out = true;
      break;
    }
    for (nfds_t i = 0; i < n; i++) {
      if (fds[i].revents == 0)
        continue;
      if (fds[i].fd == feed) {
        const ssize_t w =
            write(feed, o.input.data() + fed, o.input.size() - fed);
        if (w > 0)
          fed += static_cast<size_t>(w);
        // Stop feeding once the program has closed its input, or once all
        // of it is written and the test wants the end of input seen.
        if ((w < 0 && errno != EAGAIN) ||
            (fed == o.input.size() && o.in == Input::bytes))
          close_fd(feed);
        continue;
      }
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_r ? res.out : res.err)
            .append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close_fd(fds[i].fd == out_r ? out_r : err_r);
      }
    }
  }
  close_fd(out_r);
  close_fd(err_r);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR)
      fail("waitpid");
  close_fd(feed); // an `open` input stays open until the program has ended
  if (exec_failed) {
    errno = exec_errno;
    fail("cannot start " + program);
  }
  if (WIFEXITED(wstatus))
    res.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    res.signal = WTERMSIG(wstatus);
  // A sanitizer's finding fails the test that ran the program, whatever that
  // test checks.
  if (res.err.find("Sanitizer") != std::string::npos ||
      res.err.find("runtime error:") != std::string::npos)
    throw std::runtime_error("sanitizer report from " + program + ":\n" +
                             res.err);
  return res;
}

Fd temp_file(const std::string &content) {
  char path[] = "/tmp/tinytools-test-XXXXXX";
  Fd fd(mkstemp(path));
  if (fd.get() < 0)
    fail("mkstemp");
  unlink(path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t w =
        write(fd.get(), content.data() + done, content.size() - done);
    if (w < 0)
      fail("write to a temporary file");
    done += static_cast<size_t>(w);
  }
  if (lseek(fd.get(), 0, SEEK_SET) != 0)
    fail("lseek");
  return fd;
}

} // namespace harness
