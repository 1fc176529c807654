#!/bin/bash
# SPDX-License-Identifier: MIT
# The tests that docs/testing.md says are skipped under emulation are the
# ones a run of a test-ARCH preset skipped with a reason that names the
# emulator: CTest's log of that run (Testing/Temporary/LastTest.log) is
# read, so a test that starts or stops skipping there fails this until the
# list follows. .ci/run runs it after each test-ARCH preset.
#
# usage: emulation_skips_test.sh TESTING_MD LAST_TEST_LOG
set -euo pipefail
(($# == 2)) || { echo "usage: emulation_skips_test.sh TESTING_MD LAST_TEST_LOG" >&2; exit 2; }
doc=$1 log=$2
marker='skipped under emulation'
# shellcheck disable=SC2016 # the backquotes are Markdown's
want=$(sed -n "/^<!-- $marker -->\$/,/^<!-- end: $marker -->\$/p" "$doc" |
  grep -o '`[A-Za-z0-9_./]*`' | tr -d '`' | LC_ALL=C sort -u)
[[ -n $want ]] || { echo "FAIL: $doc lists no test between <!-- $marker --> and its end"; exit 1; }
# GoogleTest writes "FILE:LINE: Skipped", then the reason, in the output of
# the test that CTest announces as "N/M Testing: NAME".
got=$(awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 }
  /: Skipped$/ { if ((getline reason) > 0 && reason ~ /emulator/) print name }' "$log" |
  LC_ALL=C sort -u)
if [[ $got != "$want" ]]; then
  echo "FAIL: the tests skipped under emulation in $log differ from $doc's list:"
  lines() { [[ -z $1 ]] || printf '%s\n' "$1"; }
  diff <(lines "$want") <(lines "$got") | sed -n 's/^</  listed, not skipped:/p; s/^>/  skipped, not listed:/p'
  exit 1
fi
echo "ok   $(wc -l <<<"$got") tests skipped under emulation, as $doc lists them"
