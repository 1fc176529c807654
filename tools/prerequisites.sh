#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a workflow needs, and registers
# qemu-user with binfmt_misc for the foreign architectures, so that their
# programs start like native ones. It checks first and changes only what is
# missing or wrong: `apt-get update` runs only when something is installed,
# and a second run in a row changes nothing. Needs root where it changes
# anything; reads nothing from standard input.
#
# usage: tools/prerequisites.sh [--check | --list] WORKFLOW...
#   programs        build the programs (the default preset)
#   tests           build and run the tests (and the Debian package's)
#   analysis        static analysis (of the Windows code too, through the
#                   Windows build), fuzzing and the sanitizer build
#   cross[=A,B]     cross builds and their tests through qemu-user, for every
#                   foreign architecture or those named (the Debian names of
#                   tools/targets.txt); registers their binfmt_misc entries
#   binfmt[=A,B]    only the binfmt_misc entries (and qemu-user-static)
#   image           the container image and its tests (with every cross
#                   architecture, which the image holds)
#   windows         the Windows builds and their tests under wine
#   macos           the macOS builds (clang-16, lld-16) and their tests:
#                   the Mach-O readers (llvm-16, python3-macholib) and the
#                   Mach-O runner (python3-unicorn), registered with
#                   binfmt_misc (tests/macos/binfmt.sh), so that a Mach-O
#                   program starts as a native one does
#   windows-arm64   the Windows ARM64 build (clang, lld, llvm-dlltool) and
#                   its tests: the x64 programs under wine, and wine for
#                   arm64 run by qemu-aarch64, unpacked from Debian's arm64
#                   packages into $TINYTOOLS_TOOLS_CACHE/wine-arm64 (by
#                   default ~/.cache/tinytools/wine-arm64), not installed
#   packages        the npm packages, the Python wheels and the examples for
#                   other languages' tests, run by the release tests (node
#                   and npm are taken as they are where already on PATH);
#                   twine; and from the npm registry, each into a folder
#                   of its own under $TINYTOOLS_TOOLS_CACHE (by default
#                   ~/.cache/tinytools): verdaccio for the publishing
#                   tests, typescript (tsc type-checks a user's code
#                   against the npm package's types) and yarn 4
#                   (@yarnpkg/cli-dist, installs in Plug'n'Play mode);
#                   and llvm, whose objdump reads every Windows release
#                   program
#   all             all of the above, and ccache, which CI compiles through
#   --check         change nothing: list what is missing or wrong, and exit
#                   with status 1 if anything is
#   --list          change nothing: print the Debian packages the workflows
#                   need, one a line, in order, each once (whether installed
#                   or not; not verdaccio nor the binfmt_misc entries)
set -euo pipefail

# Each foreign architecture (every Linux target but the machine that
# builds): its qemu-user emulator's CPU name, and the Debian packages that
# build its programs (its cross compiler, and musl where Debian has it), as
# the model of the targets (tools/targets.py) names them.
# shellcheck source=tools/platforms.sh
source "$(dirname "${BASH_SOURCE[0]}")/platforms.sh"
declare -A qemu_cpu=() cross_packages=()
all_arches=() builder_packages=()
for row in "${platform_table[@]}"; do
  platform_fields "$row"
  if [[ $builder == yes ]]; then
    read -r -a builder_packages <<<"$builds"
    continue
  fi
  all_arches+=("$arch")
  qemu_cpu[$arch]=$qemu
  cross_packages[$arch]=$builds
done
# The packages that build each Windows target, and each macOS one.
read -r -a windows_builds < <("$targets" table --system windows build_packages | paste -sd' ')
read -r -a macos_builds < <("$targets" table --system macos build_packages | paste -sd' ')

programs_packages=(cmake make "${builder_packages[@]}")
tests_packages=(libgtest-dev groff-base locales lintian strace fuse3
  libfuse3-dev pkg-config python3-pytest python3-pip)
analysis_packages=(clang libclang-rt-14-dev clang-tidy cppcheck shellcheck valgrind time jq)
image_packages=(umoci skopeo jq runc podman tar python3 docker-registry openssl)
windows_packages=("${windows_builds[@]}" wine wine64 googletest unzip)
# clang compiles for aarch64-w64-windows-gnu with the x86-64 mingw-w64
# package's headers; lld links; llvm's dlltool makes KERNEL32's import
# library, and its objdump reads the programs for the tests and benchmark.
windows_arm64_packages=(cmake make clang lld llvm g++-mingw-w64-x86-64
  mingw-w64-x86-64-dev qemu-user-static dpkg-dev)
wine_arm64_wanted=0
macos_packages=(cmake make "${macos_builds[@]}" llvm-16 python3-unicorn python3-macholib
  python3-yaml python3-pytest)
macho_runner_wanted=0
packages_packages=(golang-go nodejs npm unzip jq python3-venv python3-pip
  python3-pytest python3-wheel twine curl llvm)
# Tools from the npm registry, each installed into the folder named by its
# key in the tools cache, at a version that runs on Debian 12's Node (18):
# the npm registry that the publishing tests start (tests/registries.sh),
# the TypeScript compiler and yarn 4, which the npm package's tests run.
declare -A npm_tools=([verdaccio]=verdaccio@6.5.2 [typescript]=typescript@5.9.3
  [yarn]=@yarnpkg/cli-dist@4.18.1)
npm_tools_wanted=0
# A program on PATH stands for its package: Node from elsewhere than Debian
# brings npm with it, and its package conflicts with Debian's npm.
declare -A command_of=([nodejs]=node [npm]=npm)

# Whether this kernel runs an i386 program itself: a 93-byte static i386
# program that only exits with status 0, started with no entry for i386.
runs_i386_natively() {
  local dir status=0
  dir=$(mktemp -d)
  printf '%b' '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$dir/exit0"
  chmod +x "$dir/exit0"
  "$dir/exit0" 2>/dev/null || status=$?
  rm -rf "$dir"
  return $status
}

# wine's 32-bit part (wine32:i386) runs x86 Windows programs with an i386
# loader. It is wanted only where this kernel runs i386 programs itself:
# where qemu-i386 would run them (an enabled binfmt_misc entry) or nothing
# can (Exec format error), every 32-bit process, even those wine starts to
# make a prefix, would take minutes or fail, and the x86 tests are skipped.
wine32_wanted() {
  [[ $(uname -m) == x86_64 ]] || return 1
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null && return 1
  runs_i386_natively
}

usage() {
  sed -n 's/^# \{0,1\}//; /^usage:/,/^set /p' "$0" | sed '$d' >&2
  exit 2
}
say() { echo "prerequisites: $*"; }

host=$(dpkg --print-architecture)
check=0
list_only=0
packages=()
binfmt_arches=()
add_arches() { # LIST: comma-separated architectures, or empty for all
  local list=$1 arch
  [[ -n $list ]] || list=$(IFS=,; echo "${all_arches[*]}")
  IFS=, read -ra list <<<"$list"
  for arch in "${list[@]}"; do
    [[ -n ${qemu_cpu[$arch]:-} ]] ||
      { echo "prerequisites: no architecture '$arch' (known: ${all_arches[*]})" >&2; exit 2; }
    binfmt_arches+=("$arch")
  done
}
add_cross() { # LIST
  local arch
  local -a cross
  add_arches "$1"
  packages+=(dpkg-dev qemu-user-static "${programs_packages[@]}" "${tests_packages[@]}")
  for arch in "${binfmt_arches[@]}"; do
    # This machine's own architecture needs no cross compiler.
    [[ $arch != "$host" ]] || continue
    read -r -a cross <<<"${cross_packages[$arch]}"
    packages+=("${cross[@]}")
  done
}
add_windows() {
  packages+=(cmake make "${windows_packages[@]}")
  if wine32_wanted; then packages+=(wine32:i386); fi
}
workflows=0
for workflow in "$@"; do
  [[ $workflow == --check || $workflow == --list ]] || workflows=$((workflows + 1))
  case $workflow in
  --check) check=1 ;;
  --list) list_only=1 ;;
  programs) packages+=("${programs_packages[@]}") ;;
  tests) packages+=("${programs_packages[@]}" "${tests_packages[@]}") ;;
  analysis) packages+=("${programs_packages[@]}" "${analysis_packages[@]}") && add_windows ;;
  cross) add_cross "" ;;
  cross=*) add_cross "${workflow#cross=}" ;;
  binfmt) add_arches "" && packages+=(qemu-user-static) ;;
  binfmt=*) add_arches "${workflow#binfmt=}" && packages+=(qemu-user-static) ;;
  image) add_cross "" && packages+=("${image_packages[@]}") ;;
  windows) add_windows ;;
  windows-arm64)
    add_windows
    add_arches arm64
    packages+=("${windows_arm64_packages[@]}")
    wine_arm64_wanted=1
    ;;
  packages) packages+=("${packages_packages[@]}") && npm_tools_wanted=1 ;;
  macos) packages+=("${macos_packages[@]}") && macho_runner_wanted=1 ;;
  all)
    add_cross ""
    packages+=("${macos_packages[@]}")
    macho_runner_wanted=1
    packages+=("${analysis_packages[@]}" "${image_packages[@]}" "${packages_packages[@]}" ccache)
    npm_tools_wanted=1
    add_windows
    packages+=("${windows_arm64_packages[@]}")
    wine_arm64_wanted=1
    ;;
  *) usage ;;
  esac
done
((workflows)) || usage

if ((list_only)); then
  printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'
  exit 0
fi

changed=0
wrong=0
need_root() {
  ((EUID == 0)) || { echo "prerequisites: $1 needs root" >&2; exit 1; }
}

# --- Debian packages -------------------------------------------------------
missing=()
declare -A seen=()
for pkg in "${packages[@]}"; do
  [[ -z ${seen[$pkg]:-} ]] || continue
  seen[$pkg]=1
  # A package of the host's own architecture is named without a suffix.
  [[ $pkg == *":$host" ]] && pkg=${pkg%":$host"}
  [[ -n ${command_of[$pkg]:-} ]] && command -v "${command_of[$pkg]}" >/dev/null && continue
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  if ((check)); then
    say "missing packages: ${missing[*]}"
    wrong=1
  else
    need_root "installing ${missing[*]}"
    # Packages of a foreign architecture need it added first.
    for pkg in "${missing[@]}"; do
      [[ $pkg == *:* ]] || continue
      arch=${pkg##*:}
      if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        say "adding the architecture $arch"
        dpkg --add-architecture "$arch"
      fi
    done
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
    changed=1
  fi
fi

# --- qemu-user through binfmt_misc -----------------------------------------
# Debian's entries ask for the O flag (the kernel opens the program for
# qemu); qemu then takes a descriptor 0 for "none given", so a program
# started with standard input closed would find its own file there. The
# entries are registered with P (argv[0] kept) and F (the emulator loaded
# now, so that it works inside containers) only.
binfmt=/proc/sys/fs/binfmt_misc

# Debian ships no entry for i386 on amd64 (most amd64 kernels run i386
# programs themselves): the ELF header of an i386 executable or shared
# object (32-bit, little-endian, ELF version 1, any OS ABI, type 2 or 3,
# machine 3).
i386_rule=':qemu-i386:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:PF'

rule_for() { # ARCH: the registration line, with flags PF
  local cpu=${qemu_cpu[$1]} conf
  if [[ $1 == i386 ]]; then
    echo "$i386_rule"
    return
  fi
  conf=/usr/lib/binfmt.d/qemu-$cpu.conf
  [[ -r $conf ]] ||
    { echo "prerequisites: no $conf (Debian: qemu-user-static)" >&2; exit 1; }
  grep -v '^#' "$conf" | sed 's/:[A-Z]*$/:PF/'
}
hex() { printf '%b' "$1" | od -An -v -tx1 | tr -d ' \n'; }
# What the kernel shows for a rule: the lines of its entry file compared.
expected_entry() { # RULE
  local fields
  IFS=: read -ra fields <<<"$1"
  printf 'enabled\ninterpreter %s\nflags: %s\noffset %s\nmagic %s\nmask %s\n' \
    "${fields[6]}" "${fields[7]}" "${fields[3]:-0}" "$(hex "${fields[4]}")" \
    "$(hex "${fields[5]}")"
}


if ((${#binfmt_arches[@]})); then
  if [[ ! -e $binfmt/register ]]; then
    if ((check)); then
      say "binfmt_misc is not mounted"
      wrong=1
    else
      need_root "mounting binfmt_misc"
      mount -t binfmt_misc binfmt_misc "$binfmt"
    fi
  fi
  declare -A done_cpu=()
  for arch in "${binfmt_arches[@]}"; do
    cpu=${qemu_cpu[$arch]}
    [[ -z ${done_cpu[$cpu]:-} ]] || continue
    done_cpu[$cpu]=1
    if [[ $arch == "$host" ]]; then
      say "$arch is this machine's architecture: no emulator"
      continue
    fi
    entry=$binfmt/qemu-$cpu
    rule=$(rule_for "$arch")
    if [[ -e $entry ]] && [[ $(cat "$entry") == "$(expected_entry "$rule")" ]]; then
      say "qemu-$cpu: registered already (flags PF)"
      continue
    fi
    # No i386 entry is wanted where this kernel runs i386 programs itself.
    if [[ $arch == i386 && ! -e $entry ]] && runs_i386_natively; then
      say "qemu-i386: not registered: this kernel runs i386 programs itself"
      continue
    fi
    if ((check)); then
      if [[ -e $entry ]]; then
        say "qemu-$cpu: registered otherwise ($(grep '^flags' "$entry"))"
      else
        say "qemu-$cpu: not registered"
      fi
      wrong=1
      continue
    fi
    need_root "registering qemu-$cpu with binfmt_misc"
    was=""
    if [[ -e $entry ]]; then
      was=" (was: $(grep '^flags' "$entry"))"
      echo -1 >"$entry"
    fi
    if [[ $arch == i386 ]] && runs_i386_natively; then
      say "qemu-i386: not registered: this kernel runs i386 programs itself$was"
      [[ -z $was ]] || changed=1
      continue
    fi
    echo "$rule" >"$binfmt/register"
    say "qemu-$cpu: registered with flags PF$was"
    changed=1
  done
fi

# --- the Mach-O runner through binfmt_misc --------------------------------
if ((macho_runner_wanted)); then
  macho_binfmt=$(dirname "${BASH_SOURCE[0]}")/../tests/macos/binfmt.sh
  if "$macho_binfmt" check >/dev/null 2>&1; then
    :
  elif ((check)); then
    say "the Mach-O runner is not registered with binfmt_misc"
    wrong=1
  else
    need_root "registering the Mach-O runner with binfmt_misc"
    "$macho_binfmt" register
    changed=1
  fi
fi

# --- tools from the npm registry ----------------------------------------------
# Each installed once into a folder of its own, from which it runs offline.
if ((npm_tools_wanted)); then
  cache=${TINYTOOLS_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tinytools}
  for tool in $(printf '%s\n' "${!npm_tools[@]}" | LC_ALL=C sort); do
    pinned=${npm_tools[$tool]}
    package=${pinned%@*} version=${pinned##*@}
    installed=$(jq -r .version "$cache/$tool/node_modules/$package/package.json" 2>/dev/null || true)
    if [[ $installed == "$version" ]]; then
      :
    elif ((check)); then
      say "$package $version is not in $cache/$tool"
      wrong=1
    else
      say "installing $package $version into $cache/$tool"
      rm -rf "${cache:?}/$tool"
      mkdir -p "$cache/$tool"
      npm install --prefix "$cache/$tool" --no-audit --no-fund --no-update-notifier \
        --loglevel=error "$pinned" </dev/null >/dev/null
      changed=1
    fi
  done
fi

# --- wine for arm64, unpacked from Debian's arm64 packages -----------------
# Not installed: Debian's wine64:arm64 cannot sit beside the amd64 one. Its
# packages and those it depends on (of arm64; about 120, 68 MB) are
# unpacked into a folder of their own, from which qemu-aarch64 runs them
# (QEMU_LD_PREFIX). The folder's wine/wineserver script would start the
# host's amd64 server: it is a link to the folder's own arm64 server
# instead. The folder is complete when its mark, naming the version, is
# there; anything else is made anew.
if ((wine_arm64_wanted)); then
  cache=${TINYTOOLS_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tinytools}
  wine_dir=$cache/wine-arm64
  wine_version=$(apt-cache policy wine64:arm64 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [[ -n $wine_version && $(cat "$wine_dir/.complete" 2>/dev/null) == "$wine_version" ]]; then
    :
  elif ((check)); then
    say "wine for arm64${wine_version:+ $wine_version} is not in $wine_dir"
    wrong=1
  else
    if [[ -z $wine_version ]]; then
      need_root "reading the arm64 package lists"
      apt-get update -qq </dev/null
      wine_version=$(apt-cache policy wine64:arm64 | sed -n 's/^ *Candidate: //p')
    fi
    say "unpacking wine for arm64 $wine_version into $wine_dir"
    mapfile -t wine_debs < <(apt-cache depends --recurse --no-recommends --no-suggests \
      --no-conflicts --no-breaks --no-replaces --no-enhances wine64:arm64 |
      grep -E '^[a-z0-9.+-]+:arm64$' | sort -u)
    rm -rf "$wine_dir" "$wine_dir.new"
    mkdir -p "$wine_dir.new/debs"
    (cd "$wine_dir.new/debs" &&
      apt-get -qq -o APT::Sandbox::User=root download "${wine_debs[@]}" </dev/null)
    for deb in "$wine_dir.new"/debs/*.deb; do
      dpkg-deb -x "$deb" "$wine_dir.new"
    done
    rm -rf "$wine_dir.new/debs"
    ln -sf wineserver64 "$wine_dir.new/usr/lib/wine/wineserver"
    echo "$wine_version" >"$wine_dir.new/.complete"
    mv "$wine_dir.new" "$wine_dir"
    changed=1
  fi
fi

if ((check)); then
  ((wrong == 0)) || exit 1
  say "everything is in place"
elif ((changed == 0)); then
  say "nothing to change"
fi
