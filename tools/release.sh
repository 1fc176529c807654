#!/bin/bash
# SPDX-License-Identifier: MIT
# Makes every release file in OUT, named as tools/targets.py says for each
# target of tools/targets.txt:
#   tinytools-VERSION-linux-ARCH.tar.gz  for each Debian architecture: the
#       static programs, their manual pages and the licence, under
#       tinytools-VERSION-linux-ARCH/ as bin/, share/man/man1/ and
#       share/doc/tinytools/; unpacked anywhere, they run;
#   tinytools_VERSION_ARCH.deb           each architecture's Debian package;
#   tinytools-VERSION-oci-archive.tar    the multi-platform OCI image: an OCI
#       image layout as one tar archive, whose index names the image
#       tinytools:VERSION (podman load, skopeo copy oci-archive:...);
#   tinytools-VERSION-win64.zip, -win32.zip  where the windows-x64 and
#       windows-x86 presets exist;
#   tinytools-VERSION.tgz, tinytools-OS-CPU-VERSION.tgz  the npm packages
#       (tools/npm_packages.sh);
#   tinytools_programs-VERSION-py3-none-TAGS.whl  the Python wheels for the
#       package index, and in find-links/ those it would refuse
#       (tools/python_wheels.py);
#   SHA256SUMS                           over all of them (sha256sum -c);
#   release.json                         what each file is: its target,
#       kind, name and sha256, and whether a wheel is for the index.
# The same sources and the same SOURCE_DATE_EPOCH (default: the time of the
# last commit) give byte-identical files.
#
# usage: tools/release.sh [--arch LIST] OUT
#   --arch LIST  comma-separated Debian architectures (or OCI platforms), or
#                "all". Without it: every architecture whose preset exists
#                here, the others named on standard error as not built.
#                Windows presets may be listed too (windows-x64).
# OUT is made if missing; earlier release files in it are replaced; any
# other file in it is an error.
set -euo pipefail
usage() { echo "usage: tools/release.sh [--arch LIST] OUT" >&2; exit 2; }
wanted=""
while (($#)); do
  case $1 in
  --arch) (($# >= 2)) || usage; wanted=$2; shift 2 ;;
  --arch=*) wanted=${1#*=}; shift ;;
  -*) usage ;;
  *) break ;;
  esac
done
(($# == 1)) || usage
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
source tools/platforms.sh
step_name=release

# The Windows presets, built where they exist and not left out by --arch.
mapfile -t windows_known < <(tools/targets.py column --system windows target)
windows=()
presets=$(known_presets)
linux_wanted=()
IFS=, read -r -a items <<<"$wanted"
for item in "${items[@]}"; do
  if [[ " ${windows_known[*]} " == *" $item "* ]]; then
    grep -qx "$item" <<<"$presets" ||
      { echo "release: $item asked for, but there is no preset '$item'" >&2; exit 2; }
    windows+=("$item")
  else
    linux_wanted+=("$item")
  fi
done
if [[ -z $wanted || $wanted == all ]]; then
  for item in "${windows_known[@]}"; do
    if grep -qx "$item" <<<"$presets"; then windows+=("$item"); else
      [[ $wanted == all ]] &&
        { echo "release: all asked for, but there is no preset '$item'" >&2; exit 2; }
      echo "release: $item not built: no preset '$item' here" >&2
    fi
  done
fi
arches=()
if [[ -z $wanted || $wanted == all || ${#linux_wanted[@]} -gt 0 ]]; then
  select_arches release "$(IFS=,; echo "${linux_wanted[*]:-$wanted}")"
fi
((${#arches[@]})) || { echo "release: the image needs one Linux architecture at least" >&2; exit 2; }
check_prerequisites release umoci jq tar gzip python3-wheel

stray=""
[[ ! -e $out ]] ||
  stray=$(find "$out" -mindepth 1 -maxdepth 1 ! -name 'tinytools[-_]*' ! -name SHA256SUMS \
    ! -name release.json ! -name find-links)
[[ -z $stray ]] || { echo "release: $out holds other files: $stray" >&2; exit 2; }
mkdir -p "$out"
find "$out" -mindepth 1 -maxdepth 1 -exec rm -rf {} +

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for arch in "${arches[@]}"; do
  step "$arch: the programs, their tarball and Debian package"
  release_build "$arch"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
  # The tarball: what the install lays, stripped, in the layout a user
  # unpacks anywhere.
  name=$(tools/targets.py files "$version" "$arch" | awk '$2 == "tarball" { print $3 }')
  name=${name%.tar.gz}
  top=$tmp/$arch/$name
  cmake --install "$build_dir" --prefix "$tmp/install-$arch" --strip >/dev/null
  install -d -m 0755 "$top/bin" "$top/share/man/man1" "$top/share/doc/tinytools"
  install -m 0755 "$tmp/install-$arch"/bin/* "$top/bin/"
  install -m 0644 "$tmp/install-$arch"/share/man/man1/* "$top/share/man/man1/"
  install -m 0644 LICENSE "$top/share/doc/tinytools/LICENSE"
  reproducible_tar "$tmp/$arch" "$tmp/$name.tar" "$name"
  gzip -9n <"$tmp/$name.tar" >"$out/$name.tar.gz"
  # The Debian package, made by CPack from the same build.
  mkdir "$tmp/deb-$arch"
  (cd "$tmp/deb-$arch" && cpack -G DEB --config "$OLDPWD/$build_dir/CPackConfig.cmake" >/dev/null)
  cp "$tmp/deb-$arch"/*.deb "$out/"
done

step "the container image"
archive=$(tools/targets.py files "$version" | awk '$2 == "oci-archive" { print $3 }')
tools/image.sh --platform "$(IFS=,; echo "${arches[*]}")" \
  --archive "$out/$archive" "$tmp/oci" >/dev/null

for preset in "${windows[@]}"; do
  step "$preset: the programs and their .zip"
  cmake --preset "$preset" -B "build/release-$preset" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "build/release-$preset" >/dev/null
  mkdir "$tmp/zip-$preset"
  (cd "$tmp/zip-$preset" &&
    cpack -G ZIP --config "$OLDPWD/build/release-$preset/CPackConfig.cmake" >/dev/null)
  cp "$tmp/zip-$preset"/*.zip "$out/"
done

step "npm packages"
tools/npm_packages.sh "$out" "$version"
step "Python wheels"
/usr/bin/python3 tools/python_wheels.py "$out" "$version"
step "SHA256SUMS and release.json"
(cd "$out" && find . -type f -name 'tinytools*' -printf '%P\n' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
tools/targets.py manifest "$out" "$version"
(cd "$out" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs stat -c 'release: %8s %n')
steps_done
