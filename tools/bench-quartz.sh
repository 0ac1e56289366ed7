#!/usr/bin/env bash
# The quartz benchmark: the CPU a WAVE graph costs, headless (tests/guest/quartz_bench.c).
# Three runs of pondle on a 10 s, 44.1 kHz stereo 16-bit WAVE file (SDL's disk driver
# consuming the mix in real time): the graph only built (start-up and building), the file
# played to its end, the graph paused for 10 s, and the stopped graph left idle for 10 s
# (the sound device mixing silence all the while). Prints the CPU seconds (user + system)
# of each run and, beside the built run's, the CPU per second of playback and per second of
# pause as a fraction of one core.
#
#   tools/bench-quartz.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
build=${1:-$top/build}
cmake --build "$build" --target pondle-wavtool >/dev/null || { echo "bench-quartz: build failed" >&2; exit 1; }
bench_app_setup bench-quartz "$build" guest_quartz_bench tests/guest/quartz_bench.exe bench bench.exe || exit 1
"$build/tests/support/pondle-wavtool" tone "$work/apps/bench/c/tone.wav" --rate 44100 --bits 16 --channels 2 \
    --freq 440 --ms 10000 --amplitude 0.5 || exit 1
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null

# CPU seconds (user + system) of one run of the mode, best of BENCH_RUNS (default 3).
cpu_of() { # <mode>
    local best= run
    for run in $(seq "${BENCH_RUNS:-3}"); do
        printf 'cmd_line="C:\\BENCH.EXE" %s\r\n' "$1" >"$work/apps/bench/config.txt"
        # The run's user and system seconds, from bash's time keyword.
        local seconds TIMEFORMAT='%U %S'
        seconds=$( { time "$build/pondle" "$work/apps" bench 2>"$work/log" >/dev/null; } 2>&1 ) &&
            grep -q "^quartz_bench: $1 done" "$work/apps/bench/.userdata/stdout.txt" ||
            { tail -5 "$work/log" >&2; echo "bench-quartz: $1 failed" >&2; return 1; }
        seconds=$(awk '{ print $1 + $2 }' <<<"$seconds")
        if [ -z "$best" ] || awk -v x="$seconds" -v y="$best" 'BEGIN { exit !(x < y) }'; then
            best=$seconds
        fi
    done
    echo "$best"
}

built=$(cpu_of built) && idle=$(cpu_of idle) && played=$(cpu_of play) && paused=$(cpu_of pause) || exit 1
awk -v b="$built" -v i="$idle" -v p="$played" -v z="$paused" 'BEGIN {
    printf "built: %.3f s CPU\nidle (10 s, graph stopped): %.3f s CPU, %.4f of a core\n", b, i, (i - b) / 10
    printf "play (10 s): %.3f s CPU, %.4f of a core per second of playback\n", p, (p - b) / 10
    printf "pause (10 s): %.3f s CPU, %.4f of a core per second of pause (%.4f above idle)\n", z, (z - b) / 10, (z - i) / 10 }'
