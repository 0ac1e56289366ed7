#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless (Xvfb with Mesa's
# software OpenGL, SDL's dummy audio driver). Exit code: ctest's.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh"
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1
if [ -z "${DISPLAY:-}" ]; then
  # A private Xvfb for every test, ended by its pid however this script ends.
  . "$top/tools/xvfb-lib.sh"
  trap xvfb_stop EXIT
  xvfb_exit_on_signals
  xvfb_start
fi
rc=0
ctest --test-dir "$top/build" --output-on-failure -j "$(nproc)" || rc=$?
exit "$rc"
