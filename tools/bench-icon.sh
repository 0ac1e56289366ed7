#!/usr/bin/env bash
# The launcher's peak memory at start with apps whose icon claims 65535 x 65535 pixels: a
# package and a folder app whose "appicon.png" is a 300-byte greyscale PNG stating that size
# (one byte a pixel: a decoder that believes it asks for 4 GiB). pondle starts with no
# argument on a private Xvfb, the disclaimer is clicked away, the grid loads the icons for
# BENCH_SECONDS (default 8); the peak resident and virtual sizes of the process (VmHWM,
# VmPeak) are read from /proc, and pondle is ended by its pid. Median of N runs (default 3).
# The process runs with its address space capped at BENCH_MEMORY_CAP_MB (default 8192), so
# that a build without the pixel limit cannot take the machine's memory.
#
#   tools/bench-icon.sh [runs [pondle binary]]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
pondle=${2:-$top/build/pondle}
seconds=${BENCH_SECONDS:-8}
cap_mb=${BENCH_MEMORY_CAP_MB:-8192}
. "$top/tools/xvfb-lib.sh"
for tool in xdotool python3 prlimit; do
    command -v "$tool" >/dev/null || { echo "bench-icon: needs $tool" >&2; exit 2; }
done
[ -x "$pondle" ] || { echo "bench-icon: build first (tools/build.sh)" >&2; exit 2; }
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT
xvfb_exit_on_signals
xvfb_start
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1
fail() { echo "bench-icon: $*" >&2; exit 1; }

mkdir -p "$work/Applications/Folder/c"
"$top/tools/make-fonts.sh" "$work/Applications"
python3 - "$work/Applications" <<'EOF'
import struct, sys, zipfile, zlib
root = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
# 65535 x 65535, 8-bit greyscale; the data holds two rows.
header = struct.pack(">IIBBBBB", 65535, 65535, 8, 0, 0, 0, 0)
rows = zlib.compress(b"\0" * (2 * 65536), 9)
icon = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", rows) + chunk(b"IEND", b"")
config = b'cmd_line="C:\\GAME.EXE"\r\n'
open(root + "/Folder/config.txt", "wb").write(config)
open(root + "/Folder/appicon.png", "wb").write(icon)
with zipfile.ZipFile(root + "/Package.zip", "w") as package:
    package.writestr("config.txt", config)
    package.writestr("appicon.png", icon)
EOF

# Peak sizes in MiB of the running process: "VmHWM VmPeak".
peaks() {
    awk '/^VmHWM:/ {h = $2} /^VmPeak:/ {p = $2} END {printf "%d %d\n", h / 1024, p / 1024}' "/proc/$1/status"
}
resident=()
virtual=()
for run in $(seq 1 "$runs"); do
    rm -rf "$work/Applications/Folder/.cache" "$work/Applications/Package"
    cd "$work"
    prlimit --as=$((cap_mb << 20)) -- "$pondle" 2>"$work/log" &
    pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^PONDLE$' | head -n 1)
    [ -n "$window" ] || fail "no launcher window"
    for ((i = 0; i < 600; i++)); do
        grep -aq "first launcher frame presented" "$work/log" && break
        sleep 0.1
    done
    xdotool mousemove --window "$window" 480 572 click 1
    last="0 0"
    for ((i = 0; i < seconds * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        last=$(peaks "$pid" 2>/dev/null || echo "$last")
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null || { tail -n 20 "$work/log"; fail "pondle ended during run $run"; }
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    set -- $last
    resident+=("$1")
    virtual+=("$2")
    refused=$(grep -ac "over the limit" "$work/log" || true)
    echo "run $run: peak resident ${1} MiB, peak virtual ${2} MiB, icons refused by the pixel limit: $refused"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median: peak resident $(median "${resident[@]}") MiB, peak virtual $(median "${virtual[@]}") MiB (address space capped at ${cap_mb} MiB)"
