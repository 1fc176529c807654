#!/bin/bash
# SPDX-License-Identifier: MIT
# Registers tests/macos/macho-run with binfmt_misc as the interpreter of
# thin 64-bit Mach-O executables for arm64 and x86-64, so that the Mac
# builds of the programs start as ./PROGRAM does. Needs root.
#   binfmt.sh register   registers both entries (again, where one names
#                        another interpreter or magic); a second run changes
#                        nothing
#   binfmt.sh check      exits 0 if both entries are registered as here
# Can be sourced too: binfmt_register and binfmt_check are its functions.

binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_interpreter="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/macho-run"

# The header's first 16 bytes: magic 0xfeedfacf (MH_MAGIC_64), cputype,
# cpusubtype (any), filetype MH_EXECUTE 2, all little-endian (XNU:
# EXTERNAL_HEADERS/mach-o/loader.h; CPU_TYPE_ARM64 0x0100000c and
# CPU_TYPE_X86_64 0x01000007 from osfmk/mach/machine.h).
binfmt_mask='ffffffffffffffff00000000ffffffff'
declare -A binfmt_magic=(
  [tinytools-macho-arm64]='cffaedfe0c0000010000000002000000'
  [tinytools-macho-x86_64]='cffaedfe070000010000000002000000'
)

# \xNN escapes of a hex string, as the register file takes them
binfmt_escaped() {
  local hex=$1 out='' i
  for ((i = 0; i < ${#hex}; i += 2)); do
    out+="\\x${hex:i:2}"
  done
  printf '%s' "$out"
}

binfmt_mounted() {
  [[ -e $binfmt_dir/register ]] ||
    mount -t binfmt_misc binfmt_misc "$binfmt_dir" 2>/dev/null
  [[ -e $binfmt_dir/register ]]
}

# Whether entry $1 is enabled with this interpreter, magic, mask and flags.
binfmt_entry_ok() {
  local name=$1 entry=$binfmt_dir/$1
  [[ -r $entry ]] || return 1
  local content
  content=$(<"$entry")
  grep -qx 'enabled' <<<"$content" &&
    grep -qxF "interpreter $binfmt_interpreter" <<<"$content" &&
    grep -qx 'flags: P' <<<"$content" &&
    grep -qx 'offset 0' <<<"$content" &&
    grep -qx "magic ${binfmt_magic[$name]}" <<<"$content" &&
    grep -qx "mask $binfmt_mask" <<<"$content"
}

binfmt_check() {
  local name status=0
  if ! [[ -e $binfmt_dir/register ]]; then
    echo "binfmt.sh: binfmt_misc is not mounted at $binfmt_dir" >&2
    return 1
  fi
  for name in "${!binfmt_magic[@]}"; do
    if ! binfmt_entry_ok "$name"; then
      echo "binfmt.sh: $name is not registered with $binfmt_interpreter" >&2
      status=1
    fi
  done
  return "$status"
}

binfmt_register() {
  local name
  if ((EUID != 0)); then
    echo "binfmt.sh: registering needs root" >&2
    return 1
  fi
  if ! binfmt_mounted; then
    echo "binfmt.sh: cannot mount binfmt_misc at $binfmt_dir" >&2
    return 1
  fi
  for name in "${!binfmt_magic[@]}"; do
    binfmt_entry_ok "$name" && continue
    if [[ -e $binfmt_dir/$name ]]; then
      echo -1 >"$binfmt_dir/$name" || return 1
    fi
    printf ':%s:M:0:%s:%s:%s:P\n' "$name" "$(binfmt_escaped "${binfmt_magic[$name]}")" \
      "$(binfmt_escaped "$binfmt_mask")" "$binfmt_interpreter" >"$binfmt_dir/register" || return 1
    echo "binfmt.sh: registered $name -> $binfmt_interpreter"
  done
  binfmt_check
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  case ${1-} in
  register) binfmt_register ;;
  check) binfmt_check ;;
  *)
    echo "usage: binfmt.sh register|check" >&2
    exit 2
    ;;
  esac
fi
