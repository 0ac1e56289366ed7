#!/usr/bin/env bash
# The waveOut benchmark (tests/guest/winmm_waveout_bench.c under pondle, headless):
#  - CPU time per second of 44.1 kHz 16-bit stereo playback with 1, 4 and 16 open devices,
#    as a fraction of one core, of SDL's audio thread and of the guest threads (the devices'
#    mixer threads, with the app's thread that refills the headers), read from /proc over
#    a 5-second window of steady playback;
#  - the time from waveOutWrite on an idle device to its first sample in the mix, measured
#    on the mix captured with SDL's disk driver (its time 0 is the waveOutOpen call).
#
#   tools/bench-waveout.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
build=${1:-$top/build}
cmake --build "$build" --target pondle-wavtool >/dev/null || { echo "bench-waveout: build failed" >&2; exit 1; }
bench_app_setup bench-waveout "$build" guest_winmm_waveout_bench tests/guest/winmm_waveout_bench.exe bench bench.exe || exit 1
wavtool=$build/tests/support/pondle-wavtool
hz=$(getconf CLK_TCK)

# CPU ticks (user + system) of the process's threads whose name matches: <pid> <pattern>.
ticks() {
    local total=0 task stat
    for task in /proc/"$1"/task/*; do
        grep -qE "$2" "$task/comm" 2>/dev/null || continue
        stat=$(cat "$task/stat" 2>/dev/null) || continue
        stat=${stat##*) }
        set -- "$1" "$2" $stat
        total=$((total + ${14} + ${15}))
    done
    echo "$total"
}

echo "devices  audio-thread  guest-threads  (fraction of one core per second of playback)"
for devices in 1 4 16; do
    printf 'cmd_line="C:\\BENCH.EXE" cpu %s 10000\r\n' "$devices" >"$work/apps/bench/config.txt"
    "$build/pondle" "$work/apps" bench 2>"$work/log" &
    pid=$!
    sleep 3
    audio0=$(ticks $pid '^SDLAudio')
    guest0=$(ticks $pid '^ruk::vm::thread')
    sleep 5
    audio1=$(ticks $pid '^SDLAudio')
    guest1=$(ticks $pid '^ruk::vm::thread')
    wait $pid || { tail -20 "$work/log"; echo "bench-waveout: the run with $devices devices failed" >&2; exit 1; }
    awk -v d="$devices" -v a=$((audio1 - audio0)) -v g=$((guest1 - guest0)) -v hz="$hz" \
        'BEGIN { printf "%7d  %12.4f  %13.4f\n", d, a / hz / 5, g / hz / 5 }'
done

export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/capture.raw
printf 'cmd_line="C:\\BENCH.EXE" latency 8\r\n' >"$work/apps/bench/config.txt"
rm -rf "$work/apps/bench/.userdata"
"$build/pondle" "$work/apps" bench 2>"$work/log" || { tail -20 "$work/log"; echo "bench-waveout: latency run failed" >&2; exit 1; }
export SDL_AUDIODRIVER=dummy
echo "waveOutWrite on an idle device to its first sample in the mix (ms):"
for write in $(tr -d '\r' <"$work/apps/bench/.userdata/stdout.txt" | sed -n 's/^write_ms=//p'); do
    line=$("$wavtool" analyse "$work/capture.raw" --from-ms "$write" --to-ms $((write + 300)))
    onset=$(printf '%s\n' "$line" | sed -n 's/^onset_ms=\([-0-9.]*\) .*/\1/p')
    awk -v o="$onset" -v w="$write" 'BEGIN { printf "  %.1f\n", o - w }'
done
