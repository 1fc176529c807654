#!/bin/sh
# SPDX-License-Identifier: MIT
# What a Windows project's test checks when it starts one of the programs
# under wine: runs PROGRAM with ARGs through tools/wine-run.sh, with INPUT
# (printf's format) in a file on standard input (a Linux pipe cannot be
# looked at from a Windows program), and compares its exact output with
# FORMAT (printf's format, where %s stands for the argv[0] wine gives,
# PROGRAM's path on drive Z: with backslashes) and its exit status with
# STATUS.
#
# usage: expect.sh STATUS FORMAT INPUT WINE_RUN PREFIX LOADER PROGRAM [ARG...]
status=$1 format=$2 input=$3
shift 3
run="$1 $2 $3"
shift 3
argv0="Z:$(printf '%s' "$1" | tr / '\\')"
in=$(mktemp)
trap 'rm -f "$in"' EXIT
printf "$input" >"$in"
want=$(printf "$format" "$argv0"; echo x)
got=$($run "$@" <"$in"; code=$?; echo x; exit $code)
code=$?
if [ "$got" != "$want" ] || [ "$code" != "$status" ]; then
  printf 'FAIL %s: status %s (want %s), output:\n%s\n' "$*" "$code" "$status" "${got%x}"
  exit 1
fi
echo "ok $*"
