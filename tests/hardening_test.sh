#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks that each program given is a hardened static executable: no
# interpreter and no shared libraries, RELRO, a stack that is not
# executable, and a stack protector compiled in (seen in the symbol table,
# so give programs that are not stripped). By default it must be a
# static-pie executable: position independent (ELF type DYN) with full RELRO
# (GNU_RELRO and BIND_NOW). With --fixed-address (programs linked with
# TINYTOOLS_PIE off, where the C library has no static-pie start file) it
# must be linked at a fixed address (ELF type EXEC) and have no dynamic
# section at all, so that no relocation waits for a lazy binding.
#
# usage: hardening_test.sh [--fixed-address] PROGRAM...
set -uo pipefail
pie=1
if [[ ${1:-} == --fixed-address ]]; then
  pie=0
  shift
fi
status=0
for program in "$@"; do
  problems=()
  header=$(readelf -hW "$program") || { echo "FAIL $program: not ELF"; status=1; continue; }
  segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  if ((pie)); then
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || problems+=("not position independent")
    grep -Eq 'BIND_NOW|Flags:.*NOW' <<<"$dynamic" || problems+=("no BIND_NOW")
  else
    grep -Eq 'Type:[[:space:]]+EXEC' <<<"$header" || problems+=("not a fixed-address executable")
    grep -q 'There is no dynamic section' <<<"$dynamic" || problems+=("has a dynamic section")
  fi
  grep -q 'INTERP' <<<"$segments" && problems+=("has an interpreter")
  grep -q '(NEEDED)' <<<"$dynamic" && problems+=("needs shared libraries")
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no GNU_RELRO")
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
