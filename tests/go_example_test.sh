#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the Go example (examples/go) against the release files that
# tools/release.py wrote to DIR (named by its release.json), as a user runs
# it against their copies:
#   linux DIR VERSION WORK    `go test` with TINYTOOLS_BIN naming the bin/
#                             of the linux-amd64 tarball, unpacked;
#   windows DIR VERSION WORK  the same tests built for Windows (GOOS=windows
#                             GOARCH=amd64) and run under wine against the
#                             programs of the win64 .zip, unpacked: Go's own
#                             quoting of each argument against arglist.exe's
#                             splitting.
# WORK is a scratch folder (Go's cache, the unpacked files, the wine
# prefix). Nothing is fetched: the example has no dependencies and
# GOPROXY=off. Where go, or wine for the Windows run, is missing, or this
# machine is not x86-64, the test is skipped (status 77) with the reason.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: go_example_test.sh linux|windows DIR VERSION WORK" >&2; exit 2; }
if (($# != 4)) || [[ $1 != linux && $1 != windows ]]; then usage; fi
mode=$1
dir=$(realpath "$2")
version=$3
skip() { echo "go_example_test.sh: skipped: $*"; exit 77; }
command -v go >/dev/null || skip "go is missing (Debian: golang-go; tools/prerequisites.sh packages)"
[[ $(uname -m) == x86_64 ]] || skip "the programs tested are the x86-64 ones, and this machine is $(uname -m)"
mkdir -p "$4"
work=$(realpath "$4")
export GOFLAGS=-mod=mod GOPROXY=off GOENV=off CGO_ENABLED=0 GOCACHE=$work/cache GOPATH=$work/gopath
go version
unpacked=$work/$mode
rm -rf "$unpacked"
mkdir -p "$unpacked"
module=$here/../examples/go
released=$(jq -r .version "$dir/release.json")
[[ $released == "$version" ]] || { echo "FAIL: $dir/release.json is of version $released, not $version"; exit 1; }
# archive TARGET KIND: the file of that kind of TARGET in release.json.
archive() {
  jq -r --arg target "$1" --arg kind "$2" '.files[] | select(.target == $target and .kind == $kind) | .file' \
    "$dir/release.json"
}

case $mode in
linux)
  file=$(archive amd64 tarball)
  tar -xzf "$dir/$file" -C "$unpacked"
  export TINYTOOLS_BIN=$unpacked/${file%.tar.gz}/bin
  cd "$module" && go test ./... -count=1 -v
  ;;
windows)
  loader=/usr/lib/wine/wine64
  [[ -x $loader ]] || skip "wine is missing (Debian: wine64; tools/prerequisites.sh windows)"
  file=$(archive windows-x64 zip)
  (cd "$unpacked" && cmake -E tar xf "$dir/$file")
  exe=$unpacked/example.test.exe
  cd "$module"
  GOOS=windows GOARCH=amd64 go test -c -o "$exe"
  # Wine shows this machine's / as the drive Z:.
  bin=$unpacked/${file%.zip}/bin
  export TINYTOOLS_BIN="Z:${bin//\//\\}"
  "$here/../tools/wine-run.sh" "$work/wine" "$loader" "$exe" -test.count=1 -test.v
  ;;
esac
