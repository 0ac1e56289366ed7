#!/usr/bin/env bash
# The video benchmark: the CPU a movie costs, headless (tests/guest/quartz_video_bench.c).
# A 10 s movie of 320 x 240 RGB24 frames at 30 per second with 44.1 kHz stereo sound
# (pondle-wavtool movie) played by RenderFile through the test decoder filter on drive Z:,
# the window shown at the frame's size, SDL's disk driver consuming the mix in real time.
# Prints the CPU seconds (user + system) of the graph only built and of the movie played,
# the CPU per second of playback as a fraction of one core, and the frames the renderer drew
# and dropped.
#
#   tools/bench-quartz-video.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
build=${1:-$top/build}
cmake --build "$build" --target pondle-wavtool guest_quartz_decoder >/dev/null ||
    { echo "bench-quartz-video: build failed" >&2; exit 1; }
bench_app_setup bench-quartz-video "$build" guest_quartz_video_bench tests/guest/quartz_video_bench.exe bench \
    bench.exe || exit 1
mkdir -p "$work/apps/bench/z"
cp "$build/tests/guest/quartz_decoder.dll" "$work/apps/bench/z/ffmpegds.ax" || exit 1
"$build/tests/support/pondle-wavtool" movie "$work/apps/bench/c/movie.pqm" --width 320 --height 240 --fps 30 \
    --ms 10000 || exit 1
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null

# CPU seconds (user + system) of one run of the mode, best of BENCH_RUNS (default 3); the
# frame counts of the best run in $work/frames.
cpu_of() { # <mode>
    local best= run
    for run in $(seq "${BENCH_RUNS:-3}"); do
        printf 'cmd_line="C:\\BENCH.EXE" %s\r\n' "$1" >"$work/apps/bench/config.txt"
        local seconds TIMEFORMAT='%U %S'
        seconds=$( { time "$build/pondle" "$work/apps" bench 2>"$work/log" >/dev/null; } 2>&1 ) &&
            grep -q "^quartz_video_bench: $1 done" "$work/apps/bench/.userdata/stdout.txt" ||
            { tail -5 "$work/log" >&2; echo "bench-quartz-video: $1 failed" >&2; return 1; }
        seconds=$(awk '{ print $1 + $2 }' <<<"$seconds")
        if [ -z "$best" ] || awk -v x="$seconds" -v y="$best" 'BEGIN { exit !(x < y) }'; then
            best=$seconds
            grep -o 'video renderer: [0-9]* frames drawn, [0-9]* dropped' "$work/log" | tail -1 >"$work/frames"
        fi
    done
    echo "$best"
}

built=$(cpu_of built) && played=$(cpu_of play) || exit 1
awk -v b="$built" -v p="$played" 'BEGIN {
    printf "built: %.3f s CPU\nplay (10 s, 320 x 240 RGB24 at 30 fps with sound): %.3f s CPU, %.4f of a core per second\n",
        b, p, (p - b) / 10 }'
echo "$(cat "$work/frames") (of 301)"
