#!/usr/bin/env bash
# Runs the COM-call benchmark (tests/guest/com_bench.c) under pondle, headless, and prints
# its lines: the cost in ns of one COM method call from guest code through a vtable slot
# into a bound host method (interface and class model), beside the flat export TlsGetValue;
# then the same calls made by 4 guest threads at once (the lines with "threads=4").
#
#   tools/bench-com.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-com "${1:-$top/build}" guest_com_bench tests/guest/com_bench.exe
