#!/usr/bin/env bash
# Configures and builds pondle, opmill, the guest test programs and the tests into build/.
# CMake configures a fresh build folder only: afterwards ninja re-runs CMake by itself
# when a CMakeLists changes, and a build with nothing changed does no work.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$top/build/build.ninja" ]; then
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$top/build" -j "$(nproc)"
