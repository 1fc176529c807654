#!/bin/sh
# SPDX-License-Identifier: MIT
# What a Windows project's test checks when it starts one of the programs
# under wine: runs PROGRAM with ARGs through RUN (the words that start a
# Windows program here: tools/wine-run.sh PREFIX LOADER, or
# tools/wine-arm64-run.sh PREFIX), with INPUT (printf's format) in a file
# on standard input (a Linux pipe cannot be looked at from a Windows
# program), and compares its exact output with FORMAT (printf's format,
# where %s stands for the argv[0] wine gives, PROGRAM's path on drive Z:
# with backslashes; or, where wine finds no drive for the path, as wine for
# arm64 under qemu-user does, that path under \\?\unix) and its exit
# status with STATUS. The output goes to a
# file, not a pipe: a wineserver that the run starts may hold a pipe open
# after the program has ended.
#
# usage: expect.sh STATUS FORMAT INPUT RUN... -- PROGRAM [ARG...]
status=$1 format=$2 input=$3
shift 3
run=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  run="$run $1"
  shift
done
[ $# -gt 1 ] || { echo "usage: expect.sh STATUS FORMAT INPUT RUN... -- PROGRAM [ARG...]" >&2; exit 2; }
shift
path=$(printf '%s' "$1" | tr / '\\')
in=$(mktemp)
out=$(mktemp)
trap 'rm -f "$in" "$out"' EXIT
printf "$input" >"$in"
want=$(printf "$format" "Z:$path"; echo x)
unix_form=$(printf "$format" "\\\\?\\unix$path"; echo x)
# shellcheck disable=SC2086 # RUN's words, none with a blank
$run "$@" <"$in" >"$out"
code=$?
got=$(cat "$out"; echo x)
if { [ "$got" != "$want" ] && [ "$got" != "$unix_form" ]; } || [ "$code" != "$status" ]; then
  printf 'FAIL %s: status %s (want %s), output:\n%s\n' "$*" "$code" "$status" "${got%x}"
  exit 1
fi
echo "ok $*"
