#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless (Xvfb with Mesa's
# software OpenGL, SDL's dummy audio driver).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh"
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1
run_tests=(ctest --test-dir "$top/build" --output-on-failure -j "$(nproc)")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "${run_tests[@]}"
fi
exec "${run_tests[@]}"
