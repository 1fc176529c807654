// Behaviour of quotient, run as a real process.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <regex>
#include <unistd.h>

#include "harness.h"

using harness::input;
using harness::Input;
using harness::input_fd;
using harness::output;
using harness::Output;
using harness::run;
using harness::run_input;

namespace {

const char *const quotient = QUOTIENT_PATH;

struct Case {
  std::string in;
  std::string out;
};

TEST(Quotient, WritesTruncatedQuotient) {
  const Case cases[] = {
      {"7,2\n", "v =3.000000\n"},
      {"-7,2\n", "v =-3.000000\n"},
      {"7,-2\n", "v =-3.000000\n"},
      {"-7,-2\n", "v =3.000000\n"},
      {"6,3\n", "v =2.000000\n"},
      {"1,2\n", "v =0.000000\n"},
      {"-1,2\n", "v =0.000000\n"}, // no minus sign on a zero quotient
      {"0,5\n", "v =0.000000\n"},
      {"0,-5\n", "v =0.000000\n"},
      {"+8,+2\n", "v =4.000000\n"},
      {"007,2\n", "v =3.000000\n"},
      {"7,2,9\n", "v =3.000000\n"},
      {"7,2abc\n", "v =3.000000\n"},
      {"7,2", "v =3.000000\n"}, // end of input ends the divisor
      {"7,2\n9,9\nxyz", "v =3.000000\n"},
      {"   7,  2\n", "v =3.000000\n"},
      {" \t\n\v\f\r7,\n\t\v\f\r 2\n", "v =3.000000\n"},
      {"-0,7", "v =0.000000\n"},
      {"7,-0002", "v =-3.000000\n"},
      {std::string(5000, '0') + "7,2", "v =3.000000\n"},
      {"-" + std::string(5000, '0') + "7," + std::string(5000, '0') + "2",
       "v =-3.000000\n"},
      {std::string(100000, ' ') + "7,2", "v =3.000000\n"},
      // Single precision holds every quotient up to 2^24 exactly and rounds
      // the rest to nearest, ties to even.
      {"16777216,1", "v =16777216.000000\n"},
      {"16777217,1", "v =16777216.000000\n"},
      {"16777219,1", "v =16777220.000000\n"},
      {"2147483647,1", "v =2147483648.000000\n"},
      {"-2147483648,1", "v =-2147483648.000000\n"},
      {"2147483647,-1", "v =-2147483648.000000\n"},
      {"2147483647,2147483647", "v =1.000000\n"},
      {"-2147483648,2147483647", "v =-1.000000\n"},
      {"-2147483648,-2147483648", "v =1.000000\n"},
      // The one quotient that 32 bits cannot hold is written exactly.
      {"-2147483648,-1", "v =2147483648.000000\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in.size() > 40 ? c.in.substr(0, 40) + "..." : c.in);
    const auto r = run_input(quotient, c.in, {"quotient"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Quotient, RejectsWhatIsNotAPairOfIntegers) {
  const std::string no_first = "quotient: expected a number\n";
  const std::string no_comma =
      "quotient: expected ',' after the first number\n";
  const std::string no_second = "quotient: expected a number after ','\n";
  const std::string range = "quotient: number out of range\n";
  const std::string zero = "quotient: division by zero\n";
  const Case cases[] = {
      {"", no_first},
      {" \n\t", no_first},
      {"x7,2", no_first},
      {"+", no_first},
      {"-,2", no_first},
      {"+-7,2", no_first},
      {"- 7,2", no_first},
      {std::string("\0"
                   "7,2",
                   4),
       no_first},
      {"\xef\xbc\x97,2", no_first}, // a full-width digit is not a digit
      {"7", no_comma},
      {"7 ,2", no_comma},
      {"7;2", no_comma},
      {"7\n,2", no_comma},
      {"7.5,2", no_comma},
      {"7,", no_second},
      {"7,\n", no_second},
      {"7,x", no_second},
      {"7,-", no_second},
      {"7,+ 2", no_second},
      {"7,,2", no_second},
      {"7,0", zero},
      {"0,0", zero},
      {"7,-0", zero},
      {"-2147483648,000", zero},
      {"2147483648,1", range},
      {"-2147483649,1", range},
      {"7,2147483648", range},
      {"7,-2147483649", range},
      {"4294967303,1", range}, // scanf would wrap this to 7
      {"1,4294967298", range},
      {"99999999999999999999999999999999,1", range},
      {"-" + std::string(100000, '9') + ",1", range},
      {"2147483648,0", range}, // the first fault found is reported
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in.size() > 40 ? c.in.substr(0, 40) + "..." : c.in);
    const auto r = run_input(quotient, c.in, {"quotient"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.out);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Quotient, ArgumentsAndLocaleChangeNothing) {
  const std::vector<std::vector<std::string>> argvs = {
      {}, {"quotient", "--help"}, {"q", "9,9", "%s%n"}};
  for (const auto &argv : argvs) {
    const auto r = run_input(quotient, "7,2\n", argv);
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(r.status, 0);
  }
  auto o = harness::environment(
      {"LC_ALL=de_DE.UTF-8", "LC_NUMERIC=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
  o.input = "-7000001,2\n";
  const auto r = run(quotient, {"quotient"}, o);
  EXPECT_EQ(r.out, "v =-3500000.000000\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Quotient, ReportsUnreadableInputAndUnwritableOutput) {
  auto r = run(quotient, {"quotient"}, input(Input::closed));
  EXPECT_EQ(r.err, "quotient: read error: Bad file descriptor\n");
  EXPECT_EQ(r.status, 1);

  const harness::Fd dir(open("/", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  r = run(quotient, {"quotient"}, input_fd(dir.get()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quotient: read error: Is a directory\n");
  EXPECT_EQ(r.status, 1);

  auto o = output(Output::closed);
  o.input = "7,2\n";
  r = run(quotient, {"quotient"}, o);
  EXPECT_EQ(r.err, "quotient: write error: Bad file descriptor\n");
  EXPECT_EQ(r.status, 1);

  o = output(Output::full);
  o.input = "7,2\n";
  r = run(quotient, {"quotient"}, o);
  EXPECT_EQ(r.err, "quotient: write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

// A regular file is left positioned right after the divisor's last digit,
// so that `{ quotient; cat; } < file` gives cat the rest.
TEST(Quotient, LeavesTheRestOfAFile) {
  const std::string prefix[] = {"7,2", std::string(10000, ' ') + "7,  2",
                                std::string(4093, ' ') + "7,2"};
  for (const std::string &p : prefix) {
    const auto file =
        harness::temp_file(p + "xyz\n9,9\n" + std::string(9000, 'r'));
    const auto r = run(quotient, {"quotient"}, input_fd(file.get()));
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(p.size()));
  }
}

std::string drain(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    got.append(buf, static_cast<size_t>(n));
  return got;
}

// On a pipe nothing past the byte that ends the divisor is read, and the
// answer does not wait for the end of the input.
TEST(Quotient, TakesOnlyWhatItNeedsFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const harness::Fd r_end(fds[0]), w_end(fds[1]);
  const std::string in = "  7,2\nrest of the input\n";
  ASSERT_EQ(write(w_end.get(), in.data(), in.size()),
            static_cast<ssize_t>(in.size()));
  auto o = input_fd(r_end.get());
  o.timeout_ms = 5000;
  const auto r = run(quotient, {"quotient"}, o); // the write end stays open
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "v =3.000000\n");
  EXPECT_EQ(drain(r_end.get()), "\nrest of the input\n");
}

TEST(Quotient, AnswersWithoutWaitingForTheEndOfInput) {
  auto o = input(Input::open, "7,2\n");
  o.timeout_ms = 5000;
  auto r = run(quotient, {"quotient"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "v =3.000000\n");

  // Without a byte after the divisor, more digits may still come: it waits.
  o = input(Input::open, "7,2");
  o.timeout_ms = 300;
  r = run(quotient, {"quotient"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "");
}

// At a terminal, "7,2" and Enter is answered at once, and the next line is
// left for the next reader.
TEST(Quotient, AnswersALineAtATerminal) {
  const harness::Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(master.get(), 0);
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  const harness::Fd slave(
      open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(slave.get(), 0);
  const std::string typed = "7,2\nnext line\n";
  ASSERT_EQ(write(master.get(), typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  auto o = input_fd(slave.get());
  o.timeout_ms = 5000;
  const auto r = run(quotient, {"quotient"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "v =3.000000\n");
  EXPECT_EQ(drain(slave.get()), "next line\n");
}

// An independent reference for the reading rules: a pattern for the accepted
// prefix, and the range checked on the digit strings themselves.
struct Expected {
  std::string out, err;
  long long first = 0, second = 0; // the pair read, where one was
};

bool in_range(const std::string &sign, const std::string &digits) {
  const auto nz = digits.find_first_not_of('0');
  const std::string d = nz == std::string::npos ? "0" : digits.substr(nz);
  const std::string limit = sign == "-" ? "2147483648" : "2147483647";
  return d.size() < limit.size() || (d.size() == limit.size() && d <= limit);
}

Expected reference(const std::string &in) {
  static const std::regex ws("^[ \t\n\v\f\r]*");
  static const std::regex num("^([+-]?)([0-9]+)");
  std::smatch m;
  std::string s = in;
  long long n[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    std::regex_search(s, m, ws);
    s = m.suffix();
    if (!std::regex_search(s, m, num))
      return {"", k == 0 ? "quotient: expected a number\n"
                         : "quotient: expected a number after ','\n"};
    if (!in_range(m[1], m[2]))
      return {"", "quotient: number out of range\n"};
    n[k] = std::stoll(m[1].str() + m[2].str());
    s = m.suffix();
    if (k == 0 && (s.empty() || s[0] != ','))
      return {"", "quotient: expected ',' after the first number\n"};
    if (k == 0)
      s = s.substr(1);
  }
  if (n[1] == 0)
    return {"", "quotient: division by zero\n", n[0], n[1]};
  const long long q = n[0] / n[1];
  char buf[64];
  (void)snprintf(buf, sizeof buf, "v =%f\n",
                 static_cast<double>(static_cast<float>(q)));
  return {buf, "", n[0], n[1]};
}

TEST(Quotient, AgreesWithAReferenceOnRandomInputs) {
  // A fixed seed: the same inputs on every run, so a failure repeats.
  std::mt19937 rng(20261216); // NOLINT(cert-msc32-c,cert-msc51-cpp)
  auto pick = [&](std::vector<std::string> v) {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  };
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  auto number = [&] {
    if (chance(8))
      return pick({"", "x", "-", "+", "--1", "+-1", "- 1"});
    const std::string sign = pick({"", "", "", "-", "+"});
    const std::string zeros = chance(15) ? pick({"0", "000000000000"}) : "";
    std::string digits;
    if (chance(60))
      digits = std::to_string(
          std::uniform_int_distribution<long long>(0, 3000000000LL)(rng) >>
          std::uniform_int_distribution<int>(0, 31)(rng));
    else
      digits = pick({"0", "1", "2", "16777217", "2147483647", "2147483648",
                     "2147483649", "4294967295", "4294967296", "4294967303",
                     "12345678901234567890"});
    return sign + zeros + digits;
  };
  auto space = [&] {
    return pick({"", "", " ", "\t", "\n", " \r\n\v\f", "  "});
  };
  auto junk = [&] {
    return pick({"", "", "\n", ",9", "abc", " 5", "0", "\x80"});
  };
  int checked_against_scanf = 0;
  for (int i = 0; i < RANDOM_INPUTS; i++) {
    std::string in = space() + number() +
                     (chance(90) ? "," : pick({" ,", ";", ""})) + space() +
                     number() + junk();
    SCOPED_TRACE(in);
    const Expected want = reference(in);
    const auto r = run_input(quotient, in, {"quotient"});
    ASSERT_EQ(r.out, want.out);
    ASSERT_EQ(r.err, want.err);
    ASSERT_EQ(r.status, want.out.empty() ? 1 : 0);

    // Where both numbers are in range, scanf reads the same pair as the
    // reference.
    int a = 0, b = 0;
    // NOLINTNEXTLINE(cert-err34-c): scanf's reading is what is compared
    if (want.err.empty() && sscanf(in.c_str(), "%d,%d", &a, &b) == 2) {
      EXPECT_EQ(a, want.first);
      EXPECT_EQ(b, want.second);
      checked_against_scanf++;
    }
  }
  EXPECT_GT(checked_against_scanf, RANDOM_INPUTS / 3);
}

} // namespace
