// SPDX-License-Identifier: MIT
// The arguments arglist and argcount report for raw Windows command lines.
//
// The expected arguments (split_cases.h) are written by hand from the C
// runtime's documented rules, as docs/windows.md states them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "split_cases.h"
#include "windows/command_line.h"
#include "winharness.h"

using namespace winharness;

namespace {

const std::wstring arglist = windows_path(ARGLIST_PATH);
const std::wstring argcount = windows_path(ARGCOUNT_PATH);
const std::wstring probe = windows_path(PROBE_PATH);

// The command lines and their arguments: the table in split_cases.h.

// The splitter the programs use, on its own: a fault here is the rules', not
// the I/O's.
TEST(WinSplitter, SplitsByTheRules) {
  for (const Split &s : splits) {
    SCOPED_TRACE(wtf8(s.line));
    const std::u16string line(s.line.begin(), s.line.end());
    std::vector<char> out(command_line_room(line.size()));
    const size_t argc =
        split_command_line(line.data(), line.size(), out.data());
    Argv argv;
    for (size_t i = 0, at = 0; i < argc; i++) {
      argv.emplace_back(out.data() + at);
      at += argv.back().size() + 1;
    }
    EXPECT_EQ(argv, s.argv);
  }
}

// An empty command line gives no arguments, not even argv[0]. Wine cannot
// start a program with one (WinArgs.EmptyCommandLine), so the splitter is
// tested here.
TEST(WinSplitter, EmptyCommandLineHasNoArguments) {
  char out[command_line_room(0)] = {'x'};
  EXPECT_EQ(split_command_line(u"", 0, out), 0u);
  // Only the length counts: a line is not read past it.
  EXPECT_EQ(split_command_line(u"arglist", 0, out), 0u);
}

TEST(WinArgs, SplitsByTheRules) {
  for (const Split &s : splits) {
    SCOPED_TRACE(wtf8(s.line));
    const Result r = run(arglist, s.line);
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_EQ(r.out, arglist_output(s.argv));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 101u);
  }
}

TEST(WinArgCount, CountsByTheRules) {
  for (const Split &s : splits) {
    SCOPED_TRACE(wtf8(s.line));
    const Result r = run(argcount, s.line);
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_EQ(r.out, argcount_output(s.argv.size()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 101u);
  }
}

// A copy of a program in a folder whose name holds blanks, deleted with it.
class BlankFolderCopy {
public:
  explicit BlankFolderCopy(const std::wstring &program) {
    wchar_t temp[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, temp) == 0)
      return;
    folder_ = std::wstring(temp) + L"tiny tools x y " +
              std::to_wstring(GetCurrentProcessId());
    path_ = folder_ + L"\\arglist.exe";
    if (!CreateDirectoryW(folder_.c_str(), nullptr) ||
        !CopyFileW(program.c_str(), path_.c_str(), TRUE))
      path_.clear();
  }
  ~BlankFolderCopy() {
    DeleteFileW((folder_ + L"\\arglist.exe").c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  const std::wstring &path() const { return path_; }

private:
  std::wstring folder_, path_;
};

// The program's path plays no part: argv[0] is what the command line says.
TEST(WinArgs, ArgvZeroWithBlanksComesFromTheCommandLine) {
  const BlankFolderCopy copy(arglist);
  ASSERT_FALSE(copy.path().empty()) << "cannot copy arglist.exe";
  const std::string path = wtf8(copy.path());
  // Unquoted, the path's blanks separate.
  Argv unquoted;
  for (size_t from = 0, blank; from <= path.size(); from = blank + 1) {
    blank = path.find(' ', from);
    if (blank == std::string::npos)
      blank = path.size();
    unquoted.push_back(path.substr(from, blank - from));
  }
  unquoted.push_back("a");
  const struct {
    std::wstring line;
    Argv argv;
  } cases[] = {
      {L"\"" + copy.path() + L"\" a", {path, "a"}},
      {L"\"" + copy.path() + L"\"", {path}},
      {copy.path() + L" a", unquoted},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(wtf8(c.line));
    const Result r = run(copy.path(), c.line);
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_EQ(r.out, arglist_output(c.argv));
    EXPECT_EQ(r.status, 101u);
  }
}

// An empty command line has no arguments, not even argv[0].
TEST(WinArgs, EmptyCommandLine) {
  const Result seen = run(probe, L"");
  if (!seen.out.empty())
    GTEST_SKIP() << "this system (wine) gives a program started with an "
                    "empty command line its path as the command line";
  Result r = run(arglist, L"");
  EXPECT_EQ(r.out, "argc is 0\n");
  EXPECT_EQ(r.status, 101u);
  r = run(argcount, L"");
  EXPECT_EQ(r.out, "argc is 0\n");
  EXPECT_EQ(r.status, 101u);
}

// The longest command line Windows takes: 32,767 units with the 0 after
// them. Output far larger than a pipe's buffer arrives whole.
TEST(WinArgs, LongestCommandLine) {
  constexpr size_t longest = 32766;
  std::wstring many = L"arglist";
  Argv many_argv = {"arglist"};
  while (many.size() + 2 <= longest) {
    many += L" x";
    many_argv.push_back("x");
  }
  if (many.size() < longest) {
    many += L" ";
  }
  const std::wstring one_arg =
      L"arglist \"" + std::wstring(longest - 10, L'\x00E9') + L"\"";
  const struct {
    std::wstring line;
    Argv argv;
  } cases[] = {
      {many, many_argv},
      {one_arg, {"arglist", wtf8(std::wstring(longest - 10, L'\x00E9'))}},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(c.line.size(), longest);
    const Result r = run(arglist, c.line);
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_TRUE(r.out == arglist_output(c.argv))
        << "output of " << r.out.size() << " bytes differs";
    EXPECT_EQ(r.status, 101u);
    const Result count = run(argcount, c.line);
    EXPECT_EQ(count.out, argcount_output(c.argv.size()));
  }
}

// A command line built from arguments by the documented quoting algorithm:
// an argument that is empty or holds a blank, tab or quote is quoted; inside
// quotes, backslashes before a quote or the closing quote are doubled, and
// a quote is escaped with one more backslash.
std::wstring quoted(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring q = L"\"";
  size_t i = 0;
  for (;;) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      backslashes++;
    }
    if (i == arg.size()) {
      q.append(2 * backslashes, L'\\');
      break;
    }
    if (arg[i] == L'"')
      q.append(2 * backslashes + 1, L'\\');
    else
      q.append(backslashes, L'\\');
    q += arg[i++];
  }
  return q + L"\"";
}

// A random argument, from an alphabet weighted to what quoting must get
// right.
std::wstring random_argument(std::mt19937 &random) {
  static const std::wstring pieces[] = {
      L"\\", L"\\",     L"\\",     L"\\",     L"\\",     L"\\", L"\"",
      L"\"", L"\"",     L"\"",     L" ",      L" ",      L" ",  L"\t",
      L"\t", L"a",      L"a",      L"b",      L"\n",     L"é",  L"日",
      L"😀",  L"\xD800", L"\xDBFF", L"\xDC00", L"\xDFFF",
  };
  std::uniform_int_distribution<size_t> length(0, 12);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::wstring arg;
  for (size_t n = length(random); n > 0; n--)
    arg += pieces[piece(random)];
  return arg;
}

// Random argument vectors, quoted and packed, many to a command line (a
// start under wine costs about as much as hundreds of arguments), must come
// back exactly.
TEST(WinRoundTrip, QuotedArgumentsComeBackExactly) {
  constexpr size_t vectors = 4000, longest = 32766;
  std::mt19937 random(19); // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable
  std::uniform_int_distribution<size_t> vector_size(0, 6);
  struct Batch {
    std::wstring line = L"arglist";
    Argv argv = {"arglist"};
  };
  std::vector<Batch> batches(1);
  for (size_t v = 0; v < vectors; v++) {
    std::wstring part;
    Argv args;
    for (size_t n = vector_size(random); n > 0; n--) {
      const std::wstring arg = random_argument(random);
      part += L" " + quoted(arg);
      args.push_back(wtf8(arg));
    }
    if (batches.back().line.size() + part.size() > longest)
      batches.emplace_back();
    batches.back().line += part;
    batches.back().argv.insert(batches.back().argv.end(), args.begin(),
                               args.end());
  }
  size_t arguments = 0;
  for (size_t b = 0; b < batches.size(); b++) {
    SCOPED_TRACE("command line " + std::to_string(b));
    const Batch &batch = batches[b];
    arguments += batch.argv.size() - 1;
    const Result r = run(arglist, batch.line);
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    const std::string expected = arglist_output(batch.argv);
    if (r.out != expected) {
      size_t at = 0;
      while (at < r.out.size() && at < expected.size() &&
             r.out[at] == expected[at])
        at++;
      const size_t from = at > 100 ? at - 100 : 0;
      ADD_FAILURE() << "output differs at byte " << at
                    << "\nexpected: " << expected.substr(from, 200)
                    << "\nreceived: " << r.out.substr(from, 200);
    }
    EXPECT_EQ(r.status, 101u);
    const Result count = run(argcount, batch.line);
    EXPECT_EQ(count.out, argcount_output(batch.argv.size()));
  }
  RecordProperty("command_lines", static_cast<int>(batches.size()));
  RecordProperty("arguments", static_cast<int>(arguments));
  std::printf("%zu vectors, %zu arguments in %zu command lines\n", vectors,
              arguments, batches.size());
}

} // namespace
