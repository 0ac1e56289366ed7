#!/usr/bin/env bash
# Runs the winmm benchmark (tests/guest/winmm_bench.c) under pondle, headless: mmioDescend
# walks per second over a 100-chunk RIFF file in memory, and the CPU that ten seconds of CD
# audio playback (Ogg decoding and mixing) cost, as a fraction of one core: pondle's CPU time
# while the CD device plays less its CPU time while the same program only sleeps.
#
#   tools/bench-winmm.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
build=${1:-$top/build}
bench_app_setup bench-winmm "$build" guest_winmm_bench tests/guest/winmm_bench.exe bench bench.exe || exit 1
cmake --build "$build" --target pondle-wavtool >/dev/null || exit 1
run() { # <argument>: pondle's user+system CPU seconds
    printf 'cmd_line="C:\\BENCH.EXE" %s\r\n' "$1" >"$work/apps/bench/config.txt"
    /usr/bin/time -f '%U %S' -o "$work/time" "$build/pondle" "$work/apps" bench 2>"$work/log" ||
        { tail -20 "$work/log" >&2; echo "bench-winmm: $1 run failed" >&2; exit 1; }
    awk '{ print $1 + $2 }' "$work/time"
}
run mmio >/dev/null
cat "$work/apps/bench/.userdata/stdout.txt"
"$build/tests/support/pondle-wavtool" ogg "$work/apps/bench/TRACK02.OGG" --freq 440 --ms 12000 || exit 1
idle=$(run idle)
cd=$(run cd)
awk -v cd="$cd" -v idle="$idle" 'BEGIN { printf "cd_playback core_fraction=%.4f (cpu %.2f s, idle %.2f s over 10 s)\n", (cd - idle) / 10, cd, idle }'
