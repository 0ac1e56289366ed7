# Shared by the scripts that run one guest benchmark program under pondle, headless, and
# print what it writes to its standard output (its figures).
#
#   . tools/bench-lib.sh
#   run_guest_bench <name> <build folder> <cmake target> <program path in the build folder>
#
#   bench_app_setup <name> <build folder> <cmake target> <program path> <app> <exe>
#
# run_guest_bench builds pondle, opmill and the target, makes a private app folder with the
# program as its C:\BENCH.EXE, runs it on a private Xvfb when there is no display, and
# removes everything it made. Exit code 1 when the build or the run fails.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/tools/xvfb-lib.sh"

# Builds pondle, opmill and <cmake target>, and makes the private app folder "$work/apps"
# with the app <app> whose C: holds <program path in the build folder> as <exe>, started
# as C:\<EXE>; the folder and the Xvfb (started when there is no display) go when the
# script ends. Exit code 1 when the build fails.
bench_app_setup() # <name> <build folder> <cmake target> <program path> <app> <exe>
{
    local name=$1 build=$2 target=$3 program=$4 app=$5 exe=$6
    cmake --build "$build" --target pondle opmill "$target" >/dev/null || {
        echo "$name: build failed" >&2
        return 1
    }
    work=$(mktemp -d)
    trap 'xvfb_stop; rm -rf "$work"' EXIT
    xvfb_exit_on_signals
    mkdir -p "$work/apps/$app/c"
    "$top/tools/make-fonts.sh" "$work/apps" || return 1
    cp "$build/$program" "$work/apps/$app/c/$exe"
    printf 'cmd_line="C:\\%s"\r\n' "${exe^^}" >"$work/apps/$app/config.txt"
    export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1 XDG_DATA_HOME=$work/preferences
    if [ -z "${DISPLAY:-}" ]; then
        xvfb_start || return 1
    fi
}

run_guest_bench()
{
    local name=$1 build=$2 target=$3 program=$4
    bench_app_setup "$name" "$build" "$target" "$program" bench bench.exe || return 1
    "$build/pondle" "$work/apps" bench 2>"$work/log"
    local code=$?
    [ $code -eq 0 ] || { tail -20 "$work/log"; echo "$name: exit code $code" >&2; return 1; }
    cat "$work/apps/bench/.userdata/stdout.txt"
}
