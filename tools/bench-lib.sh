# Shared by the scripts that run one guest benchmark program under pondle, headless, and
# print what it writes to its standard output (its figures).
#
#   . tools/bench-lib.sh
#   run_guest_bench <name> <build folder> <cmake target> <program path in the build folder>
#
# Builds pondle, opmill and the target, makes a private app folder with the program as its
# C:\BENCH.EXE, runs it on a private Xvfb when there is no display, and removes everything
# it made. Exit code 1 when the build or the run fails.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/tools/xvfb-lib.sh"

run_guest_bench()
{
    local name=$1 build=$2 target=$3 program=$4
    cmake --build "$build" --target pondle opmill "$target" >/dev/null || {
        echo "$name: build failed" >&2
        return 1
    }
    work=$(mktemp -d)
    trap 'xvfb_stop; rm -rf "$work"' EXIT
    xvfb_exit_on_signals
    mkdir -p "$work/apps/bench/c"
    "$top/tools/make-fonts.sh" "$work/apps" || return 1
    cp "$build/$program" "$work/apps/bench/c/bench.exe"
    printf 'cmd_line="C:\\BENCH.EXE"\r\n' >"$work/apps/bench/config.txt"
    export SDL_AUDIODRIVER=dummy PONDLE_HEADLESS=1
    if [ -z "${DISPLAY:-}" ]; then
        xvfb_start || return 1
    fi
    "$build/pondle" "$work/apps" bench 2>"$work/log"
    local code=$?
    [ $code -eq 0 ] || { tail -20 "$work/log"; echo "$name: exit code $code" >&2; return 1; }
    cat "$work/apps/bench/.userdata/stdout.txt"
}
