#!/usr/bin/env bash
# Runs the AVI frame benchmark (tests/guest/avifil32_bench.c) under pondle, headless, and
# prints its lines: AVIStreamGetFrame's frames per second on a 320 x 240 24-bit file of 60
# frames at 15 fps (read, decode by the guest test codec, hand-out), beside the file's rate.
#
#   tools/bench-avi.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
build=${1:-$top/build}
cmake --build "$build" --target pondle-avitool guest_vidctst1 >/dev/null || { echo "bench-avi: build failed" >&2; exit 1; }
bench_app_setup bench-avi "$build" guest_avifil32_bench tests/guest/avifil32_bench.exe bench bench.exe || exit 1
"$build/tests/support/pondle-avitool" "$work/apps/bench/c/bench.avi" --width 320 --height 240 --frames 60 --fps 15 ||
    exit 1
mkdir -p "$work/apps/bench/z"
cp "$build/tests/guest/vidctst1.dll" "$work/apps/bench/z/vidctst1.dll"
"$build/pondle" "$work/apps" bench 2>"$work/log"
code=$?
[ $code -eq 0 ] || { tail -20 "$work/log"; echo "bench-avi: exit code $code" >&2; exit 1; }
cat "$work/apps/bench/.userdata/stdout.txt"
