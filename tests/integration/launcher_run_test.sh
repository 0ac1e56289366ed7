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
# The sound sample's case measures its mix.
case $case_name in sound_demo | ddraw_demo | video_demo_avi | video_demo_directshow) capture_audio "$work/capture.raw" ;; esac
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
    if [ "$case_name" = folder_app ]; then app=Hello x=416; else app="Hello Package" x=544; fi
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
lights_out)
    # The windowed sample: played with clicks, keys and its right-click menu on the
    # 800 x 600 desktop, shown 1:1 at window x = desktop x + 80. The board's cell (column,
    # row) has its middle at desktop (272 + 64 column, 168 + 64 row). What the window shows
    # before the game is left is compared with its golden image; the fewest moves of level
    # 1 are in the registry.
    click 672 132
    wait_for_log "Loaded application to " || fail "Lights Out did not start"
    sleep 1
    play() { xdotool mousemove --window "$window" $(($2 + 80)) "$3" sleep 0.3 mousedown "$1" sleep 0.2 mouseup "$1" sleep 0.7; }
    play 1 400 296 # level 1 is solved by its middle cell: the message box comes
    play 1 400 325 # its OK button: level 2
    play 1 272 168 # level 2, cell (0, 0)
    play 3 400 500 # the menu (a list from the desktop's top left corner) ...
    play 1 100 59  # ... "Restart level": level 2 again, no moves
    play 1 528 168 # level 2, cell (4, 0)
    xdotool windowfocus "$window" sleep 0.3
    for key in Left Left Down space; do xdotool keydown $key sleep 0.2 keyup $key sleep 0.4; done
    sleep 0.5
    "$(dirname "$pondle")/tests/integration/x11_window" grab PONDLE "$work/screenshot.png" || fail "no screenshot"
    "$(dirname "$pondle")/tests/integration/png_compare" "$work/screenshot.png" \
        "$top/tests/integration/golden/lights_out.png" || fail "the screenshot differs from golden/lights_out.png"
    xdotool keydown Escape sleep 0.1 keyup Escape
    wait_for_end
    [ $code -eq 0 ] || fail "exit code $code, expected the app's 0"
    # The saved registry is UTF-16 text.
    registry="$work/Applications/Lights Out/.userdata/.registry.reg"
    iconv -f UTF-16 -t UTF-8 "$registry" | tr -d '\r' >"$work/registry.txt" || fail "no registry saved"
    grep -qF '[HKEY_CURRENT_USER\Software\pondle\Lights Out]' "$work/registry.txt" || fail "no score key"
    grep -qF '"Level 1"=dword:00000001' "$work/registry.txt" || fail "no best score of level 1"
    ;;
sound_demo)
    # The sound sample plays its tune at the start (seven notes, 2.4 s, no gap between its
    # headers) and again after a click on its window; Escape leaves it.
    click 800 132
    wait_for_log "Loaded application to " || fail "Sound Demo did not start"
    sleep 3.5
    xdotool mousemove --window "$window" 380 200 sleep 0.3 click 1 sleep 3.5
    xdotool keydown Escape sleep 0.1 keyup Escape
    wait_for_end
    [ $code -eq 0 ] || fail "exit code $code, expected the app's 0"
    line=$("$wavtool" analyse "$work/capture.raw")
    printf '%s\n' "$line" | grep -q ' gaps=1$' || fail "not two plays of the tune: $line"
    onset=$(printf '%s\n' "$line" | sed -n 's/^onset_ms=\([0-9.]*\) .*/\1/p')
    first=$("$wavtool" analyse "$work/capture.raw" --to-ms "$(awk -v o="$onset" 'BEGIN { print o + 2900 }')")
    length=$(printf '%s\n' "$first" | sed -n 's/.* length_ms=\([0-9.]*\) .*/\1/p')
    awk -v l="$length" 'BEGIN { exit !(l >= 2350 && l <= 2450) }' || fail "the tune lasted $length ms: $first"
    printf '%s\n' "$first" | grep -q ' gaps=0$' || fail "a gap in the tune: $first"
    ;;
ddraw_demo)
    # The DirectDraw sample full screen: two frames a second apart differ (it moves); the
    # right arrow, read through DirectInput's keyboard, moves its white ball; a click plays
    # its DirectSound blip, found in the mix (0.12 s falling from 1,320 to 660 Hz); Escape
    # ends it.
    click 288 132
    wait_for_log "Loaded application to " || fail "DirectDraw Demo did not start"
    sleep 2
    "$(dirname "$pondle")/tests/integration/x11_window" grab PONDLE "$work/first.png" || fail "no first screenshot"
    sleep 1
    "$(dirname "$pondle")/tests/integration/x11_window" grab PONDLE "$work/second.png" || fail "no second screenshot"
    "$(dirname "$pondle")/tests/integration/png_compare" "$work/first.png" "$work/second.png" >/dev/null 2>&1 &&
        fail "the demo does not move"
    xdotool mousemove --window "$window" 480 300 keydown Right sleep 0.5 keyup Right
    wait_for_log "DirectDraw Demo: the white ball moves" || fail "the arrow key did not move the white ball"
    xdotool click 1 sleep 0.5 keydown Escape sleep 0.1 keyup Escape
    wait_for_end
    [ $code -eq 0 ] || fail "exit code $code, expected the app's 0"
    grep -qE 'Failed to call|Abort @' "$work/log" && fail "a DirectDraw, DirectSound or DirectInput call stopped the demo"
    line=$("$wavtool" analyse "$work/capture.raw")
    length=$(value length_ms "$line")
    awk -v l="$length" 'BEGIN { exit !(l >= 100 && l <= 140) }' || fail "the blip lasted $length ms: $line"
    freq=$(value freq_hz "$line")
    awk -v f="$freq" 'BEGIN { exit !(f >= 700 && f <= 1300) }' || fail "the blip's pitch is $freq Hz: $line"
    ;;
video_demo_avi | video_demo_directshow)
    # The built-in demos' sample apps, the second row's first two cells: a click runs the
    # demo in its folder over the media the build wrote there, 5 s of a 440 Hz tone heard in
    # the mix. The demo idles after playback; the stop signal ends it.
    if [ "$case_name" = video_demo_avi ]; then x=160; else x=288; fi
    click "$x" 260
    wait_for_log "_demo_main start" || fail "the demo did not start"
    sleep 7
    kill -TERM "$pid"
    wait_for_end
    [ $code -eq 143 ] || fail "exit code $code, expected 143 after the stop signal"
    grep -qE 'Failed to call|Abort @' "$work/log" && fail "a call stopped the demo"
    line=$("$wavtool" analyse "$work/capture.raw")
    echo "mix: $line"
    within "the tone's pitch" "$(value freq_hz "$line")" 436 444
    within "the tone's length" "$(value length_ms "$line")" 4950 5050
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: launcher $case_name"
