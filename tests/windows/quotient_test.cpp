// SPDX-License-Identifier: MIT
// quotient on Windows: the same answers and messages as on Linux, nothing
// taken past the divisor's last digit from a file or a pipe, and the
// programs' write errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/quotient_cases.h"
#include "winharness.h"

using namespace winharness;

namespace {

const std::wstring quotient = windows_path(QUOTIENT_PATH);
const std::wstring arglist = windows_path(ARGLIST_PATH);
const std::wstring argcount = windows_path(ARGCOUNT_PATH);

std::string shown(const std::string &s) {
  return s.size() > 40 ? s.substr(0, 40) + "..." : s;
}

// The tables shared with the Linux suite (tests/quotient_cases.h).
TEST(WinQuotient, WritesTruncatedQuotient) {
  for (const Case &c : written_cases()) {
    SCOPED_TRACE(shown(c.in));
    const Result r = run(quotient, L"quotient", {.input = c.in});
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);
  }
}

const std::string no_first = "quotient: expected a number\n";

TEST(WinQuotient, RejectsWhatIsNotAPairOfIntegers) {
  for (const Case &c : rejected_cases()) {
    SCOPED_TRACE(shown(c.in));
    const Result r = run(quotient, L"quotient", {.input = c.in});
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.out);
    EXPECT_EQ(r.status, 1u);
  }
}

TEST(WinQuotient, ArgumentsChangeNothing) {
  for (const wchar_t *line : {L"quotient --help", L"q 9,9 %s%n", L" "}) {
    SCOPED_TRACE(wtf8(line));
    const Result r = run(quotient, line, {.input = "7,2\n"});
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(r.status, 0u);
  }
}

// A file is left positioned right after the divisor's last digit, also when
// quotient starts at an offset and reads past the block the pair ends in.
// The file holds `skipped` and then, from where quotient starts, the pair
// and the rest.
TEST(WinQuotientInput, LeavesTheRestOfAFile) {
  const std::string skipped = "skip 1,1";
  const long long after_skipped = static_cast<long long>(skipped.size());
  const struct {
    long long start;
    std::string pair;
  } cases[] = {
      {after_skipped, "7,2"},
      {after_skipped, std::string(10000, ' ') + "7,  2"},
      {after_skipped, std::string(4093, ' ') + "7,2"},
      {after_skipped, std::string(65535, ' ') + "7,2"},
      // Past 4 GiB (a sparse file), where the low 32 bits of the offset
      // alone would point at the other pair, "1,1".
      {(1LL << 32) + 5, "  7,2"},
  };
  const std::string rest = "xyz\n9,9\n" + std::string(9000, 'r');
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + shown(c.pair));
    TempFile file(skipped);
    ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(file.write_at(c.start, c.pair + rest));
    ASSERT_TRUE(file.seek(c.start));
    const Result r = run(quotient, L"quotient",
                         {.in = In::handle, .in_handle = file.handle()});
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file.offset(), c.start + static_cast<long long>(c.pair.size()));
    EXPECT_TRUE(file.read_rest() == rest) << "the rest of the file differs";
  }
}

// Readers in turn each get their pair from one file.
TEST(WinQuotientInput, ReadersInTurnShareAFile) {
  const std::string gap(70000, ' ');
  const std::string content = "-9,2\n7,2" + gap + " 9,3\nrest";
  TempFile file(content);
  ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
  const struct {
    std::string out;
    size_t end;
  } readers[] = {
      {"v =-4.000000\n", 4},
      {"v =3.000000\n", 8},
      {"v =3.000000\n", content.size() - 5},
      {"", content.size() - 4}, // "\nrest": the blank is taken, then no number
  };
  for (const auto &reader : readers) {
    const Result r = run(quotient, L"quotient",
                         {.in = In::handle, .in_handle = file.handle()});
    EXPECT_EQ(r.out, reader.out);
    EXPECT_EQ(file.offset(), static_cast<long long>(reader.end));
  }
}

// A Windows pipe: what follows the pair stays in it for the next reader.
TEST(WinQuotientInput, LeavesTheRestOfAPipe) {
  const struct {
    std::string in, out, rest;
  } cases[] = {
      {"  7,2\nrest", "v =3.000000\n", "\nrest"},
      {"7,2", "v =3.000000\n", ""},
      {"7;2", "", ";2"},
      {std::string(100000, ' ') + "7,2xyz", "v =3.000000\n", "xyz"},
      {"7,2" + std::string(100000, 'r'), "v =3.000000\n",
       std::string(100000, 'r')},
      // More than one look's 64 KiB before the pair.
      {std::string(70000, ' ') + "7,2\nrest", "v =3.000000\n", "\nrest"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(shown(c.in));
    const Result r = run(quotient, L"quotient", {.input = c.in});
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.rest == c.rest) << shown(r.rest);
  }
}

// A pipe in message mode, read in message mode. An empty message is the
// end of the input, as on other systems; a message is taken no further
// than the pair, and the rest of it stays for the next reader. Paced rows
// leave the pipe empty for a while before each later message and before
// the end, once quotient has taken all before: quotient waits, in a read of
// 0 bytes, or in non-blocking mode (PIPE_NOWAIT) between looks.
TEST(WinQuotientInput, MessagePipe) {
  const struct {
    std::vector<std::string> messages;
    std::string out, err, rest;
    bool nowait = false;
    DWORD pace_ms = 0;
  } cases[] = {
      {{""}, "", no_first, ""},
      {{"7,2", ""}, "v =3.000000\n", "", ""},
      {{"7,", "", "2\n"}, "", "quotient: expected a number after ','\n", "2\n"},
      {{"7", ",2", "", "9,9"}, "v =3.000000\n", "", "9,9"},
      // Read in part: the drop that takes "7,2" gets ERROR_MORE_DATA.
      {{"7,2\n", "rest"}, "v =3.000000\n", "", "\nrest"},
      // A message longer than a look.
      {{std::string(70000, ' ') + "7,2\nrest"}, "v =3.000000\n", "", "\nrest"},
      {{"7,2"}, "v =3.000000\n", "", ""},
      {{"7,", "2\n"}, "v =3.000000\n", "", "\n", true, 200},
      {{"7,2", ""}, "v =3.000000\n", "", "", true, 200},
      // The writer goes while quotient waits in the read of 0 bytes.
      {{"7,"}, "", "quotient: expected a number after ','\n", "", false, 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(shown(c.messages[0]) + " in " +
                 std::to_string(c.messages.size()) + " messages" +
                 (c.nowait ? ", non-blocking" : "") +
                 (c.pace_ms > 0 ? ", paced" : ""));
    const Result r = run(quotient, L"quotient",
                         {.in = In::messages,
                          .messages = c.messages,
                          .in_nowait = c.nowait,
                          .pace_ms = c.pace_ms,
                          .timeout_ms = 10000});
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_FALSE(r.timed_out) << "quotient hangs";
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.out.empty() ? 1u : 0u);
    EXPECT_TRUE(r.rest == c.rest) << shown(r.rest);
  }
}

// Handles opened for overlapped I/O (FILE_FLAG_OVERLAPPED): a pipe, and
// files that quotient starts at an offset and leaves right after the pair;
// and a file opened without buffering (FILE_FLAG_NO_BUFFERING), which wine
// reads at any offset and size (see docs/windows.md).
TEST(WinQuotientInput, OverlappedAndUnbufferedHandles) {
  const std::string in = "  7,2\nrest";
  const Result r =
      run(quotient, L"quotient", {.in = In::overlapped, .input = in});
  EXPECT_EQ(r.out, "v =3.000000\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.rest, "\nrest");

  const struct {
    const char *what;
    DWORD flags;
    std::string content;
    long long start, end;
  } files[] = {
      {"overlapped", FILE_FLAG_OVERLAPPED, "skip" + in, 4, 9},
      // The read past the pair meets the end of the file.
      {"overlapped, ending with the pair", FILE_FLAG_OVERLAPPED, "7,2", 0, 3},
      {"without buffering", FILE_FLAG_NO_BUFFERING, "skip" + in, 4, 9},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.what);
    TempFile file(f.content);
    ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
    const HANDLE h = file.open(GENERIC_READ | GENERIC_WRITE, f.flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER start{};
    start.QuadPart = f.start;
    EXPECT_TRUE(SetFilePointerEx(h, start, nullptr, FILE_BEGIN));
    const Result q =
        run(quotient, L"quotient", {.in = In::handle, .in_handle = h});
    EXPECT_EQ(q.out, "v =3.000000\n");
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(q.status, 0u);
    EXPECT_EQ(file_offset(h), f.end);
    CloseHandle(h);
  }
}

// A pipe fed in pieces, with the test's end kept open throughout: quotient
// answers once a byte after the divisor shows that it has ended, without
// waiting for the end of input, and leaves that byte and the rest.
TEST(WinQuotientInput, AnswersAsSoonAsTheDivisorEnds) {
  const struct {
    std::vector<std::string> pieces; // the divisor may still go on
    std::string ending;              // the piece that ends the divisor
    std::string out, err, rest;
  } cases[] = {
      {{"7,", "2"}, "x9", "v =3.000000\n", "", "x9"},
      {{"7", ",", "2"}, "\n", "v =3.000000\n", "", "\n"},
      {{" -1", "2", ",\n", " +", "5", "0", "1"},
       " tail",
       "v =0.000000\n",
       "",
       " tail"},
      {{"7"},
       ";2",
       "",
       "quotient: expected ',' after the first number\n",
       ";2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ending);
    Child child(quotient, L"quotient", {.in = In::fed, .timeout_ms = 15000});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(
        std::all_of(c.pieces.begin(), c.pieces.end(),
                    [&](const std::string &p) { return child.feed(p); }));
    // Nothing so far says where the divisor ends.
    EXPECT_EQ(child.output_so_far(), "");
    ASSERT_TRUE(child.feed(c.ending));
    if (!c.out.empty()) {
      EXPECT_TRUE(child.wait_for_output(c.out, 15000))
          << "no answer while the input stays open";
    }
    // finish() waits for the end with the input still open.
    const Result r = child.finish();
    EXPECT_FALSE(r.timed_out) << "quotient waited for the end of input";
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.rest, c.rest);
    EXPECT_EQ(r.status, c.out.empty() ? 1u : 0u);
  }
}

// NUL is an input that has ended; without a standard input handle, or with
// INVALID_HANDLE_VALUE, reading fails.
TEST(WinQuotientInput, NulAndMissingHandles) {
  Result r = run(quotient, L"quotient", {.in = In::nul});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, no_first);
  EXPECT_EQ(r.status, 1u);
  for (const In in : {In::null, In::invalid}) {
    SCOPED_TRACE(in == In::null ? "no handle" : "INVALID_HANDLE_VALUE");
    r = run(quotient, L"quotient", {.in = in});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quotient: read error: invalid handle\n");
    EXPECT_EQ(r.status, 1u);
  }
}

// A console, its input buffer holding keys typed: a character beyond ASCII
// is no part of a number (U+0137 is not its low byte, "7"), and Ctrl+Z
// ends the input.
TEST(WinQuotientInput, Console) {
  const struct {
    std::string typed, out, err;
  } cases[] = {
      {"7,2\r", "v =3.000000\n", ""},
      {"\xC4\xB7,1\r", "", no_first},
      {"7,\x1A", "", "quotient: expected a number after ','\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    const Result r =
        run(quotient, L"quotient", {.in = In::console, .input = c.typed});
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.out.empty() ? 1u : 0u);
  }
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails,
// with one line and status 1. A write made after the reader closed its end
// fails with ERROR_NO_DATA (232); one still waiting for room when it did,
// with ERROR_BROKEN_PIPE (109).
const std::string closed = "the pipe is being closed";
const std::string broken = "broken pipe";

void expect_write_error(const Result &r, const std::string &name,
                        const std::string &reason) {
  EXPECT_EQ(r.err, name + ": write error: " + reason + "\n");
  EXPECT_EQ(r.status, 1u);
  EXPECT_FALSE(r.timed_out);
}

// Each program with a short command line: what it writes, and its status.
struct Program {
  const std::wstring &path;
  const wchar_t *line;
  std::string name, out;
  DWORD status;
};
const Program programs[] = {
    {arglist, L"arglist a b", "arglist", arglist_output({"arglist", "a", "b"}),
     101},
    {argcount, L"argcount a b", "argcount", argcount_output(3), 101},
    {quotient, L"quotient", "quotient", "v =3.000000\n", 0},
};

TEST(WinWriteError, AClosedPipe) {
  for (const Program &c : programs) {
    SCOPED_TRACE(c.name);
    const Result r =
        run(c.path, c.line, {.input = "7,2\n", .out = Out::closed});
    expect_write_error(r, c.name, closed);
  }
}

// The reader goes away after the first bytes while arglist still has much
// to write: the pipe's buffer is far smaller than the output.
TEST(WinWriteError, AReaderThatGoesAwayDuringTheOutput) {
  std::wstring line = L"arglist";
  while (line.size() + 2 <= 32766)
    line += L" x";
  const Result r =
      run(arglist, line,
          {.out = Out::pipe, .reader_quits_after = 1, .out_pipe_size = 4096});
  EXPECT_FALSE(r.out.empty());
  expect_write_error(r, "arglist", broken);
}

// The reader goes away while quotient waits for its input.
TEST(WinWriteError, AReaderThatGoesAwayWhileQuotientWaits) {
  Child child(quotient, L"quotient", {.in = In::fed, .out = Out::held});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.feed("7,"));
  child.close_output();
  ASSERT_TRUE(child.feed("2\nrest"));
  const Result r = child.finish();
  expect_write_error(r, "quotient", closed);
  EXPECT_EQ(r.rest, "\nrest");
}

// Kinds of standard output that each program writes to whole, with its
// normal status: a character device that is not a console, handles opened
// for overlapped I/O, and a file, which is written at its pointer and left
// after the output.
TEST(WinOutput, KindsOfHandle) {
  for (const Program &p : programs) {
    SCOPED_TRACE(p.name);
    Result r = run(p.path, p.line, {.input = "7,2\n", .out = Out::nul});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, p.status) << "NUL";

    r = run(p.path, p.line, {.input = "7,2\n", .out = Out::overlapped});
    EXPECT_EQ(r.out, p.out) << "an overlapped pipe";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, p.status) << "an overlapped pipe";

    // The server end of a pipe made for overlapped I/O, with a buffer of
    // 1 byte and a reader that takes 1 byte at a time: writes wait.
    r = run(p.path, p.line,
            {.input = "7,2\n",
             .out = Out::overlapped,
             .out_pipe_size = 1,
             .out_server = true,
             .reader_pause_ms = 5,
             .reader_piece = 1});
    EXPECT_EQ(r.out, p.out) << "the server end of an overlapped pipe";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, p.status) << "the server end of an overlapped pipe";

    // Each file holds "before|" and has its pointer at 3 when the program
    // starts. A handle that may only append (FILE_APPEND_DATA) writes at
    // the end, and is left at the new end, as O_APPEND is on POSIX.
    const struct {
      const char *what;
      DWORD access, flags;
      std::string content;
    } files[] = {
        {"a file", GENERIC_READ | GENERIC_WRITE, 0, "bef" + p.out},
        {"an overlapped file", GENERIC_READ | GENERIC_WRITE,
         FILE_FLAG_OVERLAPPED, "bef" + p.out},
        {"a file opened to append alone", FILE_APPEND_DATA, 0,
         "before|" + p.out},
        {"a file without buffering", GENERIC_READ | GENERIC_WRITE,
         FILE_FLAG_NO_BUFFERING, "bef" + p.out},
    };
    for (const auto &f : files) {
      SCOPED_TRACE(f.what);
      TempFile file("before|");
      ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
      const HANDLE h = file.open(f.access, f.flags);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      LARGE_INTEGER three{};
      three.QuadPart = 3;
      EXPECT_TRUE(SetFilePointerEx(h, three, nullptr, FILE_BEGIN));
      r = run(p.path, p.line,
              {.input = "7,2\n", .out = Out::handle, .out_handle = h});
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, p.status);
      EXPECT_EQ(file.content(), f.content);
      EXPECT_EQ(file_offset(h), static_cast<long long>(f.content.size()));
      CloseHandle(h);
    }
  }
}

// arglist's command line with `count` arguments `arg` (ASCII) after its
// name, and what arglist writes for it.
struct LongLine {
  std::wstring line;
  std::string out;
};
LongLine arglist_with(int count, const std::string &arg) {
  LongLine l{L"arglist", ""};
  Argv argv = {"arglist"};
  for (int i = 0; i < count; i++) {
    l.line += L" " + std::wstring(arg.begin(), arg.end());
    argv.push_back(arg);
  }
  l.out = arglist_output(argv);
  return l;
}

// The client end of a named pipe, opened for writing, reading its
// attributes and overlapped I/O, as launchers hand it over, takes a large
// output whole, run after run.
TEST(WinOutput, TheClientEndOfAnOverlappedPipeRunAfterRun) {
  const LongLine big = arglist_with(2400, "xxxxxxx");
  for (int run_number = 0; run_number < 10; run_number++) {
    SCOPED_TRACE(run_number);
    const Result r = run(arglist, big.line, {.out = Out::overlapped});
    EXPECT_TRUE(r.out == big.out) << r.out.size() << " of " << big.out.size();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 101u);
  }
}

// A pipe in non-blocking mode (PIPE_NOWAIT) takes nothing while it is full:
// the programs wait until it has room, and every byte arrives.
TEST(WinOutput, NonBlockingPipe) {
  // About 21 KiB from arglist: more than the pipe and the program's buffer
  // hold.
  const LongLine many = arglist_with(1500, "x");
  const Program big = {arglist, many.line.c_str(), "arglist", many.out, 101};
  // A reader that takes 4 KiB every 20 ms.
  SCOPED_TRACE("a slow reader");
  Result r =
      run(big.path, big.line, {.out_nowait = true, .reader_pause_ms = 20});
  EXPECT_TRUE(r.out == big.out)
      << r.out.size() << " of " << big.out.size() << " bytes";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 101u);

  // A pipe full when the program starts, read after a while.
  for (const Program *p : {&programs[0], &programs[1], &programs[2], &big}) {
    SCOPED_TRACE(p->name + " with a full pipe");
    r = run(p->path, p->line,
            {.input = "7,2\n",
             .out_nowait = true,
             .out_full = true,
             .reader_delay_ms = 300});
    EXPECT_GT(r.filler, 0u);
    EXPECT_TRUE(r.out.size() >= r.filler && r.out.substr(r.filler) == p->out)
        << shown(r.out.size() >= r.filler ? r.out.substr(r.filler) : r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, p->status);
  }
}

} // namespace
