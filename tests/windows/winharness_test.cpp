// SPDX-License-Identifier: MIT
// The harness itself, checked against a stand-in program: the command line
// arrives exactly, each kind of standard input reaches the program, and a
// program that hangs is ended by the time-out.
#include <gtest/gtest.h>

#include <string>

#include "winharness.h"

using namespace winharness;

namespace {

const std::wstring probe = windows_path(PROBE_PATH);

std::string utf16_bytes(const std::wstring &s) {
  return std::string(reinterpret_cast<const char *>(s.data()),
                     s.size() * sizeof(wchar_t));
}

TEST(WinHarness, PassesTheCommandLineExactly) {
  const std::wstring lines[] = {
      L"probe",
      L" leading blank",
      L"probe a\\\\\\\"b \"c d\" \"\" \t tab",
      L"\"C:\\x y\\probe.exe\" a",
      L"probe \xD800 \xDC00 \xD83D\xDE00 \x00E9",
      // The longest command line: 32,767 units with its terminating 0.
      L"probe " + std::wstring(32766 - 6, L'x'),
  };
  for (const std::wstring &line : lines) {
    SCOPED_TRACE(line.size());
    const Result r = run(probe, line);
    ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, utf16_bytes(line));
    EXPECT_EQ(r.status, 7u);
  }
}

// Windows passes an empty command line as it is; wine puts the program's
// path in its place, so the program cannot be given one there.
TEST(WinHarness, PassesAnEmptyCommandLine) {
  const Result r = run(probe, L"");
  ASSERT_TRUE(r.started) << "CreateProcessW error " << r.start_error;
  if (r.out == utf16_bytes(probe) ||
      r.out == utf16_bytes(L"\"" + probe + L"\""))
    GTEST_SKIP() << "this system (wine) starts a program given an empty "
                    "command line with its path as the command line";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 7u);
}

TEST(WinHarness, ReportsAProgramThatCannotStart) {
  const Result r = run(L"Z:\\nonexistent\\nothing.exe", L"nothing");
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.start_error, 0u);
}

TEST(WinHarness, HandsEachKindOfStandardInput) {
  TempFile file("skip:the rest");
  ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(file.seek(5));
  const struct {
    const char *what;
    In in;
    std::string input, out;
  } cases[] = {
      {"pipe", In::pipe, "piped\n", "piped\n"},
      {"large pipe", In::pipe, std::string(300000, 'p'),
       std::string(300000, 'p')},
      {"file at an offset", In::handle, "", "the rest"},
      {"NUL", In::nul, "", ""},
      {"INVALID_HANDLE_VALUE", In::invalid, "", ""},
      {"no handle", In::null, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r =
        run(probe, L"probe --copy",
            {.in = c.in, .input = c.input, .in_handle = file.handle()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0u);
  }
  // The file's offset is shared: the program read it to the end.
  EXPECT_EQ(file.offset(), 13);
}

TEST(WinHarness, FeedsAPipeInPiecesAndSeesEachAnswer) {
  Child child(probe, L"probe --copy", {.in = In::fed});
  ASSERT_TRUE(child.started());
  for (const char *piece : {"one ", "two ", "three"}) {
    ASSERT_TRUE(child.feed(piece));
    EXPECT_TRUE(child.wait_for_output(piece, 10000)) << piece;
  }
  child.close_input();
  const Result r = child.finish();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "one two three");
  EXPECT_EQ(r.rest, "");
}

// What the program does not read stays in the pipe, for the test to see.
TEST(WinHarness, KeepsTheRestOfAnInputPipe) {
  const Result r = run(probe, L"probe", {.in = In::pipe, .input = "unread"});
  EXPECT_EQ(r.status, 7u);
  EXPECT_EQ(r.rest, "unread");
}

TEST(WinHarness, AClosedOutputPipeFailsTheWrite) {
  const Result r = run(probe, L"probe", {.out = Out::closed});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2u);
}

TEST(WinHarness, TheTimeOutEndsTheJob) {
  const DWORD start = GetTickCount();
  Child child(probe, L"probe --hang", {.in = In::fed, .timeout_ms = 1000});
  ASSERT_TRUE(child.started());
  // A wait for output that never comes ends at its own bound.
  EXPECT_FALSE(child.wait_for_output("x", 200));
  const Result r = child.finish();
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(GetTickCount() - start, 15000u);
}

} // namespace
