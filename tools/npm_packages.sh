#!/bin/bash
# SPDX-License-Identifier: MIT
# Writes the npm packages, in `npm pack` form, beside the release files in
# OUT, from the programs those files hold:
#   tinytools-OS-CPU-VERSION.tgz  the package @tinytools/OS-CPU: one
#       platform's three programs in bin/ (mode 0755), with `os` and `cpu`
#       set to Node's process.platform and process.arch. One for each
#       target of tools/targets.txt with a name in its npm column whose
#       tarball or .zip is in OUT;
#   tinytools-VERSION.tgz         the package tinytools: names every platform
#       package written as an optional dependency of exactly VERSION, and in
#       its field tinytoolsPlatforms by OS-CPU, and gives the paths of the
#       programs for the platform it runs on (packaging/npm/tinytools). No
#       `bin`: npm would wrap it in a script.
# The files' modes are set here and `npm pack` dates every entry alike, so
# the same release files give the same bytes.
#
# usage: tools/npm_packages.sh OUT VERSION
set -euo pipefail
(($# == 2)) || { echo "usage: tools/npm_packages.sh OUT VERSION" >&2; exit 2; }
out=$(realpath "$1")
version=$2
cd "$(dirname "$0")/.."
command -v npm >/dev/null ||
  { echo "npm_packages: npm is missing (tools/prerequisites.sh packages)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
umask 022
programs=(arglist argcount quotient)
optional=()
# The fields npm shows on a package's page, for every package.
urls=$tmp/urls.json
jq '{repository: {type: "git", url: ("git+" + .repository + ".git")}, homepage: .homepage,
  bugs: {url: .issues}}' packaging/project.json >"$urls"

# pack DIR: packs the staged package in DIR into OUT under npm's own name
# for it (a scope's "@" dropped and its "/" made "-"), offline, with an
# empty cache of its own, so that nothing is read from or written to the
# user's, and without asking a registry for a newer npm.
pack() {
  chmod -R u=rwX,go=rX "$1"
  npm pack --offline --no-update-notifier --cache "$tmp/cache" --pack-destination "$out" \
    --loglevel=error "$1" >/dev/null
}

# platform_package OS CPU SOURCE_BIN SUFFIX DESCRIPTION: stages and packs
# @tinytools/OS-CPU with the programs PROGRAM+SUFFIX from SOURCE_BIN.
platform_package() {
  local os=$1 cpu=$2 from=$3 suffix=$4 description=$5 name=@tinytools/$1-$2 p
  local dir=$tmp/$os-$cpu
  install -d "$dir/bin"
  for p in "${programs[@]}"; do install -m 0755 "$from/$p$suffix" "$dir/bin/"; done
  install -m 0644 LICENSE "$dir/LICENSE"
  sed -e "s|@PACKAGE@|$name|" -e "s|@VERSION@|$version|" -e "s|@DESCRIPTION@|$description|" \
    packaging/npm/platform/README.md >"$dir/README.md"
  jq -n --arg name "$name" --arg version "$version" --arg os "$os" --arg cpu "$cpu" \
    --arg description "arglist, argcount and quotient for $os $cpu" --slurpfile urls "$urls" '{
      name: $name, version: $version, description: $description, license: "MIT",
      os: [$os], cpu: [$cpu]} + $urls[0]' >"$dir/package.json"
  pack "$dir"
  optional+=("$name")
}

while read -r target kind file _; do
  [[ $kind == tarball || $kind == zip ]] && [[ -e $out/$file ]] || continue
  npm=$(tools/targets.py get "$target" npm)
  # armhf has no name of its own: Node's arm takes the armel build.
  [[ $npm != - ]] || continue
  os=${npm%%-*} cpu=${npm#*-}
  top=${file%.tar.gz}
  if [[ $kind == tarball ]]; then
    tar -xzf "$out/$file" -C "$tmp"
    description="Linux on $cpu (Debian's $target build, statically linked)"
    [[ $target != armel ]] || description="Linux on $cpu: the ARMv5 (Debian armel) build, statically linked, so it runs on ARMv5 to ARMv7 and on hard-float (armhf) systems alike"
    platform_package "$os" "$cpu" "$tmp/$top/bin" "" "$description"
  else
    top=${file%.zip}
    unzip -q "$out/$file" "*/bin/*" -d "$tmp"
    platform_package "$os" "$cpu" "$tmp/$top/bin" .exe \
      "Windows on $cpu (mingw-w64, importing from KERNEL32.dll alone)"
  fi
done < <(tools/targets.py files "$version")
((${#optional[@]})) || { echo "npm_packages: no programs in $out to package" >&2; exit 2; }

main=$tmp/tinytools
install -d "$main"
install -m 0644 packaging/npm/tinytools/{index.js,index.mjs,index.d.ts,README.md} LICENSE "$main/"
# index.js for require, index.mjs for import: Node's ES module loader would
# give undefined for a name whose CommonJS getter throws.
printf '%s\n' "${optional[@]}" | LC_ALL=C sort |
  jq -R -n --arg version "$version" --slurpfile urls "$urls" '{
    name: "tinytools", version: $version,
    description: "Paths of arglist, argcount and quotient: exact child processes for tests",
    keywords: ["test", "child process", "spawn", "arguments", "fixture"],
    license: "MIT", main: "index.js", types: "index.d.ts",
    exports: {".": {types: "./index.d.ts", import: "./index.mjs", require: "./index.js"},
      "./package.json": "./package.json"},
    files: ["index.js", "index.mjs", "index.d.ts"],
    optionalDependencies: ([inputs | {(.): $version}] | add)} + $urls[0]
    | .tinytoolsPlatforms = (.optionalDependencies | with_entries({key: (.key | ltrimstr("@tinytools/")), value: .key}))' >"$main/package.json"
pack "$main"
