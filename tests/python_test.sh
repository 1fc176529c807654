#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the Python wheels that tools/release.py wrote to DIR:
#   wheels DIR VERSION         (tests/python/test_wheels.py) each tarball and
#                              Windows .zip (release.json) has its wheels
#                              (for the package index, for find-links/, or
#                              one of each), each holding its three programs, byte for byte, as
#                              scripts; each wheel is whole and stamped for
#                              reproducibility (RECORD, WHEEL, entries, times,
#                              permissions); its tags name the machine its
#                              programs are built for; and pip's own tag
#                              logic, on each kind of machine, picks the
#                              wheel whose programs run there; the wheels
#                              meant for the index pass its upload checks
#                              and every wheel `twine check --strict`;
#   install DIR VERSION        pip install --no-index into a new virtual
#                              environment puts this machine's programs on
#                              its PATH as the programs themselves; the
#                              module tinytools gives their paths, and a
#                              clear error, with no path, where no program
#                              fits (another machine's or system's wheel,
#                              a macOS one's too, the other byte order, a
#                              program missing); and
#                              (tests/python/test_module.py) for
#                              interpreters of other kinds (32-bit on a
#                              64-bit kernel, Windows, a Mac, where the
#                              programs' Mach-O header is read);
#   example DIR VERSION EXAMPLE WINEPREFIX
#                              the pytest project EXAMPLE run against the
#                              wheels, installed by name from the release
#                              published to test registries
#                              (tests/registries.sh), its Windows tests
#                              on arglist.exe from the win_amd64 wheel under
#                              wine (prefix WINEPREFIX) (the README's
#                              Python runs in readme_registry);
#   tampered DIR VERSION RELEASE_TEST
#                              a wheel whose bytes differ from SHA256SUMS is
#                              caught by RELEASE_TEST (release_test.sh files).
# Debian's python3 (/usr/bin/python3) with python3-venv, python3-pip and
# python3-pytest; pip reads no configuration and no index. Skipped (status
# 77), with the reason, where DIR holds no wheel for this machine.
set -euo pipefail
tests=$(cd "$(dirname "$0")" && pwd)
mode=$1
dir=$(realpath "$2")
version=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
python=/usr/bin/python3
export PIP_CONFIG_FILE=/dev/null PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  PIP_ROOT_USER_ACTION=ignore PYTHONDONTWRITEBYTECODE=1
for module in venv pip; do
  "$python" -c "import $module" 2>/dev/null ||
    { echo "$python has no module $module (Debian: python3-$module)"; exit 77; }
done

# new_venv FOLDER: a virtual environment that sees Debian's pytest, activated.
new_venv() {
  /usr/bin/python3 -m venv --system-site-packages "$1"
  # shellcheck disable=SC1091
  . "$1/bin/activate"
}

# The wheel that holds this machine's programs: the one that pip installs.
native_wheel() {
  "$python" -m pip download --no-deps --only-binary=:all: --find-links "$dir" \
    --dest "$tmp/native" tinytools-programs >/dev/null 2>&1 || return 1
  find "$tmp/native" -name '*.whl'
}

case $mode in
wheels)
  # tests/python/: the release's wheels, and the index's upload checks on
  # those meant for it (its checks on wheels made there are the test
  # python_index_checks, which needs no release).
  TINYTOOLS_DIST=$dir TINYTOOLS_VERSION=$version "$python" -m pytest -p no:cacheprovider -q \
    "$tests/python/test_wheels.py" || status=1
  ;;
install)
  wheel=$(native_wheel) || { echo "no wheel in $dir fits this machine: not installed"; exit 77; }
  arch=$(dpkg --print-architecture)
  tarball=$(jq -r --arg arch "$arch" '.files[] | select(.kind == "tarball" and .target == $arch) | .file' \
    "$dir/release.json")
  mkdir "$tmp/release"
  tar -xzf "$dir/$tarball" -C "$tmp/release"
  new_venv "$tmp/venv"
  pip install --no-index --find-links "$dir" tinytools-programs >/dev/null
  for p in arglist argcount quotient; do
    [[ $(command -v "$p") == "$tmp/venv/bin/$p" ]] || fail "$p on PATH is $(command -v "$p")"
    cmp -s "$tmp/venv/bin/$p" "$tmp/release/${tarball%.tar.gz}/bin/$p" ||
      fail "the installed $p differs from the tarball's"
    [[ -f $tmp/venv/bin/$p && ! -L $tmp/venv/bin/$p && -x $tmp/venv/bin/$p ]] ||
      fail "the installed $p is not an executable file"
    [[ $(python -c "import tinytools; print(tinytools.$p)") == "$tmp/venv/bin/$p" ]] ||
      fail "tinytools.$p is not $tmp/venv/bin/$p"
  done
  out=$(cd / && arglist '' 'a b' 2>&1) && got=0 || got=$?
  [[ $got == 101 && $out == $'argc is 3\nargv[0]is arglist\nargv[1]is \nargv[2]is a b' ]] ||
    fail "arglist by name: status $got, $out"
  ((status == 0)) && echo "ok   $(basename "$wheel"): the programs on PATH, byte for byte, executable"

  # ask TARGET WANT: asks the module installed in TARGET (pip --target) for
  # arglist: WANT is its path, or the error that must come instead.
  ask() {
    local got=0 out
    out=$(PYTHONPATH=$1 python -c 'import tinytools; print(tinytools.arglist)' 2>&1) || got=$?
    if [[ $2 == /* && ($got != 0 || $out != "$2") ]]; then
      fail "$1: status $got, $out; wanted $2"
    elif [[ $2 != /* && ($got == 0 || $(tail -n1 <<<"$out") != "tinytools.NoProgramError: $2") ]]; then
      fail "$1: status $got, $(tail -n1 <<<"$out"); wanted $2"
    else
      echo "ok   $(basename "$1"): $2"
    fi
  }
  here="$(uname -s) $(uname -m) (linux_$(uname -m))"
  pip install --no-index --target "$tmp/native" "$wheel" >/dev/null
  ask "$tmp/native" "$tmp/native/bin/arglist"
  # Another machine's or system's wheel, as pip --target --platform lays it.
  for platform in manylinux2014_aarch64 win_amd64 win_arm64 macosx_11_0_arm64 macosx_10_13_x86_64; do
    pip install --no-index --find-links "$dir" --only-binary=:all: --platform "$platform" \
      --target "$tmp/$platform" tinytools-programs >/dev/null 2>&1 || continue
    held=$platform
    [[ $platform == manylinux* ]] && held=linux_${platform#*_}
    # A macOS wheel's module names the Mac's machine, as uname gives it.
    [[ $platform == macosx_* ]] && held=$(sed -E 's/^macosx_[0-9]+_[0-9]+_//' <<<"$platform")
    ask "$tmp/$platform" "tinytools: no program for $here: this copy holds the programs for $held; install the tinytools wheel that pip picks here"
  done
  # This machine's wheel as if its programs were of the other byte order,
  # and with a program gone.
  cp -r "$tmp/native" "$tmp/byte-order"
  other=$(python -c 'import sys; print({"little": "big", "big": "little"}[sys.byteorder])')
  sed -i "s/^BYTEORDER = .*/BYTEORDER = '$other'/" "$tmp/byte-order/tinytools/_wheel.py"
  ask "$tmp/byte-order" "tinytools: no program for ${here%)}, $(python -c 'import sys; print(sys.byteorder)')-endian): this copy holds the programs for linux_$(uname -m) ($other-endian); install the tinytools wheel that pip picks here"
  cp -r "$tmp/native" "$tmp/missing"
  rm "$tmp/missing/bin/arglist"
  ask "$tmp/missing" "tinytools: no arglist for $here: it is not at $tmp/missing/bin/arglist, where pip installs this package's scripts"
  # Interpreters of other kinds (32-bit on a 64-bit kernel, Windows).
  TINYTOOLS_DIST=$dir "$python" -m pytest -p no:cacheprovider -q "$tests/python/test_module.py" ||
    status=1
  ;;
example)
  example=$1 prefix=$2
  native_wheel >/dev/null || { echo "no wheel in $dir fits this machine: not run"; exit 77; }
  # By name, from the release published to test registries.
  # shellcheck source=tests/registries.sh
  source "$tests/registries.sh"
  registries_start "$dir" "$tmp/registries"
  new_venv "$tmp/venv"
  pip install tinytools-programs >/dev/null
  # The Windows arglist.exe, from the win_amd64 wheel as pip lays it.
  if pip install --target "$tmp/win_amd64" --platform win_amd64 --only-binary=:all: \
    tinytools-programs >/dev/null 2>&1; then
    export TINYTOOLS_WINDOWS_ARGLIST=$tmp/win_amd64/bin/arglist.exe
  fi
  export WINEPREFIX=$prefix
  cd "$example"
  python -m pytest "$example" -p no:cacheprovider -v -rs || status=1
  ;;
tampered)
  release_test=$1
  wheel=$(native_wheel) || { echo "no wheel in $dir fits this machine: not checked"; exit 77; }
  name=$(basename "$wheel")
  mkdir "$tmp/copy"
  for file in "$dir"/*; do ln -s "$file" "$tmp/copy/"; done
  # The same wheel with one byte of its programs changed.
  rm "$tmp/copy/$name"
  cp "$dir/$name" "$tmp/copy/$name"
  printf 'x' | dd of="$tmp/copy/$name" bs=1 seek=4096 conv=notrunc status=none
  out=$("$release_test" files "$tmp/copy" "$version" 2>&1) && got=0 || got=$?
  if [[ $got == 1 && $out == *"$name: FAILED"* && $out == *"FAIL: a sum does not hold"* ]]; then
    echo "ok   a changed $name is caught: $(grep -c FAIL <<<"$out") failure(s) reported"
  else
    fail "a changed $name: status $got, $out"
  fi
  ;;
*)
  echo "usage: python_test.sh wheels|install|example|tampered DIR VERSION [ARG...]" >&2
  exit 2
  ;;
esac
exit $status
