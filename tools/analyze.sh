#!/bin/bash
# SPDX-License-Identifier: MIT
# Static analysis: clang-tidy with the checks in .clang-tidy, then cppcheck.
# Any finding fails. Needs the compilation databases of the default and fuzz
# configurations, which it creates (configure only, no build) in folders of
# its own.
#
# usage: tools/analyze.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default -B build/analyze >/dev/null
cmake --preset fuzz -B build/analyze-fuzz >/dev/null

status=0
echo "clang-tidy:"
for f in arglist/arglist.cpp argcount/argcount.cpp quotient/quotient.cpp \
  tests/*.cpp; do
  clang-tidy -p build/analyze --quiet "$f" 2>/dev/null || { echo "  findings in $f"; status=1; }
done
clang-tidy -p build/analyze-fuzz --quiet fuzz/quotient_fuzz.cpp 2>/dev/null ||
  { echo "  findings in fuzz/quotient_fuzz.cpp"; status=1; }
clang-tidy --quiet bench/alternate.cpp -- -std=c++20 2>/dev/null ||
  { echo "  findings in bench/alternate.cpp"; status=1; }

echo "cppcheck:"
cppcheck --library=googletest --library=posix --std=c++20 \
  --enable=warning,style,performance,portability --inline-suppr \
  --error-exitcode=1 --quiet -I common -I quotient \
  arglist argcount quotient fuzz tests bench || status=1

((status == 0)) && echo "static analysis: no findings"
exit $status
