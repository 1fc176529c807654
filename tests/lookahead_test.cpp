// SPDX-License-Identifier: MIT
// The shared look-ahead loop (common/lookahead.h) and quotient's reading
// over a stand-in source whose looks and drops are scripted: the order of
// looks, drops and failures that a real input gives only by chance.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "lookahead.h"
#include "read_pair.h"

namespace {

// One scripted answer: the bytes a look shows (an empty string is the end),
// or, where `error` is not 0, a failure with that error number.
struct answer {
  std::string bytes;
  int error = 0;
};
answer fails(int error) {
  return {"", error};
}

// What the loop asked of a drop: how many bytes it took of how many it had
// looked at, and those bytes.
struct drop_call {
  size_t taken, looked;
  std::string bytes_taken;
};

int last_error_number = 0;

// An input whose looks and drops answer from a script; a drop not scripted
// succeeds, a look past the script fails the test.
class scripted_input final : public input_kind {
public:
  std::vector<answer> looks, drops;
  size_t looks_made = 0;
  std::vector<drop_call> drops_made;

  ptrdiff_t look(char *&view, size_t size) override {
    if (looks_made == looks.size()) {
      ADD_FAILURE() << "a look after the scripted ones";
      return 0;
    }
    const answer &a = looks[looks_made++];
    if (a.error != 0) {
      last_error_number = a.error;
      return -1;
    }
    EXPECT_LE(a.bytes.size(), size);
    memcpy(view, a.bytes.data(), a.bytes.size());
    return static_cast<ptrdiff_t>(a.bytes.size());
  }

  bool drop(char *view, size_t taken, size_t looked) override {
    drops_made.push_back({taken, looked, std::string(view, taken)});
    const size_t i = drops_made.size() - 1;
    if (i < drops.size() && drops[i].error != 0) {
      last_error_number = drops[i].error;
      return false;
    }
    return true;
  }
};

scripted_input *the_input = nullptr; // what the source opens; none: it fails
constexpr int open_error = 13;

struct scripted_source {
  using error_code = int;
  static char *storage() {
    static char buf[lookahead_size] = {};
    return buf;
  }
  input_kind *open(error_code &error) {
    if (the_input == nullptr)
      error = open_error;
    return the_input;
  }
  static error_code last_error() { return last_error_number; }
};

struct read_case {
  const char *name;
  std::vector<answer> looks, drops;
  const char *fault; // what read_pair returns; nullptr: the pair below
  pair read;
  int error; // the loop's error after settle; 0: settle succeeds
  std::vector<drop_call> drops_made;
  size_t looks_made;
};

// Every reading starts with a drop of nothing: the loop drops what it has
// looked at, all of it taken, before each look.
std::vector<read_case> read_cases() {
  return {
      {"PairInOneLookLeavesTheRest",
       {{"7,3xyz"}},
       {},
       nullptr,
       {7, 3},
       0,
       {{0, 0, ""}, {3, 6, "7,3"}},
       1},
      {"NumberSplitAcrossLooksDropsEachWhole",
       {{"-1"}, {"2,"}, {"4"}, {"5\n"}},
       {},
       nullptr,
       {-12, 45},
       0,
       {{0, 0, ""}, {2, 2, "-1"}, {2, 2, "2,"}, {1, 1, "4"}, {1, 2, "5"}},
       4},
      // A look that fills the buffer is not the end: the next one follows.
      {"FullLookIsNotTheEnd",
       {{std::string(lookahead_size, ' ')}, {"4,2"}, {""}},
       {},
       nullptr,
       {4, 2},
       0,
       {{0, 0, ""},
        {lookahead_size, lookahead_size, std::string(lookahead_size, ' ')},
        {3, 3, "4,2"},
        {0, 0, ""}},
       3},
      {"EndAfterAPartialNumberStopsLooking",
       {{"12"}, {"3"}, {""}},
       {},
       "expected ',' after the first number",
       {123, 0},
       0,
       {{0, 0, ""}, {2, 2, "12"}, {1, 1, "3"}, {0, 0, ""}},
       3},
      {"EndAfterTheCommaStopsLooking",
       {{"5,"}, {""}},
       {},
       "expected a number after ','",
       {5, 0},
       0,
       {{0, 0, ""}, {2, 2, "5,"}, {0, 0, ""}},
       2},
      // A failure stops reading: settle drops nothing more, so a later failure
      // (here the drop scripted third) cannot take the first one's place.
      {"FailedLookIsKeptAndNothingMoreDropped",
       {{"12"}, fails(5)},
       {{}, {}, fails(9)},
       "expected ',' after the first number",
       {12, 0},
       5,
       {{0, 0, ""}, {2, 2, "12"}},
       2},
      {"FailedDropStopsLookingAndIsKept",
       {{"1"}},
       {{}, fails(7)},
       "expected ',' after the first number",
       {1, 0},
       7,
       {{0, 0, ""}, {1, 1, "1"}},
       1},
      {"FailedSettleIsReported",
       {{"8,2 rest"}},
       {{}, fails(4)},
       nullptr,
       {8, 2},
       4,
       {{0, 0, ""}, {3, 8, "8,2"}},
       1},
  };
}

// A case is shown by its name where a test fails.
void PrintTo(const read_case &c, std::ostream *os) {
  *os << c.name;
}

class LookaheadReading : public testing::TestWithParam<read_case> {};

TEST_P(LookaheadReading, TakesOnlyThePairAndKeepsTheFirstFailure) {
  const read_case &c = GetParam();
  scripted_input input;
  input.looks = c.looks;
  input.drops = c.drops;
  the_input = &input;
  lookahead<scripted_source> in;
  pair p;
  const char *fault = read_pair(in, p);
  const bool settled = in.settle();
  if (c.fault == nullptr)
    EXPECT_EQ(fault, nullptr) << fault;
  else
    EXPECT_STREQ(fault, c.fault);
  EXPECT_EQ(p.first, c.read.first);
  EXPECT_EQ(p.second, c.read.second);
  EXPECT_EQ(in.error, c.error);
  EXPECT_EQ(settled, c.error == 0);
  EXPECT_EQ(input.looks_made, c.looks_made);
  ASSERT_EQ(input.drops_made.size(), c.drops_made.size());
  for (size_t i = 0; i < c.drops_made.size(); i++) {
    EXPECT_EQ(input.drops_made[i].taken, c.drops_made[i].taken) << "drop " << i;
    EXPECT_EQ(input.drops_made[i].looked, c.drops_made[i].looked)
        << "drop " << i;
    EXPECT_EQ(input.drops_made[i].bytes_taken, c.drops_made[i].bytes_taken)
        << "drop " << i;
  }
  // Once reading has stopped, nothing more is looked at or dropped.
  EXPECT_EQ(in.peek(), -1);
  EXPECT_EQ(input.looks_made, c.looks_made);
  EXPECT_EQ(input.drops_made.size(), c.drops_made.size());
  the_input = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Scripted, LookaheadReading,
                         testing::ValuesIn(read_cases()),
                         [](const testing::TestParamInfo<read_case> &info) {
                           return std::string(info.param.name);
                         });

// An input that cannot be opened reads as an empty one that failed, and
// settle reports that failure.
TEST(Lookahead, InputThatCannotBeOpenedIsAFailureAtOnce) {
  the_input = nullptr;
  lookahead<scripted_source> in;
  EXPECT_EQ(in.error, open_error);
  EXPECT_EQ(in.peek(), -1);
  EXPECT_FALSE(in.settle());
  EXPECT_EQ(in.error, open_error);
}

} // namespace
