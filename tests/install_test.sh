#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks what a user gets: `install` lays the programs, their manual pages
# and the CMake package under a scratch prefix; `package` builds the Debian
# package and checks its contents, then unpacks it and runs what it holds;
# `lintian` builds the package and has lintian check it (skipped, status 77,
# where lintian is missing).
#
# usage: install_test.sh install|package|lintian BUILD_DIR
set -euo pipefail
mode=$1
build=$2

# The programs laid are started with descriptors 0, 1 and 2 only, whatever
# ctest or a shell left open here (255 is the shell's own, close-on-exec).
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if ((fd > 2 && fd != 255)); then eval "exec $fd>&-"; fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expected=(bin/arglist bin/argcount bin/quotient
  share/man/man1/arglist.1.gz share/man/man1/argcount.1.gz
  share/man/man1/quotient.1.gz
  share/cmake/tinytools/tinytoolsConfig.cmake
  share/cmake/tinytools/tinytoolsConfigVersion.cmake
  share/cmake/tinytools/tinytoolsTargets.cmake
  share/cmake/tinytools/tinytoolsTargets-CONFIG.cmake
  share/doc/tinytools/copyright share/doc/tinytools/changelog.gz
  share/lintian/overrides/tinytools)

case $mode in
install)
  cmake --install "$build" --prefix "$tmp/root" >/dev/null
  root=$tmp/root
  (cd "$root" && find . -type f | sed 's|^\./||' | sort) >"$tmp/files"
  ;;
package)
  (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
  debs=("$tmp"/*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no package built"; exit 1; }
  dpkg-deb -c "${debs[0]}"
  dpkg-deb -f "${debs[0]}" Package Version Architecture Section Description
  dpkg-deb -x "${debs[0]}" "$tmp/unpacked"
  root=$tmp/unpacked/usr
  dpkg-deb -c "${debs[0]}" | awk '$1 !~ /^d/ { print $6 }' |
    sed 's|^\./usr/||' | sort >"$tmp/files"
  ;;
lintian)
  command -v lintian >/dev/null ||
    { echo "lintian is missing (Debian: lintian): not checked"; exit 77; }
  (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
  # Any error or warning fails; overrides with their reasons are listed.
  lintian --fail-on error,warning --display-info "$tmp"/*.deb
  echo "ok: lintian"
  exit 0
  ;;
*)
  echo "usage: install_test.sh install|package|lintian BUILD_DIR" >&2
  exit 2
  ;;
esac

printf '%s\n' "${expected[@]}" | sort >"$tmp/expected"
# The imported targets' file is named for the build type.
sed -i 's/tinytoolsTargets-[a-z]*\.cmake$/tinytoolsTargets-CONFIG.cmake/' "$tmp/files"
sort -o "$tmp/files" "$tmp/files"
if ! diff -u "$tmp/expected" "$tmp/files"; then
  echo "FAIL: the files laid differ from the expected ones"
  exit 1
fi

# The programs laid are the real ones.
# argcount's normal status is 101; anything else (a crash included) fails.
status=0
out=$("$root/bin/argcount" a b) || status=$?
[[ $out == "argc is 3" && $status == 101 ]] ||
  { echo "FAIL: argcount wrote '$out' with status $status"; exit 1; }
out=$(echo 7,2 | "$root/bin/quotient")
[[ $out == "v =3.000000" ]] || { echo "FAIL: quotient wrote '$out'"; exit 1; }
# The pages laid are compressed; rendered, they must be the sources' pages.
mkdir "$tmp/man"
for page in "$root"/share/man/man1/*.1.gz; do
  gzip -dc "$page" >"$tmp/man/$(basename "$page" .gz)"
done
"$(dirname "$0")/man_test.sh" "$tmp"/man/*.1
echo "ok: $mode"
