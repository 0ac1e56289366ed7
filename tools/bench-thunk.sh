#!/usr/bin/env bash
# Runs the thunk-call benchmark (bench/guest/thunk_calls.c) under pondle, headless, and
# prints its lines: the cost of one call of TlsGetValue and of GetTickCount in ns.
#
#   tools/bench-thunk.sh [build folder]
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target pondle opmill guest_bench_programs >/dev/null || {
    echo "bench-thunk: build failed" >&2
    exit 1
}
. "$top/tools/xvfb-lib.sh"
work=$(mktemp -d)
trap 'xvfb_stop; rm -rf "$work"' EXIT
xvfb_exit_on_signals
mkdir -p "$work/apps/bench/c"
"$top/tools/make-fonts.sh" "$work/apps" || exit 1
cp "$build/tests/guest/bench_thunk_calls.exe" "$work/apps/bench/c/bench.exe"
printf 'cmd_line="C:\\BENCH.EXE"\r\n' >"$work/apps/bench/config.txt"
export SDL_AUDIODRIVER=dummy PONDLE_HEADLESS=1
if [ -z "${DISPLAY:-}" ]; then
    xvfb_start || exit 1
fi
"$build/pondle" "$work/apps" bench 2>"$work/log"
code=$?
[ $code -eq 0 ] || { tail -20 "$work/log"; echo "bench-thunk: exit code $code" >&2; exit 1; }
cat "$work/apps/bench/.userdata/stdout.txt"
