# Shared by the whole-program test scripts: a temporary work folder, a headless run of
# pondle with its log, and checks on log lines. Expects $pondle to be set.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1

run_pondle() { # <log file> <arguments...>
    local log=$1
    shift
    if [ -n "${DISPLAY:-}" ]; then
        timeout 60 "$pondle" "$@" 2>"$log"
    else
        timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "$pondle" "$@" 2>"$log"
    fi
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
