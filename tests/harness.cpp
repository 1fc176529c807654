// SPDX-License-Identifier: MIT
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what + ": " + strerror(errno));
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
  // A process group of its own, so that a time-out kills whatever the
  // program started as well.
  (void)setpgid(0, 0);
  // The harness ignores SIGPIPE; the program starts with the default action
  // unless the test asks otherwise.
  (void)signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
  if (in_fd >= 0 ? dup2(in_fd, 0) < 0 : close(0) != 0)
    goto failed;
  if (out_fd >= 0 ? dup2(out_fd, 1) < 0 : close(1) != 0)
    goto failed;
  if (dup2(err_fd, 2) < 0)
    goto failed;
  // Whatever else this process holds, from the test or from whoever started
  // the test, ends at exec: the program sees descriptors 0, 1 and 2 only.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    goto failed;
  for (const auto &[resource, value] : o.limits) {
    const rlimit limit = {value, value};
    if (setrlimit(resource, &limit) != 0)
      goto failed;
  }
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

int ms_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

} // namespace

Pipe::Pipe(int flags) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | flags) != 0)
    fail("pipe2");
  r = Fd(fds[0]);
  w = Fd(fds[1]);
}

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

  Fd in_r, feed; // the program's end of an input pipe, and ours
  int child_in = -1;
  if (o.in == Input::bytes || o.in == Input::open) {
    Pipe p;
    in_r = std::move(p.r);
    feed = std::move(p.w);
    child_in = in_r.get();
  } else if (o.in == Input::fd) {
    child_in = o.input_fd;
  }

  Fd out_w, out_r; // the program's end of its output, and ours
  if (o.out == Output::capture || o.out == Output::broken_pipe) {
    Pipe p;
    out_w = std::move(p.w);
    if (o.out == Output::capture)
      out_r = std::move(p.r); // else no reader, ever
  } else if (o.out == Output::full) {
    out_w = Fd(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (out_w.get() < 0)
      fail("open /dev/full");
  }
  const int child_out = o.out == Output::fd ? o.output_fd : out_w.get();

  Pipe err, report;
  const pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0)
    child(program.c_str(), argv_p.data(), env_p.data(), o, child_in, child_out,
          err.w.get(), report.w.get());
  (void)setpgid(pid, pid); // as the child does: whichever comes first
  Fd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) {
    const int e = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    errno = e;
    fail("pidfd_open");
  }

  in_r.reset();
  out_w.reset();
  err.w.reset();
  report.w.reset();

  Result res;
  int exec_errno = 0;
  const bool exec_failed =
      read(report.r.get(), &exec_errno, sizeof exec_errno) > 0;
  report.r.reset();

  if (feed.get() >= 0)
    fcntl(feed.get(), F_SETFL, O_NONBLOCK);
  size_t fed = 0;
  if (o.in == Input::bytes && o.input.empty())
    feed.reset();

  // Until the program has been reaped and its outputs are at their end, or
  // the deadline has passed.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(o.timeout_ms);
  bool reaped = false;
  int wstatus = 0;
  char buf[65536];
  while (!reaped || out_r.get() >= 0 || err.r.get() >= 0) {
    enum class role { out, err, process, feed };
    pollfd fds[4];
    role roles[4];
    nfds_t n = 0;
    auto add = [&](const Fd &fd, short events, role r) {
      if (fd.get() >= 0) {
        roles[n] = r;
        fds[n++] = pollfd{fd.get(), events, 0};
      }
    };
    add(out_r, POLLIN, role::out);
    add(err.r, POLLIN, role::err);
    if (!reaped)
      add(process, POLLIN, role::process);
    if (!reaped && fed < o.input.size())
      add(feed, POLLOUT, role::feed);
    const int ready = poll(fds, n, ms_until(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      fail("poll");
    if (ready == 0) {
      res.timed_out = true;
      break;
    }
    for (nfds_t i = 0; i < n; i++) {
      if (fds[i].revents == 0)
        continue;
      switch (roles[i]) {
      case role::process:
        if (waitpid(pid, &wstatus, WNOHANG) == pid)
          reaped = true;
        break;
      case role::feed: {
        if (feed.get() < 0)
          break;
        const ssize_t w =
            write(feed.get(), o.input.data() + fed, o.input.size() - fed);
        if (w > 0)
          fed += static_cast<size_t>(w);
        // Stop feeding once the program has closed its input, or once all
        // of it is written and the test wants the end of input seen.
        if ((w < 0 && errno != EAGAIN) ||
            (fed == o.input.size() && o.in == Input::bytes))
          feed.reset();
        break;
      }
      case role::out:
      case role::err: {
        Fd &from = roles[i] == role::out ? out_r : err.r;
        const ssize_t r = read(from.get(), buf, sizeof buf);
        if (r > 0)
          (roles[i] == role::out ? res.out : res.err)
              .append(buf, static_cast<size_t>(r));
        else if (r == 0 || errno != EINTR)
          from.reset();
        break;
      }
      }
    }
    if (reaped)
      feed.reset(); // an `open` input stays open until the program has ended
  }
  if (res.timed_out) {
    kill(-pid, SIGKILL); // the program and all it started
    kill(pid, SIGKILL);  // in case it left its group
  }
  while (!reaped && waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR)
      fail("waitpid");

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

std::string read_to_end(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return got;
    } else if (errno == EAGAIN) {
      pollfd p = {fd, POLLIN, 0};
      (void)poll(&p, 1, -1);
    } else if (errno != EINTR) {
      fail("read");
    }
  }
}

std::string read_waiting(int fd) {
  std::string got;
  char buf[65536];
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

Fd temp_file(const std::string &content) {
  char path[] = "/tmp/tinytools-test-XXXXXX";
  Fd fd(mkostemp(path, O_CLOEXEC));
  if (fd.get() < 0)
    fail("mkostemp");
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
