#!/usr/bin/env bash
# Runs the wsprintf benchmark (tests/guest/user32_wsprintf_bench.c) under pondle, headless, and prints its lines:
# wsprintfA of a typical score line per second, and msvcrt's sprintf of the same format per second.
#
#   tools/bench-wsprintf.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-wsprintf "${1:-$top/build}" guest_user32_wsprintf_bench tests/guest/user32_wsprintf_bench.exe
