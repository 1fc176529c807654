#!/bin/bash
# SPDX-License-Identifier: MIT
# Plants each fault in tests/mutants/*.patch, one at a time, in a scratch
# copy of the tree, and checks that the tests see it.
#
# usage: tools/mutants.sh [PATCH...]     (default: every tests/mutants/*.patch)
#
# A patch file is a `git diff` of the product code, paths from the top of
# the tree, after two header lines that git apply ignores:
#
#   One line: the fault it plants.
#   # tests: REGEX          the CTest names that must see it (ctest -R)
#
# and where it needs another build, a third: "# preset: glibc" (the build
# against glibc), "# preset: windows-x64" (the Windows programs, tested
# under wine) or "# preset: windows-arm64" (the ARM64 ones, tested from
# Linux under wine for arm64).
#
# The copy holds the files git tracks, as they are in the working tree, and
# lives in $TINYTOOLS_MUTANTS_DIR (default /tmp/tinytools-mutants-$USER),
# kept between runs so that each build is incremental. First the tests that
# the patches name are run on the tree as it is: they must pass. Then each
# patch is applied, the tree built and its tests run, and the patch taken
# out again. One line per patch: caught, SURVIVED, does not apply, or does
# not build; then the score. Exit status 0 only if every patch was caught.
# What the tests said under each patch is left in the scratch folder, in
# NAME.log.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=${TINYTOOLS_MUTANTS_DIR:-/tmp/tinytools-mutants-${USER:-$(id -un)}}
jobs=${TINYTOOLS_MUTANTS_JOBS:-2}
timeout=${TINYTOOLS_MUTANTS_TIMEOUT:-300} # seconds for each test

if [ $# -gt 0 ]; then
  patches=("$@")
else
  patches=("$top"/tests/mutants/*.patch)
fi
for p in "${patches[@]}"; do
  [ -f "$p" ] || { echo "mutants.sh: no patch $p" >&2; exit 2; }
done

# The copy: tracked files only, with their times kept, so that files that did
# not change since the last run are not built again. Files gone from the
# tree are removed from the copy.
src=$scratch/src
mkdir -p "$src"
(cd "$top" && git ls-files -z) >"$scratch/files"
(cd "$top" && tar --null -T "$scratch/files" -cf - 2>/dev/null) |
  (cd "$src" && tar -xpf - 2>/dev/null)
(cd "$src" && find . -path ./build -prune -o -type f -print0) |
  tr '\0' '\n' | sed 's|^\./||' | sort >"$scratch/present"
tr '\0' '\n' <"$scratch/files" | sort >"$scratch/tracked"
comm -23 "$scratch/present" "$scratch/tracked" | (cd "$src" && xargs -r rm -f)

header() { # FIELD PATCH: the value of "# FIELD: value", if any
  sed -n "/^diff --git/q; s/^# $1: //p" "$2" | head -1
}

build() { # PRESET
  (cd "$src" && cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" >/dev/null 2>&1)
}

run_tests() { # PRESET REGEX LOG
  ctest --test-dir "$src/build/$1" -R "$2" --timeout "$timeout" \
    --output-on-failure >"$3" 2>&1
}

# The tests the patches name must pass before any fault is planted: else a
# "caught" would mean nothing.
for preset in default glibc windows-x64 windows-arm64; do
  regex=""
  for p in "${patches[@]}"; do
    [ "$(header preset "$p")" = "$preset" ] ||
      { [ "$preset" = default ] && [ -z "$(header preset "$p")" ]; } ||
      continue
    t=$(header tests "$p")
    [ -n "$t" ] || { echo "mutants.sh: $p names no tests" >&2; exit 2; }
    regex=${regex:+$regex|}$t
  done
  [ -n "$regex" ] || continue
  if ! build "$preset"; then
    echo "mutants.sh: the unchanged tree does not build ($preset)" >&2
    exit 2
  fi
  if ! run_tests "$preset" "$regex" "$scratch/unchanged-$preset.log"; then
    echo "mutants.sh: the named tests fail on the unchanged tree ($preset):" >&2
    tail -40 "$scratch/unchanged-$preset.log" >&2
    exit 2
  fi
done

caught=0
total=0
for p in "${patches[@]}"; do
  name=$(basename "$p" .patch)
  preset=$(header preset "$p")
  preset=${preset:-default}
  tests=$(header tests "$p")
  total=$((total + 1))
  if ! (cd "$src" && git apply --check "$p" 2>/dev/null); then
    printf '%-40s does not apply\n' "$name"
    continue
  fi
  (cd "$src" && git apply "$p")
  if ! build "$preset"; then
    printf '%-40s does not build\n' "$name"
  elif run_tests "$preset" "$tests" "$scratch/$name.log"; then
    printf '%-40s SURVIVED   (%s)\n' "$name" "$(sed -n 1p "$p")"
  else
    printf '%-40s caught\n' "$name"
    caught=$((caught + 1))
  fi
  (cd "$src" && git apply -R "$p")
done
# Leave the copy built as the tree is, for the next run.
build default >/dev/null 2>&1 || true

echo "score: $caught of $total planted faults caught"
[ "$caught" -eq "$total" ]
