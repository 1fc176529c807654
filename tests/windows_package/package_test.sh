#!/bin/bash
# SPDX-License-Identifier: MIT
# The Windows .zip (reproducible_test.sh shows that it is the same bytes
# every time): it is named tinytools-VERSION-SYSTEM.zip and holds
# the programs (their machine, imports and hardening flags: pe_test.sh), the licence and the
# CMake package; and a Windows project built with the mingw-w64 toolchain
# finds the package in the unpacked folder and runs its tests under wine.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR TRIPLET SYSTEM VERSION OBJDUMP
#                        WINE_RUN PREFIX LOADER
set -euo pipefail
build=$1 source=$2 triplet=$3 system=$4 version=$5 objdump=$6
shift 6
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
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw.cmake" \
  -DTINYTOOLS_MINGW_TRIPLET="$triplet" -DCMAKE_PREFIX_PATH="$top" \
  -DWINE_RUN="$(IFS=';'; echo "${wine_run[*]}")" >"$tmp/uses.log" 2>&1 ||
  { cat "$tmp/uses.log"; exit 1; }
# Status 77: wine cannot run the programs here (tools/wine-run.sh says why).
"${wine_run[@]}" "$top/bin/argcount.exe" || [[ $? != 77 ]] || exit 77
ctest --test-dir "$tmp/uses" --output-on-failure
