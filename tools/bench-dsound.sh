#!/usr/bin/env bash
# The DirectSound benchmark (tests/guest/dsound_bench.c under pondle, headless):
#   - the audio thread's CPU time per second of sound while 0, 1 and 32 looping buffers
#     play, as a fraction of one core (user + system time of SDL's audio thread over 4 s,
#     read from /proc; SDL's dummy driver consumes the mix in real time);
#   - the latency from Play to the first sample in the mix: five Plays, each found in the
#     captured mix (SDL's disk driver, real time) by pondle-wavtool, against the time the
#     program took the Play at, counted from the opening of the sound device.
#
#   tools/bench-dsound.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
build=${1:-$top/build}
bench_app_setup bench-dsound "$build" guest_dsound_bench tests/guest/dsound_bench.exe bench bench.exe || exit 1
cmake --build "$build" --target pondle-wavtool >/dev/null || { echo "bench-dsound: build failed" >&2; exit 1; }
pid=
trap 'if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi; xvfb_stop; rm -rf "$work"' EXIT
ticks=$(getconf CLK_TCK)
out=$work/apps/bench/.userdata/stdout.txt

# utime + stime of the audio thread of pondle $pid, in clock ticks.
audio_ticks() {
    local task
    for task in /proc/"$pid"/task/*; do
        if grep -q '^SDLAudio' "$task/comm" 2>/dev/null; then
            awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$task/stat"
            return 0
        fi
    done
    return 1
}

for n in 0 1 32; do
    rm -f "$out"
    printf 'cmd_line="C:\\BENCH.EXE" %s\r\n' "$n" >"$work/apps/bench/config.txt"
    "$build/pondle" "$work/apps" bench 2>"$work/log" &
    pid=$!
    for ((i = 0; i < 300; i++)); do
        grep -q '^playing' "$out" 2>/dev/null && break
        sleep 0.05
    done
    grep -q '^playing' "$out" 2>/dev/null || { tail -20 "$work/log"; echo "bench-dsound: $n buffers did not play" >&2; exit 1; }
    sleep 0.5
    before=$(audio_ticks) || { echo "bench-dsound: no audio thread" >&2; exit 1; }
    start=$(date +%s.%N)
    sleep 4
    after=$(audio_ticks)
    end=$(date +%s.%N)
    wait "$pid"
    pid=
    awk -v n="$n" -v a="$before" -v b="$after" -v t="$ticks" -v s="$start" -v e="$end" \
        'BEGIN { printf "buffers=%d audio_thread_core_fraction=%.4f (%.1f ms of CPU per second of sound)\n", n, (b - a) / t / (e - s), 1000 * (b - a) / t / (e - s) }'
done

rm -f "$out"
printf 'cmd_line="C:\\BENCH.EXE" latency\r\n' >"$work/apps/bench/config.txt"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/mix.raw "$build/pondle" "$work/apps" bench 2>"$work/log" ||
    { tail -20 "$work/log"; echo "bench-dsound: the latency run failed" >&2; exit 1; }
wavtool=$build/tests/support/pondle-wavtool
tr -d '\r' <"$out" | sed -n 's/^play \([0-9]*\)$/\1/p' | while read -r at; do
    onset=$("$wavtool" analyse "$work/mix.raw" --from-ms $((at - 100)) --to-ms $((at + 400)) |
        sed -n 's/^onset_ms=\([-0-9.]*\) .*/\1/p')
    awk -v a="$at" -v o="$onset" 'BEGIN { printf "play_at_ms=%d first_sample_ms=%.1f latency_ms=%.1f\n", a, o, o - a }'
done
