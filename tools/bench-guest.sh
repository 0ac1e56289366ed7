#!/usr/bin/env bash
# Runs the CPU benchmark programs of bench/guest natively (32-bit Linux builds) and
# under the translator (bench/guest_cpu_bench), one program after the other on this
# machine, and prints a table: program, native seconds, pondle seconds, their ratio and
# whether both builds printed the same result line.
#
#   tools/bench-guest.sh [build folder] [program...]
#
# The build folder defaults to build/; the needed targets are built first. Programs
# default to hash sort bytecode x87. Without a 32-bit host compiler (gcc-multilib) the
# native column shows "-". Exit code 1 when a run fails or the results differ.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
[ $# -gt 0 ] && shift
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=(hash sort bytecode x87)

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" --target guest_cpu_bench opmill guest_bench_programs >/dev/null || {
    echo "bench-guest: build failed" >&2
    exit 1
}
runner=$build/bench/guest_cpu_bench
guests=$build/tests/guest
export PONDLE_OPMILL_PATH=$build/libopmill.so

now() { date +%s.%N; }
status=0
rows=()
for name in "${programs[@]}"; do
    native_s=- native_out=
    if [ -x "$guests/bench_${name}_native" ]; then
        start=$(now)
        native_out=$("$guests/bench_${name}_native") || status=1
        native_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
    fi
    # The runner prints "<name> <seconds> <result line>".
    pondle_s=- pondle_out=
    if line=$("$runner" "$name"); then
        pondle_s=$(awk '{ print $2 }' <<<"$line")
        pondle_out=$(cut -d' ' -f3- <<<"$line")
    else
        status=1
    fi
    ratio=-
    if [ "$native_s" != - ] && [ "$pondle_s" != - ]; then
        ratio=$(awk -v n="$native_s" -v p="$pondle_s" 'BEGIN { if (n > 0) printf "%.1f", p / n; else print "-" }')
    fi
    same=no
    [ -n "$native_out" ] && [ "$native_out" = "$pondle_out" ] && same=yes
    [ -z "$native_out" ] && same=-
    [ "$same" = no ] && status=1
    rows+=("$(printf '%-10s %10s %10s %10s  %s' "$name" "$native_s" "$pondle_s" "$ratio" "$same")")
    echo "$name: native '${native_out}' pondle '${pondle_out}'" >&2
done

printf '%-10s %10s %10s %10s  %s\n' program "native s" "pondle s" ratio "checksums equal"
printf '%s\n' "${rows[@]}"
exit $status
