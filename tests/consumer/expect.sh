#!/bin/sh
# SPDX-License-Identifier: MIT
# What another project's test checks when it starts one of the programs:
# runs PROGRAM with ARGs and INPUT (printf's format) on standard input, and
# compares its exact output with FORMAT (printf's format, where %s stands
# for PROGRAM, the argv[0] it was given) and its exit status with STATUS.
#
# usage: expect.sh STATUS FORMAT INPUT PROGRAM [ARG...]
status=$1 format=$2 input=$3
shift 3
want=$(printf "$format" "$1"; echo x)
got=$(printf "$input" | "$@"; code=$?; echo x; exit $code)
code=$?
if [ "$got" != "$want" ] || [ "$code" != "$status" ]; then
  printf 'FAIL %s: status %s (want %s), output:\n%s\n' "$*" "$code" "$status" "${got%x}"
  exit 1
fi
echo "ok $*"
