#!/usr/bin/env bash
# Runs the painting benchmark (tests/guest/user32_paint_bench.c) under pondle, headless, and
# prints its line: InvalidateRect plus WM_PAINT cycles per second on an 800 x 600 window
# (erase with the class brush, a FillRect through the paint DC).
#
#   tools/bench-paint.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-paint "${1:-$top/build}" guest_user32_paint_bench tests/guest/user32_paint_bench.exe
