#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the small projects under tests/consumer/ that use the programs the
# way other projects do, and runs their tests:
#   installed BUILD_DIR     find_package from a scratch install that has been
#                           moved elsewhere (the package must be relocatable);
#                           a request for a higher version must fail;
#   source_tree SOURCE_DIR  FetchContent of the source tree, with BUILD_TESTING
#                           on and GoogleTest kept out of reach: the parent
#                           must list only its own tests.
#
# usage: consumer_test.sh installed BUILD_DIR | source_tree SOURCE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
own_tests="arglist_sees_the_exact_arguments
argcount_counts_the_arguments
quotient_reads_standard_input
quotient_refuses_a_zero_divisor"

check_tests() { # BUILD: the parent lists exactly its own tests, which pass
  local listed
  listed=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
  if [[ $listed != "$own_tests" ]]; then
    printf 'FAIL: the project lists other tests than its own:\n%s\n' "$listed"
    exit 1
  fi
  ctest --test-dir "$1" --output-on-failure
}

case $1 in
installed)
  cmake --install "$2" --prefix "$tmp/prefix" >/dev/null
  mv "$tmp/prefix" "$tmp/moved"
  if grep -rlF -e "$tmp/prefix" -e "$(realpath "$2")" "$tmp/moved/share/cmake"; then
    echo "FAIL: the CMake package holds an absolute path"
    exit 1
  fi
  cmake -S "$here/consumer/installed" -B "$tmp/uses" \
    -DCMAKE_PREFIX_PATH="$tmp/moved" >/dev/null
  check_tests "$tmp/uses"
  if cmake -S "$here/consumer/installed" -B "$tmp/too-high" \
    -DCMAKE_PREFIX_PATH="$tmp/moved" -DTINYTOOLS_REQUEST=2.0 \
    >"$tmp/too-high.log" 2>&1; then
    echo "FAIL: find_package(tinytools 2.0) found version 1"
    exit 1
  fi
  grep -q 'compatible with requested version "2.0"' "$tmp/too-high.log" ||
    { cat "$tmp/too-high.log"; echo "FAIL: refused for another reason"; exit 1; }
  echo "ok: a request for 2.0 is refused"
  ;;
source_tree)
  cmake -S "$here/consumer/source_tree" -B "$tmp/uses" \
    -DTINYTOOLS_SOURCE_DIR="$2" -DBUILD_TESTING=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
  cmake --build "$tmp/uses" >/dev/null
  check_tests "$tmp/uses"
  ;;
*)
  echo "usage: consumer_test.sh installed BUILD_DIR | source_tree SOURCE_DIR" >&2
  exit 2
  ;;
esac
