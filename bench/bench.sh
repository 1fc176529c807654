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

# One row per measure and program: the measured build ($libc) beside the
# glibc build, and the target, which is the measured build's.
echo "Machine: $(nproc) cores; kernel $(uname -r); measured build: $libc"
echo
echo "| measure | program | $libc | glibc | beside | target ($libc) |"
echo "|---|---|---|---|---|---|"

# Instructions, in an empty environment, so that the counts repeat anywhere.
ins_true=$(instructions $true_bin)
for p in "${programs[@]}"; do
  ins=()
  for b in "${builds[@]}"; do
    # shellcheck disable=SC2046
    ins+=("$(instructions "$b/$p" $(args_of "$p"))")
  done
  row "instructions per run" "$(label "$p")" "${ins[0]}" "${ins[1]}" \
    "/bin/true $ins_true" "$(target "${ins[0]}" 8000 "at most 8,000")"
done

# What each environment variable adds: 2,000 variables against none.
vars=()
for ((k = 0; k < 2000; k++)); do vars+=("BENCH_VARIABLE_$k=value-$k"); done
for p in "${programs[@]}"; do
  each=()
  for b in "${builds[@]}"; do
    with_env=(env -i)
    # shellcheck disable=SC2046
    base=$(instructions "$b/$p" $(args_of "$p"))
    with_env=(env -i "${vars[@]}")
    # shellcheck disable=SC2046
    more=$(instructions "$b/$p" $(args_of "$p"))
    each+=("$(per "$more" "$base" 2000)")
  done
  row "instructions added per environment variable (2,000 against none)" \
    "$(label "$p")" "${each[0]}" "${each[1]}" "" "$(target "${each[0]}" 10 "at most 10")"
done
with_env=(env -i)

rss_true=$(peak_kib $true_bin)
for p in "${programs[@]}"; do
  rss=() r=()
  for b in "${builds[@]}"; do
    # shellcheck disable=SC2046
    rss+=("$(peak_kib "$b/$p" $(args_of "$p"))")
    r+=("$(ratio "${rss[-1]}" "$rss_true")")
  done
  row "peak memory, KiB" "$(label "$p")" "${rss[0]} (${r[0]}x)" "${rss[1]} (${r[1]}x)" \
    "/bin/true $rss_true" "$(target "${r[0]}" 0.6 "at most 0.6x /bin/true")"
done

for p in "${programs[@]}"; do
  libs=() total=0
  for b in "${builds[@]}"; do
    needed=$(readelf -dW "$b/$p" | grep -c '(NEEDED)' || true)
    interp=$(readelf -lW "$b/$p" | grep -c 'INTERP' || true)
    libs+=("$needed (interpreter: $interp)")
    [[ $b == "$build" ]] && total=$((needed + interp))
  done
  row "shared libraries" "\`$p\`" "${libs[0]}" "${libs[1]}" "" "$(target "$total" 0 "none")"
done

# Wall time: /bin/true, the exit-only program and both builds of a program,
# alternated in one run.
for p in "${programs[@]}"; do
  a=$(args_of "$p")
  read -r t_true t_exit t_musl t_glibc < <("$tmp/alternate" 1000 "$tmp/in" \
    "$true_bin" "$exit_only" "$build/$p $a" "$glibc_build/$p $a")
  shown=()
  for t in "$t_musl" "$t_glibc"; do
    shown+=("$(ratio "$t" "$t_true")x; $(ratio "$t" "$t_exit")x")
  done
  row "median wall time, 1000 runs alternated" "$(label "$p")" "${shown[0]}" \
    "${shown[1]}" "/bin/true; exit only" \
    "$(target "$(ratio "$t_musl" "$t_true")" 0.45 "at most 0.45x /bin/true"); $(target "$(ratio "$t_musl" "$t_exit")" 1.25 "at most 1.25x exit only")"
done

# 60,000 arguments: arglist against coreutils printf writing the same lines.
args=()
lines=("argc is 60001" "argv[0]is (set for each build below)")
for ((i = 1; i <= 60000; i++)); do
  args+=("$i")
  lines+=("argv[$i]is $i")
done
printf_bin=/usr/bin/printf
shown=() rss=() r=()
for b in "${builds[@]}"; do
  "$b/arglist" "${args[@]}" >"$tmp/a.out" || true
  lines[1]="argv[0]is $b/arglist"
  $printf_bin '%s\n' "${lines[@]}" >"$tmp/p.out"
  same=$(cmp -s "$tmp/a.out" "$tmp/p.out" && echo "" || echo ", OUTPUT DIFFERS")
  ins_a=$(instructions "$b/arglist" "${args[@]}")
  ins_p=$(instructions $printf_bin '%s\n' "${lines[@]}")
  r+=("$(ratio "$ins_a" "$ins_p")")
  shown+=("$ins_a (${r[-1]}x$same)")
  rss+=("$(peak_kib "$b/arglist" "${args[@]}")")
done
rss_p=$(peak_kib $printf_bin '%s\n' "${lines[@]}")
row "instructions, 60,000 arguments (1.2 MB of lines)" "\`arglist 1 ... 60000\`" \
  "${shown[0]}" "${shown[1]}" "printf '%s\n' LINES: $ins_p" \
  "$(target "${r[0]}" 0.5 "at most 0.5x printf")"
row "peak memory, KiB, 60,000 arguments" "\`arglist 1 ... 60000\`" "${rss[0]}" \
  "${rss[1]}" "printf $rss_p" "-"

# 2 MB of blanks, then the pair: from a pipe (looked at through tee) against
# from a file, alternated.
head -c $((2 << 20)) /dev/zero | tr '\0' ' ' >"$tmp/blanks"
printf '7,\n\n2\n' >>"$tmp/blanks"
r=()
for b in "${builds[@]}"; do
  read -r t_pipe t_file < <("$tmp/alternate" 100 "$tmp/blanks" \
    "pipe:$b/quotient" "$b/quotient")
  r+=("$(ratio "$t_pipe" "$t_file")")
done
row "median wall time from a pipe against a file, 2 MB of blanks then 7,2, 100 runs alternated" \
  "\`quotient\`" "${r[0]}x" "${r[1]}x" "the same from a file" \
  "$(target "${r[0]}" 3 "at most 3x from a file")"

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
