#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the binfmt_misc part of tools/prerequisites.sh as a user would, on
# this machine's real entries:
#   - an entry registered already with other flags (Debian's own has O) is
#     replaced, not written over (the kernel refuses a second entry of one
#     name), and ends with flags PF; the i386 entry is the one used, which
#     no Debian package registers;
#   - run twice in a row, both runs succeed and the second changes nothing;
#   - every entry it manages then has flags PF, and --check agrees.
# Skipped (status 77) without root, or without qemu-user-static.
#
# usage: prerequisites_test.sh TOOLS_PREREQUISITES_SH
set -uo pipefail
tool=$1
binfmt=/proc/sys/fs/binfmt_misc
((EUID == 0)) || { echo "binfmt_misc entries need root: not checked"; exit 77; }
[[ -x /usr/bin/qemu-i386-static ]] ||
  { echo "qemu-user-static is missing (Debian: qemu-user-static): not checked"; exit 77; }
status=0
fail() { echo "FAIL: $*"; status=1; }
run() { # ARGS: runs the tool, keeps its output in $out
  out=$("$tool" "$@" 2>&1)
  local rc=$?
  printf '%s\n' "$out"
  return $rc
}

# An i386 entry with the O flag, as the replacement must find it.
run binfmt=i386 || fail "the first registration of i386 failed"
if [[ -e $binfmt/qemu-i386 ]]; then
  rule=':qemu-i386:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:OPF'
  echo -1 >"$binfmt/qemu-i386" && echo "$rule" >"$binfmt/register"
  grep -qx 'flags: POF' "$binfmt/qemu-i386" || fail "the O-flag entry was not set up"
  run binfmt=i386 || fail "replacing an entry with other flags failed"
  grep -q 'registered with flags PF (was: flags: POF)' <<<"$out" ||
    fail "the entry with other flags was not reported replaced"
  grep -qx 'flags: PF' "$binfmt/qemu-i386" || fail "the replaced entry has not flags PF"
else
  # This kernel runs i386 programs itself: no entry is needed.
  grep -q 'runs i386 programs itself\|i386 is this machine' <<<"$out" ||
    fail "no i386 entry, and no reason given"
fi

# Every architecture, twice in a row.
run binfmt || fail "the first run failed"
run binfmt || fail "the second run failed"
grep -q 'registered with\|adding\|installing' <<<"$out" && fail "the second run changed something"
grep -qx 'prerequisites: nothing to change' <<<"$out" ||
  fail "the second run did not report that nothing changed"
# The emulators of the foreign architectures (every Linux target but the
# machine that builds), the entries the tool manages.
# shellcheck source=tools/platforms.sh
source "$(dirname "$tool")/platforms.sh"
managed=" $(cross_column qemu | paste -sd' ') "
for entry in "$binfmt"/qemu-*; do
  [[ $managed == *" ${entry##*/qemu-} "* ]] || continue
  grep -qx 'flags: PF' "$entry" || fail "$entry: $(grep flags "$entry")"
done
run --check binfmt || fail "--check finds something to change"
((status)) || echo "ok: replaced, then twice in a row with nothing changed"
exit $status
