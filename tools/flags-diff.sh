#!/usr/bin/env bash
# A longer run of the translator's differential test: random short programs with branches,
# loops and flag readers at their edges, run as threaded code (translated on demand and
# pre-translated, with every translator pass) and through the interpreter, for the given
# seconds (default 600), from the given seed (default: drawn; the test prints it). The test
# command runs the same for 3 seconds. A program that differs is reported with its seed, a
# listing and where it first differs; once fixed, its seed joins REGRESSION_SEEDS in
# tests/unit/codegen_flags_test.cpp. Exit code 1 when a program differed.
#
#   tools/flags-diff.sh [seconds] [seed]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
seed=${2:-}
if [ ! -f "$top/build/build.ninja" ]; then
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$top/build" --target codegen_flags_test opmill >/dev/null || {
  echo "flags-diff: build failed" >&2
  exit 1
}
export PONDLE_OPMILL_PATH=$top/build/libopmill.so
export PONDLE_FLAGS_SECONDS=$seconds
[ -n "$seed" ] && export PONDLE_FLAGS_SEED=$seed
exec "$top/build/tests/codegen_flags_test" --gtest_filter='CodegenFlagsRandom.RandomProgramsAgreeWithTheInterpreter'
