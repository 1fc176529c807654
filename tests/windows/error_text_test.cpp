// SPDX-License-Identifier: MIT
// The programs' fixed texts for Windows error codes (windows/error_text.h),
// each checked against what the code means in Microsoft's documentation.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "windows/error_text.h"

namespace {

TEST(WinErrorText, EachCodeHasItsMeaning) {
  const struct {
    unsigned long code;
    const char *text; // what the code means, in the programs' words
  } cases[] = {
      {1, "not a function of this handle"}, // ERROR_INVALID_FUNCTION
      {5, "access denied"},
      {6, "invalid handle"},
      {8, "not enough memory"},
      {14, "not enough memory"}, // ERROR_OUTOFMEMORY
      {19, "the medium is write-protected"},
      {21, "the device is not ready"},
      {23, "data error"}, // ERROR_CRC
      {29, "the device cannot be written"},
      {30, "the device cannot be read"},
      {31, "the device does not work"}, // ERROR_GEN_FAILURE
      {33, "part of the file is locked"},
      {39, "no space left on the disk"}, // ERROR_HANDLE_DISK_FULL
      {50, "not supported"},
      {59, "network error"},
      {64, "the network name is no longer available"},
      {87, "invalid parameter"},
      {109, "broken pipe"},               // ERROR_BROKEN_PIPE: the other end
                                          // has closed it
      {112, "no space left on the disk"}, // ERROR_DISK_FULL
      {232, "the pipe is being closed"},  // ERROR_NO_DATA
      {233, "no process is on the other end of the pipe"},
      {995, "the operation was aborted"},
      {1117, "input/output error"},
      {1450, "not enough system resources"},
  };
  std::set<std::string> seen;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    const char *text = windows_error_text(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    char room[windows_error_reason_size];
    EXPECT_STREQ(windows_error_reason(c.code, room), c.text);
    seen.insert(text);
  }
  // Only the codes for one and the same thing share a text.
  EXPECT_EQ(seen.size(), std::size(cases) - 2);
}

// A code without a text of its own is written as its number.
TEST(WinErrorText, OtherCodesByNumber) {
  for (const unsigned long code :
       {0ul, 2ul, 234ul, 997ul, 1359ul, 4294967295ul}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(windows_error_text(code), nullptr);
    char room[windows_error_reason_size];
    EXPECT_EQ(windows_error_reason(code, room),
              "error " + std::to_string(code));
  }
}

} // namespace
