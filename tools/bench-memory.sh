#!/usr/bin/env bash
# Peak resident memory of pondle (the high-water mark of its resident set, file pages of the
# libraries included) running the smallest console program (tests/guest/hello_kernel32.c)
# and a program that commits 256 MiB without touching them (bench/guest/commit_untouched.c,
# which prints what the commit cost). Each figure is the best of N runs (default 3); one
# more run of the empty program samples /proc/<pid>/smaps and shows where its largest
# resident set lay: libopmill by segment, pondle, the other files, anonymous memory.
# Runs on a private Xvfb when there is no display, with SDL's dummy audio.
#
#   tools/bench-memory.sh [runs] [build folder]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=${2:-$top/build}
. "$top/tools/bench-lib.sh"
command -v python3 >/dev/null || { echo "bench-memory: needs python3" >&2; exit 2; }
bench_app_setup bench-memory "$build" guest_bench_programs tests/guest/hello_kernel32.exe hello hello.exe
mkdir -p "$work/apps/commit/c"
cp "$build/tests/guest/bench_commit_untouched.exe" "$work/apps/commit/c/commit.exe"
printf 'cmd_line="C:\\COMMIT.EXE"\r\n' >"$work/apps/commit/config.txt"

# One run: "<peak resident KiB> <seconds>"; the app must end with the given exit code.
measure_once() { # <app> <exit code>
    python3 - "$2" "$build/pondle" "$work/apps" "$1" <<'PY'
import os, resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.call(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
seconds = time.monotonic() - start
if code != int(sys.argv[1]):
    sys.exit("bench-memory: exit code %d" % code)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, "%.3f" % seconds)
PY
}

report() { # <label> <app> <exit code>
    local best_kb= best_s= kb s run
    for run in $(seq 1 "$runs"); do
        read -r kb s < <(measure_once "$2" "$3") || { echo "bench-memory: $1 failed" >&2; exit 1; }
        if [ -z "$best_kb" ] || [ "$kb" -lt "$best_kb" ]; then best_kb=$kb; fi
        if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
    done
    echo "$1: peak resident $((best_kb / 1024)) MiB ($best_kb KiB), run ${best_s} s (best of $runs)"
}

report "empty console program" hello 3
python3 - "$build/pondle" "$work/apps" hello <<'PY'
import subprocess, sys, time
process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
best, best_total = {}, 0
while process.poll() is None:
    try:
        lines = open("/proc/%d/smaps" % process.pid).read().splitlines()
    except OSError:
        break
    parts, where = {}, None
    for line in lines:
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            path = fields[5] if len(fields) > 5 else ""
            if path.endswith("/libopmill.so"):
                where = "libopmill " + ("code" if "x" in fields[1] else "symbols" if int(fields[2], 16) == 0
                                        else "writable" if "w" in fields[1] else "read-only")
            elif path.endswith("/pondle"):
                where = "pondle"
            else:
                where = "anonymous" if path == "" or path.startswith("[") else "other files"
        elif fields and fields[0] == "Rss:" and where is not None:
            parts[where] = parts.get(where, 0) + int(fields[1])
    total = sum(parts.values())
    if total > best_total:
        best, best_total = parts, total
    time.sleep(0.001)
print("  largest sampled resident set %d KiB:" % best_total,
      ", ".join("%s %d" % kv for kv in sorted(best.items(), key=lambda kv: -kv[1])))
PY
report "256 MiB commit, untouched" commit 0
"$build/pondle" "$work/apps" commit 2>/dev/null >/dev/null || true
cat "$work/apps/commit/.userdata/stdout.txt"
