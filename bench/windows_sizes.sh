#!/bin/bash
# SPDX-License-Identifier: MIT
# Prints the size of each Windows program of a Windows build, stripped as
# the .zip holds it, as rows of a Markdown table: the file's bytes, the
# bytes of code (.text), of constants (.rdata), of unwind tables (.pdata
# and .xdata), of imports (.idata) and of base relocations (.reloc, which a
# 32-bit image needs to be moved to a random address), the static storage
# placed in the file (.data) and left out of it (.bss, given at start), and
# the hardening flags of the header.
#
# usage: bench/windows_sizes.sh [BUILD_DIR]   (default: build/windows-x64)
#
# A benchmark, not a test: it prints figures and never fails on them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/windows-x64}")
triplet=$(sed -n 's/^TINYTOOLS_MINGW_TRIPLET:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null) ||
  true
[[ -n $triplet ]] || { echo "windows_sizes: $build is not a Windows build" >&2; exit 2; }
# mingw-w64's binutils for the target where Debian has them (x86-64,
# x86); llvm's, which read every Windows target, where not (ARM64).
objcopy=$triplet-objcopy objdump=$triplet-objdump
if ! command -v "$objcopy" >/dev/null; then
  objcopy=llvm-objcopy objdump=llvm-objdump
fi
for tool in "$objcopy" "$objdump"; do
  command -v "$tool" >/dev/null || { echo "windows_sizes: $tool is missing" >&2; exit 2; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "| program | file | .text | .rdata | .pdata + .xdata | .idata | .reloc | .data | .bss | DllCharacteristics |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for program in arglist argcount quotient; do
  exe=$build/$program.exe
  [[ -f $exe ]] || { echo "windows_sizes: $exe not built" >&2; exit 2; }
  "$objcopy" --strip-all "$exe" "$tmp/$program.exe"
  # objdump -h: "IDX NAME SIZE VMA LMA OFFSET ALIGN", sizes in hex.
  declare -A size=([.text]=0 [.rdata]=0 [.pdata]=0 [.xdata]=0 [.idata]=0 [.reloc]=0 [.data]=0 [.bss]=0)
  while read -r name hex; do
    [[ -v size[$name] ]] && size[$name]=$((16#$hex))
  done < <("$objdump" -h "$tmp/$program.exe" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }')
  flags=$("$objdump" -p "$tmp/$program.exe" |
    awk '/^DllCharacteristics/ { on = 1; printf "%s", $2; next }
         on && /^\t/ { printf " %s", $1; next } { on = 0 }')
  echo "| $program | $(stat -c %s "$tmp/$program.exe") | ${size[.text]} | ${size[.rdata]}" \
    "| $((size[.pdata] + size[.xdata])) | ${size[.idata]} | ${size[.reloc]} | ${size[.data]} | ${size[.bss]} | $flags |"
done
