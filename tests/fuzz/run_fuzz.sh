#!/usr/bin/env bash
# Runs one fuzz harness: every regression input once (each must pass), then a fuzzing run
# of the given seconds from the seeds into a temporary corpus, removed afterwards. Prints
# the executions; exits non-zero on any crash, sanitizer report or time-out. Memory that
# the VM keeps for the program's life is not a finding: leak checks are off.
# Usage: run_fuzz.sh PROGRAM SOURCE_DIR BINARY_DIR HARNESS SECONDS [CORPUS_DIR [ARTIFACT_DIR]]
# With CORPUS_DIR the corpus is kept there instead (tools/fuzz.sh). Crash inputs are written
# to ARTIFACT_DIR (default BINARY_DIR/fuzz/artifacts/HARNESS).
set -eu
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
program=$1 source_dir=$2 binary_dir=$3 harness=$4 seconds=$5
corpus=${6:-} artifacts=${7:-}
work=$(mktemp -d "/tmp/pondle_fuzz_run_${harness}.XXXXXX")
trap 'rm -rf "$work"' EXIT
export PONDLE_FUZZ_TMPDIR=$work
[ -n "$corpus" ] || corpus=$work/corpus
[ -n "$artifacts" ] || artifacts=$binary_dir/fuzz/artifacts/$harness
mkdir -p "$corpus" "$artifacts" "$work/seeds"

# Seeds: the text fixtures of the source tree, the binary ones the build wrote, and for the
# PE loader the guest test programs of the build.
inputs=$binary_dir/tests/fuzz/inputs
for seeds in "$source_dir/corpus/$harness" "$inputs/corpus/$harness"; do
  if [ -d "$seeds" ]; then
    cp "$seeds"/* "$work/seeds/" 2>/dev/null || true
  fi
done
if [ "$harness" = pe_loader ]; then
  for name in hello_kernel32.exe winmain_kernel32.exe hello_msvcrt.exe kernel32_modules.exe sample.dll resource.dll; do
    [ -f "$binary_dir/tests/guest/$name" ] && cp "$binary_dir/tests/guest/$name" "$work/seeds/"
  done
fi

# The log lines of the VM go to stderr: closed for the harness (-close_fd_mask=2); libFuzzer
# and the sanitizer reports still print.
options=(-close_fd_mask=2 -detect_leaks=0 -rss_limit_mb=4096 -timeout=20 -malloc_limit_mb=2048 "-artifact_prefix=$artifacts/")
# Regression inputs: binary ones written by the build (make_fuzz_inputs.cpp), text ones in
# the source tree.
for regressions in "$inputs/regressions/$harness" "$source_dir/regressions/$harness"; do
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "replaying $(ls "$regressions" | wc -l) regression input(s) of $regressions"
    "$program" "${options[@]}" "$regressions"/* 2>&1 | tail -n 3
    [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz_$harness: a regression input fails"; exit 1; }
  fi
done

log=$work/fuzz.log
rc=0
"$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "$work/seeds" >"$log" 2>&1 || rc=$?
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
echo "fuzz_$harness: ${runs:-0} executions in ${seconds} s, exit code $rc"
if [ "$rc" -ne 0 ]; then
  grep -v '^#' "$log" | tail -n 60
  ls "$artifacts"
fi
exit "$rc"
