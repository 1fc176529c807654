#!/bin/bash
# SPDX-License-Identifier: MIT
# Each program is built for its target's machine, imports from KERNEL32.dll
# and from no other DLL (no C runtime, so it splits its command line the
# same way on every Windows), and carries the hardening flags of its
# target in its header: a random base address (DYNAMIC_BASE, a 64-bit one
# with HIGH_ENTROPY_VA on 64-bit targets) and data that is not executable
# (NX_COMPAT). A FILE may be a .zip: the programs in its bin/ are checked.
#
# usage: pe_test.sh OBJDUMP SYSTEM FILE...
#   SYSTEM  the target's name part of its .zip (tools/targets.txt's file
#           column): win64, win32 or winarm64
set -euo pipefail
objdump=$1 system=$2
shift 2

# The PE machine and the DllCharacteristics flags each target's programs
# must have, written apart from tools/targets.txt (and from the build) so
# that the programs are checked against an expectation of their own.
declare -A machine_of=([win64]=8664 [win32]=014c [winarm64]=aa64)
declare -A flags_of=(
  [win64]="HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT"
  [win32]="DYNAMIC_BASE NX_COMPAT"
  [winarm64]="HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT"
)
[[ -n ${machine_of[$system]:-} ]] ||
  { echo "pe_test: no expectation for '$system' (known: ${!machine_of[*]})" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
programs=()
for file in "$@"; do
  if [[ $file == *.zip ]]; then
    unzip -q "$file" -d "$tmp/${file##*/}"
    programs+=("$tmp/${file##*/}"/*/bin/*.exe)
  else
    programs+=("$file")
  fi
done
((${#programs[@]})) || { echo "FAIL: no program given"; exit 1; }

# le16 FILE OFFSET: the little-endian 16-bit number at OFFSET, 4 hex digits.
le16() { od -An -tx1 -j "$2" -N2 "$1" | awk '{ print $2 $1 }'; }

status=0
for exe in "${programs[@]}"; do
  name=${exe#"$tmp/"}
  pe=$((16#$(od -An -tx1 -j 60 -N4 "$exe" | awk '{ print $4 $3 $2 $1 }')))
  machine=$(le16 "$exe" $((pe + 4)))
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
  flags=$("$objdump" -p "$exe" |
    awk '/^DllCharacteristics/ { on = 1; next } on && /^\t/ { print $1; next } { on = 0 }')
  problems=""
  [[ $machine == "${machine_of[$system]}" ]] ||
    problems+=" machine $machine, not ${machine_of[$system]};"
  [[ $dlls == "KERNEL32.dll " ]] || problems+=" imports from: $dlls;"
  for flag in ${flags_of[$system]}; do
    grep -qx "$flag" <<<"$flags" || problems+=" no $flag;"
  done
  if [[ -z $problems ]]; then
    echo "ok $name: machine $machine, $dlls, ${flags//$'\n'/ }"
  else
    echo "FAIL $name:$problems"
    status=1
  fi
done
exit $status
