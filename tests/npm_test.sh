#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the npm packages that tools/release.py wrote to DIR (through
# tools/npm_packages.py), each named by release.json. Every install but the example's is offline, into
# a fresh project with an empty cache of its own and a registry address
# that answers nothing, so that no file can come from a registry.
#   packages DIR VERSION  each .tgz is in `npm pack` form (gzip with no name
#                         and no time, every entry under package/, dated
#                         alike); each platform package holds exactly its
#                         three programs (mode 0755, the same bytes as the
#                         tarball's or zip's, ELF for the Linux
#                         architecture, PE for the Windows machine or
#                         Mach-O for the Mac's processor),
#                         with `os` and `cpu` from tools/targets.txt; the
#                         main package names every one of them, at exactly
#                         VERSION, maps each one's os-cpu to it
#                         (tinytoolsPlatforms), declares no `bin`, and its
#                         types declare what it exports;
#   install DIR VERSION   the main package with this machine's platform
#                         package gives the path of the program itself, an
#                         executable ELF file, which prints the exact
#                         vector when Node starts it, for each program
#                         required, imported by name (CommonJS and ES
#                         modules) or by the default import; the package
#                         is the one tinytoolsPlatforms names; a Node of
#                         the other byte order is refused; the main package
#                         alone, or asked for a platform with no build,
#                         throws an error naming the platform, and so does
#                         a platform package of another version; a Windows
#                         package is refused on Linux (its `os`); installed
#                         offline from the release files for another
#                         system (npm install --os win32 or darwin --cpu
#                         CPU), only that platform's package is laid, and
#                         programPath gives its programs; on a Mac (Node's
#                         platform and arch made to say so) the programs'
#                         Mach-O header must name this processor: a thin
#                         or universal file for another, or a file that is
#                         not Mach-O, is refused naming the package;
#   types DIR VERSION     a TypeScript user's code (named, default and
#                         programPath imports, with and without platform
#                         and arch; ES module, CommonJS, and as a bundler
#                         resolves it) type-checks against the installed
#                         index.d.ts with the TypeScript compiler that
#                         tools/prerequisites.sh installs;
#   yarn DIR VERSION      yarn 4 (tools/prerequisites.sh) in Plug'n'Play
#                         mode, offline from the files: require gives the
#                         program, which runs; an ES module gets it by
#                         createRequire, and by named and default imports
#                         with yarn's ES module loader (pnpEnableEsmLoader);
#   tampered DIR VERSION  a .tgz changed by one byte makes the release
#                         tests (release_test.sh files) fail, naming it;
#   example DIR VERSION EXAMPLE
#                         the node:test project in EXAMPLE, copied to a
#                         fresh folder, with tinytools installed there by
#                         name from the release published to test
#                         registries (tests/registries.sh), passes
#                         `node --test`.
# Skipped (status 77) where node or npm is missing, or where DIR holds no
# package for this machine and the mode needs one.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=tests/platform_checks.sh
source "$here/platform_checks.sh"
mode=$1
dir=$(realpath "$2")
version=$3
shift 3
targets=$here/../tools/targets.py
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
for tool in node npm; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing (tools/prerequisites.sh packages): not checked"; exit 77; }
done

# release_file KIND [TARGET]: the file of that kind (of TARGET) that
# release.json names; nothing where it names none.
release_file() {
  jq -r --arg kind "$1" --arg target "${2:-}" \
    '.files[] | select(.kind == $kind and (.target // "") == $target) | .file' "$dir/release.json"
}
# model TARGET FIELD: that name of TARGET in the model (tools/targets.py).
model() { "$targets" get "$1" "$2"; }
main=$dir/$(release_file npm-main)
[[ -f $main ]] || { echo "FAIL: no main npm package ($main) in $dir/release.json"; exit 1; }
host_arch=$(dpkg --print-architecture)
host_package=$dir/$(release_file npm-platform "$host_arch")
need_host_package() {
  [[ -f $host_package ]] && return 0
  [[ -n $(release_file tarball "$host_arch") ]] &&
    { echo "FAIL: no npm package of $host_arch beside its tarball"; exit 1; }
  echo "no npm package of $host_arch in $dir (its architecture was not released): not checked"
  exit 77
}

export npm_config_cache=$tmp/cache npm_config_registry=http://127.0.0.1:9/ \
  npm_config_update_notifier=false
# npm_install PROJECT FILE...: installs the package files into PROJECT
# (made with an empty package.json), offline.
npm_install() {
  local project=$1
  shift
  mkdir -p "$project"
  echo '{"private": true}' >"$project/package.json"
  (cd "$project" && npm install --offline --no-audit --no-fund "$@")
}

# pe_machine FILE: "x64", "ia32" or "arm64" for a PE program of that machine, else
# what was found.
pe_machine() {
  local head offset
  head=$(od -An -v -tx1 -N2 "$1" | tr -d ' \n')
  [[ $head == 4d5a ]] || { echo "not MZ"; return; }
  offset=$(od -An -v -tu4 -j60 -N4 "$1" | tr -d ' ')
  head=$(od -An -v -tx1 -j"$offset" -N6 "$1" | tr -d ' \n')
  case $head in
  504500006486) echo x64 ;;
  504500004c01) echo ia32 ;;
  5045000064aa) echo arm64 ;;
  *) echo "PE header $head" ;;
  esac
}

# macho_cpu FILE: "arm64" or "x64" (Node's names) for a thin 64-bit
# little-endian Mach-O executable of that processor, else what was found.
macho_cpu() {
  local head
  head=$(od -An -v -tx1 -N16 "$1" | tr -d ' \n')
  [[ ${head:0:8} == cffaedfe ]] || { echo "not Mach-O 64 (${head:0:8})"; return; }
  [[ ${head:24:8} == 02000000 ]] || { echo "Mach-O filetype ${head:24:8}"; return; }
  case ${head:8:8} in
  0c000001) echo arm64 ;;
  07000001) echo x64 ;;
  *) echo "Mach-O cputype ${head:8:8}" ;;
  esac
}

case $mode in
packages)
  # The packages there must be: one per tarball or .zip (release.json)
  # whose target Node names.
  # The table's names against Node's: this machine's row gives the
  # process.arch of the Node here, and every name is one of Node's.
  host_row=$("$targets" get "$(dpkg --print-architecture)" npm)
  [[ $host_row == "linux-$(node -p process.arch)" ]] ||
    fail "tools/targets.txt names $(dpkg --print-architecture) '$host_row' for npm; Node here says linux-$(node -p process.arch)"
  for npm in $("$targets" column npm); do
    [[ $npm == - ]] || is_node_arch "${npm#*-}" ||
      fail "tools/targets.txt names '$npm', whose cpu is no process.arch of Node"
  done
  want=()
  declare -A source_of=() name_of=()
  while read -r target kind file; do
    [[ $kind == tarball || $kind == zip ]] || continue
    platform=$("$targets" get "$target" npm)
    [[ $platform == - ]] && continue
    want+=("$platform")
    source_of[$platform]=$target
    name_of[$platform]=$(model "$target" npm_package)
    mkdir -p "$tmp/src/$platform"
    if [[ $kind == tarball ]]; then
      tar -xzf "$dir/$file" -C "$tmp/src/$platform" --strip-components=2 "${file%.tar.gz}/bin"
    else
      unzip -q -j "$dir/$file" "*/bin/*" -d "$tmp/src/$platform"
    fi
  done < <(jq -r '.files[] | "\(.target) \(.kind) \(.file)"' "$dir/release.json")
  declare -A package_of=()
  while read -r target file; do
    package_of[$("$targets" get "$target" npm)]=$file
  done < <(jq -r '.files[] | select(.kind == "npm-platform") | "\(.target) \(.file)"' "$dir/release.json")
  have=$(printf '%s\n' "${!package_of[@]}" | LC_ALL=C sort)
  [[ $have == "$(printf '%s\n' "${want[@]}" | LC_ALL=C sort)" ]] ||
    fail "platform packages $(echo $have), wanted ${want[*]}"

  for file in $(jq -r --arg dir "$dir/" '.files[] | select(.kind | startswith("npm-")) | $dir + .file' \
    "$dir/release.json"); do
    header=$(od -An -v -tx1 -N8 "$file" | tr -d ' \n')
    [[ ${header:0:4} == 1f8b && $((16#${header:6:2} & 8)) == 0 && ${header:8:8} == 00000000 ]] ||
      fail "${file##*/}: the gzip header holds a name or a time: $header"
    layer_is_whole "$file" || fail "${file##*/} is not a whole tar archive"
    listing=$(tar --numeric-owner --full-time -tzvf "$file")
    [[ $(awk '{print $6}' <<<"$listing" | grep -v '^package/' || true) == "" ]] ||
      fail "${file##*/} has entries outside package/"
    [[ $(awk '{print $4, $5}' <<<"$listing" | sort -u | wc -l) == 1 ]] ||
      fail "${file##*/}: its entries are not dated alike"
  done

  for platform in "${want[@]}"; do
    file=$dir/${package_of[$platform]:-}
    [[ -f $file ]] || continue
    unpacked=$tmp/unpacked/$platform
    mkdir -p "$unpacked"
    tar -xzf "$file" -C "$unpacked"
    os=${platform%%-*} cpu=${platform#*-} suffix=""
    [[ $os == win32 ]] && suffix=.exe
    entries=$(tar -tzvf "$file" | awk '{print $1, $6}' | LC_ALL=C sort)
    expected=$(
      for p in arglist argcount quotient; do echo "-rwxr-xr-x package/bin/$p$suffix"; done
      printf -- '-rw-r--r-- package/%s\n' LICENSE README.md package.json
    )
    [[ $entries == "$(LC_ALL=C sort <<<"$expected")" ]] ||
      fail "$platform holds: $(echo $entries)"
    fields=$(jq -c '[.name, .version, .os, .cpu, has("bin")]' "$unpacked/package/package.json")
    [[ $fields == "[\"${name_of[$platform]}\",\"$version\",[\"$os\"],[\"$cpu\"],false]" ]] ||
      fail "$platform's package.json says $fields"
    for p in arglist argcount quotient; do
      program=$unpacked/package/bin/$p$suffix
      cmp -s "$program" "$tmp/src/$platform/$p$suffix" ||
        fail "$platform: $p$suffix differs from the release's"
      if [[ $os == linux ]]; then
        elf=$(elf_of "$program")
        [[ $elf == "${elf_expected[${source_of[$platform]}]}" ]] ||
          fail "$platform: $p is $elf, not ${elf_expected[${source_of[$platform]}]}"
      elif [[ $os == darwin ]]; then
        machine=$(macho_cpu "$program")
        [[ $machine == "$cpu" ]] || fail "$platform: $p is $machine, not a Mach-O program for $cpu"
      else
        machine=$(pe_machine "$program")
        [[ $machine == "$cpu" ]] || fail "$platform: $p.exe is $machine, not a PE program for $cpu"
      fi
    done
    ((status)) || echo "ok   $platform: its programs, os and cpu"
  done

  mkdir -p "$tmp/main"
  tar -xzf "$main" -C "$tmp/main"
  manifest=$tmp/main/package/package.json
  optional=$(jq -r '.optionalDependencies // {} | to_entries[] | "\(.key) \(.value)"' "$manifest")
  [[ $optional == "$(for p in "${want[@]}"; do echo "${name_of[$p]} $version"; done | LC_ALL=C sort)" ]] ||
    fail "the main package's optional dependencies are: $(echo $optional)"
  # Each platform (process.platform-process.arch) to its package's name, as
  # index.js looks it up.
  platforms=$(jq -r '.tinytoolsPlatforms // {} | to_entries[] | "\(.key) \(.value)"' "$manifest" | LC_ALL=C sort)
  [[ $platforms == "$(for p in "${want[@]}"; do echo "$p ${name_of[$p]}"; done | LC_ALL=C sort)" ]] ||
    fail "the main package's tinytoolsPlatforms are: $(echo $platforms)"
  [[ $(jq -c '[.name, .version, has("bin"), .types]' "$manifest") == "[\"tinytools\",\"$version\",false,\"index.d.ts\"]" ]] ||
    fail "the main package says $(jq -c '[.name, .version, .bin, .types]' "$manifest")"
  # Its types declare what it exports.
  declared=$(sed -n 's/^export declare \(const\|function\) \([A-Za-z]*\).*/\2/p' \
    "$tmp/main/package/index.d.ts" | LC_ALL=C sort)
  exported=$(node -e 'console.log(Object.keys(require(process.argv[1])).join("\n"))' \
    "$tmp/main/package/index.js" | LC_ALL=C sort)
  [[ -n $declared && $declared == "$exported" ]] ||
    fail "index.d.ts declares $(echo $declared); index.js exports $(echo $exported)"
  ((status)) || echo "ok   tinytools: names every platform package at $version, no bin, with types"
  ;;
install)
  need_host_package
  host_cpu=$(node -p process.arch)
  host_arch=$(dpkg --print-architecture)
  npm_install "$tmp/project" "$main" "$host_package" >/dev/null
  got=$(cd "$tmp/project" && node -e '
    const t = require("tinytools");
    console.log([t.arglist, t.argcount, t.quotient].join("\n"));')
  mkdir -p "$tmp/unpacked"
  tar -xzf "$host_package" -C "$tmp/unpacked"
  i=0
  for p in arglist argcount quotient; do
    i=$((i + 1))
    path=$(sed -n "${i}p" <<<"$got")
    [[ $path == "$tmp/project/node_modules/@tinytools/linux-$host_cpu/bin/$p" ]] ||
      fail "the path of $p is $path"
    [[ -f $path && ! -L $path && -x $path ]] || fail "$path is not an executable file"
    [[ $(stat -c %a "$path") == 755 ]] || fail "$path has mode $(stat -c %a "$path")"
    cmp -s "$path" "$tmp/unpacked/package/bin/$p" || fail "$path differs from the package's $p"
    [[ $(elf_of "$path") == "${elf_expected[$host_arch]}" ]] || fail "$path is $(elf_of "$path")"
  done
  ((status)) || echo "ok   the paths are the installed programs themselves"

  # Every program, by each way a user names it: a named binding under
  # CommonJS and under ES modules, and the default import's properties.
  named_wanted=$(for p in arglist argcount quotient; do echo "$tmp/project/node_modules/@tinytools/linux-$host_cpu/bin/$p"; done)
  for way in 'CommonJS, named:const { arglist, argcount, quotient } = require("tinytools");' \
    'ES module, named:import { arglist, argcount, quotient } from "tinytools";' \
    'ES module, default:import t from "tinytools"; const { arglist, argcount, quotient } = t;'; do
    what=${way%%:*} code=${way#*:} flags=()
    [[ $what == ES* ]] && flags=(--input-type=module)
    got=$(cd "$tmp/project" && node "${flags[@]}" -e "$code console.log([arglist, argcount, quotient].join('\n'))" 2>&1) ||
      true
    [[ $got == "$named_wanted" ]] && echo "ok   $what: each program's own path" || fail "$what: $(echo $got)"
  done

  # Node starts the path; arglist gets the exact vector.
  out=$(cd "$tmp/project" && node -e '
    const { spawnSync } = require("node:child_process");
    const { arglist } = require("tinytools");
    const args = ["one", "", " two  words ", "50% off", "%PATH%", "tab\there", "line\nfeed"];
    const r = spawnSync(arglist, args);
    const want = [`argc is ${args.length + 1}`, `argv[0]is ${arglist}`,
      ...args.map((a, i) => `argv[${i + 1}]is ${a}`)].join("\n") + "\n";
    if (r.status !== 101 || r.stdout.toString() !== want || r.stderr.length)
      console.log(`status ${r.status}, error ${r.error}, out ${JSON.stringify(String(r.stdout))}`);
    else console.log("exact");')
  [[ $out == exact ]] && echo "ok   arglist started by node gets the exact vector" ||
    fail "arglist started by node: $out"

  # The main package alone: reading a path names what is missing.
  npm_install "$tmp/alone" "$main" >/dev/null
  check_error() { # WHAT EXPRESSION MESSAGE
    local got
    got=$(cd "$tmp/alone" && node -e "
      try { console.log('no error: ' + $2); } catch (e) { console.log(e.code + ' ' + e.message); }")
    [[ $got == "$3" ]] && echo "ok   $1" || fail "$1: $got"
  }
  check_error "the main package alone names the missing package" 'require("tinytools").arglist' \
    "TINYTOOLS_NOT_INSTALLED tinytools: no programs for linux $host_cpu: the package $(model "$host_arch" npm_package)@$version that holds them is not installed (npm leaves it out with --omit=optional, or where it cannot fetch it; offline, install its file beside tinytools: ${host_package##*/})"
  builds=$(tar -xzOf "$main" package/package.json |
    jq -r '.optionalDependencies | keys | map(sub("@tinytools/"; "")) | join(", ")')
  # Platforms with no build: another system, and a Mac processor that no
  # package is built for.
  for platform in "freebsd x64" "darwin ia32"; do
    check_error "a platform with no build ($platform) is named, and no package" \
      "require(\"tinytools\").programPath(\"quotient\", \"${platform% *}\", \"${platform#* }\")" \
      "TINYTOOLS_NO_BUILD tinytools: no build for $platform: no package serves it (tinytools $version is built for $builds)"
  done
  check_error "an unknown program" 'require("tinytools").programPath("ls")' \
    "TINYTOOLS_NO_PROGRAM tinytools: no program 'ls' (there are arglist, argcount, quotient)"

  # The package for this platform is the one tinytoolsPlatforms names: here
  # this platform's programs laid under another name, and the map changed
  # to say so.
  cp -r "$tmp/project" "$tmp/renamed"
  mv "$tmp/renamed/node_modules/@tinytools/linux-$host_cpu" "$tmp/renamed/node_modules/@tinytools/renamed"
  jq --arg key "linux-$host_cpu" '.tinytoolsPlatforms[$key] = "@tinytools/renamed"' \
    "$tmp/project/node_modules/tinytools/package.json" >"$tmp/renamed/node_modules/tinytools/package.json"
  got=$(cd "$tmp/renamed" && node -e 'console.log(require("tinytools").quotient)' 2>&1) || true
  [[ $got == "$tmp/renamed/node_modules/@tinytools/renamed/bin/quotient" ]] &&
    echo "ok   the package is the one tinytoolsPlatforms names" || fail "with linux-$host_cpu renamed: $got"

  # A Node of the other byte order on a machine that Node names alike for
  # both (ppc64): refused as the Python module refuses it, not given
  # programs that cannot run (os.endianness() made to say so here).
  order=$(node -p 'require("node:os").endianness()')
  other=BE
  [[ $order == BE ]] && other=LE
  declare -A endian=([LE]=little-endian [BE]=big-endian)
  got=$(cd "$tmp/project" && node -e '
    require("node:os").endianness = () => process.argv[1];
    try { console.log("no error: " + require("tinytools").arglist); } catch (e) { console.log(e.code + " " + e.message); }' \
    "$other")
  [[ $got == "TINYTOOLS_NO_BUILD tinytools: no build for linux $host_cpu (${endian[$other]}): @tinytools/linux-$host_cpu holds the programs for linux $host_cpu (${endian[$order]}), and no package serves ${endian[$other]} $host_cpu (tinytools $version is built for $builds)" ]] &&
    echo "ok   a ${endian[$other]} Node is refused the ${endian[$order]} programs" ||
    fail "a ${endian[$other]} Node: $got"

  # A platform package of another version (one left from an older release,
  # or a newer one of the same major) is not taken for this one's.
  for other in 0.0.1 "${version%.*}.$((${version##*.} + 1))"; do
    rm -rf "$tmp/other" "$tmp/alone/node_modules/@tinytools"
    mkdir "$tmp/other"
    tar -xzf "$host_package" -C "$tmp/other"
    jq --arg v "$other" '.version = $v' "$tmp/other/package/package.json" >"$tmp/other/package.json"
    mv "$tmp/other/package.json" "$tmp/other/package/package.json"
    packed=$(cd "$tmp/other" && npm pack --loglevel=error ./package)
    npm_install "$tmp/alone" "$main" "$tmp/other/$packed" >/dev/null 2>&1
    check_error "a platform package of version $other is refused" 'require("tinytools").argcount' \
      "TINYTOOLS_VERSION tinytools: $(model "$host_arch" npm_package) is version $other, but tinytools is $version: install the same version of both"
  done

  # Another platform's programs, where its package is there (npm installs
  # none but this platform's: the Windows and macOS ones are laid by hand):
  # the path of the program file itself, .exe on Windows.
  for target in $("$targets" column --system windows target) $("$targets" column --system macos target); do
    package=$(release_file npm-platform "$target")
    [[ -n $package ]] || continue
    name=$(model "$target" npm_package) os=$(model "$target" npm_os) cpu=$(model "$target" npm_cpu) suffix=""
    [[ $os == win32 ]] && suffix=.exe
    mkdir -p "$tmp/alone/node_modules/$name"
    tar -xzf "$dir/$package" -C "$tmp/alone/node_modules/$name" --strip-components=1
    got=$(cd "$tmp/alone" && node -e 'console.log(require("tinytools").programPath("arglist", ...process.argv.slice(1)))' \
      "$os" "$cpu")
    if [[ $got == "$tmp/alone/node_modules/$name/bin/arglist$suffix" && -f $got ]]; then
      echo "ok   programPath('arglist', '$os', '$cpu') is its arglist$suffix"
    else
      fail "programPath('arglist', '$os', '$cpu') is $got"
    fi
  done

  # Installed offline from the release files, as the README installs them
  # (every platform package as an optional dependency, then the main one),
  # for another system: npm lays that platform's package alone, and the
  # module gives its programs.
  while read -r target os cpu name; do
    [[ -n $(release_file npm-platform "$target") ]] || continue
    project=$tmp/for-$target
    mkdir -p "$project"
    echo '{"private": true}' >"$project/package.json"
    mapfile -t platform_files < <(jq -r --arg dir "$dir/" '.files[] | select(.kind == "npm-platform") | $dir + .file' \
      "$dir/release.json")
    if ! (cd "$project" && npm install --offline --no-audit --no-fund --os "$os" --cpu "$cpu" --save-optional \
      "${platform_files[@]}" && npm install --offline --no-audit --no-fund --os "$os" --cpu "$cpu" "$main") \
      >"$tmp/out" 2>&1; then
      fail "npm install --os $os --cpu $cpu from the release files: $(tail -3 "$tmp/out")"
      continue
    fi
    laid=$(cd "$project/node_modules" && echo @tinytools/*)
    suffix=""
    [[ $os == win32 ]] && suffix=.exe
    got=$(cd "$project" && node -e 'const t = require("tinytools");
      console.log(["arglist", "argcount", "quotient"].map((p) => t.programPath(p, ...process.argv.slice(1))).join(" "))' \
      "$os" "$cpu" 2>&1) || true
    paths=$(for p in arglist argcount quotient; do printf '%s ' "$project/node_modules/$name/bin/$p$suffix"; done)
    if [[ $laid == "$name" && $got == "${paths% }" ]] && cmp -s "$project/node_modules/$name/bin/arglist$suffix" \
      <(tar -xzOf "$dir/$(release_file npm-platform "$target")" "package/bin/arglist$suffix"); then
      echo "ok   npm install --os $os --cpu $cpu from the release files: $name alone, its programs' paths"
    else
      fail "npm install --os $os --cpu $cpu: laid $laid; paths $got"
    fi
  done < <("$targets" table --system windows name npm_os npm_cpu npm_package
    "$targets" table --system macos name npm_os npm_cpu npm_package)

  # On a Mac (process.platform and process.arch made to say so before the
  # module is loaded), the programs' own Mach-O header must name this
  # processor. Each case: the Mac's arch, what its package's arglist is
  # made (the release's, or a small header: thin, universal, or no Mach-O
  # at all), and the path or the error that must come.
  # header KIND CPU...: a small file that begins as KIND does: "thin", a
  # 64-bit little-endian Mach-O header for the one CPU type; "universal",
  # a universal one with a slice for each; "elf", an ELF header. CPU types
  # in hex as Mach-O writes them (0100000c arm64, 01000007 x86-64).
  header() {
    local kind=$1 cpu bytes
    shift
    case $kind in
    thin) bytes="cffaedfe${1:6:2}${1:4:2}${1:2:2}${1:0:2}00000000""02000000" ;;
    universal)
      bytes=$(printf 'cafebabe%08x' $#)
      for cpu in "$@"; do bytes+="$cpu$(printf '%032d' 0)"; done
      ;;
    elf) bytes=7f454c46020101 ;;
    esac
    bytes+=$(printf '%0128d' 0)
    printf '%b' "$(sed 's/../\\x&/g' <<<"$bytes")"
  }
  for target in $("$targets" column --system macos target); do
    package=$(release_file npm-platform "$target")
    [[ -n $package ]] || continue
    name=$(model "$target" npm_package) cpu=$(model "$target" npm_cpu)
    other=arm64 other_type=0100000c own_type=01000007
    [[ $cpu == arm64 ]] && other=x64 other_type=01000007 own_type=0100000c
    mac=$tmp/mac-$target
    npm_install "$mac" "$main" >/dev/null
    mkdir -p "$mac/node_modules/$name"
    tar -xzf "$dir/$package" -C "$mac/node_modules/$name" --strip-components=1
    program=$mac/node_modules/$name/bin/arglist
    cp "$program" "$tmp/released-arglist"
    refused="TINYTOOLS_NO_BUILD tinytools: no build for darwin $cpu in $name: its arglist is"
    served="not for $cpu; the package that serves darwin $cpu is $name@$version as released (install it anew)"
    while IFS='|' read -r what header want; do
      if [[ $header == released ]]; then
        cp "$tmp/released-arglist" "$program"
      else
        # shellcheck disable=SC2086 # the case's words are header's arguments
        header $header >"$program"
      fi
      got=$(cd "$mac" && node -e '
        Object.defineProperty(process, "platform", { value: "darwin" });
        Object.defineProperty(process, "arch", { value: process.argv[1] });
        try { console.log(require("tinytools").arglist); } catch (e) { console.log(e.code + " " + e.message); }' "$cpu")
      [[ $got == "$want" ]] && echo "ok   a Mac on $cpu, $what" || fail "a Mac on $cpu, $what: $got"
    done <<EOF_CASES
its package as released: the program's path|released|$program
a thin Mach-O header for its processor|thin $own_type|$program
a thin Mach-O header for $other|thin $other_type|$refused a Mach-O program for $other, $served
a universal header with both processors|universal $other_type $own_type|$program
a universal header for $other alone|universal $other_type|$refused a Mach-O program for $other, $served
a universal header for an unknown processor|universal 01000012|$refused a Mach-O program for CPU type 0x01000012, $served
an ELF file|elf|$refused no Mach-O program, $served
EOF_CASES
    cp "$tmp/released-arglist" "$program"
  done

  # A package's os field keeps it off other systems.
  windows=$dir/$(release_file npm-platform windows-x64)
  if [[ -f $windows ]]; then
    if npm_install "$tmp/refused" "$windows" >"$tmp/out" 2>&1; then
      fail "the win32-x64 package was installed on Linux"
    elif grep -q EBADPLATFORM "$tmp/out"; then
      echo "ok   the win32-x64 package is refused on Linux (EBADPLATFORM)"
    else
      fail "the win32-x64 package failed otherwise: $(head -3 "$tmp/out")"
    fi
  fi
  ;;
types)
  # A TypeScript user's code, type-checked against the index.d.ts that the
  # main package installs: ES module and CommonJS files under Node's own
  # module rules, and an ES module as a bundler resolves it with no
  # synthesized default (so the default export must be declared). Each
  # names every program, the default export, and programPath with and
  # without platform and arch; a wrong program must be refused.
  tsc=${TINYTOOLS_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tinytools}/typescript/node_modules/typescript/bin/tsc
  [[ -f $tsc ]] || { echo "FAIL: no TypeScript compiler at $tsc (tools/prerequisites.sh packages)"; exit 1; }
  npm_install "$tmp/typed" "$main" >/dev/null
  user='import tinytools, { arglist, argcount, quotient, programPath } from "tinytools";
import type { Program } from "tinytools";
const program: Program = "quotient";
export const paths: string[] = [arglist, argcount, quotient, tinytools.arglist, tinytools.argcount,
  tinytools.quotient, programPath(program), programPath("arglist", "win32"),
  programPath("argcount", "win32", "x64"), tinytools.programPath("quotient", "linux", "arm64")];
// @ts-expect-error: not a program
programPath("ls");'
  printf '%s\n' "$user" >"$tmp/typed/user.mts"
  printf '%s\n' "$user" >"$tmp/typed/bundled.ts"
  cat >"$tmp/typed/required.cts" <<'EOF_CTS'
import tinytools = require("tinytools");
export const paths: string[] = [tinytools.arglist, tinytools.argcount, tinytools.quotient,
  tinytools.programPath("arglist"), tinytools.programPath("argcount", "win32"),
  tinytools.programPath("quotient", "win32", "ia32"), tinytools.default.arglist];
EOF_CTS
  for setting in 'node:--module nodenext --moduleResolution nodenext user.mts required.cts' \
    'bundler:--module esnext --moduleResolution bundler --allowSyntheticDefaultImports false bundled.ts'; do
    what=${setting%%:*}
    read -ra options <<<"${setting#*:}"
    if out=$(cd "$tmp/typed" && node "$tsc" --noEmit --strict "${options[@]}" 2>&1); then
      echo "ok   TypeScript ($what module rules): the user's code type-checks against index.d.ts"
    else
      fail "TypeScript ($what module rules): $out"
    fi
  done
  ;;
yarn)
  # yarn 4 in Plug'n'Play mode, offline: tinytools from its file, every
  # platform package resolved to its file. Every os and cpu is allowed, as
  # yarn fails to fetch the other platforms' optional packages from files
  # otherwise; it installs none but this one's. require gives the program
  # itself (yarn unplugs the package: no program inside a zip); an ES
  # module reads it through createRequire, and with yarn's ES module loader
  # (pnpEnableEsmLoader, as the README says) by a named or default import.
  need_host_package
  yarn=${TINYTOOLS_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tinytools}/yarn/node_modules/@yarnpkg/cli-dist/bin/yarn.js
  [[ -f $yarn ]] || { echo "FAIL: no yarn 4 at $yarn (tools/prerequisites.sh packages)"; exit 1; }
  project=$tmp/yarn
  mkdir "$project"
  jq -n --arg main "file:$main" --arg dir "$dir" --arg version "$version" --argjson platforms \
    "$(tar -xzOf "$main" package/package.json | jq .tinytoolsPlatforms)" '{
      name: "yarn-user", private: true, dependencies: {tinytools: $main},
      resolutions: ($platforms | to_entries | map({(.value): "file:\($dir)/tinytools-\(.key)-\($version).tgz"}) | add)}' \
    >"$project/package.json"
  cpus=$(tar -xzOf "$main" package/package.json | jq -r '.tinytoolsPlatforms | keys | map(sub("^[^-]*-"; "")) | unique | join(", ")')
  oses=$(tar -xzOf "$main" package/package.json | jq -r '.tinytoolsPlatforms | keys | map(sub("-.*$"; "")) | unique | join(", ")')
  printf '%s\n' 'nodeLinker: pnp' 'enableGlobalCache: false' 'enableTelemetry: false' \
    'npmRegistryServer: "http://127.0.0.1:9"' 'supportedArchitectures:' "  os: [$oses]" \
    "  cpu: [$cpus]" >"$project/.yarnrc.yml"
  export YARN_ENABLE_IMMUTABLE_INSTALLS=0 YARN_CACHE_FOLDER=$project/.yarn/cache YARN_GLOBAL_FOLDER=$tmp/yarn-global
  (cd "$project" && node "$yarn" install) >"$tmp/out" 2>&1 || { echo "FAIL: yarn install: $(cat "$tmp/out")"; exit 1; }
  [[ ! -d $project/node_modules ]] || fail "yarn made node_modules: not Plug'n'Play"
  program=$(cd "$project" && node "$yarn" node -e 'console.log(require("tinytools").arglist)' 2>&1) || true
  out=$(cd / && "$program" '' 'a b' 2>&1) && got=0 || got=$?
  [[ $got == 101 && $out == "argc is 3"$'\n'"argv[0]is $program"$'\n'"argv[1]is "$'\n'"argv[2]is a b" ]] &&
    echo "ok   yarn Plug'n'Play: require gives arglist itself, which runs" || fail "yarn, require: $program: $out"
  # yarn_esm CODE: what an ES module prints with CODE under yarn.
  yarn_esm() { (cd "$project" && node "$yarn" node --input-type=module -e "$1" 2>&1) || true; }
  got=$(yarn_esm 'import { createRequire } from "node:module";
    console.log(createRequire(import.meta.url)("tinytools").quotient);')
  [[ $got == "${program%/*}/quotient" ]] && echo "ok   yarn Plug'n'Play: createRequire in an ES module" ||
    fail "yarn, createRequire: $got"
  echo 'pnpEnableEsmLoader: true' >>"$project/.yarnrc.yml"
  (cd "$project" && node "$yarn" install) >"$tmp/out" 2>&1 || fail "yarn install with the loader: $(cat "$tmp/out")"
  got=$(yarn_esm 'import t, { arglist, argcount, quotient } from "tinytools";
    console.log([arglist, argcount, quotient, t.quotient].join(" "));')
  [[ $got == "$program ${program%/*}/argcount ${program%/*}/quotient ${program%/*}/quotient" ]] &&
    echo "ok   yarn Plug'n'Play with pnpEnableEsmLoader: named and default imports" || fail "yarn, imports: $got"
  ;;
tampered)
  # A copy of DIR of links, but for one package file changed by one byte.
  victim=$(jq -r '.files[] | select(.kind | startswith("npm-")) | .file' "$dir/release.json" | LC_ALL=C sort | head -n1)
  mkdir "$tmp/copy"
  for f in "$dir"/*; do ln -s "$f" "$tmp/copy/${f##*/}"; done
  rm "$tmp/copy/$victim"
  cp "$dir/$victim" "$tmp/copy/$victim"
  size=$(stat -c %s "$tmp/copy/$victim")
  byte=$(od -An -tu1 -j$((size / 2)) -N1 "$tmp/copy/$victim" | tr -d ' ')
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
    dd of="$tmp/copy/$victim" bs=1 seek=$((size / 2)) conv=notrunc status=none
  got=0
  "$here/release_test.sh" files "$tmp/copy" "$version" >"$tmp/out" 2>&1 || got=$?
  if [[ $got == 1 ]] && grep -q "^$victim: FAILED" "$tmp/out"; then
    echo "ok   $victim changed by one byte: the release tests fail and name it"
  else
    fail "$victim changed by one byte: status $got, $(cat "$tmp/out")"
  fi
  ;;
example)
  need_host_package
  example=$1
  cp -r "$example" "$tmp/example"
  rm -rf "$tmp/example/node_modules" "$tmp/example/package-lock.json"
  # By name, from the release published to test registries.
  # shellcheck source=tests/registries.sh
  source "$here/registries.sh"
  registries_start "$dir" "$tmp/registries"
  cd "$tmp/example"
  npm pkg set "devDependencies.tinytools=$version"
  npm install >/dev/null
  node --test || fail "the example's tests"
  ;;
*)
  echo "usage: npm_test.sh packages|install|types|yarn|tampered DIR VERSION | example DIR VERSION EXAMPLE" >&2
  exit 2
  ;;
esac
exit $status
