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
TEST(WinQuotientInput, LeavesTheRestOfAFile) {
  const std::string prefix[] = {"7,2", std::string(10000, ' ') + "7,  2",
                                std::string(4093, ' ') + "7,2",
                                std::string(65535, ' ') + "7,2"};
  const std::string skipped = "skipped:";
  const std::string rest = "xyz\n9,9\n" + std::string(9000, 'r');
  for (const std::string &p : prefix) {
    SCOPED_TRACE(p.size());
    std::string content = skipped;
    content += p;
    content += rest;
    TempFile file(content);
    ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(file.seek(static_cast<long long>(skipped.size())));
    const Result r = run(quotient, L"quotient",
                         {.in = In::handle, .in_handle = file.handle()});
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file.offset(), static_cast<long long>(skipped.size() + p.size()));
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
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(shown(c.in));
    const Result r = run(quotient, L"quotient", {.input = c.in});
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.rest == c.rest) << shown(r.rest);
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

// A write to a pipe without a reader fails with ERROR_NO_DATA (the reading
// end is closed) or ERROR_BROKEN_PIPE: either is one line and status 1.
void expect_write_error(const Result &r, const std::string &name) {
  const std::string prefix = name + ": write error: ";
  EXPECT_TRUE(r.err == prefix + "the pipe is being closed\n" ||
              r.err == prefix + "broken pipe\n")
      << r.err;
  EXPECT_EQ(r.status, 1u);
  EXPECT_FALSE(r.timed_out);
}

TEST(WinWriteError, AClosedPipe) {
  const struct {
    const std::wstring &program;
    const wchar_t *line;
    std::string name;
  } cases[] = {
      {arglist, L"arglist a b", "arglist"},
      {argcount, L"argcount a b", "argcount"},
      {quotient, L"quotient", "quotient"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r =
        run(c.program, c.line, {.input = "7,2\n", .out = Out::closed});
    expect_write_error(r, c.name);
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
  expect_write_error(r, "arglist");
}

// The reader goes away while quotient waits for its input.
TEST(WinWriteError, AReaderThatGoesAwayWhileQuotientWaits) {
  Child child(quotient, L"quotient", {.in = In::fed, .out = Out::held});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.feed("7,"));
  child.close_output();
  ASSERT_TRUE(child.feed("2\nrest"));
  const Result r = child.finish();
  expect_write_error(r, "quotient");
  EXPECT_EQ(r.rest, "\nrest");
}

} // namespace
