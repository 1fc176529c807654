// SPDX-License-Identifier: MIT
// quotient's tables, shared by the tests of every system: pairs with the
// line written for them, and inputs that are no pair with the one line on
// standard error.
#pragma once

#include <string>
#include <vector>

struct Case {
  std::string in;
  std::string out;
};

// Inputs that are pairs, and what quotient writes for them (status 0).
inline const std::vector<Case> &written_cases() {
  static const std::vector<Case> cases = {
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
      {"7,2\r\n", "v =3.000000\n"}, // a Windows line end
      {std::string(5000, '0') + "7,2", "v =3.000000\n"},
      {std::string(1, '-') + std::string(5000, '0') + "7," +
           std::string(5000, '0') + "2",
       "v =-3.000000\n"},
      {std::string(100000, ' ') + "7,2", "v =3.000000\n"},
      // Single precision holds every quotient up to 2^24 exactly and rounds
      // the rest to nearest, ties to even.
      {"16777216,1", "v =16777216.000000\n"},
      {"16777217,1", "v =16777216.000000\n"},
      {"16777219,1", "v =16777220.000000\n"},
      {"2147483647,1", "v =2147483648.000000\n"},
      // The rounding's own boundaries (single_precision in
      // quotient/quotient_line.h). Its unit doubles while the magnitude is
      // at least 2^24 units: the largest exact one, and magnitudes of exactly
      // 2^24 units of the smaller unit with a remainder above half of it,
      // which the larger unit takes down, at several exponents and signs.
      {"16777215,1", "v =16777215.000000\n"},
      {"67108866,1", "v =67108864.000000\n"},
      {"67108867,1", "v =67108864.000000\n"},
      {"-67108867,1", "v =-67108864.000000\n"},
      {"134217735,1", "v =134217728.000000\n"},
      {"402653205,3", "v =134217728.000000\n"},
      {"402653205,-3", "v =-134217728.000000\n"},
      {"268435471,1", "v =268435456.000000\n"},
      {"-268435471,1", "v =-268435456.000000\n"},
      {"536870943,1", "v =536870912.000000\n"},
      {"1073741887,1", "v =1073741824.000000\n"},
      {"-1073741887,1", "v =-1073741824.000000\n"},
      // Below half, a tie to the even one below, above half, a tie to the
      // even one above: with a unit of 4 and of 128.
      {"33554433,1", "v =33554432.000000\n"},
      {"33554434,1", "v =33554432.000000\n"},
      {"33554435,1", "v =33554436.000000\n"},
      {"33554438,1", "v =33554440.000000\n"},
      {"1073741888,1", "v =1073741824.000000\n"},
      {"1073741889,1", "v =1073741952.000000\n"},
      {"1073742016,1", "v =1073742080.000000\n"},
      // Rounding up that carries into the next power of two, where the unit
      // doubles; just below the largest one, rounding down.
      {"33554431,1", "v =33554432.000000\n"},
      {"67108863,1", "v =67108864.000000\n"},
      {"2147483646,2", "v =1073741824.000000\n"},
      {"2147483584,1", "v =2147483648.000000\n"},
      {"-2147483584,1", "v =-2147483648.000000\n"},
      {"2147483583,1", "v =2147483520.000000\n"},
      {"-2147483583,1", "v =-2147483520.000000\n"},
      {"-2147483648,1", "v =-2147483648.000000\n"},
      {"2147483647,-1", "v =-2147483648.000000\n"},
      {"2147483647,2147483647", "v =1.000000\n"},
      {"-2147483648,2147483647", "v =-1.000000\n"},
      {"-2147483648,-2147483648", "v =1.000000\n"},
      // The one quotient that 32 bits cannot hold is written exactly.
      {"-2147483648,-1", "v =2147483648.000000\n"},
  };
  return cases;
}

// Inputs that are no pair, and the line on standard error (status 1).
inline const std::vector<Case> &rejected_cases() {
  const std::string no_first = "quotient: expected a number\n";
  const std::string no_comma =
      "quotient: expected ',' after the first number\n";
  const std::string no_second = "quotient: expected a number after ','\n";
  const std::string range = "quotient: number out of range\n";
  const std::string zero = "quotient: division by zero\n";
  static const std::vector<Case> cases = {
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
      {"\x1a"
       "7,2",
       no_first}, // Ctrl-Z is a byte like any other, not an end of file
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
      {std::string(1, '-') + std::string(100000, '9') + ",1", range},
      {"2147483648,0", range}, // the first fault found is reported
  };
  return cases;
}
