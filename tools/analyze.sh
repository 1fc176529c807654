#!/bin/bash
# SPDX-License-Identifier: MIT
# Static analysis of every system's code: clang-tidy with the checks in
# .clang-tidy (through run-clang-tidy, a file per core), then cppcheck, then
# every shell script through shellcheck. Any finding fails.
#
#   Linux      the files the default and fuzz presets compile, read from
#              their compilation databases (configured here, not built),
#              which take in common/, quotient/ and unix/; the benchmark's
#              helper, which CMake does not build; and the Windows headers
#              that compile anywhere (command_line.h, utf8_units.h,
#              error_text.h).
#   macOS      the programs as the macos-io preset compiles them (macOS's way
#              of reading, macos/ in front of unix/, with Linux's headers)
#              and as the macos-arm64 preset does (for clang's
#              arm64-apple-macos11 target, with the project's declarations,
#              macos/system/);
#   Windows    the files the windows-x64 preset compiles (the programs with
#              windows/ on their include path, start.cpp, c_functions.cpp
#              and the Windows tests), read from its compilation database
#              and parsed for clang's x86_64-w64-windows-gnu target with the
#              mingw-w64 headers; cppcheck with its win64 platform.
#
# A finding is printed as FILE:LINE:COLUMN: then the check's words.
#
# usage: tools/analyze.sh             analyse the tree
#        tools/analyze.sh --planted   plant a known finding in each of
#                                     common/, unix/, macos/ and windows/ in a
#                                     scratch copy of the tree, analyse the
#                                     copy, and pass only if both tools
#                                     report each one there (only the
#                                     programs' sources, which take in
#                                     every planted file, are analysed)
#
# TINYTOOLS_ANALYZE_ONLY, an extended regular expression, keeps only the
# compiled files whose paths match it (the headers analysed on their own
# and the benchmark's helper are analysed all the same), and leaves the
# shell scripts out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each planted finding: a file, where one function is added at its end.
# Both tools report `x == x` (clang-tidy: misc-redundant-expression;
# cppcheck: duplicateExpression). windows/standard_sink.h only the Windows target
# compiles; windows/utf8_units.h is also analysed on Linux on its own.
planted_files=(common/decimal.h unix/standard_sink.h macos/peek_socket.h
  windows/standard_sink.h windows/utf8_units.h)
if [[ ${1:-} == --planted ]]; then
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
  checks=() # WHAT, then the extended regular expression of its line
  for f in "${planted_files[@]}"; do
    at="(^|/)$f:$(($(wc -l <"$copy/$f") + 1)):[0-9]+:"
    echo "inline bool planted_$(basename "${f%.h}")(int x) { return x == x; }" >>"$copy/$f"
    checks+=("clang-tidy reports $f" "$at .*\[misc-redundant-expression"
      "cppcheck reports $f" "$at cppcheck .*\[duplicateExpression\]")
  done
  checks+=("clang-tidy reports windows/utf8_units.h analysed on Linux"
    "^  findings in windows/utf8_units.h$")
  echo "analyze.sh: planted a finding in ${planted_files[*]} in $copy"
  status=0
  if TINYTOOLS_ANALYZE_ONLY='/(arglist|argcount|quotient)/[a-z_]+\.cpp$' \
    "$copy/tools/analyze.sh" >"$copy/analysis.log" 2>&1; then
    echo "analyze.sh: FAIL: the analysis of the copy found nothing"
    status=1
  fi
  for ((i = 0; i < ${#checks[@]}; i += 2)); do
    if grep -Eq "${checks[i + 1]}" "$copy/analysis.log"; then
      echo "ok   ${checks[i]}"
    else
      echo "FAIL ${checks[i]}"
      status=1
    fi
  done
  ((status == 0)) || tail -40 "$copy/analysis.log"
  exit $status
fi

files_of() { # PRESET: configures it and lists the files of this tree it compiles
  cmake --preset "$1" >/dev/null
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "build/$1/compile_commands.json" |
    grep "^$PWD/" | grep -E -- "${TINYTOOLS_ANALYZE_ONLY:-.}" | sort -u
}
mapfile -t default_files < <(files_of default)
mapfile -t fuzz_files < <(files_of fuzz | grep -vxFf <(printf '%s\n' "${default_files[@]}"))
mapfile -t windows_files < <(files_of windows-x64)
# The programs alone: the other files of those builds are the default's.
programs_only='/(arglist|argcount|quotient)/[a-z_]+\.cpp$'
mapfile -t macos_io_files < <(files_of macos-io | grep -E "$programs_only")
mapfile -t macos_files < <(files_of macos-arm64 | grep -E "$programs_only")
portable_headers=(windows/command_line.h windows/utf8_units.h windows/error_text.h)

# A database of the Windows build with each file once (the programs share
# start.cpp and c_functions.cpp, compiled the same way for each), without
# the one GCC option that clang does not know. clang is given the mingw-w64
# compiler's C++ library headers.
mkdir -p build/analyze-windows
jq --arg top "$PWD/" 'map(select(.file | startswith($top))) | unique_by(.file) |
    map(.command |= gsub(" -fno-tree-loop-distribute-patterns"; ""))' \
  build/windows-x64/compile_commands.json >build/analyze-windows/compile_commands.json
mingw_cxx=$(sed -n "s/^TINYTOOLS_MINGW_CXX:[A-Z]*=//p" build/windows-x64/CMakeCache.txt)
mapfile -t mingw_includes < <("$mingw_cxx" -E -x c++ -v - </dev/null 2>&1 |
  sed -n '/^#include <\.\.\.>/,/^End/s|^ \(/.*/include/c++.*\)|-extra-arg=-isystem\1|p')

# The files that no preset's database holds, in one of their own: the
# benchmark's helper and the Windows headers that compile anywhere.
mkdir -p build/analyze-other
for f in bench/alternate.cpp "${portable_headers[@]}"; do
  case $f in
  *.h) jq -n --arg top "$PWD" --arg f "$f" '{directory: $top, file: "\($top)/\($f)",
    arguments: ["c++", "-xc++-header", "-std=c++20", "-Icommon", "-Iwindows", "-c", $f]}' ;;
  *) jq -n --arg top "$PWD" --arg f "$f" '{directory: $top, file: "\($top)/\($f)",
    arguments: ["c++", "-std=c++20", "-c", $f]}' ;;
  esac
done | jq -s . >build/analyze-other/compile_commands.json

status=0
echo "clang-tidy:"
# tidy DATABASE-FOLDER [RUN-CLANG-TIDY-ARGUMENT...] -- FILE...: the FILEs of
# that database, $jobs at a time (run-clang-tidy). Each file's findings are
# followed by "  findings in FILE"; the commands run-clang-tidy prints are
# left out.
tidy() {
  local db=$1 args=() patterns=() f
  shift
  while [[ $1 != -- ]]; do args+=("$1") && shift; done
  shift
  # No file: nothing to do (no pattern would mean every file of the database).
  (($#)) || return 0
  for f in "$@"; do
    [[ $f == /* ]] || f=$PWD/$f
    patterns+=("^$(sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$f")\$")
  done
  local out rc=0
  out=$(run-clang-tidy -quiet -j "$jobs" -p "$db" "${args[@]}" "${patterns[@]}" 2>/dev/null) ||
    rc=$?
  # run-clang-tidy asks for colours: they are taken out.
  out=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$out")
  [[ -z $out ]] || awk -v top="$PWD/" '
    function done_with() { if (n) printf "  findings in %s\n", substr(file, length(top) + 1) }
    /^[^ ]*clang-tidy[-0-9.]* / { done_with(); file = $NF; n = 0; next }
    { print; n++ }
    END { done_with() }' <<<"$out"
  ((rc == 0)) || status=1
}
tidy build/default -- "${default_files[@]}"
tidy build/fuzz -- "${fuzz_files[@]}"
tidy build/analyze-other -- bench/alternate.cpp "${portable_headers[@]}"
tidy build/macos-io -- "${macos_io_files[@]}"
tidy build/macos-arm64 -- "${macos_files[@]}"
tidy build/analyze-windows -extra-arg-before=--target=x86_64-w64-windows-gnu \
  "${mingw_includes[@]}" -- "${windows_files[@]}"

echo "cppcheck:"
cppcheck_() { # CPPCHECK-ARGUMENT... FILE...
  cppcheck --std=c++20 --enable=warning,style,performance,portability \
    --inline-suppr --error-exitcode=1 --quiet \
    --template='{file}:{line}:{column}: cppcheck {severity}: {message} [{id}]' \
    "$@" || status=1
}
cppcheck_ --library=googletest --library=posix -I common -I unix -I quotient \
  "${default_files[@]}" "${fuzz_files[@]}" bench/alternate.cpp
cppcheck_ --language=c++ -I common -I windows "${portable_headers[@]}"
# macOS's way, with the project's declarations of the system.
((${#macos_files[@]} == 0)) || cppcheck_ --library=posix -D__APPLE__ -I common -I macos -I unix \
  -I quotient -I macos/system "${macos_files[@]}"
cppcheck_ --platform=win64 --library=windows --library=googletest \
  -D_WIN32 -D_WIN64 -D__x86_64__ -DUNICODE -D_UNICODE -I common -I windows -I quotient -I . \
  "${windows_files[@]}"

# Every shell script of the tree: a .sh file or one whose first line names a
# shell. Files they source are followed (-x), from the paths their
# "source=" directives give. Only compiled files are chosen by
# TINYTOOLS_ANALYZE_ONLY: with it, the scripts are left out.
if [[ -z ${TINYTOOLS_ANALYZE_ONLY:-} ]]; then
  echo "shellcheck:"
  mapfile -t scripts < <(git ls-files -- tools tests .ci bench packaging examples |
    while read -r f; do
      [[ $f == *.sh ]] || head -n 1 "$f" | grep -Eq '^#!.*[/ ](ba|da)?sh$' || continue
      echo "$f"
    done)
  shellcheck -x -S warning -f gcc "${scripts[@]}" || status=1
fi

((status == 0)) && echo "static analysis: no findings"
exit $status
