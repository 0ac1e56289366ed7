#!/usr/bin/env bash
# Start-up figures of the main command, on a private Xvfb: the time from starting pondle
# with no argument to its first launcher frame, and from the click on a sample app to the
# start of the app's main thread (its entry point). Median of N runs (default 5).
#
#   tools/bench-launcher.sh [runs]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
. "$top/tools/xvfb-lib.sh"
command -v xdotool >/dev/null || { echo "bench-launcher: needs xdotool" >&2; exit 2; }
[ -d "$top/build/sample-apps" ] || { echo "bench-launcher: build first (tools/build.sh)" >&2; exit 2; }
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; xvfb_stop; rm -rf "$work"; }
trap cleanup EXIT
xvfb_start
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
log_ms() { grep -a "$1" "$2" | head -n 1 | sed -E 's/^\[ *([0-9]+)\].*/\1/'; }
fail() { echo "bench-launcher: $*" >&2; exit 1; }
# Waits until the log holds the text, 60 s at most.
wait_for_log() {
    local i
    for ((i = 0; i < 600; i++)); do
        grep -aq "$1" "$work/log" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -aq "$1" "$work/log"
}
# Waits for pondle to end, 120 s at most; then it is killed and the run fails.
wait_for_end() {
    local i
    for ((i = 0; i < 1200; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid"
        wait "$pid" || true
        pid=
        fail "pondle did not end within 120 s"
    fi
    wait "$pid" || true
    pid=
}
frames=()
entries=()
for run in $(seq 1 "$runs"); do
    rm -rf "$work/Applications"
    mkdir -p "$work/Applications"
    cp -R "$top/build/sample-apps"/. "$work/Applications/"
    "$top/tools/make-fonts.sh" "$work/Applications"
    cd "$work"
    "$top/build/pondle" 2>"$work/log" &
    pid=$!
    start=$(now_ms)
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^PONDLE$' | head -n 1)
    [ -n "$window" ] || fail "no launcher window"
    wait_for_log "first launcher frame presented" || fail "no launcher frame"
    xdotool mousemove --window "$window" 480 572 click 1
    sleep 1
    xdotool mousemove --window "$window" 288 132 sleep 0.2
    clicked=$(( $(now_ms) - start ))
    xdotool click 1
    wait_for_end
    frame=$(log_ms "first launcher frame presented" "$work/log")
    entry=$(log_ms "D/vm .*start thread" "$work/log")
    frames+=("$frame")
    entries+=("$((entry - clicked))")
    echo "run $run: first frame ${frame} ms, click to entry $((entry - clicked)) ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median: first launcher frame $(median "${frames[@]}") ms after start; app entry $(median "${entries[@]}") ms after the click"
