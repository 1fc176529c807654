#!/bin/bash
# Prints start-up and throughput figures for arglist, argcount and quotient
# beside /bin/true and the coreutils programs that do similar work.
#
# usage: bench/bench.sh [BUILD_DIR]      (default: build/default)
#
# A benchmark, not a test: it prints figures and never fails on them.
# Instruction counts come from callgrind and repeat exactly for the same
# binaries, arguments and environment; wall times are medians of runs that
# alternate the two commands, so both see the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")

for tool in valgrind /usr/bin/time g++; do
  command -v "$tool" >/dev/null ||
    { echo "bench: $tool is missing (Debian: valgrind, time, g++)" >&2; exit 2; }
done
for p in arglist argcount quotient; do
  [[ -x $build/$p ]] || { echo "bench: $build/$p not built" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '7,2\n' >"$tmp/in"
g++ -O2 -std=c++20 bench/alternate.cpp -o "$tmp/alternate"

# Instructions executed by one run (user space, all of it, start-up included).
# The programs' own exit statuses (101 for the argument programs) are not
# failures here.
with_env=()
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
label() { [[ $1 == ./quotient ]] && echo " reading 7,2" || true; }
row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }

programs=("./arglist one two" "./argcount one two" "./quotient")
true_bin=/bin/true
expr_bin=$(command -v expr)
printf_bin=/usr/bin/printf
cd "$build"

echo "Environment: $(env | wc -l) variables, $(env | wc -c) bytes;" \
  "$(nproc) cores; $(uname -r)"
echo
echo "| measure | program | figure | beside | ratio |"
echo "|---|---|---|---|---|"

ins_true=$(instructions $true_bin)
ins_expr=$(instructions "$expr_bin" 7 / 2)
for cmd in "${programs[@]}"; do
  ins=$(instructions $cmd)
  row "instructions" "\`$cmd\`$(label "$cmd")" "$ins" "/bin/true $ins_true" "$(ratio "$ins" "$ins_true")"
done
# The loop ends with quotient: compare that count with expr as well.
row "instructions" "\`./quotient\` reading 7,2" "$ins" "expr 7 / 2: $ins_expr" "$(ratio "$ins" "$ins_expr")"

# glibc's start-up scans the environment, so counts grow with its size; an
# empty environment shows the floor.
with_env=(env -i)
ins_t=$(instructions $true_bin)
for cmd in "${programs[@]}"; do
  ins=$(instructions $cmd)
  row "instructions, empty environment" "\`$cmd\`$(label "$cmd")" "$ins" "/bin/true $ins_t" "$(ratio "$ins" "$ins_t")"
done
with_env=()

rss_true=$(peak_kib $true_bin)
for cmd in "${programs[@]}"; do
  rss=$(peak_kib $cmd)
  row "peak memory, KiB" "\`$cmd\`$(label "$cmd")" "$rss" "/bin/true $rss_true" "$(ratio "$rss" "$rss_true")"
done

for cmd in "${programs[@]}"; do
  read -r t_true t_cmd < <("$tmp/alternate" 1000 "$tmp/in" "$true_bin" "$PWD/${cmd#./}")
  row "median wall time, µs (1000 runs alternated)" "\`$cmd\`$(label "$cmd")" "$t_cmd" "/bin/true $t_true" "$(ratio "$t_cmd" "$t_true")"
done

# 60,000 arguments: arglist against coreutils printf writing the same lines.
args=()
lines=("argc is 60001" "argv[0]is ./arglist")
for ((i = 1; i <= 60000; i++)); do
  args+=("$i")
  lines+=("argv[$i]is $i")
done
./arglist "${args[@]}" >"$tmp/a.out" || true
$printf_bin '%s\n' "${lines[@]}" >"$tmp/p.out"
same=$(cmp -s "$tmp/a.out" "$tmp/p.out" && echo "identical" || echo "DIFFERENT")
ins_a=$(instructions ./arglist "${args[@]}")
ins_p=$(instructions $printf_bin '%s\n' "${lines[@]}")
row "instructions, 60,000 arguments ($same output, $(wc -c <"$tmp/a.out") bytes)" \
  "\`./arglist 1 ... 60000\`" "$ins_a" "printf '%s\n' LINES: $ins_p" "$(ratio "$ins_a" "$ins_p")"
rss_a=$(peak_kib ./arglist "${args[@]}")
rss_a3=$(peak_kib ./arglist one two)
rss_p=$(peak_kib $printf_bin '%s\n' "${lines[@]}")
row "peak memory, KiB, 60,000 arguments" "\`./arglist 1 ... 60000\`" "$rss_a" \
  "printf $rss_p; arglist with 2 arguments $rss_a3" "$(ratio "$rss_a" "$rss_p")"

if command -v hyperfine >/dev/null; then
  echo
  echo "hyperfine -N (not alternated; for comparison):"
  hyperfine -N -i --warmup 100 --runs 1000 --style basic $true_bin \
    "./arglist one two" "./argcount one two" 2>&1 | grep -E 'Benchmark|Time|ran|faster|±' || true
else
  echo
  echo "(hyperfine not installed: Debian package hyperfine)"
fi
