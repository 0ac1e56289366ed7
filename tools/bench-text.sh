#!/usr/bin/env bash
# Runs the text benchmark (tests/guest/gdi32_text_bench.c) under pondle, headless, and
# prints its lines: the cost of one TextOutA of 40 characters and the glyphs drawn per second.
#
#   tools/bench-text.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-text "${1:-$top/build}" guest_gdi32_text_bench tests/guest/gdi32_text_bench.exe
