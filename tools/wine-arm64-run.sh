#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows ARM64 program under wine for arm64, itself run by
# qemu-aarch64 (binfmt_misc), from the folder that
# `tools/prerequisites.sh windows-arm64` unpacks
# ($TINYTOOLS_TOOLS_CACHE/wine-arm64). The wine prefix is PREFIX; one
# persistent wineserver (arm64 too) serves every start, and `--stop PREFIX`
# ends it.
#
# Made on first use: `wineboot --init` hangs in this wine, so the prefix is
# made by a first ordinary run (about 30 s). The persistent server outlives
# the program it was started for: it is started here with none of the
# caller's streams, or a caller that reads them to their end would wait for
# it. A server that wine starts for a run holds the run's streams until it
# ends: callers capture output in files, not pipes.
#
# usage: tools/wine-arm64-run.sh PREFIX PROGRAM.exe [ARG...]
#        tools/wine-arm64-run.sh --start PREFIX   (the prefix and server)
#        tools/wine-arm64-run.sh --stop PREFIX
set -e
cache=${TINYTOOLS_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tinytools}
wine=$cache/wine-arm64
export QEMU_LD_PREFIX="$wine" WINEDEBUG=-all
server=$wine/usr/lib/wine/wineserver64
if [ "$1" = --stop ]; then
  WINEPREFIX=$2 "$server" -k 2>/dev/null || :
  exit 0
fi
if [ ! -e "$wine/.complete" ]; then
  echo "wine-arm64-run.sh: no wine for arm64 in $wine" \
    "(run tools/prerequisites.sh windows-arm64)" >&2
  exit 2
fi
start() {
  mkdir -p "$WINEPREFIX"
  # The processes started under the lock must not hold it: the server and
  # wine's services outlive the run.
  (
    flock 9
    # A second persistent server for the same prefix gives up at once.
    "$server" -p </dev/null >/dev/null 2>&1 9>&- || :
    if [ ! -e "$WINEPREFIX/.tinytools-ready" ]; then
      WINEDLLOVERRIDES="mscoree,mshtml=" "$wine/usr/lib/wine/wine64" cmd /c exit \
        </dev/null >/dev/null 2>&1 9>&- || :
      touch "$WINEPREFIX/.tinytools-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}
if [ "$1" = --start ]; then
  export WINEPREFIX="$2"
  start
  exit 0
fi
export WINEPREFIX="$1"
shift
# Asking for the server costs a start of qemu (about 0.4 s): done where the
# prefix is new, and by --start. Where the server has ended since, wine
# starts one of its own for the run.
[ -e "$WINEPREFIX/.tinytools-ready" ] || start
exec "$wine/usr/lib/wine/wine64" "$@"
