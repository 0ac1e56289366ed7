#!/usr/bin/env bash
# Runs the registry benchmark (tests/guest/advapi32_bench.c) under pondle, headless, and
# prints its lines: RegQueryValueExA calls per second for a REG_DWORD and a REG_SZ value.
#
#   tools/bench-registry.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-registry "${1:-$top/build}" guest_advapi32_bench tests/guest/advapi32_bench.exe
