#!/bin/bash
# SPDX-License-Identifier: MIT
# Prints start-up and throughput figures for arglist, argcount and quotient
# beside /bin/true, a static program that only exits (the floor), and the
# coreutils programs that do similar work, for the programs linked against
# musl and against glibc, each row with its target.
#
# usage: bench/bench.sh [BUILD_DIR]      (default: build/default)
#
# BUILD_DIR holds the build to measure (musl where it was installed); a
# build with the programs linked against glibc is made beside it, in
# build/bench-glibc, for comparison.
#
# A benchmark, not a test: it prints figures and never fails on them.
# Instruction counts come from callgrind and repeat exactly for the same
# binaries, arguments and environment; wall times are medians of runs that
# alternate the commands compared, so all see the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")

for tool in valgrind /usr/bin/time g++ readelf; do
  command -v "$tool" >/dev/null ||
    { echo "bench: $tool is missing (Debian: valgrind, time, g++)" >&2; exit 2; }
done
for p in arglist argcount quotient; do
  [[ -x $build/$p ]] || { echo "bench: $build/$p not built" >&2; exit 2; }
done
libc=$(sed -n 's/^TINYTOOLS_LIBC_CHOSEN:INTERNAL=//p' "$build/CMakeCache.txt")

glibc_build=$PWD/build/bench-glibc
cmake -S . -B "$glibc_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DTINYTOOLS_LIBC=glibc >/dev/null
cmake --build "$glibc_build" --target arglist argcount quotient >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '7,2\n' >"$tmp/in"
g++ -O2 -std=c++20 bench/alternate.cpp -o "$tmp/alternate"
gcc -nostdlib -static bench/exit_only.S -o "$tmp/exit_only"
exit_only=$tmp/exit_only
true_bin=/bin/true

# Instructions executed by one run (user space, all of it, start-up
# included), in the environment that `with_env` sets up. The programs' own
# exit statuses (101 for the argument programs) are not failures here.
with_env=(env -i)
instructions() {
  { "${with_env[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
    <"$tmp/in" 2>&1 >/dev/null || true; } | sed -n 's/.*refs: *//p' | tr -d ,
}
# Peak resident memory in KiB, the largest of five runs.
peak_kib() {
  local max=0 m
  for _ in 1 2 3 4 5; do
    /usr/bin/time -o "$tmp/rss" -f %M "$@" <"$tmp/in" >/dev/null 2>&1 || true
    m=$(tail -1 "$tmp/rss")
    ((m > max)) && max=$m
  done
  echo "$max"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) / n }'; }
# "met" where VALUE <= LIMIT.
target() { awk -v v="$1" -v l="$2" -v t="$3" 'BEGIN { printf "%s %s", (v <= l ? "met:" : "NOT MET:"), t }'; }
row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$@"; }

programs=(arglist argcount quotient)
args_of() { [[ $1 == quotient ]] && echo "" || echo "one two"; }
label() { [[ $1 == quotient ]] && echo "\`quotient\` reading 7,2" || echo "\`$1 one two\`"; }
builds=("$build" "$glibc_build")
names=("$libc" glibc)

echo "Machine: $(nproc) cores; kernel $(uname -r); measured build: $libc"
echo
echo "| measure | program | figure | beside | ratio | target |"
echo "|---|---|---|---|---|---|"

# Instructions, in an empty environment, so that the counts repeat anywhere.
ins_true=$(instructions $true_bin)
for i in 0 1; do
  for p in "${programs[@]}"; do
    # shellcheck disable=SC2046
    ins=$(instructions "${builds[$i]}/$p" $(args_of "$p"))
    row "instructions per run, ${names[$i]}" "$(label "$p")" "$ins" \
      "/bin/true $ins_true" "$(ratio "$ins" "$ins_true")" \
      "$( ((i == 0)) && target "$ins" 8000 "at most 8,000" || echo "-")"
  done
done

# What each environment variable adds: 2,000 variables against none.
vars=()
for ((k = 0; k < 2000; k++)); do vars+=("BENCH_VARIABLE_$k=value-$k"); done
for i in 0 1; do
  for p in "${programs[@]}"; do
    with_env=(env -i)
    # shellcheck disable=SC2046
    base=$(instructions "${builds[$i]}/$p" $(args_of "$p"))
    with_env=(env -i "${vars[@]}")
    # shellcheck disable=SC2046
    more=$(instructions "${builds[$i]}/$p" $(args_of "$p"))
    each=$(per "$more" "$base" 2000)
    row "instructions added per environment variable (2,000 against none), ${names[$i]}" \
      "$(label "$p")" "$each" "" "" \
      "$( ((i == 0)) && target "$each" 10 "at most 10" || echo "-")"
  done
done
with_env=(env -i)

rss_true=$(peak_kib $true_bin)
for i in 0 1; do
  for p in "${programs[@]}"; do
    # shellcheck disable=SC2046
    rss=$(peak_kib "${builds[$i]}/$p" $(args_of "$p"))
    r=$(ratio "$rss" "$rss_true")
    row "peak memory, KiB, ${names[$i]}" "$(label "$p")" "$rss" "/bin/true $rss_true" "$r" \
      "$( ((i == 0)) && target "$r" 0.6 "at most 0.6x /bin/true" || echo "-")"
  done
done

for i in 0 1; do
  for p in "${programs[@]}"; do
    needed=$(readelf -dW "${builds[$i]}/$p" | grep -c '(NEEDED)' || true)
    interp=$(readelf -lW "${builds[$i]}/$p" | grep -c 'INTERP' || true)
    row "shared libraries, ${names[$i]}" "\`$p\`" "$needed (interpreter: $interp)" "" "" \
      "$( ((i == 0)) && target "$((needed + interp))" 0 "none" || echo "-")"
  done
done

# Wall time: /bin/true, the exit-only program and both builds of a program,
# alternated in one run.
for p in "${programs[@]}"; do
  a=$(args_of "$p")
  read -r t_true t_exit t_musl t_glibc < <("$tmp/alternate" 1000 "$tmp/in" \
    "$true_bin" "$exit_only" "$build/$p $a" "$glibc_build/$p $a")
  for i in 0 1; do
    t=$( ((i == 0)) && echo "$t_musl" || echo "$t_glibc")
    r_true=$(ratio "$t" "$t_true")
    r_exit=$(ratio "$t" "$t_exit")
    if ((i == 0)); then
      tgt="$(target "$r_true" 0.45 "at most 0.45x /bin/true"); $(target "$r_exit" 1.25 "at most 1.25x exit only")"
    else
      tgt="-"
    fi
    row "median wall time, 1000 runs alternated, ${names[$i]}" "$(label "$p")" \
      "" "/bin/true; exit only" "$r_true; $r_exit" "$tgt"
  done
done

# 60,000 arguments: arglist against coreutils printf writing the same lines.
args=()
lines=("argc is 60001" "argv[0]is (set for each build below)")
for ((i = 1; i <= 60000; i++)); do
  args+=("$i")
  lines+=("argv[$i]is $i")
done
printf_bin=/usr/bin/printf
for i in 0 1; do
  "${builds[$i]}/arglist" "${args[@]}" >"$tmp/a.out" || true
  lines[1]="argv[0]is ${builds[$i]}/arglist"
  $printf_bin '%s\n' "${lines[@]}" >"$tmp/p.out"
  same=$(cmp -s "$tmp/a.out" "$tmp/p.out" && echo "identical" || echo "DIFFERENT")
  ins_a=$(instructions "${builds[$i]}/arglist" "${args[@]}")
  ins_p=$(instructions $printf_bin '%s\n' "${lines[@]}")
  r=$(ratio "$ins_a" "$ins_p")
  row "instructions, 60,000 arguments ($same output, $(wc -c <"$tmp/a.out") bytes), ${names[$i]}" \
    "\`arglist 1 ... 60000\`" "$ins_a" "printf '%s\n' LINES: $ins_p" "$r" \
    "$( ((i == 0)) && target "$r" 0.5 "at most 0.5x printf" || echo "-")"
done
rss_a=$(peak_kib "$build/arglist" "${args[@]}")
rss_a3=$(peak_kib "$build/arglist" one two)
rss_p=$(peak_kib $printf_bin '%s\n' "${lines[@]}")
row "peak memory, KiB, 60,000 arguments, $libc" "\`arglist 1 ... 60000\`" "$rss_a" \
  "printf $rss_p; arglist with 2 arguments $rss_a3" "$(ratio "$rss_a" "$rss_p")" "-"

# 2 MB of blanks, then the pair: from a pipe (looked at through tee) against
# from a file, alternated.
head -c $((2 << 20)) /dev/zero | tr '\0' ' ' >"$tmp/blanks"
printf '7,\n\n2\n' >>"$tmp/blanks"
read -r t_pipe t_file < <("$tmp/alternate" 100 "$tmp/blanks" \
  "pipe:$build/quotient" "$build/quotient")
r=$(ratio "$t_pipe" "$t_file")
row "median wall time, 2 MB of blanks then 7,2, 100 runs alternated, $libc" \
  "\`quotient\` from a pipe" "" "the same from a file" "$r" \
  "$(target "$r" 3 "at most 3x from a file")"

if command -v hyperfine >/dev/null; then
  echo
  echo "hyperfine -N (not alternated; for comparison):"
  hyperfine -N -i --warmup 100 --runs 1000 --style basic $true_bin "$exit_only" \
    "$build/arglist one two" "$build/argcount one two" 2>&1 |
    grep -E 'Benchmark|Time|ran|faster|±' || true
else
  echo
  echo "(hyperfine not installed: Debian package hyperfine)"
fi
