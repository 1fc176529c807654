#!/bin/sh
# SPDX-License-Identifier: MIT
# quotient started by wine with a Linux pipe as standard input: wine cannot
# peek at such a pipe, so quotient must take nothing from it and end with a
# read error, leaving every byte for the next reader.
#
# usage: linux_pipe_test.sh QUOTIENT.exe EMULATOR [EMULATOR-ARG...]
set -u
quotient=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
input='7,2
rest'
# One Linux pipe: quotient reads from it first, then cat takes the rest.
printf '%s' "$input" | {
  "$@" "$quotient" >"$scratch/out" 2>"$scratch/err"
  echo $? >"$scratch/status"
  cat >"$scratch/rest"
}
# Status 77 with its reason: the emulator cannot run the program here.
if [ "$(cat "$scratch/status")" = 77 ] && grep -q skipped "$scratch/err"; then
  cat "$scratch/err" >&2
  exit 77
fi
fail=0
check() { # what, received, expected
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s: got [%s], expected [%s]\n' "$1" "$2" "$3"
    fail=1
  fi
}
check status "$(cat "$scratch/status")" 1
check "standard output" "$(cat "$scratch/out")" ""
check "the rest of the pipe" "$(cat "$scratch/rest")" "$input"
err=$(cat "$scratch/err")
case $err in
"quotient: read error: "?*) ;;
*) check "standard error" "$err" "quotient: read error: ..." ;;
esac
check "lines on standard error" "$(wc -l <"$scratch/err")" 1
[ $fail = 0 ] && printf 'quotient refused the Linux pipe: %s\n' "$err"
exit $fail
