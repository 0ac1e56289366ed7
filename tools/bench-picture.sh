#!/usr/bin/env bash
# Runs the picture benchmark (tests/guest/oleaut32_bench.c) under pondle, headless, and
# prints its lines: milliseconds per OleLoadPicture of a 640 x 480 JPEG, and the Mpixel/s
# IPicture::Render copies into a DIB section.
#
#   tools/bench-picture.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-picture "${1:-$top/build}" guest_oleaut32_bench tests/guest/oleaut32_bench.exe
