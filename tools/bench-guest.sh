#!/usr/bin/env bash
# Runs the CPU benchmark programs of bench/guest natively (host builds), under the
# translator (bench/guest_cpu_bench) and under qemu-i386 (static 32-bit Linux builds of
# the same sources), one program after the other on this machine, and prints a table:
# program, native seconds, pondle seconds, qemu-i386 seconds, the ratios pondle/native
# and qemu/native, and whether every build printed the same result line; then the
# geometric mean of each ratio over the programs that have it.
#
#   tools/bench-guest.sh [--real] [build folder] [program...]
#
# With --real the programs are the real-code set of bench/real instead: Lua 5.4 running
# the scripts of bench/real/lua, zlib deflating and inflating, stb_image decoding a JPEG,
# built from the unchanged upstream sources pinned in bench/real/sources.txt (fetched
# from Debian's archive into the build folder on the first run, which needs the network
# once) on the one small C runtime of bench/real/rt in all three builds. Each program's
# times there are less those of its start-up twin (the same code, ending at once),
# which a second table shows.
#
# Each column is the best of $BENCH_RUNS runs (default 3), which keeps a busy machine's
# noise out of the ratios. The build folder defaults to build/; the needed targets are
# built first. Programs
# default to hash sort bytecode x87 interp sieve list strings. A column whose program
# or tool is missing shows "-": the native column without a host C compiler, the
# qemu-i386 column without qemu-i386 on the PATH (Debian: qemu-user; a benchmark-only
# tool, not part of the build or the tests) or without a static 32-bit build
# (gcc-multilib). Exit code 1 when a run fails or the results differ.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
real=no
if [ "${1:-}" = --real ]; then
    real=yes
    shift
fi
build=${1:-$top/build}
[ $# -gt 0 ] && shift
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
    if [ $real = yes ]; then
        programs=(lua_calls lua_trees lua_nbody lua_matnorm lua_fannkuch lua_strings zlib_deflate zlib_inflate
            jpeg_decode)
    else
        programs=(hash sort bytecode x87 interp sieve list strings)
    fi
fi
targets=(guest_cpu_bench opmill guest_bench_programs)
[ $real = yes ] && targets+=(real_bench_programs)

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null || {
    echo "bench-guest: build failed" >&2
    exit 1
}
runner=$build/bench/guest_cpu_bench
guests=$build/tests/guest
export PONDLE_OPMILL_PATH=$build/libopmill.so
qemu=$(command -v qemu-i386 || true)

now() { date +%s.%N; }

runs=${BENCH_RUNS:-3}

# Keeps the smaller of two times ("-" for none).
best_of() {
    if [ "$1" = - ]; then echo "$2"; else awk -v a="$1" -v b="$2" 'BEGIN { print (b < a) ? b : a }'; fi
}

# Runs "$@" $runs times and sets run_s (the best seconds, or "-" when a run failed) and
# run_out.
timed() {
    local start i
    run_s=-
    for ((i = 0; i < runs; i++)); do
        start=$(now)
        if ! run_out=$("$@"); then
            run_s=- run_out=
            status=1
            return
        fi
        run_s=$(best_of "$run_s" "$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')")
    done
}

ratio() {
    if [ "$1" != - ] && [ "$2" != - ]; then
        awk -v n="$1" -v p="$2" 'BEGIN { if (n > 0) printf "%.2f", p / n; else print "-" }'
    else
        echo -
    fi
}

status=0
rows=()
ratios=()
starts=()
# Sets native_s, pondle_s, qemu_s (best seconds or "-") and their result lines for the
# program "$1" of the three builds.
measure() {
    local name=$1 line i
    native_s=- native_out=
    if [ -x "$guests/bench_${name}_native" ]; then
        timed "$guests/bench_${name}_native"
        native_s=$run_s native_out=$run_out
    fi
    # The runner prints "<name> <seconds> <result line>".
    pondle_s=- pondle_out=
    for ((i = 0; i < runs; i++)); do
        if ! line=$("$runner" "$name"); then
            pondle_s=- pondle_out=
            status=1
            break
        fi
        pondle_s=$(best_of "$pondle_s" "$(awk '{ print $2 }' <<<"$line")")
        pondle_out=$(cut -d' ' -f3- <<<"$line")
    done
    qemu_s=- qemu_out=
    if [ -n "$qemu" ] && [ -x "$guests/bench_${name}_i386" ]; then
        timed "$qemu" "$guests/bench_${name}_i386"
        qemu_s=$run_s qemu_out=$run_out
    fi
}

# The time less the start-up ("-" when either is missing).
minus() {
    if [ "$1" != - ] && [ "$2" != - ]; then awk -v t="$1" -v s="$2" 'BEGIN { printf "%.3f", t - s }'; else echo -; fi
}

for name in "${programs[@]}"; do
    if [ $real = yes ]; then
        # The start-up twin: the same code ending at once; its time is taken off.
        measure "${name}_start"
        start_native=$native_s start_pondle=$pondle_s start_qemu=$qemu_s
        starts+=("$(printf '%-13s %9s %9s %9s' "$name" "$start_native" "$start_pondle" "$start_qemu")")
    fi
    measure "$name"
    if [ $real = yes ]; then
        native_s=$(minus "$native_s" "$start_native")
        pondle_s=$(minus "$pondle_s" "$start_pondle")
        qemu_s=$(minus "$qemu_s" "$start_qemu")
    fi
    # Every result line that was printed must equal the translator's.
    same=yes
    [ -z "$pondle_out" ] && same=no
    for other in "$native_out" "$qemu_out"; do
        [ -n "$other" ] && [ "$other" != "$pondle_out" ] && same=no
    done
    [ "$same" = no ] && status=1
    pondle_ratio=$(ratio "$native_s" "$pondle_s")
    qemu_ratio=$(ratio "$native_s" "$qemu_s")
    rows+=("$(printf '%-13s %9s %9s %9s %13s %11s  %s' "$name" "$native_s" "$pondle_s" "$qemu_s" \
        "$pondle_ratio" "$qemu_ratio" "$same")")
    ratios+=("$pondle_ratio $qemu_ratio")
    echo "$name: native '${native_out}' pondle '${pondle_out}' qemu-i386 '${qemu_out}'" >&2
done

printf '%-13s %9s %9s %9s %13s %11s  %s\n' program "native s" "pondle s" "qemu s" pondle/native qemu/native \
    "results equal"
printf '%s\n' "${rows[@]}"
# Geometric means over the programs where the ratio exists, with their count.
printf '%s\n' "${ratios[@]}" | awk '
    $1 != "-" && $1 > 0 { p += log($1); np++ }
    $2 != "-" && $2 > 0 { q += log($2); nq++ }
    END {
        printf "%-13s %9s %9s %9s %13s %11s  (%d and %d programs)\n", "geo. mean", "", "", "",
            np ? sprintf("%.2f", exp(p / np)) : "-", nq ? sprintf("%.2f", exp(q / nq)) : "-", np, nq
    }'
if [ $real = yes ]; then
    echo
    echo "start-up, taken off the times above (the program's start-up twin ending at once):"
    printf '%-13s %9s %9s %9s\n' program "native s" "pondle s" "qemu s"
    printf '%s\n' "${starts[@]}"
fi
exit $status
