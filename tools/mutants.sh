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
# against glibc), "# preset: macos-io" (the Linux programs built with
# macOS's way of reading standard input, with the whole suite),
# "# preset: windows-x64" (the Windows programs, tested under wine),
# "# preset: windows-arm64" (the ARM64 ones, tested from Linux under wine
# for arm64), "# preset: test-macos-arm64" or "# preset: test-macos-x64"
# (the Mach-O programs cross-built into build/macos-ARCH, then the tests
# built for this machine run on them) or "# preset: release" (the release
# files: the named tests are release tests, run on a folder of release
# files).
#
# The release files are made once a run, from the copy as it is, for the
# targets in $TINYTOOLS_MUTANTS_RELEASE_ARCH (default amd64,arm64,windows-x64:
# a tarball and .deb for this machine and a foreign one, a Windows .zip,
# and the npm packages and wheels of all three), and every release patch
# that cannot change them is tested on that folder. A patch changes them
# unless every path it touches is one that makes no release file (the list
# no_release_files below: tests/, docs/, the examples, the benchmark, the
# fuzz target, CI, the README and the tools that do not write release
# files, tools/publishing.py among them); for such a patch the release files
# are made again from the patched copy, and a failure to make them is
# "does not build".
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
release_arch=${TINYTOOLS_MUTANTS_RELEASE_ARCH:-amd64,arm64,windows-x64}
presets_known=" default glibc macos-io windows-x64 windows-arm64 test-macos-arm64 test-macos-x64 release "
# Paths (a folder ends with /) that make no release file: a release patch
# that touches only these is tested on the release files of the copy as is.
no_release_files=(tests/ docs/ examples/ bench/ fuzz/ .ci/ README.md
  tools/publishing.py tools/mutants.sh tools/analyze.sh tools/fuzz.sh
  tools/prerequisites.sh tools/wine-run.sh)

if [ $# -gt 0 ]; then
  # Made absolute: each is applied from inside the scratch copy, where a
  # path given from here would name another file, or none.
  patches=()
  for p in "$@"; do patches+=("$(realpath "$p")"); done
else
  patches=("$top"/tests/mutants/*.patch)
fi

header() { # FIELD PATCH: the value of "# FIELD: value", if any
  sed -n "/^diff --git/q; s/^# $1: //p" "$2" | head -1
}

for p in "${patches[@]}"; do
  [ -f "$p" ] || { echo "mutants.sh: no patch $p" >&2; exit 2; }
  preset=$(header preset "$p")
  [[ $presets_known == *" ${preset:-default} "* ]] ||
    { echo "mutants.sh: $p names preset '$preset', not one of:$presets_known" >&2; exit 2; }
done

# The copy: tracked files only. A file that is the same as in the copy
# keeps the copy's time, so that what was built from it is not built again.
# One whose bytes or mode differ is written anew with the present time: a
# file changed in the tree, or one left patched by a run that was stopped
# while a fault was planted. Its time in the tree may be older than what
# the copy built from the patched bytes, so kept, it would leave that build
# in place, and the tests would run on the fault. Files gone from the tree
# are removed from the copy (its build/ and .git/ are its own).
src=$scratch/src
tree=$scratch/tree
mkdir -p "$src"
rm -rf "$tree" && mkdir -p "$tree"
(cd "$top" && git ls-files -z) >"$scratch/files"
(cd "$top" && tar --null -T "$scratch/files" -cf - 2>/dev/null) |
  (cd "$tree" && tar -xpf - 2>/dev/null)
while IFS= read -r -d '' f; do
  if ! cmp -s "$tree/$f" "$src/$f" ||
    [ "$(stat -c %a "$tree/$f")" != "$(stat -c %a "$src/$f")" ]; then
    mkdir -p "$(dirname "$src/$f")"
    rm -f "$src/$f"
    cp --preserve=mode "$tree/$f" "$src/$f"
  fi
done <"$scratch/files"
rm -rf "$tree"
(cd "$src" && find . \( -path ./build -o -path ./.git \) -prune -o -type f -print0) |
  tr '\0' '\n' | sed 's|^\./||' | sort >"$scratch/present"
tr '\0' '\n' <"$scratch/files" | sort >"$scratch/tracked"
comm -23 "$scratch/present" "$scratch/tracked" | (cd "$src" && xargs -r rm -f)

# The copy is a git repository of its own whose HEAD is the tree's: the
# release tools read the last commit, and git apply there patches the
# copy's files even where the scratch folder lies inside another checkout.
# The release files are dated alike in every run.
[ -d "$src/.git" ] || git init -q "$src"
if ! git -C "$src" fetch -q --no-tags "$top" HEAD ||
  ! git -C "$src" update-ref HEAD FETCH_HEAD; then
  echo "mutants.sh: could not give the copy the tree's last commit" >&2
  exit 2
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(cd "$top" && git log -1 --format=%ct)}

# make_release OUT: the release files of $release_arch, made from the copy
# into OUT; what the tool said is left in OUT.log.
make_release() {
  rm -rf "$1"
  (cd "$src" && tools/release.py build --arch "$release_arch" "$1") >"$1.log" 2>&1
}

# makes_release_files PATCH: whether a path the patch touches is not on the
# list of those that make no release file.
makes_release_files() {
  local path prefix
  while read -r path; do
    for prefix in "${no_release_files[@]}"; do
      [[ $path == "$prefix"* && ($prefix == */ || $path == "$prefix") ]] && continue 2
    done
    return 0
  done < <(sed -n 's|^diff --git a/\(.*\) b/\(.*\)$|\1\n\2|p' "$1")
  return 1
}

# build PRESET [RELEASE_DIR]: the build; for release, only the configure
# step of the release tests, on the folder of release files given; for
# test-macos-ARCH, first the programs it tests (the preset macos-ARCH, in
# build/macos-ARCH), then the tests.
build() {
  if [ "$1" = release ]; then
    (cd "$src" && cmake --preset release -DTINYTOOLS_TEST_RELEASE="$2" >/dev/null 2>&1)
  elif [[ $1 == test-macos-* ]]; then
    (cd "$src" && cmake --preset "${1#test-}" >/dev/null &&
      cmake --build --preset "${1#test-}" -j "$jobs" >/dev/null 2>&1 &&
      cmake --preset "$1" >/dev/null &&
      cmake --build --preset "$1" -j "$jobs" >/dev/null 2>&1)
  else
    (cd "$src" && cmake --preset "$1" >/dev/null &&
      cmake --build --preset "$1" -j "$jobs" >/dev/null 2>&1)
  fi
}

label_of() { # PRESET: the label its tests must carry, as ctest's options
  [ "$1" = release ] && echo "-L release"
}

# named PRESET REGEX: the tests of the build of PRESET that REGEX names and
# that carry the preset's label, one a line, "NUMBER NAME". One pattern at
# a time: joined, many patterns make a regular expression CMake cannot
# compile, and ctest then runs nothing.
named() {
  # shellcheck disable=SC2046 # the label's options are two words
  ctest --test-dir "$src/build/$1" $(label_of "$1") -N -R "$2" 2>/dev/null |
    sed -n 's/^ *Test *#\([0-9]*\): \(.*\)$/\1 \2/p'
}

# run_numbered PRESET NUMBERS LOG: runs the tests of those numbers (a
# blank-separated list, never empty, as `named` gives them) and writes
# "NUMBER STATUS" a line to LOG.status: Passed, Failed, Skipped, Not Run,
# Timeout, Exception... No label is given: with one, ctest takes -I's
# numbers among the labelled tests alone, not as `ctest -N` numbers them.
run_numbered() {
  local list
  list=$(tr ' ' ',' <<<"$2")
  ctest --test-dir "$src/build/$1" -I "0,0,0,$list" \
    --timeout "$timeout" --output-on-failure >"$3" 2>&1
  sed -n 's/^ *[0-9]*\/[0-9]* *Test *#\([0-9]*\): .* \.* *\(\*\*\*\)\{0,1\}\([A-Z][A-Za-z ]*[a-z]\).*sec$/\1 \3/p' \
    "$3" >"$3.status"
}

# verdict STATUS-FILE NUMBERS: "failed" where one of NUMBERS failed,
# "passed" where every one passed, else "not run: NUMBER STATUS, ...".
verdict() {
  local n st missing=""
  for n in $2; do
    st=$(sed -n "s/^$n //p" "$1" | head -1)
    case $st in
    Passed) ;;
    Skipped | "Not Run" | "") missing+="${missing:+, }#$n ${st:-not run}" ;;
    *) echo failed && return ;;
    esac
  done
  if [ -n "$missing" ]; then echo "not run: $missing"; else echo passed; fi
}

# The tests each patch names must exist in its preset's build and pass on
# the unchanged tree before any fault is planted: else a "caught" would
# mean nothing. A patch whose named tests are missing, or do not run there
# (skipped, not run), is an error of the patch: it is named, and neither
# caught nor survived.
declare -A expected=() patch_error=()
for preset in $presets_known; do
  these=()
  for p in "${patches[@]}"; do
    [ "$(header preset "$p")" = "$preset" ] ||
      { [ "$preset" = default ] && [ -z "$(header preset "$p")" ]; } ||
      continue
    [ -n "$(header tests "$p")" ] || { echo "mutants.sh: $p names no tests" >&2; exit 2; }
    these+=("$p")
  done
  ((${#these[@]})) || continue
  if [ "$preset" = release ] && ! make_release "$scratch/release"; then
    echo "mutants.sh: the unchanged tree makes no release files:" >&2
    tail -20 "$scratch/release.log" >&2
    exit 2
  fi
  if ! build "$preset" "$scratch/release"; then
    echo "mutants.sh: the unchanged tree does not build ($preset)" >&2
    exit 2
  fi
  all=""
  for p in "${these[@]}"; do
    expected[$p]=$(named "$preset" "$(header tests "$p")")
    if [ -z "${expected[$p]}" ]; then
      patch_error[$p]="names no test of the preset $preset: $(header tests "$p")"
      continue
    fi
    all+=" $(cut -d' ' -f1 <<<"${expected[$p]}" | tr '\n' ' ')"
  done
  [ -n "${all// /}" ] || continue
  log=$scratch/unchanged-$preset.log
  run_numbered "$preset" "$(tr ' ' '\n' <<<"$all" | sort -nu | tr '\n' ' ' | xargs)" "$log"
  for p in "${these[@]}"; do
    [ -z "${patch_error[$p]:-}" ] || continue
    result=$(verdict "$log.status" "$(cut -d' ' -f1 <<<"${expected[$p]}" | xargs)")
    case $result in
    failed)
      echo "mutants.sh: the tests $p names fail on the unchanged tree ($preset):" >&2
      tail -40 "$log" >&2
      exit 2
      ;;
    not\ run*) patch_error[$p]="names tests that do not run on the unchanged tree ($preset): ${result#not run: }" ;;
    esac
  done
done

caught=0
total=0
for p in "${patches[@]}"; do
  name=$(basename "$p" .patch)
  preset=$(header preset "$p")
  preset=${preset:-default}
  tests=$(header tests "$p")
  total=$((total + 1))
  if [ -n "${patch_error[$p]:-}" ]; then
    printf '%-40s ERROR      (%s)\n' "$name" "${patch_error[$p]}"
    continue
  fi
  if ! (cd "$src" && git apply --check "$p" 2>/dev/null); then
    printf '%-40s does not apply\n' "$name"
    continue
  fi
  (cd "$src" && git apply "$p")
  release=$scratch/release
  if [ "$preset" = release ] && makes_release_files "$p"; then
    release=$scratch/release-patched
    make_release "$release" || release=""
  fi
  if [ -z "$release" ] || ! build "$preset" "$release"; then
    printf '%-40s does not build\n' "$name"
  elif [ "$(named "$preset" "$tests" | cut -d' ' -f2-)" != "$(cut -d' ' -f2- <<<"${expected[$p]}")" ]; then
    printf '%-40s ERROR      (the fault changes which tests its pattern names)\n' "$name"
  else
    numbers=$(named "$preset" "$tests" | cut -d' ' -f1 | xargs)
    run_numbered "$preset" "$numbers" "$scratch/$name.log"
    result=$(verdict "$scratch/$name.log.status" "$numbers")
    case $result in
    failed)
      printf '%-40s caught\n' "$name"
      caught=$((caught + 1))
      ;;
    passed) printf '%-40s SURVIVED   (%s)\n' "$name" "$(sed -n 1p "$p")" ;;
    *) printf '%-40s ERROR      (its tests did not run under the fault: %s)\n' "$name" "${result#not run: }" ;;
    esac
  fi
  (cd "$src" && git apply -R "$p")
done
# Leave the copy built as the tree is, for the next run.
build default >/dev/null 2>&1 || true

echo "score: $caught of $total planted faults caught"
[ "$caught" -eq "$total" ]
