#!/usr/bin/env bash
# Runs the DirectDraw benchmark (tests/guest/ddraw_bench.c) under pondle, headless, at
# 640 x 480 x 16 and at 800 x 600 x 32, and prints its lines: Flips per second without
# DDFLIP_WAIT beside a guest copy of one frame, keyed 32 x 32 BltFast sprites per second,
# primary Lock/Unlock pairs per second (whole surface and 64 x 64), and a COM method call in
# ns beside TlsGetValue.
#
#   tools/bench-ddraw.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
build=${1:-$top/build}
bench_app_setup bench-ddraw "$build" guest_ddraw_bench tests/guest/ddraw_bench.exe bench bench.exe || exit 1
for mode in "vga 16" "svga 32"; do
    set -- $mode
    printf 'cmd_line="C:\\BENCH.EXE"\r\ndesktop=%s\r\nbpp=%s\r\n' "$1" "$2" >"$work/apps/bench/config.txt"
    rm -f "$work/apps/bench/.userdata/stdout.txt"
    "$build/pondle" "$work/apps" bench 2>"$work/log" || { tail -20 "$work/log"; echo "bench-ddraw: run failed" >&2; exit 1; }
    cat "$work/apps/bench/.userdata/stdout.txt"
done
