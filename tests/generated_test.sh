#!/bin/bash
# SPDX-License-Identifier: MIT
# The files written from tools/targets.txt (each target's presets in
# cmake/presets/targets.json, the lists of platforms and presets in the
# docs) are
# what tools/generate.py writes now: a row added or changed without that
# command, or a generated part edited by hand, fails here. Skipped (77)
# without python3. Also: tests/platform_checks.sh expects an ELF header for
# each architecture of the table, and for no other; and, on a scratch copy,
# tools/generate.py changes no file where it must not: under --check, or
# where a file's markers do not pair up (each such case an error that names
# the file and the line).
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

# Each case, its fields separated by @: its name; a sed script applied to
# the fixture below, the scratch copy's docs/testing.md (whose list is
# stale, and cmake/presets/targets.json too, so that a write of any file
# shows); the arguments of tools/generate.py; the exit status and a pattern
# of its message. No case may change a file.
fixture='# Testing
<!-- generated: test-presets -->
`test-arm64`.
<!-- end: test-presets -->
Text after the list.
<!-- skipped under emulation -->
`Stress.SmallStack`.
<!-- end: skipped under emulation -->
The end.'
start='<!-- generated: test-presets -->' end='<!-- end: test-presets -->'
cases=(
  "stale list, --check@s/test-arm64/test-XXX/@--check@1@docs/testing.md differs"
  "misspelt end marker@s/$end/<!-- end: NAEM -->/@@1@docs/testing.md:4: '<!-- end: NAEM -->' ends no block"
  "start without an end@/$end/,\$d@@1@docs/testing.md:2: no '$end'"
  "start with another's end@/$end/d@@1@docs/testing.md:7: .* started at line 2"
  "end without its start@/$start/d@@1@docs/testing.md:3: '$end' without"
  "nested start@/$start/a $start@@1@docs/testing.md:3: '$start' inside"
  "block given twice@\$a $start\\n$end@@1@docs/testing.md:10: .*'test-presets' again"
)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for case in "${cases[@]}"; do
  IFS=@ read -r name edit args want pattern <<<"$case"
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/cmake"
  cp -r tools docs CMakeLists.txt "$scratch/tree/" && cp -r cmake/presets "$scratch/tree/cmake/"
  sed "$edit" <<<"$fixture" >"$scratch/tree/docs/testing.md"
  sed -i 's/"arm64"/"armXX"/' "$scratch/tree/cmake/presets/targets.json"
  before=$(cd "$scratch/tree" && find . -type f ! -path '*/__pycache__/*' -exec md5sum {} + | sort)
  got=0
  # shellcheck disable=SC2086 # ARGS is empty or one word
  message=$(cd "$scratch/tree" && tools/generate.py $args 2>&1) || got=$?
  after=$(cd "$scratch/tree" && find . -type f ! -path '*/__pycache__/*' -exec md5sum {} + | sort)
  if [[ $got != "$want" ]] || ! grep -q -- "$pattern" <<<"$message"; then
    echo "FAIL: $name: status $got, not $want, or no '$pattern' in: $message"
    status=1
  elif [[ $before != "$after" ]]; then
    echo "FAIL: $name: tools/generate.py $args changed: $(diff <(echo "$before") <(echo "$after") | sed -n 's/^> [0-9a-f]* *//p' | xargs)"
    status=1
  else
    echo "ok   $name: status $want, '$pattern', no file changed"
  fi
done
exit $status
