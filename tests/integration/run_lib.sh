# Shared by the whole-program test scripts: a temporary work folder, a headless run of
# pondle with its log, and checks on log lines. Expects $pondle to be set. Without
# $DISPLAY the runs share one private Xvfb, started at the first run and ended with the
# script.
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/xvfb-lib.sh"
work=$(mktemp -d)
trap 'xvfb_stop; rm -rf "$work"' EXIT
xvfb_exit_on_signals
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1
# Preference files (ImGui's settings among them) go to the work folder, never the user's.
export XDG_DATA_HOME=$work/preferences

run_pondle() { # <log file> <arguments...>
    local log=$1
    shift
    if [ -z "${DISPLAY:-}" ]; then
        xvfb_start || fail "no DISPLAY and no private Xvfb"
    fi
    timeout --kill-after=10 60 "$pondle" "$@" 2>"$log"
}

fail() {
    echo "FAIL: $*"
    echo "--- log ---"
    cat "$work/log" 2>/dev/null
    exit 1
}

expect_line() { # <level letter> <text (extended regular expression)>
    grep -qE "^\[ *[0-9]+\] <0x[0-9a-f]{8}> $1/[^ ]* *\[[^]]*\] $2\$" "$work/log" ||
        fail "no $1 line \"$2\""
}
