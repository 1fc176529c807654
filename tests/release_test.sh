#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the release files that tools/release.py wrote to DIR, each named
# by release.json:
#   files DIR VERSION                 SHA256SUMS covers every file
#                                     (release.json too) and nothing else,
#                                     and each sum holds; release.json
#                                     names the same files with the same
#                                     sums, in the order of their names,
#                                     and only the wheels for the index
#                                     are outside find-links/; each
#                                     Linux architecture has its tarball
#                                     and its .deb, each macOS target its
#                                     tarball and none, and the OCI archive
#                                     holds each Linux tarball's platform;
#   tarball DIR VERSION ARCH PROGRAM...  the tarball holds exactly the
#                                     programs, their manual pages and the
#                                     licence, stamped for reproducibility
#                                     (programs mode 0755, other files
#                                     0644, folders 0755); its programs are
#                                     built for ARCH (a Linux
#                                     architecture, or a macOS target:
#                                     Mach-O for its processor), a Linux
#                                     one's the same bytes as in the .deb,
#                                     and run from wherever it is unpacked
#                                     (foreign ones through qemu-user, a
#                                     macOS one's through the Mach-O runner
#                                     where its binfmt_misc entry is
#                                     enabled; where ARCH cannot run here,
#                                     skipped (status 77) with the reason,
#                                     once read).
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=tests/platform_checks.sh
source "$here/platform_checks.sh"
# shellcheck source=tools/platforms.sh
source "$here/../tools/platforms.sh"
mode=$1
dir=$(realpath "$2")
version=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# What a macOS target's programs must be: thin 64-bit little-endian Mach-O
# executables (MH_EXECUTE) for its processor, written apart from
# tools/targets.txt as the ELF expectations are.
declare -A macho_expected=(
  [macos-arm64]="Mach-O 64 little executable arm64"
  [macos-x64]="Mach-O 64 little executable x86_64"
)
# macho_of FILE: FILE's Mach-O header in the form of macho_expected (the
# magic 0xfeedfacf as a little-endian file writes it, its cputype and
# filetype), else what it is not.
macho_of() {
  local head cpu
  head=$(od -An -v -tx1 -N16 "$1" | tr -d ' \n')
  [[ ${head:0:8} == cffaedfe ]] || { echo "not a 64-bit little-endian Mach-O file (${head:0:8})"; return; }
  case ${head:8:8} in
  0c000001) cpu=arm64 ;;
  07000001) cpu=x86_64 ;;
  *) cpu="cputype ${head:8:8}" ;;
  esac
  [[ ${head:24:8} == 02000000 ]] || { echo "Mach-O 64 little filetype ${head:24:8} $cpu"; return; }
  echo "Mach-O 64 little executable $cpu"
}
# macho_runner_missing FILE: prints nothing where an enabled binfmt_misc
# entry of the Mach-O runner (tinytools-macho-*, tests/macos/binfmt.sh)
# matches FILE's first bytes, so that it starts as a native program does
# (outside a container: the entry needs no F flag here); else why not.
macho_runner_missing() {
  local head entry magic mask i
  head=$(od -An -v -tx1 -N64 "$1" | tr -d ' \n')
  for entry in /proc/sys/fs/binfmt_misc/tinytools-macho-*; do
    [[ -f $entry && $(head -n1 "$entry" 2>/dev/null) == enabled ]] || continue
    magic=$(sed -n 's/^magic //p' "$entry")
    mask=$(sed -n 's/^mask //p' "$entry")
    [[ -n $magic && $(sed -n 's/^offset //p' "$entry") == 0 ]] || continue
    for ((i = 0; i < ${#magic}; i += 2)); do
      (((16#${head:i:2} & 16#${mask:i:2}) == 16#${magic:i:2})) 2>/dev/null || break
    done
    ((i < ${#magic})) || return 0
  done
  echo "not checked: no enabled binfmt_misc entry of the Mach-O runner (tinytools-macho-*) matches it" \
    "(tests/macos/binfmt.sh register)"
}

case $mode in
files)
  [[ -f $dir/SHA256SUMS ]] || { echo "FAIL: no SHA256SUMS in $dir"; exit 1; }
  (cd "$dir" && sha256sum --check --strict --quiet SHA256SUMS) || fail "a sum does not hold"
  summed=$(awk '{print $2}' "$dir/SHA256SUMS" | LC_ALL=C sort)
  present=$(cd "$dir" && find . -mindepth 1 ! -type d ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort)
  [[ $summed == "$present" ]] || fail "SHA256SUMS names $(echo $summed), the folder holds $(echo $present)"
  # release.json names every other summed file, with the same sum, and no
  # other, in the order of their names.
  [[ -f $dir/release.json ]] || fail "no release.json in $dir"
  release_sums=$(grep -v '  release\.json$' "$dir/SHA256SUMS" | LC_ALL=C sort -k2)
  listed=$(jq -r '.files[] | "\(.sha256)  \(.file)"' "$dir/release.json" 2>&1 | LC_ALL=C sort -k2)
  [[ $listed == "$release_sums" ]] ||
    fail "release.json and SHA256SUMS differ: $(diff <(echo "$listed") <(echo "$release_sums") | grep '^[<>]' | head -5)"
  order=$(jq -r '.files[].file' "$dir/release.json" 2>&1)
  [[ $order == "$(LC_ALL=C sort <<<"$order")" ]] || fail "release.json's files are not in the order of their names"
  # Wheels the package index would refuse are never beside those for it.
  misplaced=$(jq -r '.files[] | select(.kind == "wheel" and .index != (.file | contains("/") | not)) | .file' \
    "$dir/release.json")
  [[ -z $misplaced ]] || fail "wheels in the wrong folder for their index flag: $misplaced"

  of_kind() { jq -r --arg kind "$1" '.files[] | select(.kind == $kind) | .target' "$dir/release.json" | LC_ALL=C sort; }
  # of_system SYSTEM: the targets among standard input's that are SYSTEM's.
  of_system() {
    local target
    while read -r target; do
      [[ $("$here/../tools/targets.py" get "$target" system) == "$1" ]] && echo "$target"
    done
    return 0
  }
  all_tarballs=$(of_kind tarball)
  tarballs=$(of_system linux <<<"$all_tarballs")
  debs=$(of_kind deb)
  [[ -n $tarballs ]] || fail "no tarball"
  [[ $tarballs == "$debs" ]] || fail "tarballs for $(echo $tarballs), packages for $(echo $debs)"
  # A macOS target has its tarball and no .deb.
  macos=$(of_system macos <<<"$all_tarballs")
  [[ $(of_system macos <<<"$debs") == "" ]] || fail "a .deb for a macOS target: $(echo $debs)"
  for target in $macos; do
    [[ $(jq -r --arg t "$target" '.files[] | select(.target == $t and .kind == "tarball") | .file' \
      "$dir/release.json") == "tinytools-$version-$("$here/../tools/targets.py" get "$target" file).tar.gz" ]] ||
      fail "$target's tarball is not tinytools-$version-$("$here/../tools/targets.py" get "$target" file).tar.gz"
  done
  for arch in $debs; do
    deb=$(jq -r --arg arch "$arch" '.files[] | select(.kind == "deb" and .target == $arch) | .file' "$dir/release.json")
    fields=$(dpkg-deb -f "$dir/$deb" Package Version Architecture | tr '\n' ' ')
    [[ $fields == "Package: tinytools Version: $version Architecture: $("$here/../tools/targets.py" get "$arch" debian) " ]] ||
      fail "$deb says $fields"
  done

  # The archive is an OCI image layout whose index names the image
  # tinytools:VERSION and holds one image for each tarball's platform.
  archive=$dir/$(jq -r '.files[] | select(.kind == "oci-archive") | .file' "$dir/release.json")
  if [[ -f $archive ]]; then
    tar -xf "$archive" -C "$tmp"
    ref=$(jq -r '.manifests[0].annotations["org.opencontainers.image.ref.name"]' "$tmp/index.json")
    [[ $ref == "tinytools:$version" ]] || fail "the archive names its image $ref"
    index=$tmp/blobs/$(jq -r '.manifests[0].digest' "$tmp/index.json" | tr : /)
    platforms=$(jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")' \
      "$index" | LC_ALL=C sort)
    want=$(for arch in $tarballs; do platform_row "$arch" && echo "$platform"; done | LC_ALL=C sort)
    [[ $platforms == "$want" ]] || fail "the archive holds $(echo $platforms), not $(echo $want)"
  else
    fail "no OCI archive in release.json, or no ${archive##*/}"
  fi
  ((status == 0)) && echo "ok   $(wc -l <<<"$summed") files summed; each architecture has its tarball and .deb" \
    "$([[ -z $macos ]] || echo "(each macOS target its tarball alone: $(echo $macos))")"
  ;;
tarball)
  arch=$1
  shift
  programs=("$@")
  # release_file KIND: the file of that kind of ARCH in release.json.
  release_file() {
    jq -r --arg kind "$1" --arg arch "$arch" '.files[] | select(.kind == $kind and .target == $arch) | .file' \
      "$dir/release.json"
  }
  tarball=$dir/$(release_file tarball)
  # Its one folder is named as the file.
  name=$(basename "$tarball" .tar.gz)
  [[ -f $tarball ]] || { echo "FAIL: no tarball of $arch in $dir/release.json"; exit 1; }
  # gzip -n: no name and no time in the header (flags without FNAME, MTIME 0).
  header=$(od -An -v -tx1 -N8 "$tarball" | tr -d ' \n')
  [[ ${header:0:4} == 1f8b && $((16#${header:6:2} & 8)) == 0 && ${header:8:8} == 00000000 ]] ||
    fail "the gzip header holds a name or a time: $header"
  layer_is_whole "$tarball" || fail "$name.tar.gz is not a whole tar archive"

  want=$(
    printf '%s/\n' "$name" "$name/bin" "$name/share" "$name/share/doc" "$name/share/doc/tinytools" \
      "$name/share/man" "$name/share/man/man1"
    echo "$name/share/doc/tinytools/LICENSE"
    for p in "${programs[@]}"; do echo "$name/bin/$p"; echo "$name/share/man/man1/$p.1.gz"; done
  )
  listing=$(tar --numeric-owner --full-time -tzvf "$tarball")
  have=$(awk '{print $6}' <<<"$listing")
  [[ $(LC_ALL=C sort <<<"$have") == "$(LC_ALL=C sort <<<"$want")" ]] ||
    fail "the tarball holds: $(echo $have)"
  [[ $have == "$(LC_ALL=C sort <<<"$have")" ]] || fail "the tarball's entries are not sorted"
  owners=$(awk '{print $2}' <<<"$listing" | sort -u)
  stamps=$(awk '{print $4, $5}' <<<"$listing" | sort -u)
  [[ $owners == 0/0 && $(wc -l <<<"$stamps") == 1 ]] ||
    fail "owners $(echo $owners), times $(echo $stamps): not one owner 0/0 and one time"
  # The programs executable by all, every other file readable by all, and
  # no more; the folders open to all.
  modes=$(awk '{print $1, $6}' <<<"$listing" | LC_ALL=C sort -k2)
  want_modes=$(
    while read -r entry; do
      case $entry in
      */) echo "drwxr-xr-x $entry" ;;
      */bin/*) echo "-rwxr-xr-x $entry" ;;
      *) echo "-rw-r--r-- $entry" ;;
      esac
    done <<<"$want" | LC_ALL=C sort -k2
  )
  [[ $modes == "$want_modes" ]] ||
    fail "modes: $(diff <(echo "$want_modes") <(echo "$modes") | grep '^>' | head -5 | tr '\n' ' ')"

  # Unpacked where a user would, and compared with the package's programs.
  system=$("$here/../tools/targets.py" get "$arch" system)
  mkdir "$tmp/user" "$tmp/deb"
  tar -xzf "$tarball" -C "$tmp/user"
  [[ $system != linux ]] || dpkg-deb -x "$dir/$(release_file deb)" "$tmp/deb"
  [[ $system == linux || -z $(release_file deb) ]] || fail "a .deb for $arch, a $system target"
  bin=$tmp/user/$name/bin
  for p in "${programs[@]}"; do
    if [[ $system == macos ]]; then
      kind=$(macho_of "$bin/$p")
      [[ $kind == "${macho_expected[$arch]}" ]] || fail "$p is $kind, not ${macho_expected[$arch]}"
    else
      elf=$(elf_of "$bin/$p")
      [[ $elf == "${elf_expected[$arch]}" ]] || fail "$p is $elf, not ${elf_expected[$arch]}"
      cmp -s "$bin/$p" "$tmp/deb/usr/bin/$p" || fail "$p differs from the .deb's"
    fi
    gzip -t "$tmp/user/$name/share/man/man1/$p.1.gz" || fail "$p.1.gz is not whole"
  done
  cmp -s "$tmp/user/$name/share/doc/tinytools/LICENSE" "$here/../LICENSE" || fail "LICENSE differs"

  if [[ $system == macos ]]; then
    reason=$(macho_runner_missing "$bin/${programs[0]}")
  else
    reason=$(why_not_runnable "$arch" "$bin/${programs[0]}")
  fi
  if [[ -n $reason ]]; then
    ((status == 0)) || exit 1
    echo "$name: the tarball reads correctly but its programs are not run: $reason"
    exit 77
  fi
  # check NAME STATUS OUT INPUT PROGRAM ARG...: runs an unpacked program
  # from another folder and compares its output and exit status.
  check() {
    local what=$1 want_status=$2 want_out=$3 input=$4 program=$5 got=0
    shift 5
    printf '%s' "$input" | (cd / && "$bin/$program" "$@") >"$tmp/out" 2>"$tmp/err" || got=$?
    if [[ $got != "$want_status" ]] || ! cmp -s "$tmp/out" <(printf '%s' "$want_out"); then
      fail "$name $what: status $got (want $want_status), out $(od -c "$tmp/out" | head -3), err $(cat "$tmp/err")"
    else
      echo "ok   $name $what"
    fi
  }
  check "arglist, an empty argument and blanks" 101 \
    "argc is 3"$'\n'"argv[0]is $bin/arglist"$'\n'$'argv[1]is \nargv[2]is  a b \n' "" arglist "" " a b "
  check "argcount" 101 $'argc is 4\n' "" argcount a "" "b c"
  check "quotient" 0 $'v =-3.000000\n' "-7,2" quotient
  check "quotient, a zero divisor" 1 "" "7,0" quotient
  ;;
*)
  echo "usage: release_test.sh files|tarball DIR VERSION [ARCH PROGRAM...]" >&2
  exit 2
  ;;
esac
exit $status
