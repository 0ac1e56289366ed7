#!/usr/bin/env bash
# ExitProcess while other threads spin: runs bench/guest/exit_spin.c under pondle, headless,
# with 10 and with 200 threads that count in loops calling nothing, and prints the time
# from the program's ExitProcess call (its OutputDebugStringA line in the log, read as the
# log is written) to the end of pondle, each the best and the median of N runs (default
# 3). A run that has not ended 60 s after ExitProcess is ended (by its pid) and reported,
# as is a run whose exit code is not the program's 0 (a crash at the end).
# Runs on a private Xvfb when there is no display, with SDL's dummy audio.
# BENCH_EXIT_THREADS names other thread counts (default "10 200").
#
#   tools/bench-exit.sh [runs] [build folder]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=${2:-$top/build}
. "$top/tools/bench-lib.sh"
command -v python3 >/dev/null || { echo "bench-exit: needs python3" >&2; exit 2; }
bench_app_setup bench-exit "$build" guest_bench_exit_spin tests/guest/bench_exit_spin.exe spin spin.exe

# One run with <threads> threads: prints the milliseconds from ExitProcess to the end and
# pondle's exit code, or "none" when the run did not end within the limit; exit code 1
# when it failed otherwise.
measure_once() { # <threads>
    printf 'cmd_line="C:\\SPIN.EXE" %s\r\n' "$1" >"$work/apps/spin/config.txt"
    python3 - "$build/pondle" "$work/apps" spin <<'EOF'
import subprocess, sys, threading, time
limit = 60.0
pondle = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
seen = threading.Event()
at = [None]
def read():
    for line in pondle.stderr:
        if at[0] is None and b"exit_spin: ExitProcess" in line:
            at[0] = time.monotonic()
            seen.set()
reader = threading.Thread(target=read, daemon=True)
reader.start()
# The threads start and spin first; the wait for the line itself is bounded too.
if not seen.wait(limit):
    pondle.kill()
    pondle.wait()
    sys.exit("bench-exit: no ExitProcess line within %d s" % limit)
try:
    code = pondle.wait(timeout=limit)
except subprocess.TimeoutExpired:
    pondle.kill()
    pondle.wait()
    print("none")
    sys.exit(0)
end = time.monotonic()
print("%.1f %d" % ((end - at[0]) * 1000.0, code))
EOF
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for threads in ${BENCH_EXIT_THREADS:-10 200}; do
    times=()
    ended=yes
    for run in $(seq 1 "$runs"); do
        result=$(measure_once "$threads") || { echo "bench-exit: run $run with $threads threads failed" >&2; exit 1; }
        if [ "$result" = none ]; then
            echo "$threads threads, run $run: not ended 60 s after ExitProcess"
            ended=no
            break
        fi
        read -r figure code <<<"$result"
        if [ "$code" -ne 0 ]; then
            echo "$threads threads, run $run: ${figure} ms, exit code $code"
        else
            echo "$threads threads, run $run: ${figure} ms"
        fi
        times+=("$figure")
    done
    if [ $ended = yes ]; then
        best=$(printf '%s\n' "${times[@]}" | sort -n | head -n 1)
        echo "ExitProcess with $threads spinning threads: best ${best} ms, median $(median "${times[@]}") ms ($runs runs)"
    else
        echo "ExitProcess with $threads spinning threads: does not end"
    fi
done
