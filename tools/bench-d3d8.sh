#!/usr/bin/env bash
# Runs the Direct3D 8 benchmark (tests/guest/d3d8_bench.c) under pondle, headless, and prints
# its lines: CopyRects of a whole 640 x 480 surface in Mpixel/s (same format, and R5G6B5 into
# X8R8G8B8) beside msvcrt's memcpy of the same pixels, and devices with a 640 x 480 back
# buffer created and released per second.
#
#   tools/bench-d3d8.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-d3d8 "${1:-$top/build}" guest_d3d8_bench tests/guest/d3d8_bench.exe
