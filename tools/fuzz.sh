#!/usr/bin/env bash
# A longer fuzzing run: builds, then runs every fuzz harness at once for the given seconds
# (default 600) with its corpus kept in build/fuzz/corpus/<harness>, so that runs build on
# one another. Crash inputs land in build/fuzz/artifacts/<harness>; a crash is fixed and its
# input kept as a regression input, which the test command replays: a text input in
# tests/fuzz/regressions/<harness>/, a binary one written by tests/fuzz/make_fuzz_inputs.cpp.
# Prints the executions per harness; exit code 1 when any harness found a crash.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
harnesses=(pe_loader zip_package legacy_image user_reg config_txt ipl)
harnesses+=(image app_icon)
logs=$(mktemp -d /tmp/pondle_fuzz_logs.XXXXXX)
# Code discovery of a placed image (tests/fuzz/fuzz_code_discovery.cpp).
harnesses+=(code_discovery)
# The harness scripts still running when this one ends are ended by their pids: each is
# held, the fuzzer it runs is killed (the VM's own handlers keep SIGTERM and SIGINT from
# ending it), and then the script is ended, which removes its work folder.
pids=()
stop_harnesses() {
  local pid
  for pid in "${pids[@]}"; do
    kill -STOP "$pid" 2>/dev/null || continue
    pkill -KILL -P "$pid" || true
    kill -TERM "$pid" 2>/dev/null || true
    kill -CONT "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_harnesses; rm -rf "$logs"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# The harnesses and what they need (pondle_core, opmill, the guest programs for the seeds).
if [ ! -f "$top/build/build.ninja" ]; then
  "$top/tools/build.sh" >"$logs/build.log" 2>&1 || { tail -n 40 "$logs/build.log"; exit 1; }
fi
cmake --build "$top/build" --target fuzz_harnesses -j "$(nproc)" >"$logs/build.log" 2>&1 ||
  { tail -n 40 "$logs/build.log"; exit 1; }
for harness in "${harnesses[@]}"; do
  if [ ! -x "$top/build/tests/fuzz/fuzz_$harness" ]; then
    echo "fuzz_$harness not built (clang with -fsanitize=fuzzer missing?)" >&2
    exit 1
  fi
done
for harness in "${harnesses[@]}"; do
  "$top/tests/fuzz/run_fuzz.sh" "$top/build/tests/fuzz/fuzz_$harness" "$top/tests/fuzz" "$top/build" \
    "$harness" "$seconds" "$top/build/fuzz/corpus/$harness" "$top/build/fuzz/artifacts/$harness" \
    >"$logs/$harness.log" 2>&1 &
  pids+=($!)
done
rc=0
for i in "${!harnesses[@]}"; do
  wait "${pids[$i]}" || rc=1
  tail -n 1 "$logs/${harnesses[$i]}.log" | grep "executions" || cat "$logs/${harnesses[$i]}.log"
done
pids=()
exit "$rc"
