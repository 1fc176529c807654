// Times two commands alternately, so that both see the same machine load:
// A, B, A, B, ... Each run's wall time is measured from just before the
// process is spawned until it has been reaped. Prints, for each command, the
// median wall time in microseconds, on one line: "MEDIAN_A MEDIAN_B".
//
// usage: alternate RUNS STDIN_FILE 'COMMAND A' 'COMMAND B'
// Commands are split on blanks; standard output goes to /dev/null.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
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
  std::vector<std::string> words;
  std::vector<double> times;
};

void run_once(Command &c, const char *input) {
  std::vector<char *> argv(c.words.size() + 1, nullptr);
  std::transform(c.words.begin(), c.words.end(), argv.begin(),
                 [](std::string &w) { return w.data(); });
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const double start = now_us();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    perror(argv[0]);
    exit(2);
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
  if (argc != 5) {
    (void)fprintf(stderr,
                  "usage: alternate RUNS STDIN_FILE 'COMMAND A' 'COMMAND B'\n");
    return 2;
  }
  char *end = nullptr;
  const long runs = strtol(argv[1], &end, 10);
  if (*end != '\0' || runs < 1 || runs > 1000000) {
    (void)fprintf(stderr, "alternate: RUNS must be 1 to 1000000\n");
    return 2;
  }
  Command cmd[2];
  for (int k = 0; k < 2; k++) {
    std::istringstream words(argv[3 + k]);
    for (std::string w; words >> w;)
      cmd[k].words.push_back(w);
  }
  for (long i = 0; i < runs / 10; i++) // warm-up, not counted
    for (auto &c : cmd)
      run_once(c, argv[2]);
  for (auto &c : cmd)
    c.times.clear();
  for (long i = 0; i < runs; i++)
    for (auto &c : cmd)
      run_once(c, argv[2]);
  printf("%.1f %.1f\n", median(cmd[0].times), median(cmd[1].times));
  return 0;
}
