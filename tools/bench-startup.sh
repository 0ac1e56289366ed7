#!/usr/bin/env bash
# Start-up figure of a console app: the time from starting pondle on an app whose program is
# the smallest console program (tests/guest/hello_kernel32.c) to the start of that program's
# main thread (its entry point). Prints each run, then the best and the median of N runs
# (default 10), and how much of the median went before main() (loading and binding the
# libraries; the log's clock starts in main()). Then the same for a program with about 250
# KiB of code (bench/guest/startup_large.c), warm (its ".ipl" list made by the run before)
# and cold (the app's ".cache" folder removed before each run), beside the small one's,
# also cold and warm, and the large program's best over the small one's. Runs on a
# private Xvfb when there is no display, with SDL's dummy audio, as the headless tests do.
#
#   tools/bench-startup.sh [runs] [build folder]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
build=${2:-$top/build}
. "$top/tools/bench-lib.sh"
command -v python3 >/dev/null || { echo "bench-startup: needs python3" >&2; exit 2; }
bench_app_setup bench-startup "$build" guest_bench_programs tests/guest/hello_kernel32.exe hello hello.exe
mkdir -p "$work/apps/large/c"
cp "$build/tests/guest/bench_startup_large.exe" "$work/apps/large/c/large.exe"
printf 'cmd_line="C:\\LARGE.EXE"\r\n' >"$work/apps/large/config.txt"

# One run: "<ms to the entry point> <ms of the log's clock at the entry point>". The log is
# read as it is written; the entry point is the first thread started after the loader's
# "Entry point:" line (the System process's thread starts before it). The program ends
# with exit code 3.
measure_once() { # [app]
    python3 - "$build/pondle" "$work/apps" "${1:-hello}" <<'EOF'
import subprocess, sys, time
start = time.monotonic()
pondle = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
entry = None
loaded = False
for line in pondle.stderr:
    if entry is not None:
        continue
    if b"Entry point: " in line:
        loaded = True
    elif loaded and b"start thread" in line:
        entry = (time.monotonic() - start) * 1000.0
        clock = int(line[1:line.index(b"]")])
code = pondle.wait()
if entry is None or code != 3:
    sys.exit("bench-startup: no entry point seen or exit code %d" % code)
print("%.1f %d" % (entry, clock))
EOF
}

entries=()
before_main=()
for run in $(seq 1 "$runs"); do
    read -r entry clock < <(measure_once) || { echo "bench-startup: run $run failed" >&2; exit 1; }
    pre=$(awk -v e="$entry" -v c="$clock" 'BEGIN { printf "%.1f", e - c }')
    entries+=("$entry")
    before_main+=("$pre")
    echo "run $run: entry point after ${entry} ms (before main(): ${pre} ms)"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
best=$(printf '%s\n' "${entries[@]}" | sort -n | head -n 1)
echo "console app start-up to its entry point: best ${best} ms, median $(median "${entries[@]}") ms" \
    "(before main(): median $(median "${before_main[@]}") ms; $runs runs)"

# Best and median of $runs runs of one app, warm or cold.
startup_of() { # <app> warm|cold
    local all=() entry clock run
    for run in $(seq 1 "$runs"); do
        [ "$2" = cold ] && rm -rf "$work/apps/$1/.cache"
        read -r entry clock < <(measure_once "$1") || { echo "bench-startup: $1 run $run failed" >&2; exit 1; }
        all+=("$entry")
    done
    echo "$(printf '%s\n' "${all[@]}" | sort -n | head -n 1) $(median "${all[@]}")"
}
measure_once large >/dev/null
printf '%-28s %8s %10s\n' "to the entry point" "best ms" "median ms"
declare -A best_of
for app in hello large; do
    for cache in warm cold; do
        read -r best middle < <(startup_of "$app" "$cache")
        best_of[$app.$cache]=$best
        printf '%-28s %8s %10s\n' "$app ($cache)" "$best" "$middle"
    done
done
for cache in warm cold; do
    awk -v l="${best_of[large.$cache]}" -v h="${best_of[hello.$cache]}" -v c="$cache" \
        'BEGIN { printf "large / hello (%s, best)      %8.2f\n", c, l / h }'
done
