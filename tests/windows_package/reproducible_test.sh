#!/bin/bash
# SPDX-License-Identifier: MIT
# The Windows .zip made by hand, as a user makes it: `cpack -G ZIP` in the
# build folder, with no SOURCE_DATE_EPOCH.
#   by-hand BUILD_DIR SOURCE_DIR NAME   two packings, a second apart and in
#       two time zones, give the same bytes; every entry takes the time of
#       the last commit of SOURCE_DIR (0 outside a git checkout); and under
#       a SOURCE_DATE_EPOCH, that time, with the same programs;
#   release BUILD_DIR RELEASE_DIR NAME  packed under the SOURCE_DATE_EPOCH
#       that the release's zip RELEASE_DIR/NAME holds, it is the same bytes.
set -euo pipefail
mode=$1 build=$2 dir=$3 name=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# pack OUT [VARIABLE=VALUE...]: cpack by hand in OUT, under the environment
# given, without SOURCE_DATE_EPOCH unless given.
pack() {
  local out=$tmp/$1
  shift
  env -u SOURCE_DATE_EPOCH "$@" cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$out" \
    >"$out.log" 2>&1 || { cat "$out.log"; exit 1; }
  [[ -f $out/$name ]] || { ls "$out"; echo "FAIL: no $name"; exit 1; }
}
# The times of the entries of a zip, in seconds since 1970, one line each
# time. zipinfo gives them in the local zone, here UTC.
times() {
  TZ=UTC0 zipinfo -T -l "$1" | awk '$1 ~ /^[-d]/ { print $(NF - 1) }' | sort -u |
    while read -r stamp; do
      date -u -d "${stamp:0:8} ${stamp:9:2}:${stamp:11:2}:${stamp:13:2}" +%s
    done
}

case $mode in
by-hand)
  pack first TZ=UTC0
  sleep 1
  pack second TZ=JST-9
  cmp "$tmp/first/$name" "$tmp/second/$name" ||
    { echo "FAIL: two packings by hand differ"; exit 1; }
  commit=$(git -C "$dir" log -1 --format=%ct 2>/dev/null) || commit=0
  have=$(times "$tmp/first/$name")
  [[ $have == "${commit:-0}" ]] ||
    { echo "FAIL: the entries' times are ${have//$'\n'/ }, the last commit's ${commit:-0}"; exit 1; }
  echo "ok: $name, the same bytes twice by hand, at the last commit's time $have"

  pack epoch SOURCE_DATE_EPOCH=1700000000
  have=$(times "$tmp/epoch/$name")
  [[ $have == 1700000000 ]] ||
    { echo "FAIL: under SOURCE_DATE_EPOCH=1700000000 the entries' times are ${have//$'\n'/ }"; exit 1; }
  for run in first epoch; do unzip -q "$tmp/$run/$name" -d "$tmp/$run/unpacked"; done
  diff -r "$tmp/first/unpacked" "$tmp/epoch/unpacked" ||
    { echo "FAIL: the files differ with SOURCE_DATE_EPOCH"; exit 1; }
  echo "ok: under SOURCE_DATE_EPOCH, its time and the same files"
  ;;
release)
  release=$dir/$name
  [[ -f $release ]] || { echo "FAIL: no $release"; exit 1; }
  epoch=$(times "$release")
  [[ $epoch =~ ^[0-9]+$ ]] || { echo "FAIL: the release's entries have the times ${epoch//$'\n'/ }"; exit 1; }
  pack again SOURCE_DATE_EPOCH="$epoch"
  cmp "$tmp/again/$name" "$release" ||
    { echo "FAIL: packed by hand under SOURCE_DATE_EPOCH=$epoch, $name differs from the release's"; exit 1; }
  echo "ok: $name packed by hand under SOURCE_DATE_EPOCH=$epoch is the release's, byte for byte"
  ;;
*)
  echo "usage: reproducible_test.sh by-hand|release BUILD_DIR SOURCE_DIR|RELEASE_DIR NAME" >&2
  exit 2
  ;;
esac
