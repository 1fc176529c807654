#!/bin/bash
# SPDX-License-Identifier: MIT
# The Windows .zip (reproducible_test.sh shows that it is the same bytes
# every time): it is named tinytools-VERSION-SYSTEM.zip and holds
# the programs (their machine, imports and hardening flags: pe_test.sh), the licence and the
# CMake package; and a Windows project built with the build's toolchain
# finds the package in the unpacked folder and runs its tests under wine.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR TOOLCHAIN TRIPLET SYSTEM VERSION
#                        OBJDUMP WINE_RUN...
#   WINE_RUN  the words that start a Windows program here: tools/wine-run.sh
#             PREFIX LOADER, or tools/wine-arm64-run.sh PREFIX
set -euo pipefail
build=$1 source=$2 toolchain=$3 triplet=$4 system=$5 version=$6 objdump=$7
shift 7
wine_run=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
name=tinytools-$version-$system.zip

SOURCE_DATE_EPOCH=1700000000 cpack -G ZIP --config "$build/CPackConfig.cmake" \
  -B "$tmp/packed" >"$tmp/packed.log" 2>&1 || { cat "$tmp/packed.log"; exit 1; }
[[ -f $tmp/packed/$name ]] || { ls "$tmp/packed"; echo "FAIL: no $name"; exit 1; }

unzip -q "$tmp/packed/$name" -d "$tmp/unpacked"
top=$tmp/unpacked/${name%.zip}
for file in bin/arglist.exe bin/argcount.exe bin/quotient.exe LICENSE \
  share/cmake/tinytools/tinytoolsConfig.cmake; do
  [[ -f $top/$file ]] || { echo "FAIL: $file is not in the package"; exit 1; }
done
"$(dirname "$0")/pe_test.sh" "$objdump" "$system" "$top"/bin/*.exe

cmake -S "$source/tests/consumer/windows" -B "$tmp/uses" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DTINYTOOLS_MINGW_TRIPLET="$triplet" -DCMAKE_PREFIX_PATH="$top" \
  -DWINE_RUN="$(IFS=';'; echo "${wine_run[*]}")" >"$tmp/uses.log" 2>&1 ||
  { cat "$tmp/uses.log"; exit 1; }
# Status 77: wine cannot run the programs here (tools/wine-run.sh says why).
# Its output in a file: a wineserver that the run starts may hold a pipe.
"${wine_run[@]}" "$top/bin/argcount.exe" >"$tmp/first-run" 2>&1 || [[ $? != 77 ]] ||
  { cat "$tmp/first-run"; exit 77; }
ctest --test-dir "$tmp/uses" --output-on-failure
