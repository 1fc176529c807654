#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks what a user gets:
#   install BUILD_DIR PROGRAM...  lays the programs, their manual pages and
#                                 the CMake package under a scratch prefix;
#   build BUILD_DIR OUT_DIR       builds the Debian package into OUT_DIR;
#   package OUT_DIR PROGRAM...    checks that package's contents and
#                                 architecture (TINYTOOLS_DEBIAN_ARCH, else
#                                 this machine's), unpacks it and runs what
#                                 it holds;
#   lintian OUT_DIR               has lintian check it (skipped, status 77,
#                                 where lintian is missing).
set -euo pipefail
mode=$1
dir=$2
shift 2
programs=("$@")

# The programs laid are started with descriptors 0, 1 and 2 only, whatever
# ctest or a shell left open here (255 is the shell's own, close-on-exec).
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if ((fd > 2 && fd != 255)); then eval "exec $fd>&-"; fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expected=(share/cmake/tinytools/tinytoolsConfig.cmake
  share/cmake/tinytools/tinytoolsConfigVersion.cmake
  share/cmake/tinytools/tinytoolsTargets.cmake
  share/cmake/tinytools/tinytoolsTargets-CONFIG.cmake)
# The Mac programs' licence is a file of its own; the Linux ones' is the
# Debian package's copyright file.
if [[ ${TINYTOOLS_TESTED_LIBC:-} == libSystem ]]; then
  expected+=(share/doc/tinytools/LICENSE)
else
  expected+=(share/doc/tinytools/copyright share/doc/tinytools/changelog.gz
    share/lintian/overrides/tinytools)
fi
for p in "${programs[@]}"; do
  expected+=("bin/$p" "share/man/man1/$p.1.gz")
done
the_package() { # the one package in $dir
  debs=("$dir"/*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no package in $dir"; exit 1; }
}

case $mode in
install)
  cmake --install "$dir" --prefix "$tmp/root" >/dev/null
  root=$tmp/root
  (cd "$root" && find . -type f | sed 's|^\./||' | sort) >"$tmp/files"
  ;;
build)
  out=$1
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$out" && cpack -G DEB --config "$dir/CPackConfig.cmake" >/dev/null)
  rm -rf "$out/_CPack_Packages"
  dir=$out
  the_package
  echo "ok: built ${debs[0]}"
  exit 0
  ;;
package)
  the_package
  dpkg-deb -c "${debs[0]}"
  dpkg-deb -f "${debs[0]}" Package Version Architecture Section Description
  arch=$(dpkg-deb -f "${debs[0]}" Architecture)
  want=${TINYTOOLS_DEBIAN_ARCH:-$(dpkg --print-architecture)}
  [[ $arch == "$want" ]] ||
    { echo "FAIL: the package is for $arch, not $want"; exit 1; }
  dpkg-deb -x "${debs[0]}" "$tmp/unpacked"
  root=$tmp/unpacked/usr
  dpkg-deb -c "${debs[0]}" | awk '$1 !~ /^d/ { print $6 }' |
    sed 's|^\./usr/||' | sort >"$tmp/files"
  ;;
lintian)
  command -v lintian >/dev/null ||
    { echo "lintian is missing (Debian: lintian): not checked"; exit 77; }
  the_package
  # Any error or warning fails; overrides with their reasons are listed.
  lintian --fail-on error,warning --display-info "${debs[0]}"
  echo "ok: lintian"
  exit 0
  ;;
*)
  echo "usage: install_test.sh install BUILD_DIR PROGRAM... | build BUILD_DIR OUT_DIR" >&2
  echo "       | package OUT_DIR PROGRAM... | lintian OUT_DIR" >&2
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
