// SPDX-License-Identifier: MIT
// Times commands alternately, so that all see the same machine load:
// A, B, C, A, B, C, ... Each run's wall time is measured from just before the
// process is spawned until it has been reaped. Prints, for each command, the
// median wall time in microseconds, on one line: "MEDIAN_A MEDIAN_B ...".
//
// usage: alternate RUNS STDIN_FILE COMMAND...
// Commands are split on blanks; standard input is STDIN_FILE, or, for a
// command written "pipe:COMMAND", a pipe that this program fills with
// STDIN_FILE's bytes while the command runs. Standard output goes to
// /dev/null.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 +
         static_cast<double>(t.tv_nsec) / 1e3;
}

struct Command {
  bool pipe = false;
  std::vector<std::string> words;
  std::vector<double> times;
};

void run_once(Command &c, const char *input, const std::string &bytes) {
  std::vector<char *> argv(c.words.size() + 1, nullptr);
  std::transform(c.words.begin(), c.words.end(), argv.begin(),
                 [](std::string &w) { return w.data(); });
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fds[2] = {-1, -1};
  if (c.pipe) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      perror("pipe2");
      exit(2);
    }
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const double start = now_us();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    perror(argv[0]);
    exit(2);
  }
  if (c.pipe) {
    close(fds[0]);
    // Until the command has what it needs and goes (EPIPE), or all is sent.
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  c.times.push_back(now_us() - start);
  posix_spawn_file_actions_destroy(&fa);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 4) {
    (void)fprintf(stderr, "usage: alternate RUNS STDIN_FILE COMMAND...\n");
    return 2;
  }
  char *end = nullptr;
  const long runs = strtol(argv[1], &end, 10);
  if (*end != '\0' || runs < 1 || runs > 1000000) {
    (void)fprintf(stderr, "alternate: RUNS must be 1 to 1000000\n");
    return 2;
  }
  (void)signal(SIGPIPE, SIG_IGN);
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  std::vector<Command> cmd(static_cast<size_t>(argc - 3));
  for (size_t k = 0; k < cmd.size(); k++) {
    std::string text = argv[3 + k];
    cmd[k].pipe = text.rfind("pipe:", 0) == 0;
    std::istringstream words(cmd[k].pipe ? text.substr(5) : text);
    for (std::string w; words >> w;)
      cmd[k].words.push_back(w);
  }
  for (long i = 0; i < runs / 10; i++) // warm-up, not counted
    for (auto &c : cmd)
      run_once(c, argv[2], bytes);
  for (auto &c : cmd)
    c.times.clear();
  for (long i = 0; i < runs; i++)
    for (auto &c : cmd)
      run_once(c, argv[2], bytes);
  for (size_t k = 0; k < cmd.size(); k++)
    printf("%s%.1f", k ? " " : "", median(cmd[k].times));
  printf("\n");
  return 0;
}
