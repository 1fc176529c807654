#!/bin/bash
# SPDX-License-Identifier: MIT
# tools/mutants.sh on a project of a few files made here (a C program that
# prints the word in word.h, its test, and one planted fault that makes it
# print "fault"), with a scratch folder of its own:
#   - a full run catches the fault, and leaves the copy built as the tree is;
#   - a run stopped while the fault was planted leaves the copy's source
#     patched and its program built from it. The next run must build the
#     program again from the tree's bytes, although the tree's file is
#     older than that program: else the unchanged tree's tests run on the
#     fault, fail, and the run refuses to start;
#   - a file changed in the tree, dated before the copy's build, reaches it;
#   - each patch's tests are run on their own: ten patterns with a group
#     each, which joined make a regular expression CMake cannot compile,
#     are each caught; a patch naming no test of the build, or one that is
#     skipped there, is an error named as such, neither caught nor
#     survived, and the run fails.
#
# usage: mutants_copy_test.sh SOURCE_DIR WORK
set -uo pipefail
(($# == 2)) || { echo "usage: mutants_copy_test.sh SOURCE_DIR WORK" >&2; exit 2; }
command -v git >/dev/null ||
  { echo "git is missing (Debian: git): tools/mutants.sh is not checked"; exit 77; }
source_dir=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" || exit 2
work=$(realpath "$work")
status=0
fail() { echo "FAIL: $*"; status=1; }

top=$work/tree
mkdir -p "$top/tools" "$top/tests/mutants" || exit 2
cp "$source_dir/tools/mutants.sh" "$top/tools/" || exit 2
cat >"$top/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.25)
project(sample C)
enable_testing()
add_executable(word word.c)
add_test(NAME word COMMAND sh ${CMAKE_SOURCE_DIR}/check.sh $<TARGET_FILE:word>
                           ${CMAKE_SOURCE_DIR}/expected)
add_test(NAME skipped COMMAND sh -c "exit 77")
add_test(NAME broken COMMAND sh -c "exit 1")
set_tests_properties(skipped PROPERTIES SKIP_RETURN_CODE 77)
END
cat >"$top/CMakePresets.json" <<'END'
{
  "version": 6,
  "configurePresets": [{"name": "default", "binaryDir": "${sourceDir}/build/default"}],
  "buildPresets": [{"name": "default", "configurePreset": "default"}]
}
END
# shellcheck disable=SC2016 # the sample's own script, expanded when it runs
echo '[ "$("$1")" = "$(cat "$2")" ]' >"$top/check.sh"
echo sound >"$top/expected"
echo '#define WORD "sound"' >"$top/word.h"
printf '%s\n' '#include <stdio.h>' '#include "word.h"' \
  'int main(void) { puts(WORD); return 0; }' >"$top/word.c"
commit() { git -C "$top" add -A && git -C "$top" -c user.name=t -c user.email=t@t commit -qm "$1"; }
git -C "$top" init -q && commit sample || exit 2
sed -i 's/puts(WORD)/puts("fault")/' "$top/word.c"
{
  echo 'word prints fault'
  echo '# tests: ^word$'
  git -C "$top" diff
} >"$top/tests/mutants/fault.patch"
git -C "$top" checkout -q word.c && commit fault || exit 2
# The tree's files dated well before anything the runs build.
find "$top" -path "$top/.git" -prune -o -type f -exec touch -d 2020-01-01 {} +

export TINYTOOLS_MUTANTS_DIR=$work/scratch
scratch=$TINYTOOLS_MUTANTS_DIR
run() { "$top/tools/mutants.sh" >"$work/out" 2>&1; }
printed() { sed 's/^/  /' "$work/out"; }
word() { "$scratch/src/build/default/word"; } # what the copy's program prints

if ! run || ! grep -q '^fault  *caught' "$work/out"; then
  fail "a full run did not catch the fault:"
  printed
elif [[ $(word) != sound ]]; then
  fail "after a full run, the copy's program prints '$(word)', not sound"
fi

# What a run stopped while the fault was planted leaves behind.
(cd "$scratch/src" && git apply "$top/tests/mutants/fault.patch") &&
  cmake --build "$scratch/src/build/default" >/dev/null 2>&1 || exit 2
[[ $(word) == fault ]] || { echo "the stopped run was not set up"; exit 2; }
if ! run; then
  fail "after a run stopped with the fault planted, the next one does not start:"
  printed
elif ! grep -q '^fault  *caught' "$work/out"; then
  fail "after a run stopped with the fault planted, the next one did not catch it:"
  printed
elif [[ $(word) != sound ]]; then
  fail "after a run stopped with the fault planted, the copy's program prints '$(word)'"
fi

echo '#define WORD "sound again"' >"$top/word.h"
echo 'sound again' >"$top/expected"
touch -d 2020-01-02 "$top/word.h" "$top/expected"
if ! run; then
  fail "a run after a change in the tree does not start:"
  printed
elif [[ $(word) != "sound again" ]]; then
  fail "a change in the tree did not reach the copy: its program prints '$(word)'"
fi

# Ten patterns with a group each, then two patches whose tests do not run.
for i in 0 1 2 3 4 5 6 7 8 9; do
  sed "2s/.*/# tests: ^(word)\$/" "$top/tests/mutants/fault.patch" >"$top/tests/mutants/group$i.patch"
done
sed "2s/.*/# tests: ^nothing\$/" "$top/tests/mutants/fault.patch" >"$top/tests/mutants/absent.patch"
sed "2s/.*/# tests: ^skipped\$/" "$top/tests/mutants/fault.patch" >"$top/tests/mutants/skip.patch"
commit patterns || exit 2
if run; then
  fail "a run with patches whose tests do not run passed:"
  printed
fi
for i in 0 1 2 3 4 5 6 7 8 9; do
  grep -q "^group$i  *caught" "$work/out" ||
    { fail "the patch with group $i among ten was not caught:" && printed && break; }
done
grep -q '^absent  *ERROR .*names no test' "$work/out" ||
  { fail "a patch that names no test is not an error of its own:" && printed; }
grep -q '^skip  *ERROR .*do not run.*Skipped' "$work/out" ||
  { fail "a patch whose test is skipped is not an error of its own:" && printed; }
grep -q 'score: 11 of 13' "$work/out" ||
  { fail "the errors were counted as caught, or the caught ones were not:" && printed; }

# Among the ten, a patch whose test fails on the unchanged tree: the run
# must see that failure and refuse to start, whatever the other patterns.
rm "$top/tests/mutants/absent.patch" "$top/tests/mutants/skip.patch"
sed "2s/.*/# tests: ^(broken)\$/" "$top/tests/mutants/fault.patch" >"$top/tests/mutants/broken.patch"
commit broken || exit 2
run
ran=$?
if [[ $ran != 2 ]] || ! grep -q 'broken.patch names fail on the unchanged tree' "$work/out"; then
  fail "a test failing on the unchanged tree among ten patterns was not seen (status $ran):"
  printed
fi

[[ $status == 0 ]] &&
  echo "PASS: tools/mutants.sh builds its copy from the tree's bytes, after a stopped run too," \
    "and runs each patch's tests, which must all run"
exit $status
