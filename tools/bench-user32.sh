#!/usr/bin/env bash
# Runs the message-queue benchmark (tests/guest/user32_bench.c) under pondle, headless, and
# prints its lines: posted messages through GetMessage and DispatchMessage per second on
# one thread, and SendMessage round trips to a window of another thread per second.
#
#   tools/bench-user32.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-user32 "${1:-$top/build}" guest_user32_bench tests/guest/user32_bench.exe
