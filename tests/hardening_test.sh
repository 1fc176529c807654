#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks that each program given is a hardened static-pie executable:
# position independent (ELF type DYN) with no interpreter and no shared
# libraries, full RELRO (GNU_RELRO and BIND_NOW), a stack that is not
# executable, and a stack protector compiled in (seen in the symbol table,
# so give programs that are not stripped).
#
# usage: hardening_test.sh PROGRAM...
set -uo pipefail
status=0
for program in "$@"; do
  problems=()
  header=$(readelf -hW "$program") || { echo "FAIL $program: not ELF"; status=1; continue; }
  segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || problems+=("not position independent")
  grep -q 'INTERP' <<<"$segments" && problems+=("has an interpreter")
  grep -q '(NEEDED)' <<<"$dynamic" && problems+=("needs shared libraries")
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no GNU_RELRO")
  grep -Eq 'BIND_NOW|Flags:.*NOW' <<<"$dynamic" || problems+=("no BIND_NOW")
  grep -Eq 'GNU_STACK.* RW  ' <<<"$segments" || problems+=("stack not marked non-executable")
  symbols=$(readelf -sW "$program")
  grep -q '__stack_chk_fail' <<<"$symbols" || problems+=("no stack protector")
  if ((${#problems[@]})); then
    echo "FAIL $program: ${problems[*]}"
    status=1
  else
    echo "ok   $program"
  fi
done
exit $status
