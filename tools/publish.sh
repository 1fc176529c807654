#!/bin/bash
# SPDX-License-Identifier: MIT
# Publishes the release files in DIST (tools/release.sh) with the
# registries' own clients:
#   1. checks SHA256SUMS (sha256sum --check) and release.json's sums, and
#      takes from release.json what to publish;
#   2. asks each registry whether any of the versions is there already, and
#      stops, naming it, before anything is published if one is;
#   3. `npm publish` of every platform package (tinytools-OS-CPU-VERSION.tgz),
#      then of the main package tinytools-VERSION.tgz last, so that no
#      published main package names a missing platform package;
#   4. `twine upload` of every wheel that release.json says is for the index
#      (never those of find-links/, which the index would refuse).
# Registries and credentials come from the clients' own settings: npm's
# (npm_config_registry, npm_config_userconfig with its auth token, ~/.npmrc)
# and twine's (TWINE_REPOSITORY_URL, TWINE_USERNAME, TWINE_PASSWORD, or
# TWINE_REPOSITORY with ~/.pypirc); step 2 reads the Python index named by
# pip's PIP_INDEX_URL (default the public one). One file at a time: where
# one is refused, the script stops and names what was published and what
# was not.
#
# usage: tools/publish.sh [--dry-run] DIST
#   --dry-run  steps 1 and 2, then what would be published, and where;
#              nothing is published.
set -euo pipefail
usage() { echo "usage: tools/publish.sh [--dry-run] DIST" >&2; exit 2; }
dry_run=0
[[ ${1:-} == --dry-run ]] && { dry_run=1; shift; }
(($# == 1)) || usage
[[ -d $1 ]] || { echo "publish: no folder $1" >&2; exit 2; }
dist=$(realpath "$1")
die() { echo "publish: $*" >&2; exit 1; }
for tool in npm twine jq sha256sum python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/prerequisites.sh packages)"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1. The sums.
[[ -f $dist/SHA256SUMS ]] || die "no SHA256SUMS in $dist"
(cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS) ||
  die "a file in $dist does not match SHA256SUMS: nothing published"
[[ -f $dist/release.json ]] || die "no release.json in $dist"
jq -r '.files[] | "\(.sha256)  \(.file)"' "$dist/release.json" >"$tmp/manifest-sums"
(cd "$dist" && sha256sum --check --strict --quiet "$tmp/manifest-sums") ||
  die "a file in $dist does not match release.json: nothing published"

# What to publish, as release.json names it: the npm packages, by the name
# and version in their package.json, the main package (tinytools) last; and
# the wheels meant for the index (never those in find-links/).
listed() { jq -r --arg kind "$1" '.files[] | select(.kind == $kind and .index != false) | .file' \
  "$dist/release.json"; }
main_package=$(listed npm-main)
[[ -n $main_package ]] || die "release.json names no main npm package (tinytools-VERSION.tgz)"
mapfile -t npm_files < <(listed npm-platform)
npm_files+=("$main_package")
npm_files=("${npm_files[@]/#/$dist/}")
declare -A package_of=()
for file in "${npm_files[@]}"; do
  package_of[$file]=$(tar -xzOf "$file" package/package.json | jq -r '"\(.name)@\(.version)"')
done
mapfile -t wheels < <(listed wheel)
wheels=("${wheels[@]/#/$dist/}")
((${#wheels[@]})) || die "release.json names no wheel for the index"

npm_registry=$(npm config get registry)
python_upload=${TWINE_REPOSITORY_URL:-${TWINE_REPOSITORY:-https://upload.pypi.org/legacy/}}
python_index=${PIP_INDEX_URL:-https://pypi.org/simple/}

# 2. Nothing of this release may be on a registry already.
for file in "${npm_files[@]}"; do
  package=${package_of[$file]}
  if npm view "$package" version --json >"$tmp/view" 2>"$tmp/view-error"; then
    [[ ! -s $tmp/view ]] || die "$package is already on $npm_registry: nothing published"
  elif ! grep -q E404 "$tmp/view" "$tmp/view-error"; then
    die "could not ask $npm_registry for $package: $(grep -m1 -i error "$tmp/view-error" || true)"
  fi
done
# The wheels' name and version, from the first one's file name.
wheel_name=${wheels[0]##*/}
wheel_version=${wheel_name#*-}
wheel_version=${wheel_version%%-*}
wheel_name=${wheel_name%%-*}
project=$(tr '_.' '--' <<<"${wheel_name,,}")
held=$(python3 - "${python_index%/}/$project/" <<'EOF'
# Prints the file names that the simple index at URL links to; nothing for
# a project it does not have (404).
import html.parser, sys, urllib.error, urllib.request
class Links(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        href = dict(attrs).get("href")
        if tag == "a" and href:
            print(href.split("#")[0].rsplit("/", 1)[-1])
try:
    with urllib.request.urlopen(sys.argv[1], timeout=60) as page:
        Links().feed(page.read().decode("utf-8", "replace"))
except urllib.error.HTTPError as error:
    if error.code != 404:
        sys.exit("HTTP %d %s" % (error.code, error.reason))
EOF
) || die "could not ask $python_index for $project"
if grep -q "^${wheel_name}-${wheel_version}-" <<<"$held"; then
  die "$project $wheel_version is already on $python_index: nothing published"
fi

if ((dry_run)); then
  for file in "${npm_files[@]}"; do
    echo "publish: would publish ${package_of[$file]} (${file##*/}) to $npm_registry"
  done
  for file in "${wheels[@]}"; do
    echo "publish: would upload ${file##*/} to $python_upload"
  done
  echo "publish: dry run: nothing published"
  exit 0
fi

# 3. and 4., one file at a time; what went, and what did not, said on failure.
done_list=() todo_list=()
for file in "${npm_files[@]}"; do todo_list+=("${package_of[$file]}"); done
for file in "${wheels[@]}"; do todo_list+=("${file##*/}"); done
stop() { # WHAT OUTPUT_FILE
  echo "publish: $1 was refused:" >&2
  # The client's error and the registry's reason that follows it.
  sed -n '/ERROR\|npm error/,$p' "$2" | head -n 8 | sed 's/^ */  /' >&2
  echo "publish: published: ${done_list[*]:-nothing}" >&2
  echo "publish: NOT published: ${todo_list[*]}" >&2
  exit 1
}
for file in "${npm_files[@]}"; do
  package=${package_of[$file]}
  npm publish --access public "$file" >"$tmp/out" 2>&1 || stop "$package (npm, $npm_registry)" "$tmp/out"
  echo "publish: published $package to $npm_registry"
  done_list+=("$package")
  todo_list=("${todo_list[@]:1}")
done
for file in "${wheels[@]}"; do
  # --verbose: twine shows the index's reason for a refusal only then.
  COLUMNS=1000 twine --no-color upload --verbose --non-interactive --disable-progress-bar \
    "$file" >"$tmp/out" 2>&1 ||
    stop "${file##*/} (twine, $python_upload)" "$tmp/out"
  echo "publish: uploaded ${file##*/} to $python_upload"
  done_list+=("${file##*/}")
  todo_list=("${todo_list[@]:1}")
done
echo "publish: published ${#npm_files[@]} npm packages and ${#wheels[@]} wheels"
