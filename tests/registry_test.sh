#!/bin/bash
# SPDX-License-Identifier: MIT
# Publishes the release files in DIR to registries on 127.0.0.1 that the
# test starts and stops (tests/registries.sh: verdaccio for npm, and
# tests/index_server.py, which applies the Python index's upload checks),
# and installs tinytools by name from them, as users do (publishing itself
# is tests/publish_test.sh's):
#   npm DIR VERSION      in a fresh project, `npm install tinytools` fetches
#                        only this platform's package; require, a default
#                        import and a named import give the absolute path of
#                        the program, which runs; `npm ci` works from the
#                        lock; with --omit=optional, require and a named or
#                        default import fail with the tinytools error naming
#                        the missing package; `npm install --os OS --cpu CPU
#                        tinytools` for each Windows and macOS target lays
#                        that platform's package alone, whose programs
#                        programPath gives;
#   python DIR VERSION   in a fresh virtual environment, `pip install
#                        tinytools-programs` installs this machine's
#                        programs, which run, and `import tinytools` gives
#                        their paths.
# Skipped (status 77) where DIR holds no package or wheel for this machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
dir=$(realpath "$2")
version=$3
tmp=$(mktemp -d)
# shellcheck source=tests/registries.sh
source "$here/registries.sh"
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok   $*"; }
export PIP_ROOT_USER_ACTION=ignore PYTHONDONTWRITEBYTECODE=1

# arglist_runs PATH: PATH is an executable file that prints the exact vector.
arglist_runs() {
  local out got=0
  [[ -f $1 && -x $1 ]] || return 1
  out=$(cd / && "$1" '' 'a b' 2>&1) || got=$?
  [[ $got == 101 && $out == "argc is 3"$'\n'"argv[0]is $1"$'\n'"argv[1]is "$'\n'"argv[2]is a b" ]]
}

case $mode in
npm)
  host_package=$dir/$("$here/../tools/targets.py" get "$("$here/../tools/targets.py" builder)" npm_file "$version")
  [[ -f $host_package ]] || { echo "no ${host_package##*/} in $dir: not checked"; exit 77; }
  registries_start "$dir" "$tmp/registries"
  project=$tmp/project
  mkdir "$project"
  echo '{"private": true}' >"$project/package.json"
  (cd "$project" && npm install tinytools >/dev/null)
  installed=$(cd "$project/node_modules/@tinytools" && echo *)
  [[ $installed == "linux-$(node -p process.arch)" ]] || fail "npm install tinytools installed @tinytools/$installed"
  program=$project/node_modules/@tinytools/$installed/bin/arglist
  # check_paths WHAT: require, a default and a named import give PROGRAM.
  check_paths() {
    local got
    got=$(cd "$project" && node -e 'console.log(require("tinytools").arglist)' 2>&1) || true
    [[ $got == "$program" ]] || fail "$1: require gives $got"
    got=$(cd "$project" && node --input-type=module -e 'import t from "tinytools"; console.log(t.arglist)' 2>&1) || true
    [[ $got == "$program" ]] || fail "$1: a default import gives $got"
    got=$(cd "$project" && node --input-type=module -e 'import { arglist } from "tinytools"; console.log(arglist)' 2>&1) || true
    [[ $got == "$program" ]] || fail "$1: a named import gives $got"
    arglist_runs "$program" || fail "$1: $program does not run as arglist"
  }
  check_paths "npm install tinytools"
  ((status)) || pass "npm install tinytools: only @tinytools/$installed; require and imports give the program"
  # Asked for another platform (npm install --os OS --cpu CPU), npm takes
  # that platform's package alone, and the module gives its programs: each
  # Windows and macOS target's that the release holds.
  asked=()
  while read -r target os cpu package; do
    [[ $package != - && -n $(jq -r --arg t "$target" '.files[] | select(.target == $t and .kind == "npm-platform")
      | .file' "$dir/release.json") ]] || continue
    suffix=""
    [[ $os == win32 ]] && suffix=.exe
    mkdir "$tmp/$target"
    echo '{"private": true}' >"$tmp/$target/package.json"
    (cd "$tmp/$target" && npm install --os "$os" --cpu "$cpu" tinytools >/dev/null) ||
      fail "npm install --os $os --cpu $cpu tinytools"
    got=$(cd "$tmp/$target/node_modules" && echo @tinytools/*)
    [[ $got == "$package" ]] || fail "npm install --os $os --cpu $cpu tinytools installed $got"
    [[ -f $tmp/$target/node_modules/$package/bin/arglist$suffix ]] || fail "$package has no bin/arglist$suffix"
    got=$(cd "$tmp/$target" && node -e 'console.log(require("tinytools").programPath("quotient", ...process.argv.slice(1)))' \
      "$os" "$cpu" 2>&1) || true
    [[ $got == "$tmp/$target/node_modules/$package/bin/quotient$suffix" ]] ||
      fail "after npm install --os $os --cpu $cpu: programPath('quotient', '$os', '$cpu') is $got"
    asked+=("$os-$cpu")
  done < <("$here/../tools/targets.py" table --system windows name npm_os npm_cpu npm_package
    "$here/../tools/targets.py" table --system macos name npm_os npm_cpu npm_package)
  ((status)) ||
    pass "npm install --os OS --cpu CPU tinytools: that platform's package alone, its paths (${asked[*]})"
  rm -rf "$project/node_modules"
  (cd "$project" && npm ci >/dev/null) || fail "npm ci from the lock"
  check_paths "npm ci"
  ((status)) || pass "npm ci from the lock that npm install wrote"

  # Without the optional dependencies: the tinytools error, never undefined.
  mkdir "$tmp/omitted"
  echo '{"private": true}' >"$tmp/omitted/package.json"
  (cd "$tmp/omitted" && npm install --omit=optional tinytools >/dev/null)
  want="tinytools: no programs for linux $(node -p process.arch): the package @tinytools/linux-$(node -p process.arch)@$version that holds them is not installed"
  for way in 'require:console.log(require("tinytools").arglist)' \
    'named import:import { arglist } from "tinytools"; console.log(arglist)' \
    'default import:import t from "tinytools"; console.log(t.arglist)'; do
    what=${way%%:*} code=${way#*:} flag=""
    [[ $what == require ]] || flag=--input-type=module
    got=0
    out=$(cd "$tmp/omitted" && node $flag -e "$code" 2>&1) || got=$?
    if [[ $got != 0 && $out == *"Error: $want"* && $out != *undefined* ]]; then
      pass "--omit=optional: $what fails with the tinytools error"
    else
      fail "--omit=optional: $what: status $got, $out"
    fi
  done
  ;;
python)
  venv=$tmp/venv
  /usr/bin/python3 -m venv "$venv"
  arch=$(dpkg --print-architecture)
  tarball=$(jq -r --arg arch "$arch" '.files[] | select(.kind == "tarball" and .target == $arch) | .file' \
    "$dir/release.json")
  [[ -n $tarball ]] || { echo "no tarball for $arch in $dir: not checked"; exit 77; }
  tarball=$dir/$tarball
  registries_start "$dir" "$tmp/registries"
  "$venv/bin/pip" install tinytools-programs >"$tmp/out" 2>&1 || fail "pip install: $(cat "$tmp/out")"
  mkdir "$tmp/tarball"
  tar -xzf "$tarball" -C "$tmp/tarball" --strip-components=1
  for p in arglist argcount quotient; do
    cmp -s "$venv/bin/$p" "$tmp/tarball/bin/$p" ||
      fail "the installed $p is not the $arch tarball's"
    got=$("$venv/bin/python" -c "import tinytools; print(tinytools.$p)" 2>&1) || true
    [[ $got == "$venv/bin/$p" ]] || fail "tinytools.$p is $got"
  done
  arglist_runs "$venv/bin/arglist" || fail "$venv/bin/arglist does not run as arglist"
  ((status)) || pass "pip install tinytools-programs: the $arch programs, which run, and their paths"
  ;;
*)
  echo "usage: registry_test.sh npm|python DIR VERSION" >&2
  exit 2
  ;;
esac
exit $status
