#!/bin/bash
# SPDX-License-Identifier: MIT
# Every planted fault (tests/mutants/*.patch) still applies to the sources
# as they are now, and names what tools/mutants.sh needs: a first line that
# says what it plants, a "# tests:" line, and, where it has one, a
# "# preset:" that tools/mutants.sh knows (its presets_known). A change that
# moves a patch's context fails this at once, not at the next full catch run.
#
# git apply --check only reads: the sources are not changed. Outside a git
# checkout it applies to the files as plain patch would.
#
# usage: mutants_apply_test.sh SOURCE_DIR
set -uo pipefail
(($# == 1)) || { echo "usage: mutants_apply_test.sh SOURCE_DIR" >&2; exit 2; }
cd "$1" || exit 2
# git is not on the README's prerequisites line: a tree from a source
# archive, built with that line alone, has no git to check with.
command -v git >/dev/null ||
  { echo "git is missing (Debian: git): the planted faults are not checked"; exit 77; }
shopt -s nullglob
patches=(tests/mutants/*.patch)
((${#patches[@]})) || { echo "FAIL: no planted faults in $1/tests/mutants"; exit 1; }
presets=$(sed -n 's/^presets_known="\(.*\)"$/\1/p' tools/mutants.sh)
[[ -n $presets ]] || { echo "FAIL: tools/mutants.sh names no presets_known"; exit 1; }
status=0
for p in "${patches[@]}"; do
  name=$(basename "$p" .patch)
  first=$(sed -n 1p "$p")
  preset=$(sed -n '/^diff --git/q; s/^# preset: //p' "$p" | head -1)
  if [[ -z $first || $first == diff* || $first == '# tests:'* ]]; then
    echo "FAIL $name: its first line does not say what it plants"
    status=1
  elif ! sed -n '/^diff --git/q; /^# tests: ./p' "$p" | grep -q .; then
    echo "FAIL $name: no '# tests:' line before its diff"
    status=1
  elif [[ -n $preset && $presets != *" $preset "* ]]; then
    echo "FAIL $name: preset '$preset' is not one of tools/mutants.sh's:$presets"
    status=1
  elif ! out=$(git apply --check "$p" 2>&1); then
    echo "FAIL $name: does not apply any more:"
    sed 's/^/  /' <<<"$out"
    status=1
  fi
done
((status == 0)) && echo "ok   ${#patches[@]} planted faults apply"
exit $status
