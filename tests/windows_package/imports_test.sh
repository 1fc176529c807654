#!/bin/sh
# SPDX-License-Identifier: MIT
# Each program imports from KERNEL32.dll and from no other DLL: no C
# runtime, so it splits its command line the same way on every Windows.
#
# usage: imports_test.sh OBJDUMP PROGRAM.exe...
objdump=$1
shift
status=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
  if [ "$dlls" = "KERNEL32.dll " ]; then
    echo "ok $exe: $dlls"
  else
    echo "FAIL $exe imports from: $dlls"
    status=1
  fi
done
exit $status
