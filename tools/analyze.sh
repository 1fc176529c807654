#!/bin/bash
# SPDX-License-Identifier: MIT
# Static analysis: clang-tidy with the checks in .clang-tidy, then cppcheck.
# Any finding fails. The files are those the default and fuzz presets
# compile, read from their compilation databases (configured here, not
# built), plus the benchmark's helper, which CMake does not build.
#
# usage: tools/analyze.sh
set -euo pipefail
cd "$(dirname "$0")/.."
files_of() { # PRESET: configures it and lists the files it compiles
  cmake --preset "$1" >/dev/null
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "build/$1/compile_commands.json" | sort -u
}
mapfile -t default_files < <(files_of default)
mapfile -t fuzz_files < <(files_of fuzz | grep -vxFf <(printf '%s\n' "${default_files[@]}"))

status=0
echo "clang-tidy:"
tidy() { # DATABASE_DIR FILE...
  local db=$1 f
  shift
  for f in "$@"; do
    clang-tidy -p "$db" --quiet "$f" 2>/dev/null || { echo "  findings in $f"; status=1; }
  done
}
tidy build/default "${default_files[@]}"
tidy build/fuzz "${fuzz_files[@]}"
clang-tidy --quiet bench/alternate.cpp -- -std=c++20 2>/dev/null ||
  { echo "  findings in bench/alternate.cpp"; status=1; }

echo "cppcheck:"
cppcheck --library=googletest --library=posix --std=c++20 \
  --enable=warning,style,performance,portability --inline-suppr \
  --error-exitcode=1 --quiet -I common -I unix -I quotient \
  "${default_files[@]}" "${fuzz_files[@]}" bench/alternate.cpp || status=1

((status == 0)) && echo "static analysis: no findings"
exit $status
