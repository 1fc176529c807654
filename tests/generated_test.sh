#!/bin/bash
# SPDX-License-Identifier: MIT
# The files written from tools/targets.txt (each target's presets in
# cmake/presets/targets.json, the lists of platforms and presets in the
# docs) are
# what tools/generate.py writes now: a row added or changed without that
# command, or a generated part edited by hand, fails here. Skipped (77)
# without python3. Also: tests/platform_checks.sh expects an ELF header for
# each architecture of the table, and for no other.
#
# usage: generated_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v python3 >/dev/null ||
  { echo "python3 is missing (Debian: python3): the generated files are not checked"; exit 77; }
status=0
tools/generate.py --check || status=1
((status)) ||
  echo "ok   cmake/presets/targets.json and the docs' lists are as tools/generate.py writes them"

source tools/platforms.sh
source tests/platform_checks.sh
table=$(platform_column arch | LC_ALL=C sort)
elf=$(printf '%s\n' "${!elf_expected[@]}" | LC_ALL=C sort)
if [[ $table == "$elf" ]]; then
  echo "ok   tests/platform_checks.sh expects an ELF header for each architecture of the table"
else
  echo "FAIL: tests/platform_checks.sh's elf_expected is not for the table's architectures:"
  diff <(echo "$table") <(echo "$elf") | sed -n 's/^</  no ELF header expected for:/p; s/^>/  not in the table:/p'
  status=1
fi
exit $status
