#!/usr/bin/env bash
# SIGTERM and SIGINT end pondle in order, headless: with a guest program that has written a
# file and set a registry value (without RegFlushKey) and loops forever, pondle ends with
# 128 + the signal, the file's content is on disk and the value is saved; in the launcher,
# before any app runs, the same exit code.
#
#   signal_test.sh <pondle binary> <guest program folder> <case: sigterm | sigint | launcher>
set -u
pondle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
guest=$2
case_name=$3
. "$(dirname "$0")/run_lib.sh"
top=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${DISPLAY:-}" ]; then
    xvfb_start || fail "no DISPLAY and no private Xvfb"
fi

case $case_name in
sigterm | sigint)
    if [ "$case_name" = sigterm ]; then signal=TERM expected=143; else signal=INT expected=130; fi
    mkdir -p "$work/apps/game/c"
    "$top/tools/make-fonts.sh" "$work/apps" || fail "cannot make the fonts"
    cp "$guest/signal_loop.exe" "$work/apps/game/c/game.exe" || fail "signal_loop.exe not built"
    printf 'cmd_line="C:\\GAME.EXE"\r\n' >"$work/apps/game/config.txt"
    # A background job of this non-interactive shell: it starts with SIGINT ignored.
    start_pondle "$work/apps" game
    wait_for_log '^ready' "$work/apps/game/.userdata/stdout.txt" || fail "the guest program did not get ready"
    sleep 0.5 # well into its endless loop
    kill -s "$signal" "$pid"
    wait_for_end
    [ "$code" -eq "$expected" ] || fail "exit code $code after SIG$signal, expected $expected"
    out=$(find "$work/apps/game" -name out.txt | head -n 1)
    [ -n "$out" ] || fail "no out.txt in the app folder"
    printf 'written before the signal\r\n' >"$work/expected"
    cmp -s "$work/expected" "$out" || fail "out.txt does not hold the line written before the signal"
    saved="$work/apps/game/.userdata/.registry.reg"
    [ -f "$saved" ] || fail "no .registry.reg after SIG$signal"
    tr -d '\000' <"$saved" | grep -q '^"before"="the signal"' ||
        fail ".registry.reg does not hold the value set before the signal"
    [ ! -e "$saved.tmp" ] || fail "the save left its temporary file"
    expect_line I "stopped by signal $((expected - 128))"
    ;;
launcher)
    # pondle with no argument shows the launcher; SIGTERM ends it with 143, not with the 0
    # of a closed window.
    mkdir -p "$work/Applications"
    "$top/tools/make-fonts.sh" "$work/Applications" || fail "cannot make the fonts"
    cd "$work" || exit 1
    start_pondle
    wait_for_log 'first launcher frame presented' || fail "the launcher did not show"
    kill -s TERM "$pid"
    wait_for_end
    [ "$code" -eq 143 ] || fail "exit code $code after SIGTERM in the launcher, expected 143"
    expect_line I "stopped by signal 15"
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS: $case_name (exit code $code)"
