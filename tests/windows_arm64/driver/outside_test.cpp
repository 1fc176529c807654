// SPDX-License-Identifier: MIT
// The Windows programs of one build (ARM64), driven from Linux: each is
// started under wine through the launcher (tests/windows_launch), which
// gives it an exact command line and standard handles that wine can hand
// over, on the tables of the Windows tests (split_cases.h,
// quotient_cases.h). The x64 programs of the windows-x64 build run on the
// same cases under x64 wine: each result must be the expected one, and the
// x64 programs' one.
//
// Standard output and error are captured in files, not pipes: a wineserver
// started by a run holds the run's streams open after the program has
// ended, so a reader waiting for the end of a pipe would wait for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "split_cases.h"
#include "tests/quotient_cases.h"

namespace {

// How one build's programs are started: the command that runs a Windows
// program there, the folder of the programs, and its launcher.
struct Side {
  std::string name;
  std::vector<std::string> run;
  std::string dir;
  std::string launcher;
};

Side arm64{"arm64", {}, {}, {}};
Side x64{"x64", {}, {}, {}};
std::string scratch;

struct Result {
  std::string out;
  std::string err;
  int status = -1;
  bool operator==(const Result &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Result &r) {
  return o << "status " << r.status << ", out [" << r.out << "], err [" << r.err
           << "]";
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What a Linux-side caller gives the program's standard input.
enum class Stdin { file, linux_pipe };

// Runs COMMAND with standard input from INPUT (a file, or a Linux pipe that
// is written and closed), standard output into OUT_PATH (a file, or a
// device such as /dev/full), standard error into a file. Where the input
// is a file, `left` is set to the offset the program left it at.
Result run_command(const std::vector<std::string> &command,
                   const std::string &input, Stdin how,
                   const std::string &out_path, long long *left = nullptr) {
  const std::string in_path = scratch + "/in", err_path = scratch + "/err";
  write_file(in_path, input);
  int in_fd = -1, feed = -1;
  if (how == Stdin::file) {
    in_fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return {};
    in_fd = fds[0];
    feed = fds[1];
  }
  const int out_fd =
      open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd =
      open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char *> argv;
  for (const std::string &a : command)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(argv[0], argv.data());
    _exit(126);
  }
  close(out_fd);
  close(err_fd);
  if (feed >= 0) {
    close(in_fd);
    in_fd = -1;
    // The program may read none of it (wine cannot look at a Linux pipe).
    signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < input.size();) {
      const ssize_t n = write(feed, input.data() + at, input.size() - at);
      if (n <= 0)
        break;
      at += static_cast<size_t>(n);
    }
    close(feed);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (left != nullptr)
    *left = lseek(in_fd, 0, SEEK_CUR);
  if (in_fd >= 0)
    close(in_fd);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = out_path == "/dev/full" ? "" : read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// A Linux path as wine's drive Z: shows it.
std::string windows_path(const std::string &path) {
  std::string p = "Z:" + path;
  for (char &c : p)
    if (c == '/')
      c = '\\';
  return p;
}

// The UTF-16 units of a line as four hex digits each (the launcher's form);
// a wchar_t beyond the BMP (Linux) becomes its surrogate pair.
std::string hex_units(const std::wstring &line) {
  std::u16string units;
  for (const wchar_t w : line) {
    const auto c = static_cast<char32_t>(w);
    if (c > 0xFFFF) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  std::string hex;
  for (const char16_t u : units) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4)
      hex += digits[(u >> shift) & 0xF];
  }
  return hex;
}

// How the launcher gives the program its standard handles.
enum class Mode { file, pipe, none };

// PROGRAM of SIDE started through its launcher with the exact command line
// LINE and INPUT on standard input.
Result launch(const Side &side, const std::string &program,
              const std::wstring &line, const std::string &input = "",
              Mode mode = Mode::file, long long *left = nullptr) {
  std::vector<std::string> command = side.run;
  command.push_back(side.launcher);
  command.push_back(mode == Mode::file   ? "file"
                    : mode == Mode::pipe ? "pipe"
                                         : "none");
  command.push_back(windows_path(side.dir + "/" + program + ".exe"));
  command.push_back(hex_units(line));
  return run_command(command, input, Stdin::file, scratch + "/out", left);
}

// PROGRAM of SIDE started by wine itself, with an argument vector.
Result direct(const Side &side, const std::string &program,
              const std::vector<std::string> &args, const std::string &input,
              Stdin how, const std::string &out_path,
              long long *left = nullptr) {
  std::vector<std::string> command = side.run;
  command.push_back(side.dir + "/" + program + ".exe");
  command.insert(command.end(), args.begin(), args.end());
  return run_command(command, input, how, out_path, left);
}

// quotient of SIDE with INPUT on standard input: a file that wine hands over
// (started by wine itself), or a Windows pipe (through the launcher).
Result quotient(const Side &side, const std::string &input, Mode mode,
                long long *left = nullptr) {
  if (mode == Mode::pipe)
    return launch(side, "quotient", L"quotient", input, mode);
  return direct(side, "quotient", {}, input, Stdin::file, scratch + "/out",
                left);
}

std::string arglist_output(const std::vector<std::string> &argv) {
  std::string out = "argc is " + std::to_string(argv.size()) + "\n";
  for (size_t i = 0; i < argv.size(); i++)
    out += "argv[" + std::to_string(i) + "]is " + argv[i] + "\n";
  return out;
}

std::string shown(const std::string &s) {
  return s.size() > 40 ? s.substr(0, 40) + "..." : s;
}

// The ARM64 result is the expected one and the x64 one.
void expect_both(const Result &arm, const Result &intel,
                 const Result &expected) {
  EXPECT_EQ(arm, expected) << "arm64";
  EXPECT_EQ(arm, intel) << "arm64 and x64 differ";
}

TEST(Args, SplitsByTheRules) {
  for (const Split &s : splits) {
    SCOPED_TRACE(hex_units(s.line));
    expect_both(launch(arm64, "arglist", s.line),
                launch(x64, "arglist", s.line),
                {arglist_output(s.argv), "", 101});
  }
}

// argcount shares the splitter: every fifth line is enough to show that it
// is the same one.
TEST(Args, CountsByTheRules) {
  for (size_t i = 0; i < std::size(splits); i += 5) {
    const Split &s = splits[i];
    SCOPED_TRACE(hex_units(s.line));
    expect_both(launch(arm64, "argcount", s.line),
                launch(x64, "argcount", s.line),
                {"argc is " + std::to_string(s.argv.size()) + "\n", "", 101});
  }
}

// Argument vectors handed to wine from Linux: wine quotes each into the
// command line, and every argument after argv[0] (the program's path in
// wine's form) must come back as it was.
TEST(Args, VectorsFromLinuxComeBack) {
  const std::vector<std::vector<std::string>> vectors = {
      {"a", "b c", ""},
      {R"(a\)", R"(\"x)", R"("")", "\t", " x "},
      {"é 日本", "😀", "%s%n", "a\nb"},
  };
  for (const auto &args : vectors) {
    SCOPED_TRACE(args[0]);
    const Result arm = direct(arm64, "arglist", args, "", Stdin::file,
                              scratch + "/out");
    const Result intel =
        direct(x64, "arglist", args, "", Stdin::file, scratch + "/out");
    // argv[0] names the build's own folder: compared from argv[1] on.
    const auto after_argv0 = [](const std::string &out) {
      const size_t first = out.find("\nargv[1]");
      return first == std::string::npos ? out : out.substr(first);
    };
    std::vector<std::string> argv = {"PROGRAM"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string expected = after_argv0(arglist_output(argv));
    EXPECT_EQ(after_argv0(arm.out), expected) << "arm64";
    EXPECT_EQ(arm.out.substr(0, arm.out.find('\n')),
              "argc is " + std::to_string(argv.size()));
    EXPECT_EQ(after_argv0(arm.out), after_argv0(intel.out));
    EXPECT_EQ(arm.status, 101);
    EXPECT_EQ(intel.status, 101);
  }
}

// The shared tables, standard input taken in turn from a file and from a
// Windows pipe (made by the launcher: a Linux pipe cannot be looked at
// under wine, below). Each case once: a start costs about a second under
// qemu.
void check_quotient_table(const std::vector<Case> &cases, bool written) {
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    const Mode mode = i % 2 == 0 ? Mode::file : Mode::pipe;
    SCOPED_TRACE(shown(c.in) + (mode == Mode::file ? " (file)" : " (pipe)"));
    const Result expected = written ? Result{c.out, "", 0} : Result{"", c.out, 1};
    expect_both(quotient(arm64, c.in, mode), quotient(x64, c.in, mode),
                expected);
  }
}

TEST(Quotient, WritesTheQuotientOfEachPair) {
  check_quotient_table(written_cases(), true);
}

TEST(Quotient, RejectsWhatIsNotAPair) {
  check_quotient_table(rejected_cases(), false);
}

// A file is left right after the divisor's last digit.
TEST(Quotient, LeavesTheRestOfAFile) {
  for (const std::string &input :
       {std::string("7,2\nrest"), std::string(70000, ' ') + "7,  2 rest"}) {
    SCOPED_TRACE(input.size());
    const long long expected = static_cast<long long>(input.find(" rest") !=
                                                              std::string::npos
                                                          ? input.find(" rest")
                                                          : input.find("\n"));
    long long arm_left = -1, x64_left = -1;
    expect_both(quotient(arm64, input, Mode::file, &arm_left),
                quotient(x64, input, Mode::file, &x64_left),
                {"v =3.000000\n", "", 0});
    EXPECT_EQ(arm_left, expected) << "arm64";
    EXPECT_EQ(x64_left, expected) << "x64";
  }
}

// A Linux pipe handed over by wine cannot be looked at: nothing is taken,
// and the failure is reported.
TEST(Errors, LinuxPipeIsAReadError) {
  const Result arm = direct(arm64, "quotient", {}, "7,2\n", Stdin::linux_pipe,
                            scratch + "/out");
  const Result intel = direct(x64, "quotient", {}, "7,2\n", Stdin::linux_pipe,
                              scratch + "/out");
  EXPECT_EQ(arm.out, "");
  EXPECT_EQ(arm.err.rfind("quotient: read error: ", 0), 0u) << arm.err;
  EXPECT_EQ(arm.status, 1);
  EXPECT_EQ(arm, intel);
}

// Standard output that cannot be written: a full disk, and no handle.
TEST(Errors, WriteErrorsAreReported) {
  const struct {
    std::string program;
    std::wstring line;
  } programs[] = {{"arglist", L"arglist a"},
                  {"argcount", L"argcount a"},
                  {"quotient", L"quotient"}};
  for (const auto &p : programs) {
    SCOPED_TRACE(p.program);
    expect_both(
        direct(arm64, p.program, {"a"}, "7,2", Stdin::file, "/dev/full"),
        direct(x64, p.program, {"a"}, "7,2", Stdin::file, "/dev/full"),
        {"", p.program + ": write error: no space left on the disk\n", 1});
    expect_both(launch(arm64, p.program, p.line, "7,2", Mode::none),
                launch(x64, p.program, p.line, "7,2", Mode::none),
                {"", p.program + ": write error: invalid handle\n", 1});
  }
}

bool take(std::string_view arg, std::string_view name, std::string &to) {
  if (!arg.starts_with(name))
    return false;
  to = arg.substr(name.size());
  return true;
}

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string arm64_run, arm64_prefix, x64_run, x64_prefix;
  for (int i = 1; i < argc; i++) {
    const std::string_view a = argv[i];
    if (!(take(a, "--arm64-run=", arm64_run) ||
          take(a, "--arm64-prefix=", arm64_prefix) ||
          take(a, "--arm64-dir=", arm64.dir) ||
          take(a, "--arm64-launcher=", arm64.launcher) ||
          take(a, "--x64-run=", x64_run) ||
          take(a, "--x64-prefix=", x64_prefix) ||
          take(a, "--x64-dir=", x64.dir) ||
          take(a, "--x64-launcher=", x64.launcher))) {
      std::cerr << "outside_test: unknown option " << a << "\n";
      return 2;
    }
  }
  if (access(x64.launcher.c_str(), R_OK) != 0) {
    std::cerr << "outside_test: no " << x64.launcher
              << ": build the windows-x64 preset (with its tests) first, "
                 "whose programs these are compared with\n";
    return 1;
  }
  arm64.run = {arm64_run, arm64_prefix};
  x64.run = {x64_run, x64_prefix, "/usr/lib/wine/wine64"};
  char folder[] = "/tmp/outside_test.XXXXXX";
  if (mkdtemp(folder) == nullptr)
    return 1;
  scratch = folder;
  const int status = RUN_ALL_TESTS();
  for (const char *name : {"/in", "/out", "/err"})
    unlink((scratch + name).c_str());
  rmdir(folder);
  return status;
}
