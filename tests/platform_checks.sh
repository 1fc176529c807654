# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the image and release tests (bash): what a program built for a
# Debian architecture looks like, and whether this machine can run it.

# The ELF class, byte order and machine of each architecture's programs,
# and for ARM the processor generation that tells armel from armhf: what
# readelf must find, written apart from tools/targets.txt so that the
# tests check the builds against an expectation of their own (one for each
# row of the table: tests/generated_test.sh holds them to its rows).
# shellcheck disable=SC2034 # for the tests that source this file
declare -A elf_expected=(
  [amd64]="ELF64 little Advanced Micro Devices X86-64"
  [arm64]="ELF64 little AArch64"
  [armhf]="ELF32 little ARM v7"
  [armel]="ELF32 little ARM v5TE"
  [ppc64el]="ELF64 little PowerPC64"
  [s390x]="ELF64 big IBM S/390"
  [i386]="ELF32 little Intel 80386"
  [mips64el]="ELF64 little MIPS R3000"
  [mipsel]="ELF32 little MIPS R3000"
  [riscv64]="ELF64 little RISC-V"
)

# is_node_arch CPU: whether CPU is one of Node's names of processors
# (process.arch), which an npm package's cpu must be: those Node's
# documentation lists, and mips64el, a target Node's configure takes.
is_node_arch() {
  [[ " arm arm64 ia32 loong64 mips mipsel mips64el ppc ppc64 riscv64 s390 s390x x64 " == *" $1 "* ]]
}

# elf_of FILE: the class, byte order and machine of FILE (and for ARM its
# processor generation), in the form of elf_expected.
elf_of() {
  local header class data machine cpu=""
  header=$(readelf -h "$1" 2>/dev/null) || { echo "not ELF"; return; }
  class=$(sed -n 's/^ *Class: *//p' <<<"$header")
  data=$(sed -n 's/^ *Data: *2.s complement, \([a-z]*\) endian/\1/p' <<<"$header")
  machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  [[ $machine == ARM ]] && cpu=" $(readelf -A "$1" | sed -n 's/^ *Tag_CPU_arch: *//p')"
  echo "$class $data $machine$cpu"
}

# why_not_runnable ARCH FILE: prints nothing where this machine can start
# FILE, built for the Debian architecture ARCH, in a container too: it is
# this machine's own architecture, an enabled binfmt_misc entry with the
# F flag (the emulator opened when registered, so found inside a container)
# matches its first bytes, or the kernel starts it itself. Else prints why
# not.
why_not_runnable() {
  local arch=$1 file=$2 entry magic mask offset head i
  [[ $arch == "$(dpkg --print-architecture)" ]] && return 0
  head=$(od -An -v -tx1 -N256 "$file" | tr -d ' \n')
  for entry in /proc/sys/fs/binfmt_misc/*; do
    [[ -f $entry && $(head -n1 "$entry" 2>/dev/null) == enabled ]] || continue
    magic=$(sed -n 's/^magic //p' "$entry")
    [[ -n $magic ]] || continue
    mask=$(sed -n 's/^mask //p' "$entry")
    offset=$(sed -n 's/^offset //p' "$entry")
    for ((i = 0; i < ${#magic}; i += 2)); do
      (((16#${head:offset * 2 + i:2} & 16#${mask:i:2}) == 16#${magic:i:2})) 2>/dev/null || break
    done
    ((i < ${#magic})) && continue
    grep -q '^flags: .*F' "$entry" && return 0
    echo "binfmt_misc entry ${entry##*/} has no F flag: its emulator is not found inside a container"
    return 0
  done
  # With no entry, the kernel may start it itself (an x86-64 kernel with
  # i386 programs), in a container too; else exec fails (status 126).
  local status=0
  "$file" </dev/null >/dev/null 2>&1 || status=$?
  ((status != 126 && status != 127)) && return 0
  echo "no binfmt_misc entry runs $arch programs here (register qemu-user for it)"
}

# layer_is_whole FILE: FILE (a tar archive, gzip-compressed or not) is a
# whole archive: GNU tar reads it to its end-of-archive blocks with status 0
# and nothing on standard error. An archive cut in a member's data gives
# "Unexpected EOF"; one cut after the last member's data or padding is read
# without complaint but reaches the end of the file, not a block of zeros;
# one with a single zero block gives "A lone zero block".
layer_is_whole() {
  local scratch status=0
  scratch=$(mktemp -d)
  { (gzip -t "$1" 2>/dev/null && gzip -dc "$1" || cat "$1") |
    tar -tvR -f - >"$scratch/out" 2>"$scratch/err"; } || status=1
  [[ $status == 0 && ! -s $scratch/err &&
    $(tail -n1 "$scratch/out") == *'** Block of NULs **' ]] || status=1
  rm -rf "$scratch"
  return $status
}
