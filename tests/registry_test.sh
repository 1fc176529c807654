#!/bin/bash
# SPDX-License-Identifier: MIT
# Publishes the release files in DIR to registries on 127.0.0.1 that the
# test starts and stops (tests/registries.sh: verdaccio for npm, and
# tests/index_server.py, which applies the Python index's upload checks),
# and installs tinytools by name from them, as users do:
#   publish DIR VERSION  a wheel that differs from SHA256SUMS or from
#                        release.json is refused before anything is asked
#                        or published; tools/publish.sh --dry-run shows
#                        every package and wheel and publishes nothing;
#                        tools/publish.sh publishes them all; a second
#                        run stops with one
#                        error naming the version already there, publishing
#                        nothing; a wheel that the index refuses (a tag off
#                        its list), on fresh registries, is reported with
#                        the index's reason, and what was published and
#                        what was not is said;
#   npm DIR VERSION      in a fresh project, `npm install tinytools` fetches
#                        only this platform's package; require, a default
#                        import and a named import give the absolute path of
#                        the program, which runs; `npm ci` works from the
#                        lock; with --omit=optional, require and a named or
#                        default import fail with the tinytools error naming
#                        the missing package;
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
publish)
  # Files that differ from their sums: refused before any registry is asked.
  for case in SHA256SUMS release.json; do
    mkdir "$tmp/$case"
    for f in "$dir"/*; do ln -s "$f" "$tmp/$case/"; done
    victim=$(cd "$dir" && find . -maxdepth 1 -name '*.whl' -printf '%f\n' | LC_ALL=C sort | head -n1)
    if [[ $case == SHA256SUMS ]]; then
      rm "$tmp/$case/$victim"
      { cat "$dir/$victim"; echo; } >"$tmp/$case/$victim"
    else
      # A manifest whose sum for the wheel is another file's (the link to
      # the release's own manifest, if any, replaced).
      rm -f "$tmp/$case/release.json"
      jq -n --arg file "$victim" --arg sum "$(sha256sum <"$dir/SHA256SUMS" | cut -d' ' -f1)" \
        '{files: [{target: "any", kind: "wheel", file: $file, sha256: $sum, index: true}]}' >"$tmp/$case/release.json"
    fi
    got=0
    out=$(npm_config_registry=http://127.0.0.1:9/ "$here/../tools/publish.sh" "$tmp/$case" 2>&1) || got=$?
    if [[ $got == 1 && $out == *"publish: a file in $tmp/$case does not match $case: nothing published" ]]; then
      pass "a wheel that differs from $case: nothing published"
    else
      fail "a wheel that differs from $case: status $got, $out"
    fi
  done

  REGISTRIES_NO_PUBLISH=1 registries_start "$dir" "$tmp/registries"
  npm_files=$(cd "$dir" && find . -maxdepth 1 -name 'tinytools-*.tgz' | wc -l)
  wheels=$(cd "$dir" && find . -maxdepth 1 -name '*.whl' | wc -l)

  # A dry run names every file and publishes nothing.
  out=$(cd "$here/.." && tools/publish.sh --dry-run "$dir" 2>&1) || fail "the dry run: $out"
  [[ $(grep -c "^publish: would publish .* to $npm_config_registry$" <<<"$out") == "$npm_files" &&
    $(grep -c "^publish: would upload .*\.whl to $TWINE_REPOSITORY_URL$" <<<"$out") == "$wheels" ]] ||
    fail "the dry run shows: $out"
  npm view tinytools versions >/dev/null 2>&1 && fail "the dry run published tinytools"
  [[ -z $(ls "$tmp/registries/python-storage") ]] || fail "the dry run uploaded wheels"
  ((status)) || pass "--dry-run names the $npm_files npm packages and $wheels wheels, publishes nothing"

  # Published, every file is on its registry.
  (cd "$here/.." && tools/publish.sh "$dir" >"$tmp/out" 2>&1) || fail "publishing: $(cat "$tmp/out")"
  for file in "$dir"/tinytools-*.tgz; do
    package=$(tar -xzOf "$file" package/package.json | jq -r '"\(.name)@\(.version)"')
    [[ $(npm view "$package" version 2>/dev/null) == "$version" ]] || fail "$package is not on the npm registry"
  done
  for file in "$dir"/*.whl; do
    curl -sf "${PIP_INDEX_URL}tinytools-programs/" | grep -qF ">${file##*/}<" ||
      fail "${file##*/} is not on the Python index"
  done
  ((status)) || pass "published: every npm package and wheel is on its registry"

  # Again: one error naming the version, and nothing published.
  before=$(find "$tmp/registries/npm-storage" "$tmp/registries/python-storage" -type f | LC_ALL=C sort | xargs sha256sum)
  got=0
  "$here/../tools/publish.sh" "$dir" >"$tmp/out" 2>&1 || got=$?
  after=$(find "$tmp/registries/npm-storage" "$tmp/registries/python-storage" -type f | LC_ALL=C sort | xargs sha256sum)
  if [[ $got == 1 && $(wc -l <"$tmp/out") == 1 && $before == "$after" ]] &&
    grep -qE "^publish: (@tinytools/[a-z0-9-]+|tinytools)@$version is already on $npm_config_registry: nothing published$" "$tmp/out"; then
    pass "published twice: $(cat "$tmp/out")"
  else
    fail "published twice: status $got, registries changed: $([[ $before == "$after" ]] && echo no || echo yes), $(cat "$tmp/out")"
  fi
  registries_stop

  # A wheel the index refuses: reported with its reason, and what went and
  # what did not named.
  mkdir "$tmp/refused"
  cp "$dir"/tinytools-*.tgz "$tmp/refused/"
  good=$(cd "$dir" && find . -maxdepth 1 -name '*.whl' -printf '%f\n' | LC_ALL=C sort | head -n1)
  bad=tinytools_programs-$version-py3-none-linux_x86_64.whl
  cp "$dir/$good" "$tmp/refused/$good"
  cp "$dir/$good" "$tmp/refused/$bad"
  (cd "$tmp/refused" && sha256sum -- * >SHA256SUMS)
  # Its manifest: the release's entries for the files copied, and the
  # refused wheel as one for the index.
  jq --arg bad "$bad" --arg sum "$(sha256sum <"$tmp/refused/$bad" | cut -d' ' -f1)" \
    --arg good "$good" '.files |= (map(select(.kind == "npm-platform" or .kind == "npm-main" or .file == $good))
      | [{target: "-", kind: "wheel", file: $bad, sha256: $sum, index: true}] + .)' \
    "$dir/release.json" >"$tmp/refused/release.json"
  REGISTRIES_NO_PUBLISH=1 registries_start "$tmp/refused" "$tmp/registries-refused"
  got=0
  "$here/../tools/publish.sh" "$tmp/refused" >"$tmp/out" 2>&1 || got=$?
  if [[ $got == 1 ]] && grep -qF "publish: $bad (twine, $TWINE_REPOSITORY_URL) was refused:" "$tmp/out" &&
    grep -qF "unsupported platform tag 'linux_x86_64'" "$tmp/out" &&
    grep -q "^publish: published: .*tinytools@$version" "$tmp/out" &&
    grep -qx "publish: NOT published: $bad $good" "$tmp/out"; then
    pass "a refused wheel: named with the index's reason, and what was not published"
  else
    fail "a refused wheel: status $got, $(cat "$tmp/out")"
  fi
  ;;
npm)
  host_package=$dir/tinytools-linux-$(node -p process.arch)-$version.tgz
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
  tarball=$dir/tinytools-$version-linux-$arch.tar.gz
  [[ -f $tarball ]] || { echo "no ${tarball##*/} in $dir: not checked"; exit 77; }
  registries_start "$dir" "$tmp/registries"
  "$venv/bin/pip" install tinytools-programs >"$tmp/out" 2>&1 || fail "pip install: $(cat "$tmp/out")"
  tar -xzf "$tarball" -C "$tmp"
  for p in arglist argcount quotient; do
    cmp -s "$venv/bin/$p" "$tmp/tinytools-$version-linux-$arch/bin/$p" ||
      fail "the installed $p is not the $arch tarball's"
    got=$("$venv/bin/python" -c "import tinytools; print(tinytools.$p)" 2>&1) || true
    [[ $got == "$venv/bin/$p" ]] || fail "tinytools.$p is $got"
  done
  arglist_runs "$venv/bin/arglist" || fail "$venv/bin/arglist does not run as arglist"
  ((status)) || pass "pip install tinytools-programs: the $arch programs, which run, and their paths"
  ;;
*)
  echo "usage: registry_test.sh publish|npm|python DIR VERSION" >&2
  exit 2
  ;;
esac
exit $status
