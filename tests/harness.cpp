// SPDX-License-Identifier: MIT
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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
// A descriptor of -1 closes that standard stream.
[[noreturn]] void child(const char *program, char *const argv[],
                        char *const envp[], const Options &o, int in_fd,
                        int out_fd, int err_fd, int report_fd) {
  // A process group of its own, so that a time-out kills whatever the
  // program started as well.
  (void)setpgid(0, 0);
  // The program starts as if from a fresh shell, whatever the test process
  // inherited: an ignored signal stays ignored across exec, and a blocked
  // one stays blocked. SIGPIPE is ignored only where the test asks.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++)
    (void)sigaction(sig, &action, nullptr); // fails for SIGKILL and SIGSTOP
  if (o.ignore_sigpipe)
    (void)signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
  const int to[] = {0, 1, 2}, from[] = {in_fd, out_fd, err_fd};
  for (int i = 0; i < 3; i++)
    if (from[i] >= 0 ? dup2(from[i], to[i]) < 0 : close(to[i]) != 0)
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

// Milliseconds left until `deadline`, rounded up so that a poll does not
// wake just before it.
int ms_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// A descriptor is given exactly where a choice takes one, and input bytes
// only where there is a pipe to feed them through: a test that forgets one
// would otherwise test another set-up than it names.
void check(const Options &o) {
  if ((o.in == Input::fd) != (o.input_fd >= 0))
    throw std::invalid_argument(o.in == Input::fd
                                    ? "Input::fd without an input_fd"
                                    : "an input_fd without Input::fd");
  if ((o.out == Output::fd) != (o.output_fd >= 0))
    throw std::invalid_argument(o.out == Output::fd
                                    ? "Output::fd without an output_fd"
                                    : "an output_fd without Output::fd");
  if ((o.err == Error::fd) != (o.error_fd >= 0))
    throw std::invalid_argument(o.err == Error::fd
                                    ? "Error::fd without an error_fd"
                                    : "an error_fd without Error::fd");
  if (!o.input.empty() && o.in != Input::bytes && o.in != Input::open)
    throw std::invalid_argument("input bytes for an input that is no pipe");
}

int send_signal(int pidfd, int sig, unsigned flags) {
  return static_cast<int>(
      syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, flags));
}

// Kills the program's process group, and the program itself should it have
// left it. The pidfd names the group the program led, also after the
// program has been reaped, and nobody else; a bare number is used only on
// kernels before 6.9, which cannot signal a group through a pidfd, and only
// while the unreaped program keeps that number from being reused.
void kill_group(int pidfd, pid_t pid, bool reaped) {
  constexpr unsigned process_group = 1U << 2; // PIDFD_SIGNAL_PROCESS_GROUP
  if (send_signal(pidfd, SIGKILL, process_group) != 0 && errno == EINVAL &&
      !reaped)
    (void)kill(-pid, SIGKILL);
  if (!reaped)
    (void)send_signal(pidfd, SIGKILL, 0);
}

// The first line of /proc/PID/FILE that starts with `key`, without it.
std::string proc_field(pid_t pid, const char *file, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0)
      return line.substr(key.size());
  return "";
}

// The program's state letter (R, S, D, T, Z, ...), or 0 if it is gone.
char state(pid_t pid) {
  const std::string stat = proc_field(pid, "stat", "");
  const size_t end = stat.rfind(") ");
  if (end == std::string::npos || end + 2 >= stat.size())
    return '\0';
  return stat[end + 2];
}

// The number of the system call the program is blocked in, or -1.
long blocked_in(pid_t pid) {
  const std::string call = proc_field(pid, "syscall", "");
  return call.empty() || call == "running"
             ? -1
             : std::strtol(call.c_str(), nullptr, 10);
}

// Waits for the helper thread, which writes to `done` as it returns, after
// the time-out: a call it is blocked in (a write to a pipe that nobody
// reads, a wait for a reader that is gone) is interrupted by a signal whose
// handler does nothing and restarts nothing, every 10 ms until it returns.
void interrupt_until_returned(std::thread &helper, int done) {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the call fails with EINTR
    return sigaction(SIGURG, &action, nullptr) == 0;
  }();
  if (!installed)
    fail("sigaction");
  pollfd p = {done, POLLIN, 0};
  while (poll(&p, 1, 10) <= 0)
    (void)pthread_kill(helper.native_handle(), SIGURG);
  helper.join();
}

// Waits up to `ms` for the program to end; true if it has.
bool ended_within(int pidfd, int ms) {
  pollfd p = {pidfd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

} // namespace

void Running::signal(int sig) const {
  if (send_signal(pidfd, sig, 0) != 0)
    fail("pidfd_send_signal");
}

long Running::sleeps() const {
  return std::strtol(
      proc_field(pid, "status", "voluntary_ctxt_switches:").c_str(), nullptr,
      10);
}

long Running::wait_until_waiting(long after) const {
  for (;;) {
    const long call = blocked_in(pid);
    if (call >= 0 && state(pid) == 'S' && sleeps() > after &&
        blocked_in(pid) == call)
      return call;
    // Looked at again every millisecond, and at once when it ends.
    if (ended_within(pidfd, 1))
      return -1;
  }
}

void Running::stop_and_continue() const {
  signal(SIGSTOP);
  while (state(pid) != 'T' && !ended_within(pidfd, 1)) {
  }
  signal(SIGCONT);
}

Pipe::Pipe(int flags) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | flags) != 0)
    fail("pipe2");
  r = Fd(fds[0]);
  w = Fd(fds[1]);
}

Result run(const std::string &program, const std::vector<std::string> &argv,
           const Options &o) {
  check(o);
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

  Fd err_w, err_r;
  if (o.err == Error::capture) {
    Pipe p;
    err_w = std::move(p.w);
    err_r = std::move(p.r);
  }
  const int child_err = o.err == Error::fd ? o.error_fd : err_w.get();

  Pipe report;
  const pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0)
    child(program.c_str(), argv_p.data(), env_p.data(), o, child_in, child_out,
          child_err, report.w.get());
  (void)setpgid(pid, pid); // as the child does: whichever comes first
  Fd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) {
    const int e = errno;
    kill(pid, SIGKILL); // not reaped yet: the number is still the child's
    waitpid(pid, nullptr, 0);
    errno = e;
    fail("pidfd_open");
  }

  in_r.reset();
  out_w.reset();
  err_w.reset();
  report.w.reset();

  Result res;
  int exec_errno = 0;
  const bool exec_failed =
      read(report.r.get(), &exec_errno, sizeof exec_errno) > 0;
  report.r.reset();

  // The test's own work while the program runs. The program is not reaped
  // until it is done, so that its pid stays its own.
  std::thread helper;
  std::exception_ptr helper_failed;
  Pipe helper_done;
  bool helping = o.while_running && !exec_failed;
  if (helping)
    helper = std::thread([&] {
      try {
        o.while_running(Running{pid, process.get()});
      } catch (...) {
        helper_failed = std::current_exception();
      }
      (void)!write(helper_done.w.get(), "", 1);
    });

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
  while (!reaped || out_r.get() >= 0 || err_r.get() >= 0) {
    // Checked on every pass: a program that keeps its output full would
    // otherwise never let poll time out.
    if (std::chrono::steady_clock::now() >= deadline) {
      res.timed_out = true;
      kill_group(process.get(), pid, reaped);
      break;
    }
    enum class role { out, err, process, feed, helper };
    pollfd fds[5];
    role roles[5];
    nfds_t n = 0;
    auto add = [&](const Fd &fd, short events, role r) {
      if (fd.get() >= 0) {
        roles[n] = r;
        fds[n++] = pollfd{fd.get(), events, 0};
      }
    };
    add(out_r, POLLIN, role::out);
    add(err_r, POLLIN, role::err);
    if (helping)
      add(helper_done.r, POLLIN, role::helper);
    else if (!reaped)
      add(process, POLLIN, role::process);
    if (!reaped && fed < o.input.size())
      add(feed, POLLOUT, role::feed);
    const int ready = poll(fds, n, ms_until(deadline));
    if (ready < 0 && errno != EINTR)
      fail("poll");
    for (nfds_t i = 0; i < n && ready > 0; i++) {
      if (fds[i].revents == 0)
        continue;
      switch (roles[i]) {
      case role::helper:
        helper.join();
        helping = false;
        break;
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
        Fd &from = roles[i] == role::out ? out_r : err_r;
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
  // After a time-out the program is dead or dying. The helper may see it
  // end, or be blocked on a descriptor of the test's own.
  if (helping)
    interrupt_until_returned(helper, helper_done.r.get());
  while (!reaped && waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR)
      fail("waitpid");
  if (helper_failed)
    std::rethrow_exception(helper_failed);

  if (exec_failed) {
    errno = exec_errno;
    fail("cannot start " + program);
  }
  if (WIFEXITED(wstatus))
    res.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    res.signal = WTERMSIG(wstatus);
#ifdef TINYTOOLS_SANITIZED
  // A sanitizer's finding fails the test that ran the program, whatever that
  // test checks.
  if (res.err.find("Sanitizer") != std::string::npos ||
      res.err.find("runtime error:") != std::string::npos)
    throw std::runtime_error("sanitizer report from " + program + ":\n" +
                             res.err);
#endif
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

std::vector<std::string> read_packets(int fd) {
  std::vector<std::string> packets;
  std::string buf(65536, '\0');
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n == 0)
      return packets;
    if (n > 0) {
      packets.push_back(buf.substr(0, static_cast<size_t>(n)));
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

std::string read_while_running(int fd, const Running &program) {
  std::string got;
  char buf[65536];
  bool open = true;
  for (;;) {
    pollfd p[2] = {{program.pidfd, POLLIN, 0}, {open ? fd : -1, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR)
      fail("poll");
    if (p[0].revents != 0)
      return got + read_waiting(fd);
    if (p[1].revents == 0)
      continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      got.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
      open = false; // the program ends later; until then only it is watched
  }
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
