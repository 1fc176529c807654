#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks tools/wine-run.sh on a new wine prefix in WORK, as the Go
# example's Windows tests use it: a program started on the new prefix runs;
# it, its children and wine's services run with address randomization off;
# and the server it ran on is the persistent one that the script keeps, not
# the one that made the prefix. That one is not persistent: it ends some
# seconds after its last program, and a program started while it shuts
# wine's services down is at risk (on a busy machine, wine failed to start
# that program's children now and then with ERROR_INTERNAL_ERROR).
# Skipped (status 77) where wine's 64-bit loader or wineserver is missing.
#
# usage: wine_run_test.sh WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if (($# != 1)); then echo "usage: wine_run_test.sh WORK" >&2; exit 2; fi
loader=/usr/lib/wine/wine64
skip() { echo "wine_run_test.sh: skipped: $*"; exit 77; }
[[ -x $loader ]] || skip "wine is missing (Debian: wine64; tools/prerequisites.sh windows)"
command -v wineserver >/dev/null || skip "wineserver is missing (Debian: wine)"
mkdir -p "$1"
prefix=$(realpath "$1")/prefix
export WINEPREFIX=$prefix
# A server left by an earlier run of this test is ended first, and this
# run's at the end.
stop_server() { wineserver -k >/dev/null 2>&1 || :; wineserver -w >/dev/null 2>&1 || :; }
stop_server
trap stop_server EXIT
rm -rf "$prefix" "$prefix.lock"
status=0
fail() { echo "FAIL: $*"; status=1; }

# hostname is one of wine's own programs (no build needed): it writes the
# computer's name and ends with status 0.
got=0
"$here/../tools/wine-run.sh" "$prefix" "$loader" hostname >"$1/out" 2>&1 || got=$?
[[ $got == 0 && -s $1/out ]] || fail "a program on the new prefix: status $got, output: $(<"$1/out")"

# Wine's processes run with address randomization off (the page that wine
# maps at a fixed address in each is then never taken by the loader's
# heap): the program that the script starts, that program's own child, and
# wine's services. cmd reads its commands from a pipe held open here, and
# starts a second cmd, so both are running while they are looked at.
personality() { # PID: its personality flags, or nothing once it has ended
  local p
  read -r p 2>/dev/null <"/proc/$1/personality" && echo "$p"
}
of_prefix() { # wine's processes (its loader or server) whose WINEPREFIX is this test's
  local proc
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/exe" 2>/dev/null) == /usr/lib/wine/* ]] &&
      tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -qxF "WINEPREFIX=$prefix" &&
      echo "${proc#/proc/}"
  done
}
if ! setarch -R true 2>/dev/null; then
  echo "skip address randomization: this system refuses setarch -R, and the script runs wine without it"
else
  rm -f "$1/commands" && mkfifo "$1/commands"
  "$here/../tools/wine-run.sh" "$prefix" "$loader" cmd <"$1/commands" >"$1/cmd-out" 2>&1 &
  exec 8>"$1/commands"
  printf 'cmd\r\n' >&8
  cmds=()
  for _ in $(seq 100); do
    mapfile -t cmds < <(for pid in $(of_prefix); do
      # argv[0]: cmd's path for the first, "cmd" as typed for its child
      tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n 1 |
        grep -qiE '(^|\\)cmd(\.exe)?$' && echo "$pid"
    done)
    ((${#cmds[@]} >= 2)) && break
    sleep 0.2
  done
  randomized=()
  for pid in $(of_prefix); do
    flags=$(personality "$pid") || continue
    (((0x$flags & 0x40000) != 0)) ||
      randomized+=("$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" | sed 's/ *$//') (personality $flags)")
  done
  printf 'exit\r\nexit\r\n' >&8
  exec 8>&-
  wait || :
  if ((${#cmds[@]} < 2)); then
    fail "cmd and its child cmd did not both run within 20 s: $(<"$1/cmd-out")"
  elif ((${#randomized[@]} > 0)); then
    fail "wine processes with address randomization on: ${randomized[*]}"
  else
    echo "ok   the program, its child and wine's services run with address randomization off"
  fi
fi

# The server must outlive its program. One that ends by itself within
# 20 s was the one that made the prefix (it ended about 5 s after its last
# program at load 18).
got=0
timeout 20 wineserver -w || got=$?
if [[ $got == 124 ]]; then
  echo "ok   the program ran on a persistent server"
else
  fail "the server ended by itself (wineserver -w: status $got): the program ran on the server that made the prefix, not on a persistent one"
fi
exit $status
