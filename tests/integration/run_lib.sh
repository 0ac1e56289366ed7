# Shared by the whole-program test scripts: a temporary work folder, a headless run of
# pondle with its log, a run in the background with bounded waits, and checks on log
# lines. Expects $pondle to be set. Without $DISPLAY the runs share one private Xvfb,
# started at the first run and ended with the script.
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/xvfb-lib.sh"
work=$(mktemp -d)
# The pid of pondle started in the background, until it is reaped: the script's end kills
# a pondle that still runs.
pid=
trap 'if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi; xvfb_stop; rm -rf "$work"' EXIT
xvfb_exit_on_signals
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PONDLE_HEADLESS=1
# Preference files (ImGui's settings among them) go to the work folder, never the user's.
export XDG_DATA_HOME=$work/preferences
# The sound tests' tool (tests/support/wavtool.cpp): makes WAVE files, measures a captured mix.
wavtool=$(dirname "$pondle")/tests/support/pondle-wavtool

# Makes the following runs write their sound mix (48 kHz, signed 16-bit stereo, raw) to the
# file, through SDL's disk driver, instead of discarding it; the driver consumes the mix in
# real time, as a sound card does.
capture_audio() { # <file>
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$1
}

# One value of a line that pondle-wavtool printed, and a check that a value lies in a range.
value() { # <key> <analyse line>
    printf '%s\n' "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"
}
within() { # <what> <value> <low> <high>
    awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !(v >= lo && v <= hi) }' ||
        fail "$1 is $2, not within $3 .. $4"
}

run_pondle() { # <log file> <arguments...>
    local log=$1
    shift
    if [ -z "${DISPLAY:-}" ]; then
        xvfb_start || fail "no DISPLAY and no private Xvfb"
    fi
    timeout --kill-after=10 60 "$pondle" "$@" 2>"$log"
}

# Starts pondle in the background with the arguments, its log in $work/log; sets $pid.
start_pondle() {
    "$pondle" "$@" 2>"$work/log" &
    pid=$!
}

# Waits until the file (the log by default) holds the text (extended regular expression),
# 60 s at most; non-zero when it does not, also when pondle ended first.
wait_for_log() { # <text> [file]
    local file=${2:-$work/log} i
    for ((i = 0; i < 600; i++)); do
        grep -qE "$1" "$file" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -qE "$1" "$file" 2>/dev/null
}

# Waits for pondle to end, 60 s at most (then the test fails), reaps it and sets $code to
# its exit code.
wait_for_end() {
    local i
    for ((i = 0; i < 600; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "pondle did not end within 60 s"
    wait "$pid"
    code=$?
    pid=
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
