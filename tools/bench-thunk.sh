#!/usr/bin/env bash
# Runs the thunk-call benchmark (bench/guest/thunk_calls.c) under pondle, headless, and
# prints its lines: the cost of one call of TlsGetValue and of GetTickCount in ns.
#
#   tools/bench-thunk.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-thunk "${1:-$top/build}" guest_bench_programs tests/guest/bench_thunk_calls.exe
