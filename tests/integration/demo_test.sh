#!/usr/bin/env bash
# The built-in demo programs, headless, each ended by the runner's time limit (they idle
# after playback): the AVI player over a 15 fps test AVI through the test codec, its frames
# decoded at their due ticks and its sound file in the captured mix, then silence; the
# DirectShow player over a test movie named test.mp3 through the test decoder filter, played
# to its end. The media are written now, into the demo app folder.
# Usage: demo_test.sh <pondle binary> <guest program folder> <case>
set -u
pondle=$1
guest=$2
case_name=$3
. "$(dirname "$0")/run_lib.sh"
# A display of its own: the screenshots find pondle's window by its title, and no other
# test's window may answer to it.
unset DISPLAY
xvfb_start || fail "no private Xvfb"
headless=$(dirname "$0")/../../tools/run-headless.sh
[ -x "$wavtool" ] || fail "pondle-wavtool not built"
demo=$work/apps/!demo
mkdir -p "$demo/z" || fail "cannot make the demo folder"
"$(dirname "$0")/../../tools/make-fonts.sh" "$work/apps" >/dev/null || fail "cannot make the fonts"

# Starts the demo in the background under the time limit, with its mix captured in
# $work/mix.raw, and waits for its start; end_demo waits for the runner's time limit to
# end it.
start_demo() { # <demo name> <seconds>
    "$headless" --timeout "$2" --capture "$work/mix.raw" "$pondle" "$work/apps" "!demo:$1" "$work/log" \
        >/dev/null 2>&1 &
    pid=$!
    wait_for_log '_demo_main start' || fail "the demo did not start"
}
end_demo() {
    wait "$pid"
    code=$?
    pid=
    [ $code -eq 124 ] || fail "exit code $code, expected the time limit's 124"
    expect_line D '_demo_main start'
    grep -qE 'Failed to call|Abort @' "$work/log" && fail "the demo stopped"
    # No E line but the start-up's look for a program file of the demo's name.
    grep -E '> E/' "$work/log" | grep -vE '(failed to open file|the image info of) "demo_' | grep . &&
        fail "E lines in the log"
}

case $case_name in
aviplay)
    # 60 frames of 320 x 240 at 15 fps (4 s) and 2 s of a 440 Hz tone: longer than the
    # 64 KiB sound buffer (1.49 s at 22,050 Hz), so it streams through its refills.
    avitool=$(dirname "$pondle")/tests/support/pondle-avitool
    [ -x "$avitool" ] || fail "pondle-avitool not built"
    cp "$guest/vidctst1.dll" "$demo/z/vidctst1.dll" || fail "vidctst1.dll not built"
    "$avitool" "$demo/video.avi" --width 320 --height 240 --frames 60 --fps 15 || fail "no video.avi"
    # Its "fmt " chunk is made 40 bytes long (22 bytes of extension after cbSize): the
    # player takes the first 18 into its format block and nothing beyond it.
    "$wavtool" tone "$work/tone.wav" --rate 22050 --bits 16 --channels 1 --freq 440 --ms 2000 \
        --amplitude 0.5 >/dev/null || fail "no tone"
    python3 - "$work/tone.wav" "$demo/audio.wav" <<'PY' || fail "no audio.wav"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[12:16] == b"fmt " and struct.unpack("<I", data[16:20])[0] == 16
fmt = data[20:36] + struct.pack("<H", 22) + bytes(range(1, 23))
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + data[36:]
open(sys.argv[2], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
    : >"$demo/decode_ticks.txt"
    start_demo aviplay 8
    # What pondle's window shows a second apart while the video plays (after the start-up's
    # "Please wait ..." notice, shown for a second): the frames drawn.
    grab=$(dirname "$pondle")/tests/integration/x11_window
    wait_for_log '^[0-9]+$' "$demo/.userdata/decode_ticks.txt" || fail "no frame decoded"
    sleep 1.2
    "$grab" grab PONDLE "$work/first.png" || fail "no first screenshot"
    sleep 1
    "$grab" grab PONDLE "$work/second.png" || fail "no second screenshot"
    end_demo
    # The 320 x 240 frames fill 250 x 188 pixels of the scaled desktop: most of them change,
    # and nothing else does.
    changed=$("$(dirname "$pondle")/tests/integration/png_compare" "$work/first.png" "$work/second.png" |
        sed -n 's/^png_compare: \([0-9]*\) of .*/\1/p')
    echo "pixels changed a second apart: ${changed:-0}"
    [ "${changed:-0}" -ge 30000 ] && [ "${changed:-0}" -le 47000 ] || fail "the window shows no frames: ${changed:-0} pixels changed a second apart"
    ticks=$demo/.userdata/decode_ticks.txt
    [ -f "$ticks" ] || fail "the codec wrote no ticks"
    # Frame i is decoded at start + i x 66.67 ms, truncated. The start is taken as the
    # earliest tick less its frame's due time, so that one frame held up by a loaded machine
    # does not move the others; at least 54 of the 60 frames lie within 40 ms of their due
    # tick and none more than 250 ms after it (a player that runs ahead or falls behind
    # breaks both).
    awk '{ tick[NR] = $1; off = $1 - int((NR - 1) * 1000 / 15); if (NR == 1 || off < start) start = off }
         END { for (i = 1; i <= NR; ++i) { late = tick[i] - start - int((i - 1) * 1000 / 15)
                   if (late > 40) { printf "frame %d decoded %d ms after its due tick\n", i - 1, late; ++slow }
                   if (late > 250) bad = 1
                   if (late > worst) worst = late }
               printf "frames=%d worst_late_ms=%d slow=%d\n", NR, worst, slow
               exit (bad || slow > 6 || NR != 60) ? 1 : 0 }' "$ticks" ||
        fail "the frames were not decoded at their due ticks"
    whole=$("$wavtool" analyse "$work/mix.raw")
    echo "mix: $whole"
    within "the tone's pitch" "$(value freq_hz "$whole")" 436 444
    within "the tone's length" "$(value length_ms "$whole")" 1970 2030
    [ "$(value gaps "$whole")" = 0 ] || fail "gaps in the tone: $whole"
    # Then silence: nothing sounds from just after the tone's end up to the time limit.
    after=$("$wavtool" analyse "$work/mix.raw" --from-ms "$(awk -v e="$(value end_ms "$whole")" 'BEGIN { print e + 20 }')")
    [ "$(value peak "$after")" = 0 ] || fail "sound after the tone: $after"
    ;;
quartz)
    # A movie of 80 x 60 frames at 5 per second with a 440 Hz tone, 1.5 s, named test.mp3.
    cp "$guest/quartz_decoder.dll" "$demo/z/ffmpegds.ax" || fail "quartz_decoder.dll not built"
    "$wavtool" movie "$demo/test.mp3" --width 80 --height 60 --fps 5 --ms 1500 || fail "cannot make the movie"
    start_demo quartz 6
    end_demo
    # WaitForCompletion returned S_OK with EC_COMPLETE (1): the graph played to its end.
    expect_line D 'playback ended \(0x00000000, event code 1\)'
    whole=$("$wavtool" analyse "$work/mix.raw")
    echo "mix: $whole"
    within "the tone's pitch" "$(value freq_hz "$whole")" 436 444
    within "the tone's length" "$(value length_ms "$whole")" 1450 1550
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS: $case_name"
