#!/usr/bin/env bash
# Runs the COM-call benchmark (tests/guest/com_bench.c) under pondle, headless, and prints
# its lines: the cost in ns of one COM method call from guest code through a vtable slot
# into a bound host method (interface and class model), beside the flat export TlsGetValue.
#
#   tools/bench-com.sh [build folder]
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target pondle opmill guest_com_bench >/dev/null || {
    echo "bench-com: build failed" >&2
    exit 1
}
. "$top/tools/xvfb-lib.sh"
work=$(mktemp -d)
trap 'xvfb_stop; rm -rf "$work"' EXIT
xvfb_exit_on_signals
mkdir -p "$work/apps/bench/c"
"$top/tools/make-fonts.sh" "$work/apps" || exit 1
cp "$build/tests/guest/com_bench.exe" "$work/apps/bench/c/bench.exe"
printf 'cmd_line="C:\\BENCH.EXE"\r\n' >"$work/apps/bench/config.txt"
export SDL_AUDIODRIVER=dummy PONDLE_HEADLESS=1
if [ -z "${DISPLAY:-}" ]; then
    xvfb_start || exit 1
fi
"$build/pondle" "$work/apps" bench 2>"$work/log"
code=$?
[ $code -eq 0 ] || { tail -20 "$work/log"; echo "bench-com: exit code $code" >&2; exit 1; }
cat "$work/apps/bench/.userdata/stdout.txt"
