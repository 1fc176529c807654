#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer target for quotient's reading (with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it from the seed corpus.
#
# usage: tools/fuzz.sh [SECONDS [PRESET]]     (defaults: 60, fuzz)
#
# Fails on a crash, a hang (an input taking over 10 seconds), a sanitizer
# report or a broken property; the input that did it is left in the build
# folder. New inputs found go to a scratch corpus, so fuzz/corpus keeps only
# seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
preset=${2:-fuzz}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
build=build/$preset
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/quotient_fuzz" -max_total_time="$seconds" -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/" "$work" fuzz/corpus 2>&1 |
  grep -vE '^#[0-9]+\s+(NEW|REDUCE|pulse)'
