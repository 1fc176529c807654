#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine, for CTest (CMAKE_CROSSCOMPILING_EMULATOR)
# and by hand. The wine prefix lives in the build folder (made on first use,
# about 7 s and 700 MB, and the server that made it waited for); wine's own
# notes stay off standard error; and one persistent wineserver, started
# before any program, serves every start, which then takes about 90 ms
# instead of well over a second. `wineserver -k` with the same WINEPREFIX
# ends it.
#
# LOADER is wine's loader for the program: /usr/lib/wine/wine64 for a 64-bit
# one, /usr/lib/wine/wine for a 32-bit one (the `wine` command would try the
# 32-bit loader first).
#
# usage: tools/wine-run.sh PREFIX LOADER PROGRAM.exe [ARG...]
set -e
# Linux puts the heap of wine's loader, a program at a fixed address
# (0x7d000000), at a random place in the gigabyte above it. About one start
# in a thousand it lands where wine must map the page that every Windows
# process shares with the system (0x7ffe0000), and the process ends before
# the program runs: status 1 with nothing written, or for a program's child
# ERROR_INTERNAL_ERROR from CreateProcessW. So this script, wine and all
# that wine starts (children inherit it) run with address randomization off
# (setarch -R), where the system allows it (a container's seccomp filter
# may refuse it; wine then runs as it would have).
persona=0
read -r persona 2>/dev/null </proc/self/personality || :
if [ $((0x$persona & 0x40000)) -eq 0 ] && setarch -R true 2>/dev/null; then
  exec setarch -R "$0" "$@"
fi
prefix=$1 loader=$2
shift 2
# wine's 32-bit loader is an i386 program. Where it is missing (wine32:i386
# is not installed), or qemu-i386 is registered in binfmt_misc for i386
# programs (this kernel runs none itself, or qemu would take them anyway),
# a 32-bit Windows program cannot run here at a useful speed: every process
# emulated, a start takes minutes. Status 77 tells CTest the test is
# skipped, with the reason.
skip() {
  echo "wine-run.sh: skipped: $*" >&2
  exit 77
}
if [ "$loader" = /usr/lib/wine/wine ]; then
  [ -x "$loader" ] ||
    skip "wine's 32-bit part is not installed (Debian: wine32:i386)"
  ! grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null ||
    skip "i386 programs run under qemu-i386 here (binfmt_misc), so wine's" \
      "32-bit loader would be emulated"
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Tests may start together: one makes the prefix and its server, the others
# wait for them. What outlives this script (the server, wine's services)
# must not hold the lock (9>&-), or the next start would wait for ever.
mkdir -p "$prefix"
(
  flock 9
  if [ ! -e "$prefix/.tinytools-ready" ]; then
    # No Mono or Gecko: the programs need neither, and their installers
    # would ask.
    WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 wineboot --init \
      >/dev/null 2>&1 </dev/null 9>&-
    # The server that made the prefix is not persistent: it stays a while
    # after wineboot, shutting wine's services down and writing the registry
    # out, then ends. A program started meanwhile runs against a server in
    # its shutdown, and on a busy machine wine then fails to start the
    # program's own children now and then (ERROR_INTERNAL_ERROR); nor could
    # a persistent server start beside it. So it is waited for here.
    wineserver -w </dev/null >/dev/null 2>&1 9>&-
    touch "$prefix/.tinytools-ready"
  fi
  # A second persistent server for the same prefix gives up at once (status
  # 2), so asking each time costs little and restarts one that has been
  # ended. The server, and wine's own services that the first program would
  # start, outlive this program: they must hold none of the caller's
  # streams, or a caller that reads to their end (CTest) would wait for them
  # for ever. So a new server gets its services started here, away from
  # those streams.
  if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 9>&- || :
  fi
) 9>"$prefix.lock"
exec "$loader" "$@"
