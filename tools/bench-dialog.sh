#!/usr/bin/env bash
# Runs the dialog benchmark (tests/guest/user32_dialog_bench.c) under pondle, headless, and
# prints its line: milliseconds from DialogBoxIndirectParamW of a 20-control template to the
# end of the first paint of every control (best and mean of 20 rounds).
#
#   tools/bench-dialog.sh [build folder]
set -u
. "$(dirname "$0")/bench-lib.sh"
run_guest_bench bench-dialog "${1:-$top/build}" guest_user32_dialog_bench tests/guest/user32_dialog_bench.exe
