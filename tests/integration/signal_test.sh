#!/usr/bin/env bash
# SIGTERM and SIGINT end pondle in order, headless: with a guest program that has written a
# file and loops forever, pondle ends with 128 + the signal, the file's content on disk and
# no process left; in the launcher, before any app runs, the same exit code.
#
#   signal_test.sh <pondle binary> <guest program folder> <case: sigterm | sigint | launcher>
set -u
pondle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
guest=$2
case_name=$3
. "$(dirname "$0")/run_lib.sh"
top=$(cd "$(dirname "$0")/../.." && pwd)

pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; xvfb_stop; rm -rf "$work"' EXIT

if [ -z "${DISPLAY:-}" ]; then
    xvfb_start || fail "no DISPLAY and no private Xvfb"
fi

# Runs until the given file holds the text (extended regular expression), 30 s at most.
wait_for_text() { # <file> <text>
    for _ in $(seq 1 300); do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# Waits for pondle to end, 20 s at most, and sets $code to its exit code.
wait_for_end() {
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "pondle still runs 20 s after the signal"
    wait "$pid"
    code=$?
    pid=
}

# Nothing started from the work folder is left.
expect_no_process() {
    if pgrep -f "$work" >/dev/null; then
        pgrep -af "$work"
        fail "a process is left"
    fi
}

case $case_name in
sigterm | sigint)
    if [ "$case_name" = sigterm ]; then signal=TERM expected=143; else signal=INT expected=130; fi
    mkdir -p "$work/apps/game/c"
    "$top/tools/make-fonts.sh" "$work/apps" || fail "cannot make the fonts"
    cp "$guest/signal_loop.exe" "$work/apps/game/c/game.exe" || fail "signal_loop.exe not built"
    printf 'cmd_line="C:\\GAME.EXE"\r\n' >"$work/apps/game/config.txt"
    # A background job of this non-interactive shell: it starts with SIGINT ignored.
    "$pondle" "$work/apps" game 2>"$work/log" &
    pid=$!
    wait_for_text "$work/apps/game/.userdata/stdout.txt" '^ready' || fail "the guest program did not get ready"
    sleep 0.5 # well into its endless loop
    kill -s "$signal" "$pid"
    wait_for_end
    [ "$code" -eq "$expected" ] || fail "exit code $code after SIG$signal, expected $expected"
    out=$(find "$work/apps/game" -name out.txt | head -n 1)
    [ -n "$out" ] || fail "no out.txt in the app folder"
    printf 'written before the signal\r\n' >"$work/expected"
    cmp -s "$work/expected" "$out" || fail "out.txt does not hold the line written before the signal"
    expect_line I "stopped by signal $((expected - 128))"
    expect_no_process
    ;;
launcher)
    # pondle with no argument shows the launcher; SIGTERM ends it with 143, not with the 0
    # of a closed window.
    mkdir -p "$work/Applications"
    "$top/tools/make-fonts.sh" "$work/Applications" || fail "cannot make the fonts"
    cd "$work" || exit 1
    "$pondle" 2>"$work/log" &
    pid=$!
    wait_for_text "$work/log" 'first launcher frame presented' || fail "the launcher did not show"
    kill -s TERM "$pid"
    wait_for_end
    [ "$code" -eq 143 ] || fail "exit code $code after SIGTERM in the launcher, expected 143"
    expect_line I "stopped by signal 15"
    expect_no_process
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS: $case_name (exit code $code)"
