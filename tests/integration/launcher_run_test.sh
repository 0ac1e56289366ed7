#!/usr/bin/env bash
# pondle started with no argument, as the README's main command starts it: the launcher
# opens on "Applications" in the current folder with the sample apps, a click on an app
# runs it (its output lands in its .userdata) and pondle ends with the app's exit code.
# Input comes from xdotool on the test's display.
#
#   launcher_run_test.sh <pondle> <sample apps folder> <case>
set -u
pondle=$1
samples=$2
case_name=$3
. "$(dirname "$0")/run_lib.sh"
top=$(cd "$(dirname "$0")/../.." && pwd)

command -v xdotool >/dev/null || fail "xdotool is missing (apt-get install xdotool)"
# A display of its own: no other test's window comes between the pointer and the launcher.
unset DISPLAY
xvfb_start || fail "no private Xvfb"

mkdir -p "$work/Applications"
cp -R "$samples"/. "$work/Applications/"
"$top/tools/make-fonts.sh" "$work/Applications" || fail "no fonts"

cd "$work" || exit 1
start_pondle

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^PONDLE$' | head -n 1)
[ -n "$window" ] || fail "no launcher window"
# Window coordinates of a 960 x 600 window: "I understand" at the disclaimer's foot, then
# the grid's cells, 128 wide from the margin of 96, their icons 32..96 below the grid top.
click() { xdotool mousemove --window "$window" "$1" "$2" sleep 0.3 click 1 sleep 0.5; }
wait_for_log "first launcher frame presented" || fail "no launcher frame"
click 480 572
sleep 1

case $case_name in
folder_app | package_app)
    if [ "$case_name" = folder_app ]; then app=Hello x=288; else app="Hello Package" x=416; fi
    click "$x" 132
    wait_for_end
    [ $code -eq 0 ] || fail "exit code $code, expected the app's 0"
    grep -q "^Hello from a Windows program, run by pondle on " "$work/Applications/$app/.userdata/stdout.txt" ||
        fail "no greeting in $app/.userdata/stdout.txt"
    cmp -s "$work/Applications/$app/.userdata/stdout.txt" "$work/Applications/$app/.userdata/c/hello.txt" ||
        fail "$app/.userdata/c/hello.txt differs from the console"
    ;;
cpu_demo)
    click 160 132
    wait_for_end
    [ $code -eq 0 ] || fail "exit code $code, expected the app's 0"
    out="$work/Applications/CPU Demo/.userdata"
    grep -q "^Primes below 2000000: 148933 (" "$out/c/cpu-demo.txt" || fail "no prime count in cpu-demo.txt"
    [ "$(grep -c '@' "$out/c/cpu-demo.txt")" -ge 10 ] || fail "no Mandelbrot set in cpu-demo.txt"
    cmp -s "$out/stdout.txt" "$out/c/cpu-demo.txt" || fail "cpu-demo.txt differs from the console"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: launcher $case_name"
