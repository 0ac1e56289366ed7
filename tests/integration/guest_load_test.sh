#!/usr/bin/env bash
# Loading a guest program, headless: the System process's start-up, imports of built-in
# DLLs bound to thunk blocks, and a missing DLL ending the run with the loader's fatal
# error. Usage: guest_load_test.sh <pondle binary> <guest program folder> <case> [<file>...]
# A case without a branch below runs the program <case>.exe of the folder, which checks
# itself, with the files of the folder given after the case beside it.
set -u
pondle=$1
guest=$2
case_name=$3
shift 3
beside=("$@")
. "$(dirname "$0")/run_lib.sh"

# An app folder whose drive C: holds the program as C:\GAME.EXE and the files given after
# the case beside it.
make_app() { # <program file>
    mkdir -p "$work/apps/game/c"
    "$(dirname "$0")/../../tools/make-fonts.sh" "$work/apps" || fail "cannot make the fonts"
    cp "$1" "$work/apps/game/c/game.exe" || fail "cannot copy $1"
    local file
    for file in "${beside[@]}"; do
        cp "$guest/$file" "$work/apps/game/c/$file" || fail "$file not built"
    done
    printf 'cmd_line="C:\\GAME.EXE"\r\n' >"$work/apps/game/config.txt"
}

# Runs the app (its log in $work/log) and sets $code to pondle's exit code.
run_game() {
    run_pondle "$work/log" "$work/apps" game
    code=$?
}

# Runs the app of a program that checks itself: no time-out, its console output in the
# app's ".userdata" (a line per failed check), exit code 0 (the number of failed checks)
# and the summary line "<program>: all checks passed".
run_self_checking() { # <program>
    run_game
    [ $code -ne 124 ] || fail "time-out"
    out=$work/apps/game/.userdata/stdout.txt
    [ -f "$out" ] || fail "no console output in .userdata"
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code (failed checks)"; }
    grep -q "^$1: all checks passed" "$out" || { cat "$out"; fail "no summary line"; }
}

# Runs the app of a program that the emulator must stop: no time-out, a non-zero exit code.
run_stopped() { # <what stops it, for the message>
    run_game
    [ $code -ne 124 ] || fail "time-out"
    [ $code -ne 0 ] || fail "exit code 0 $1"
}

# Runs a program that checks itself on the 800 x 600 desktop (shown 1:1 between black bars
# of 80 pixels in the 960 x 600 window); then the window as the last present shows it
# equals golden/<program>.png, pixel for pixel. A new golden image is the screenshot of a
# reviewed run: PONDLE_TEST_SCREENSHOT=<file.png> saves it.
run_screenshot() { # <program>
    make_app "$guest/$1.exe"
    printf 'desktop=svga\r\n' >>"$work/apps/game/config.txt"
    export PONDLE_TEST_SCREENSHOT=$work/screenshot.png
    run_self_checking "$1"
    [ -f "$work/screenshot.png" ] || fail "no screenshot"
    "$(dirname "$pondle")/tests/integration/png_compare" "$work/screenshot.png" "$(dirname "$0")/golden/$1.png" ||
        fail "the screenshot differs from golden/$1.png"
}

# Starts a program that takes host input on the 800 x 600 desktop (which fills the 960 x
# 600 window's height: window x = desktop x + 80) on a private display of its own, waits
# for the first line it prints, and sets $out (its console) and $window (pondle's window).
start_input_program() { # <program> <first line, an extended regular expression> <failure message>
    command -v xdotool >/dev/null || fail "xdotool is missing (apt-get install xdotool)"
    make_app "$guest/$1.exe"
    printf 'desktop=svga\r\n' >>"$work/apps/game/config.txt"
    unset DISPLAY
    xvfb_start || fail "no private Xvfb"
    start_pondle "$work/apps" game
    out=$work/apps/game/.userdata/stdout.txt
    wait_for_log "$2" "$out" || fail "$3"
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^PONDLE$' | head -n 1)
    [ -n "$window" ] || fail "no SDL window"
}

[ -f "$guest/hello_kernel32.exe" ] || fail "guest program $guest/hello_kernel32.exe not built"

case $case_name in
builtin_imports)
    # The System process loads kernel32, gdi32 and user32; the program's kernel32 imports
    # bind to the built-in image's thunk blocks, the program lands at its image base, and
    # the run gets as far as its entry point. A console program shows nothing: no window
    # nor renderer is made for it.
    make_app "$guest/hello_kernel32.exe"
    run_game
    [ $code -ne 124 ] || fail "time-out"
    [ $code -eq 3 ] || fail "exit code $code, not the program's 3"
    grep -q 'Renderer: ' "$work/log" && fail "the display was opened for a console program"
    expect_line I 'Registered built-in module: kernel32.dll'
    expect_line I 'Loaded application to 0x00400000-0x[0-9a-f]{8}'
    expect_line I 'Entry point: 0x00401280'
    grep -q 'Failed to resolve ' "$work/log" && fail "an import was not resolved"
    grep -q 'failed to initialize the Win32 modules' "$work/log" && fail "the Win32 start-up failed"
    ;;
missing_dll)
    # The same program with its kernel32 import renamed to a DLL that exists nowhere.
    perl -pe 's/KERNEL32\.dll/NOSUCHDL.dll/g' "$guest/hello_kernel32.exe" >"$work/missing.exe"
    cmp -s "$guest/hello_kernel32.exe" "$work/missing.exe" && fail "the import name was not patched"
    make_app "$work/missing.exe"
    run_stopped "for a program with a missing DLL"
    grep -q 'Failed to resolve "[^"]*" (@ NOSUCHDL.dll)' "$work/log" || fail "no \"Failed to resolve\" error"
    ;;
version_per_os)
    # The version a program sees follows the "os" setting of the app's config.txt.
    for setting in "win98 4.10.2222 platform=1" "winxp 5.1.2600 platform=2"; do
        set -- $setting
        rm -rf "$work/apps/game"
        make_app "$guest/kernel32_version.exe"
        printf 'os=%s\r\n' "$1" >>"$work/apps/game/config.txt"
        run_game
        out=$work/apps/game/.userdata/stdout.txt
        [ $code -eq 0 ] || { cat "$out"; fail "os=$1: exit code $code"; }
        grep -q "^version=$2 $3" "$out" || { cat "$out"; fail "os=$1: not version $2 $3"; }
    done
    ;;
kernel32_terminate)
    # Threads that spin in loops calling nothing: TerminateThread ends one (its wait, exit
    # code and counter checked by the program), and ExitProcess ends the program while ten
    # spin, each stopped at once, none left running while the program's memory goes.
    make_app "$guest/kernel32_terminate.exe"
    run_self_checking kernel32_terminate
    grep -q 'has not stopped' "$work/log" && fail "a spinning thread was not stopped"
    grep -qE 'host fault|Access violation' "$work/log" && fail "a fault at the end"
    ;;
kernel32_bad_args)
    # Invalid arguments check themselves; the program also gets a link out of the app's
    # folders (C:\outside_link), whose file it must not reach.
    make_app "$guest/kernel32_bad_args.exe"
    mkdir -p "$work/outside" && printf 'kept' >"$work/outside/secret.txt" || fail "cannot make the outside folder"
    ln -s "$work/outside" "$work/apps/game/c/outside_link" || fail "cannot make the link"
    run_self_checking kernel32_bad_args
    [ "$(cat "$work/outside/secret.txt")" = kept ] || fail "the file behind the link was changed"
    ;;
ole32_com)
    # ole32, its stream and the WMI locator check themselves (exit code = failed checks).
    make_app "$guest/ole32_com.exe"
    run_self_checking ole32_com
    grep -q 'invalid COM object' "$work/log" && fail "a valid object was refused"
    ;;
ole32_unbound)
    # A call through the vtable slot of an unbound COM row stops with the run loop's error.
    make_app "$guest/ole32_unbound.exe"
    run_stopped "after an unbound method"
    grep -q 'Failed to call ole32.IRukStream::Stat' "$work/log" || { tail -20 "$work/log"; fail "no \"Failed to call\" error"; }
    grep -q 'returned from Stat' "$work/apps/game/.userdata/stdout.txt" 2>/dev/null && fail "the call returned"
    ;;
gdi32_display)
    # A frame drawn on the display DC checks itself with GetPixel, then equals its golden image.
    run_screenshot gdi32_display
    ;;
user32_screenshot)
    # Two overlapping windows and a child, painted in WM_PAINT with FillRect and DrawText,
    # check their pixels themselves, then equal their golden image.
    run_screenshot user32_screenshot
    ;;
user32_menu)
    # Menus check themselves: windres MENU resources with nested pop-ups, broken ones, texts
    # cut to 63 units, changes applied or refused, submenus destroyed along, handles that
    # are no menu, and TrackPopupMenu driven by clicks posted to its "#32768" list. The last
    # list (a row under the mouse, a separator, a grayed item, a submenu mark) stays on the
    # desktop and equals the golden image.
    run_screenshot user32_menu
    expect_line E 'failed to load sub menu items'
    ;;
user32_icon | user32_icon_ja)
    # Icons, cursors, bitmaps and strings from windres resources check themselves (pixels
    # drawn into a DIB section and read back; LoadStringA cut to whole characters, under
    # code page 932 in the Japanese run); the log shows the short bitmap refused and the
    # ShowCursor line.
    make_app "$guest/user32_icon.exe"
    if [ "$case_name" = user32_icon_ja ]; then
        LANG=ja_JP.UTF-8 LANGUAGE=ja run_self_checking user32_icon
        grep -q '^code page: 932' "$work/apps/game/.userdata/stdout.txt" || fail "not run under code page 932"
    else
        LANG=en_US.UTF-8 LANGUAGE=en run_self_checking user32_icon
    fi
    expect_line E 'bitmap resource too short \(2064 bytes\)'
    expect_line W '_ShowCursor: \[TODO\] bShow=FALSE'
    ;;
comctl32_controls)
    # Buttons, statics and the minimal controls check themselves (states, notifications,
    # pixels read back from the display); the log shows the radio-group search stopped by
    # a static and the list box's unhandled message.
    make_app "$guest/comctl32_controls.exe"
    run_self_checking comctl32_controls
    expect_line E 'invalid class name "Static"'
    expect_line E 'failed to find the first item of this group'
    expect_line W '__WndProc_ListBox: \[TODO\] hWnd=0x[0-9a-f]{8}, Msg=0x0201'
    expect_line W '__WndProc_StatusBar: \[TODO\] SB_SETTEXTA'
    expect_line W 'on_paint: \[TODO\] style=5'
    ;;
comctl32_edit | comctl32_edit_ja)
    # Edit and combo box controls check themselves; the log (its UTF-16 text shown in code
    # page 932) shows the strings a combo box stores: an ANSI window's bytes converted with
    # the code page of the user language (quotation marks from 1252 in English, "Nihongo"
    # from 932 in Japanese), a UTF-16 window's text as given.
    make_app "$guest/comctl32_edit.exe"
    if [ "$case_name" = comctl32_edit_ja ]; then
        LANG=ja_JP.UTF-8 LANGUAGE=ja run_self_checking comctl32_edit
        grep -q '^code page: 932' "$work/apps/game/.userdata/stdout.txt" || fail "not run under code page 932"
        LC_ALL=C expect_line D $'CB_ADDSTRING\\(hWnd=0x[0-9a-f]{8}, "\x93\xfa\x96\\{\x8c\xea"\\)'
    else
        LANG=en_US.UTF-8 LANGUAGE=en run_self_checking comctl32_edit
        LC_ALL=C expect_line D $'CB_ADDSTRING\\(hWnd=0x[0-9a-f]{8}, "\x81\x67quoted\x81\x68"\\)'
    fi
    LC_ALL=C expect_line D $'CB_ADDSTRING\\(hWnd=0x[0-9a-f]{8}, "wide\x93\xfa"\\)'
    expect_line W 'on_get_line_count: \[TODO\] EM_GETLINECOUNT\(hWnd=0x[0-9a-f]{8}\)'
    expect_line W '__WndProc_Edit: \[TODO\] hWnd=0x[0-9a-f]{8}, Msg=0x0102'
    ;;
comctl32_tab)
    # The tab control checks itself; the log shows a bad index.
    make_app "$guest/comctl32_tab.exe"
    run_self_checking comctl32_tab
    expect_line E 'invalid index 0x00000006'
    ;;
comctl32_imagelist)
    # Image lists read from the program's streams check themselves; then a stream of version
    # 1.2 stops the program after the line that shows the four bytes.
    make_app "$guest/comctl32_imagelist.exe"
    run_stopped "after a stream with a bad magic"
    out=$work/apps/game/.userdata/stdout.txt
    grep -q '^comctl32_imagelist: all checks passed' "$out" || { cat "$out"; fail "no summary line"; }
    grep -q 'returned from ImageList_Read' "$out" && fail "the bad stream was taken"
    expect_line E 'invalid magic 494c0102'
    ;;
oleaut32_picture)
    # BSTRs and pictures decoded from PNG and JPEG through both stream kinds check
    # themselves (sizes, Render into a DIB section, reference counts).
    make_app "$guest/oleaut32_picture.exe"
    run_self_checking oleaut32_picture
    grep -q 'invalid COM object' "$work/log" && fail "a valid object was refused"
    ;;
imm32_ime)
    # The default IME windows check themselves; the log shows WM_IME_CONTROL reaching the
    # IME window procedure and ImmAssociateContext's line as it stands.
    make_app "$guest/imm32_ime.exe"
    run_self_checking imm32_ime
    expect_line W '__IMEWndProc: \[TODO\] WM_IME_CONTROL: IMC_OPENSTATUSWINDOW'
    expect_line W '_ImmGetDefaultIMEWnd: \[TODO\] hWnd=0x00001234'
    expect_line W '_ImmAssociateContext: \[STUB\] return NULL \(hWnd=0x00001234, hIMC=0x00000000'
    ;;
comdlg32_file)
    # The file dialogs and GetFileTitleA check themselves; the log shows the normalised path.
    make_app "$guest/comdlg32_file.exe"
    run_self_checking comdlg32_file
    expect_line D 'lpofn->lpstrFile="c:\\games\\save"'
    ;;
user32_dialog)
    # Dialogs check themselves: a windres DIALOGEX with every button kind and an icon static
    # whose ordinal title keeps the template in step, the show after WM_INITDIALOG, a radio
    # click and its BN_CLICKED, EndDialog's result, nested dialogs that end only themselves,
    # in-memory templates in both forms, and templates cut short (ERROR_INVALID_DATA).
    make_app "$guest/user32_dialog.exe"
    run_self_checking user32_dialog
    expect_line E 'the dialog template runs past its end \(0x[0-9a-f]{8}\)'
    ;;
user32_dialog_screenshot)
    # A dialog with every control kind checks its items and background itself, then equals
    # its golden image.
    run_screenshot user32_dialog_screenshot
    ;;
user32_msgbox | user32_msgbox_ja)
    # MB_YESNOCANCEL labels, order and geometry on the 640 x 480 desktop, once under an
    # English and once under a Japanese user language; the middle button gives IDNO.
    make_app "$guest/user32_msgbox.exe"
    printf 'desktop=vga\r\n' >>"$work/apps/game/config.txt"
    if [ "$case_name" = user32_msgbox_ja ]; then
        LANG=ja_JP.UTF-8 LANGUAGE=ja run_self_checking user32_msgbox
        grep -q '^language: Japanese' "$work/apps/game/.userdata/stdout.txt" || fail "not run under Japanese"
    else
        LANG=en_US.UTF-8 LANGUAGE=en run_self_checking user32_msgbox
    fi
    ;;
user32_timers | user32_hooks)
    # Timers check themselves (periods, TIMERPROC order, a late timer, 512 slots, refusals);
    # hooks (WH_GETMESSAGE, WH_CBT, the table, refused threads) and properties likewise. The
    # log shows the raised period, the full timer table and a hook that ended its walk.
    make_app "$guest/$case_name.exe"
    run_self_checking "$case_name"
    if [ "$case_name" = user32_timers ]; then
        expect_line W '_SetTimer: \[TODO\] uElapse=5 -> 10'
        expect_line E 'too many timers'
    else
        expect_line E 'failed to call hook proc 0x[0-9a-f]{8} \(ret=1\)'
        expect_line E 'failed to find atom of "pondle.never"'
    fi
    ;;
user32_wsprintf | user32_wsprintf_ja | user32_wsprintf_bad)
    # wsprintf's tables, cap and cdecl calls and the character functions check themselves; under a Japanese user
    # language the code page is 932 and CharNextA/CharPrevA step over double-byte characters. With "bad" the
    # program ends with a format wsprintf does not know: the E line names it and the app is stopped.
    make_app "$guest/user32_wsprintf.exe"
    if [ "$case_name" = user32_wsprintf_ja ]; then
        LANG=ja_JP.UTF-8 LANGUAGE=ja run_self_checking user32_wsprintf
        grep -q '^code page: 932' "$work/apps/game/.userdata/stdout.txt" || fail "not run under code page 932"
    elif [ "$case_name" = user32_wsprintf_bad ]; then
        printf 'cmd_line="C:\\GAME.EXE" bad\r\n' >"$work/apps/game/config.txt"
        LANG=en_US.UTF-8 LANGUAGE=en run_stopped "after a refused format"
        out=$work/apps/game/.userdata/stdout.txt
        grep -q '^user32_wsprintf: all checks passed' "$out" || { cat "$out"; fail "no summary line"; }
        grep -q 'returned from wsprintfA' "$out" && fail "the refused format returned"
        expect_line E 'wvsprintf\(\): invalid format "%hi"'
    else
        LANG=en_US.UTF-8 LANGUAGE=en run_self_checking user32_wsprintf
        grep -q '^code page: other' "$work/apps/game/.userdata/stdout.txt" || fail "not run under code page 1252"
    fi
    ;;
user32_quit)
    # A message loop ended by PostQuitMessage(42): the program returns the WM_QUIT's code.
    make_app "$guest/user32_quit.exe"
    run_game
    [ $code -eq 42 ] || { tail -20 "$work/log"; fail "exit code $code, not 42"; }
    ;;
user32_input)
    # Host input through the SDL window: xdotool moves, clicks and types on a private
    # display, and the program prints the mouse and key messages its windows receive. The
    # 800 x 600 desktop fills the 960 x 600 window's height: desktop x = window x - 80.
    start_input_program user32_input '^ready' "the program did not get ready"
    # Each change waits for its message, so that no two are retrieved as one. The child's
    # client (10, 5) is desktop (130, 85); the parent's client (250, 150) desktop (350, 200).
    step() { # <line the change prints> <xdotool arguments>
        local line=$1
        shift
        xdotool "$@"
        wait_for_log "^$line" "$out" || { cat "$out"; fail "no \"$line\""; }
    }
    step "move C 0 10 5" mousemove --window "$window" 210 85
    step "notify W 70201 10 5" mousedown 1
    step "lup C 1 10 5" mouseup 1
    step "move W 0 250 150" mousemove --window "$window" 430 200
    xdotool windowfocus "$window" sleep 0.3
    step "keydown 65 " keydown a
    step "keyup 65 " keyup a
    step "keydown 81 " keydown q
    xdotool keyup q
    wait_for_end
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code"; }
    printf '%s\r\n' ready "move C 0 10 5" "ldown C 0 10 5" "notify W 70201 10 5" "lup C 1 10 5" \
        "move W 0 250 150" "keydown 65 1 state=1 focus=W" "keyup 65 c0000000 state=0 focus=W" \
        "keydown 81 1 state=1 focus=W" "keyup 81 c0000000 state=0 focus=W" >"$work/expected"
    cmp -s "$work/expected" "$out" || { cat "$out"; fail "the messages differ"; }
    ;;
user32_click | user32_click_dynamic)
    # Fast clicks: each of 20 message boxes in a row is clicked on its OK button with xdotool's fastest click (press
    # and release within a millisecond), and every click must end its box. From the second box on, the pointer rests
    # on the button where the new box opens: those clicks come with no motion since the box opened. The program
    # imports user32 (user32_click) or loads it at run time with LoadLibraryA and GetProcAddress (_dynamic). The
    # 800 x 600 desktop fills the 960 x 600 window's height: window x = desktop x + 80.
    start_input_program "$case_name" '^box 1 ' "the first box did not show"
    # A box that a click ends says so at once: 3 s without its line is a lost click.
    wait_briefly() { # <text> <file>
        local i
        for ((i = 0; i < 150; i++)); do
            grep -qE "$1" "$2" 2>/dev/null && return 0
            sleep 0.02
        done
        return 1
    }
    for n in $(seq 1 20); do
        wait_for_log "^box $n " "$out" || { cat "$out"; fail "box $n did not show"; }
        set -- $(grep "^box $n " "$out" | tr -d '\r')
        xdotool mousemove --window "$window" $(($3 + 80)) "$4" click 1
        wait_briefly "^clicked $n 1" "$out" || { cat "$out"; fail "the click on box $n was lost"; }
    done
    wait_for_end
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code"; }
    ;;
user32_keys)
    # Keys typed faster than the program asks for them: ten key presses, each released within a millisecond, while
    # the program busy-loops 20 ms after every message, then Q. Every key-down and key-up arrives, in order, and
    # GetKeyState follows the messages retrieved (down at the key-down, though the key is long up by then).
    start_input_program user32_keys '^ready' "the program did not get ready"
    xdotool windowfocus "$window" sleep 0.3
    xdotool key --delay 0 a b c d e f g h i j
    xdotool key q
    wait_for_end
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code"; }
    {
        echo ready
        for key in 65 66 67 68 69 70 71 72 73 74 81; do
            printf '%s\n' "keydown $key state=1" "keyup $key state=0"
        done
        echo "downs=11 ups=11"
    } | sed 's/$/\r/' >"$work/expected"
    cmp -s "$work/expected" "$out" || { cat "$out"; fail "the key messages differ"; }
    ;;
dll_lifecycle)
    # Every DllMain of the DLLs from the drive runs at process attach (dependencies first,
    # in load order) and at thread and process detach (in reverse load order) with a
    # balanced stack, also after ExitThread and ExitProcess(0).
    make_app "$guest/dll_lifecycle.exe"
    for dll in lifecycle_inner lifecycle_outer lifecycle_late; do
        cp "$guest/$dll.dll" "$work/apps/game/c/$dll.dll" || fail "$dll.dll not built"
    done
    run_game
    [ $code -eq 0 ] || fail "exit code $code"
    lines=$(find "$work/apps/game" -name lifecycle.txt | head -n 1)
    [ -n "$lines" ] || fail "no lifecycle.txt written"
    detach() { printf '%s\r\n' "late $1 detach" "outer $1 detach" "inner $1 detach"; }
    {
        printf '%s\r\n' "inner process attach" "outer process attach" "main runs" "late process attach" \
            "main loaded late"
        detach thread # the worker, after its ExitThread
        printf '%s\r\n' "main joined"
        detach thread # the main thread, after ExitProcess
        detach process
    } >"$work/expected"
    cmp -s "$work/expected" "$lines" || { cat "$lines"; fail "the DllMain lines differ"; }
    grep -q 'failed to detach' "$work/log" && fail "a DLL failed to detach"
    grep -qE 'call 0x[0-9a-f]{8} \((std|c)call\): esp=' "$work/log" && fail "a call left the stack unbalanced"
    ;;
dll_lifecycle_worker_exit)
    # ExitProcess(5) from a thread other than the main one: the exiting thread sends the
    # process detach calls, in reverse load order, and no thread detach follows them.
    make_app "$guest/$case_name.exe"
    for dll in lifecycle_inner lifecycle_outer; do
        cp "$guest/$dll.dll" "$work/apps/game/c/$dll.dll" || fail "$dll.dll not built"
    done
    run_game
    [ $code -eq 5 ] || fail "exit code $code, not 5"
    lines=$(find "$work/apps/game" -name lifecycle.txt | head -n 1)
    [ -n "$lines" ] || fail "no lifecycle.txt written"
    printf '%s\r\n' "inner process attach" "outer process attach" "main runs" "worker exits the process" \
        "outer process detach" "inner process detach" >"$work/expected"
    cmp -s "$work/expected" "$lines" || { cat "$lines"; fail "the DllMain lines differ"; }
    grep -q 'failed to detach' "$work/log" && fail "a DLL failed to detach"
    ;;
exit_repeated)
    # The smallest console program run 50 times: each run ends with the program's exit code
    # and without a fault, also on the System process's threads while the program ends.
    make_app "$guest/hello_kernel32.exe"
    for run in $(seq 1 50); do
        run_game
        [ $code -eq 3 ] || fail "run $run: exit code $code, not the program's 3"
        grep -qE 'host fault|Access violation|Error: ' "$work/log" && fail "run $run: a fault at the end"
    done
    ;;
exit_undecodable | exit_no_return | exit_in_callback)
    # ExitProcess never returns into the program: not into bytes that are no instruction
    # (exit code 8), not to return address 0 (exit code 7), not into a comparison that
    # qsort calls back (exit code 9), whose cut-short call is no stack fault.
    make_app "$guest/$case_name.exe"
    run_game
    case $case_name in
    exit_undecodable) expected=8 ;;
    exit_no_return) expected=7 ;;
    *) expected=9 ;;
    esac
    [ $code -eq $expected ] || fail "exit code $code, not $expected"
    grep -qE 'Failed to decode instruction|Access violation|Undefined instruction' "$work/log" &&
        fail "the run went on behind ExitProcess"
    grep -qE 'call 0x[0-9a-f]{8} \((std|c)call\): esp=' "$work/log" && fail "a cut-short call was taken for a stack fault"
    ;;
heap_corrupt)
    # 64 KiB of random bytes over the process heap, then a small or a large allocation (or
    # msvcrt's malloc): the heap refuses its damaged links and the app ends with the CPU error. Without an
    # allocation the program exits at once: the clean-up of its thread meets the damage, fails
    # its frees, and the program's exit code stands. Never a host fault.
    make_app "$guest/heap_corrupt.exe"
    for mode in small large malloc exit; do
        printf 'cmd_line="C:\\GAME.EXE" %s\r\n' "$mode" >"$work/apps/game/config.txt"
        if [ $mode = exit ]; then
            run_game
            [ $code -eq 0 ] || fail "exit: exit code $code, not the program's 0"
        else
            run_stopped "after writing over the heap ($mode)"
            expect_line E 'x86 CPU Emulation Error: Heap corruption \(heap 0x[0-9a-f]{8}\)'
        fi
        grep -q 'host fault' "$work/log" && { tail -5 "$work/log"; fail "$mode: a host fault"; }
        expect_line E 'detect heap link corruption'
    done
    ;;
codegen_fault)
    # A fault in code that ran hot (amid a straight run, on a store, on a compare with its
    # jump, in a loop) ends the run with the error line that the program printed before
    # it: the faulting instruction's address and the address it touched.
    make_app "$guest/codegen_fault.exe"
    for fault in straight store compare loop; do
        printf 'cmd_line="C:\\GAME.EXE" %s\r\n' "$fault" >"$work/apps/game/config.txt"
        rm -f "$work/apps/game/.userdata/stdout.txt"
        run_stopped "after a fault ($fault)"
        [ $code -ne 1 ] || fail "$fault: the program did not know the case"
        [ $code -ne 2 ] || fail "$fault: the faulting run returned"
        expected=$(tr -d '\r' <"$work/apps/game/.userdata/stdout.txt" 2>/dev/null)
        case $expected in
        "Access violation @ 0x"*) ;;
        *) fail "$fault: no line from the program (\"$expected\")" ;;
        esac
        grep -qF "$expected" "$work/log" || { tail -5 "$work/log"; fail "$fault: no \"$expected\" in the log"; }
    done
    ;;
codegen_interpreted)
    # CMC, 16-bit PUSH and POP, ENTER and the decimal adjustments, which threaded code has
    # no handlers for, run in the interpreter amid threaded code and give what the
    # processor defines; a fault in one ends the run with the line threaded code gives,
    # which the program printed before it.
    make_app "$guest/codegen_interpreted.exe"
    run_self_checking codegen_interpreted
    grep -qE "D/vm .*interpreting @ 0x[0-9a-f]{8} \(cmc\)" "$work/log" || fail "no line for the interpreted CMC"
    [ "$(grep -c "interpreting @ " "$work/log")" -lt 40 ] || fail "interpreted instructions logged more than once"
    printf 'cmd_line="C:\\GAME.EXE" fault\r\n' >"$work/apps/game/config.txt"
    rm -f "$work/apps/game/.userdata/stdout.txt"
    run_stopped "after a fault in an interpreted instruction"
    expected=$(tr -d '\r' <"$work/apps/game/.userdata/stdout.txt" 2>/dev/null)
    case $expected in
    "Access violation @ 0x"*) ;;
    *) fail "no line from the program (\"$expected\")" ;;
    esac
    grep -qF "$expected" "$work/log" || { tail -5 "$work/log"; fail "no \"$expected\" in the log"; }
    ;;
packed)
    # Programs packed by the project's packer (code section compressed, unpacked at start
    # into its zero-filled section) run to the same output, files and exit code as the
    # originals.
    for program in hello_kernel32 msvcrt_format; do
        [ -f "$guest/packed/$program.exe" ] || fail "packed/$program.exe not built"
        for copy in "$program" "${program}_packed"; do
            rm -rf "$work/apps/game"
            if [ "$copy" = "$program" ]; then make_app "$guest/$program.exe"; else make_app "$guest/packed/$program.exe"; fi
            run_game
            echo $code >"$work/$copy.code"
            (cd "$work/apps/game" && find . -path ./c/game.exe -prune -o -type f ! -name "*.ipl" -print | LC_ALL=C sort |
                while read -r f; do echo "== $f"; cat "$f"; done) >"$work/$copy.files"
        done
        [ "$(cat "$work/$program.code")" -ne 124 ] || fail "$program: time-out"
        cmp -s "$work/$program.code" "$work/${program}_packed.code" ||
            fail "$program: exit code $(cat "$work/${program}_packed.code") packed, $(cat "$work/$program.code") unpacked"
        grep -q "^== ./.userdata/stdout.txt\|hello.txt" "$work/$program.files" || fail "$program: no output to compare"
        diff -a "$work/$program.files" "$work/${program}_packed.files" || fail "$program: the packed copy's files differ"
        # The code really is compressed: packing again tells the sizes (and gives the same file).
        summary=$("$guest/pack_exe" "$guest/unpack_stub.bin" "$guest/$program.exe" "$work/repacked.exe") ||
            fail "$program: packing again failed"
        cmp -s "$work/repacked.exe" "$guest/packed/$program.exe" || fail "$program: packing is not repeatable"
        set -- $(echo "$summary" | sed -n 's/.*code section of \([0-9]*\) bytes packed into \([0-9]*\)$/\1 \2/p')
        [ $# -eq 2 ] && [ "$2" -lt "$1" ] || fail "$program: code not compressed: $summary"
    done
    code=0
    ;;
packer_refuses)
    # The packer refuses malformed programs with a message and exit code 1, never a crash.
    packer=$guest/pack_exe
    stub=$guest/unpack_stub.bin
    [ -x "$packer" ] || fail "pack_exe not built"
    src=$guest/hello_kernel32.exe
    head -c 100 "$src" >"$work/short.exe"                       # headers cut short
    printf 'MZ' >"$work/tiny.exe"                               # nothing behind the signature
    head -c 4096 /dev/zero >"$work/zeros.exe"                   # no signature
    cp "$src" "$work/bad_lfanew.exe"                            # PE header far outside the file
    printf '\xff\xff\xff\x7f' | dd of="$work/bad_lfanew.exe" bs=1 seek=60 conv=notrunc status=none
    cp "$src" "$work/many_sections.exe"                         # section count 0xFFFF
    nt=$(od -An -tu4 -j60 -N4 "$src" | tr -d ' ')
    printf '\xff\xff' | dd of="$work/many_sections.exe" bs=1 seek=$((nt + 6)) conv=notrunc status=none
    cp "$src" "$work/bad_raw.exe"                               # first section's raw data past the end
    table=$((nt + 24 + $(od -An -tu2 -j$((nt + 20)) -N2 "$src" | tr -d ' ')))
    printf '\x00\x00\x00\x70' | dd of="$work/bad_raw.exe" bs=1 seek=$((table + 20)) conv=notrunc status=none
    for bad in short tiny zeros bad_lfanew many_sections bad_raw missing; do
        "$packer" "$stub" "$work/$bad.exe" "$work/out.exe" 2>"$work/err"
        result=$?
        [ $result -eq 1 ] || fail "$bad: exit code $result, not 1: $(cat "$work/err")"
        grep -q "^pack_exe: .*$bad.exe: refused: " "$work/err" || fail "$bad: no refusal message: $(cat "$work/err")"
        [ ! -e "$work/out.exe" ] || fail "$bad: an output file was left"
    done
    "$packer" "$stub" "$src" "$work/out.exe" >/dev/null || fail "the packer refused a valid program"
    code=0
    ;;
section_over_headers)
    # A program, or a DLL it loads, whose first section's VirtualAddress (2 or 0xA) puts
    # the section's raw data over its own headers is refused with the loader's E line,
    # never a host crash: the DLL's LoadLibrary fails and the program ends with the count
    # of its failed checks; a program that cannot be loaded ends the run with -1. The code
    # bytes that the copy would leave in e_lfanew say 0x8000, past the end of the image.
    move_first_section() { # <PE file> <address byte, hex>
        local nt table raw
        nt=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
        table=$((nt + 24 + $(od -An -tu2 -j$((nt + 20)) -N2 "$1" | tr -d ' ')))
        raw=$(od -An -tu4 -j$((table + 20)) -N4 "$1" | tr -d ' ')
        printf "\\x$2\\x00\\x00\\x00" | dd of="$1" bs=1 seek=$((table + 12)) conv=notrunc status=none
        printf '\x00\x80\x00\x00' | dd of="$1" bs=1 seek=$((raw + 0x3C - 0x$2)) conv=notrunc status=none
    }
    for address in 02 0a; do
        # The DLL: kernel32_modules loads it, fails its checks of it and ends with their count.
        rm -rf "$work/apps/game"
        make_app "$guest/kernel32_modules.exe"
        dll=$work/apps/game/c/sample.dll
        cp "$guest/sample.dll" "$dll" || fail "sample.dll not built"
        move_first_section "$dll" $address
        run_game
        [ $code -ne 124 ] || fail "DLL at 0x$address: time-out"
        grep -q 'host fault' "$work/log" && fail "DLL at 0x$address: a host fault"
        [ $code -gt 0 ] && [ $code -lt 128 ] || fail "DLL at 0x$address: exit code $code"
        expect_line E "section \"\.text\" at 0x000000$address overlaps the headers \(0x00001000 bytes\)"
        expect_line E 'failed to load module "sample\.dll"'
        # The program itself.
        rm -rf "$work/apps/game"
        make_app "$guest/hello_kernel32.exe"
        exe=$work/apps/game/c/game.exe
        move_first_section "$exe" $address
        run_game
        [ $code -ne 124 ] || fail "program at 0x$address: time-out"
        grep -q 'host fault' "$work/log" && fail "program at 0x$address: a host fault"
        [ $code -eq 255 ] || fail "program at 0x$address: exit code $code, not 255 (-1)"
        expect_line E "section \"\.text\" at 0x000000$address overlaps the headers \(0x00001000 bytes\)"
    done
    ;;
msvcrt_streams)
    # The built-in C runtime's start-up, heap, streams and exit handlers (the program
    # checks them itself; a handler that does not run leaves exit code 90).
    make_app "$guest/msvcrt_streams.exe"
    run_game
    [ $code -eq 0 ] || fail "exit code $code"
    ;;
msvcrt_japanese)
    # On a Japanese host the guest's code page is 932: its Shift-JIS text survives the
    # round trip through UTF-16 and reaches the console byte for byte.
    make_app "$guest/msvcrt_japanese.exe"
    LANG=ja_JP.UTF-8 LANGUAGE=ja run_game
    out=$work/apps/game/.userdata/stdout.txt
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code"; }
    printf '\223\372\226\173\214\352\202\360\217\221\202\255 ABC \261\262\r\nmsvcrt_japanese: all checks passed\r\n' >"$work/expected"
    cmp "$work/expected" "$out" || fail "the console bytes differ"
    ;;
msvcrt_format)
    # sprintf of the built-in C runtime prints exactly what the same source prints when
    # built natively for 32-bit Linux.
    [ -x "$guest/msvcrt_format_native" ] || fail "msvcrt_format_native not built (gcc-multilib missing?)"
    make_app "$guest/msvcrt_format.exe"
    run_game
    [ $code -eq 0 ] || fail "exit code $code"
    "$guest/msvcrt_format_native" >"$work/native.txt" || fail "the native build failed"
    tr -d '\r' <"$work/apps/game/.userdata/stdout.txt" >"$work/guest.txt" || fail "no console output"
    diff "$work/native.txt" "$work/guest.txt" || fail "the outputs differ"
    ;;
wsock32_ordinal)
    # A program importing wsock32's WSAStartup by ordinal loads and runs when it does not
    # call it; its call ends the run with "Failed to call" and a non-zero exit code.
    make_app "$guest/wsock32_ordinal.exe"
    run_game
    [ $code -eq 0 ] || fail "exit code $code for a program that only imports wsock32"
    grep -q 'Failed to resolve ' "$work/log" && fail "the ordinal import was not resolved"
    printf 'cmd_line="C:\\GAME.EXE" call\r\n' >"$work/apps/game/config.txt"
    run_stopped "after calling an export without implementation"
    [ $code -ne 3 ] || fail "the call of WSAStartup returned"
    grep -q 'Failed to call wsock32.WSAStartup' "$work/log" || fail "no \"Failed to call wsock32.WSAStartup\""
    ;;
dsound_ordinal)
    # dsound imported by ordinals 1, 2, 5 and 11 binds the named exports (the program checks
    # itself); ordinal 3 binds too, and its call ends the run with "Failed to call".
    make_app "$guest/dsound_ordinal.exe"
    run_self_checking dsound_ordinal
    grep -q 'Failed to resolve ' "$work/log" && fail "an ordinal import was not resolved"
    printf 'cmd_line="C:\\GAME.EXE" call\r\n' >"$work/apps/game/config.txt"
    run_stopped "after calling an export without implementation"
    [ $code -ne 3 ] || fail "the call of DirectSoundEnumerateW returned"
    grep -q 'Failed to call dsound.DirectSoundEnumerateW' "$work/log" ||
        fail "no \"Failed to call dsound.DirectSoundEnumerateW\""
    ;;
dsound_mix)
    # A looping DirectSound buffer heard in the captured mix, phase by phase (the program
    # prints when each began, after the first Play): a 1,000 Hz tone at half of full scale
    # (-9 dBFS); 20 dB lower at a volume of -2,000; an octave lower at half its rate; and a
    # duplicate playing what was written into the original after duplicating (2,000 Hz).
    make_app "$guest/dsound_mix.exe"
    capture_audio "$work/mix.raw"
    run_self_checking dsound_mix
    onset=$("$wavtool" analyse "$work/mix.raw" | sed -n 's/^onset_ms=\([0-9.]*\) .*/\1/p')
    [ -n "$onset" ] || fail "nothing sounds in the mix"
    measure() { # <phase> -> "rms_db freq_hz gaps" over 100 to 500 ms into the phase
        local at
        at=$(tr -d '\r' <"$out" | sed -n "s/^phase $1 \([0-9]*\)$/\1/p")
        [ -n "$at" ] || fail "phase $1 not printed"
        "$wavtool" analyse "$work/mix.raw" --from-ms "$(awk -v a="$onset" -v b="$at" 'BEGIN { print a + b + 100 }')" \
            --to-ms "$(awk -v a="$onset" -v b="$at" 'BEGIN { print a + b + 500 }')" |
            sed -n 's/.*rms_db=\([-0-9.]*\) .*freq_hz=\([0-9.]*\) gaps=\([0-9]*\).*/\1 \2 \3/p'
    }
    expect_phase() { # <phase> <rms_db> <freq_hz>
        set -- "$1" "$2" "$3" $(measure "$1")
        [ $# -eq 6 ] || fail "phase $1: no measurement"
        awk -v r="$4" -v f="$5" -v wr="$2" -v wf="$3" \
            'BEGIN { exit !(r > wr - 1 && r < wr + 1 && f > wf * 0.97 && f < wf * 1.03) }' ||
            fail "phase $1: rms $4 dB, $5 Hz, not $2 dB, $3 Hz"
        [ "$6" -eq 0 ] || fail "phase $1: $6 gaps in the tone"
    }
    expect_phase 1 -9.03 1000
    expect_phase 2 -29.03 1000
    expect_phase 3 -9.03 500
    expect_phase 4 -9.03 2000
    ;;
advapi32_registry)
    # The registry API checks itself over two runs of one app: the first run's changes are
    # saved into the app's ".userdata" (at RegFlushKey and at exit) and the second run finds
    # them over the app's user.reg, which is never written.
    make_app "$guest/advapi32_registry.exe"
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Pondle\\FromFile]\r\n"greeting"="hello"\r\n' \
        >"$work/apps/game/user.reg"
    cp "$work/apps/game/user.reg" "$work/user.reg.before"
    out=$work/apps/game/.userdata/stdout.txt
    for run in first second; do
        if [ $run = second ]; then
            printf 'cmd_line="C:\\GAME.EXE" second\r\n' >"$work/apps/game/config.txt"
        fi
        rm -f "$out"
        run_game
        [ $code -ne 124 ] || fail "$run run: time-out"
        [ $code -eq 0 ] || { cat "$out" 2>/dev/null; tail -20 "$work/log"; fail "$run run: exit code $code"; }
        [ -f "$work/apps/game/.userdata/.registry.reg" ] || fail "$run run: no saved registry in .userdata"
    done
    cmp -s "$work/user.reg.before" "$work/apps/game/user.reg" || fail "user.reg was rewritten"
    ;;
ddraw_flip)
    # The frame at 640 x 480 x 16.
    make_app "$guest/ddraw_flip.exe"
    printf 'desktop=vga\r\nbpp=16\r\n' >>"$work/apps/game/config.txt"
    run_self_checking ddraw_flip
    grep -q 'Failed to call' "$work/log" && fail "a call stopped the run"
    ;;
ddraw_flip_svga)
    # The frame at 800 x 600 x 32; the window after the last Flip equals its golden image.
    make_app "$guest/ddraw_flip.exe"
    printf 'desktop=svga\r\nbpp=32\r\n' >>"$work/apps/game/config.txt"
    export PONDLE_TEST_SCREENSHOT=$work/screenshot.png
    run_self_checking ddraw_flip
    [ -f "$work/screenshot.png" ] || fail "no screenshot"
    "$(dirname "$pondle")/tests/integration/png_compare" "$work/screenshot.png" "$(dirname "$0")/golden/ddraw_flip.png" ||
        fail "the screenshot differs from golden/ddraw_flip.png"
    ;;
ddraw_com)
    # The objects across their generations, at both depths; an extra Release is refused
    # with the runtime's line.
    for mode in "vga 16" "svga 32"; do
        set -- $mode
        rm -rf "$work/apps/game"
        make_app "$guest/ddraw_com.exe"
        printf 'desktop=%s\r\nbpp=%s\r\n' "$1" "$2" >>"$work/apps/game/config.txt"
        run_self_checking ddraw_com
        grep -q 'Failed to call' "$work/log" && fail "$1: a call stopped the run"
        grep -qE 'invalid COM object 0x[0-9a-f]{8}' "$work/log" || fail "$1: no \"invalid COM object\" line"
    done
    ;;
ddraw_refusals)
    # The refusals with error codes check themselves; each refusal that stops the run does
    # so with its line.
    make_app "$guest/ddraw_refusals.exe"
    printf 'desktop=vga\r\nbpp=16\r\n' >>"$work/apps/game/config.txt"
    run_self_checking ddraw_refusals
    grep -q 'Failed to call' "$work/log" && fail "a call stopped the run"
    while IFS='|' read -r word line; do
        printf 'cmd_line="C:\\GAME.EXE" %s\r\ndesktop=vga\r\nbpp=16\r\n' "$word" >"$work/apps/game/config.txt"
        rm -f "$work/apps/game/.userdata/stdout.txt"
        run_stopped "after the refusal $word"
        grep -qF -- "$line" "$work/log" || { tail -5 "$work/log"; fail "$word: no line \"$line\""; }
        grep -q 'returned from' "$work/apps/game/.userdata/stdout.txt" 2>/dev/null && fail "$word: the call returned"
    done <<'EOF'
height|create_surface_internal: unsupported flag: DDSD_HEIGHT
backbuffers|create_surface_internal: [TODO] too many back buffers: 3
palette|Failed to call ddraw.IDirectDraw::CreatePalette
flip|_Flip: [TODO] this surface is not a primary
EOF
    ;;
quartz_play)
    # A WAVE file played by an app-built graph and by RenderFile at -2,000 (-20 dB), with
    # half a second between: both in the captured mix at the file's pitch, level and full
    # length, the second 20 dB lower, one tone each without gaps.
    make_app "$guest/quartz_play.exe"
    "$wavtool" tone "$work/apps/game/c/tone.wav" --rate 44100 --bits 16 --channels 2 --freq 440 --ms 1000 \
        --amplitude 0.5 || fail "cannot make the WAVE file"
    capture_audio "$work/mix.raw"
    run_self_checking quartz_play
    grep -q 'Failed to call' "$work/log" && fail "a call stopped the run"
    reference=$("$wavtool" analyse "$work/apps/game/c/tone.wav")
    whole=$("$wavtool" analyse "$work/mix.raw")
    onset=$(value onset_ms "$whole")
    [ -n "$onset" ] || fail "nothing sounded: $whole"
    first=$("$wavtool" analyse "$work/mix.raw" --from-ms "$onset" --to-ms "$(awk "BEGIN{print $onset + 1250}")")
    second=$("$wavtool" analyse "$work/mix.raw" --from-ms "$(awk "BEGIN{print $onset + 1250}")")
    echo "reference: $reference"; echo "first: $first"; echo "second: $second"
    awk -v r="$(value rms_db "$reference")" -v a="$(value rms_db "$first")" -v b="$(value rms_db "$second")" \
        -v fa="$(value freq_hz "$first")" -v fb="$(value freq_hz "$second")" \
        -v la="$(value length_ms "$first")" -v lb="$(value length_ms "$second")" \
        -v ga="$(value gaps "$first")" -v gb="$(value gaps "$second")" 'BEGIN {
        ok = fa > 435 && fa < 445 && fb > 435 && fb < 445 &&
             la > 995 && la < 1005 && lb > 995 && lb < 1005 && ga == 0 && gb == 0 &&
             a - r > -0.5 && a - r < 0.5 && (b - a) > -20.5 && (b - a) < -19.5
        exit ok ? 0 : 1 }' || fail "the captured mix does not match the file"
    ;;
quartz_video)
    # A movie (80 x 60 frames at 5 per second with a 440 Hz tone, 1.6 s) played twice by
    # RenderFile through the test decoder filter on drive Z:; the program checks the frames,
    # the test the mix: the tone twice at its pitch, each at least 1.5 s long.
    make_app "$guest/quartz_video.exe"
    mkdir -p "$work/apps/game/z"
    cp "$guest/quartz_decoder.dll" "$work/apps/game/z/ffmpegds.ax" || fail "quartz_decoder.dll not built"
    "$wavtool" movie "$work/apps/game/c/movie.pqm" --width 80 --height 60 --fps 5 --ms 1600 --late-after 3 ||
        fail "cannot make the movie"
    capture_audio "$work/mix.raw"
    run_self_checking quartz_video
    grep -q 'Failed to call' "$work/log" && fail "a call stopped the run"
    whole=$("$wavtool" analyse "$work/mix.raw")
    onset=$(value onset_ms "$whole")
    [ -n "$onset" ] || fail "nothing sounded: $whole"
    # The first play alone (the movie is 1.6 s; the second may start at once after it).
    first=$("$wavtool" analyse "$work/mix.raw" --from-ms "$onset" --to-ms "$(awk "BEGIN{print $onset + 1590}")")
    echo "whole: $whole"; echo "first: $first"
    awk -v f="$(value freq_hz "$first")" -v l="$(value length_ms "$first")" -v w="$(value length_ms "$whole")" \
        'BEGIN { exit (f > 435 && f < 445 && l > 1500 && w > 3100) ? 0 : 1 }' ||
        fail "the captured mix does not hold the movie's tone twice"
    # Without the decoder filter RenderFile fails with its HRESULT and the app goes on.
    rm -r "$work/apps/game/z" "$work/apps/game/.userdata"
    printf 'cmd_line="C:\\GAME.EXE" nodecoder\r\n' >"$work/apps/game/config.txt"
    run_self_checking quartz_video
    ;;
dinput_input)
    # Host input read through DirectInput: xdotool moves, clicks and holds a key on a private display, and the
    # program reads its dinput and dinput8 devices at each step's window message. The mouse's first reading is the
    # position (100, 50), the next the movement to (90, 60); the left button reads 0x80, and the dinput8 mouse's
    # device data holds the moves and the press since it was made; a held A shows as DIK_A (0x1e) in both
    # keyboards' state and as one event of device data, and its release likewise; the up arrow shows as DIK_UP
    # (0xc8). The 800 x 600 desktop fills the 960 x 600 window's height: window x = desktop x + 80.
    start_input_program dinput_input '^ready' "the program did not get ready"
    step() { # <line the change prints> <xdotool arguments>
        local line=$1
        shift
        xdotool "$@"
        wait_for_log "^$line" "$out" || { cat "$out"; tail -20 "$work/log"; fail "no \"$line\""; }
    }
    step "first " mousemove --window "$window" 180 50
    step "delta " mousemove --window "$window" 170 60
    step "left " mousedown 1
    xdotool mouseup 1
    xdotool windowfocus "$window" sleep 0.3
    step "key down " keydown a
    step "key up " keyup a
    step "arrow down " keydown Up
    step "arrow up " keyup Up
    wait_for_end
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code"; }
    printf '%s\r\n' ready "first 100 50 100 50" "delta -10 10 -10 10" "left 80 00" \
        "mouse data 3 0=90 4=60 12=128" "key down 80 80 data 1e 80 1" \
        "key up 00 00 data 1e 00 1" "arrow down 80 80" "arrow up 00 00" "dinput_input: all checks passed" \
        >"$work/expected"
    cmp -s "$work/expected" "$out" || { cat "$out"; fail "the readings differ"; }
    ;;
msacm32_streams | msacm32_drivers)
    # msacm32 over the test ACM drivers on drive Z: (the attach loads every Z:\*.acm): the
    # programs check themselves; no driver call may end the run.
    make_app "$guest/$case_name.exe"
    mkdir -p "$work/apps/game/z" || fail "cannot make drive Z:"
    for driver in ulaw refuse noopen log nodp; do
        cp "$guest/acm_$driver.dll" "$work/apps/game/z/$driver.acm" || fail "acm_$driver.dll not built"
    done
    run_self_checking "$case_name"
    grep -qE 'Failed to call|Abort @' "$work/log" && fail "a call stopped the run"
    ;;
msacm32_no_drivers)
    # Without any driver on drive Z: nothing is enumerated and every search answers
    # ACMERR_NOTPOSSIBLE.
    make_app "$guest/msacm32_drivers.exe"
    mkdir -p "$work/apps/game/z" || fail "cannot make drive Z:"
    printf 'cmd_line="C:\\GAME.EXE" none\r\n' >"$work/apps/game/config.txt"
    run_self_checking msacm32_drivers
    ;;
d3d8_device)
    # The object and device check themselves on a 16-bit and on a 32-bit desktop; Clear logs
    # its float argument as given, the other states are logged and ignored.
    for setting in "16 23" "32 22"; do
        set -- $setting
        rm -rf "$work/apps/game"
        make_app "$guest/d3d8_device.exe"
        printf 'bpp=%s\r\n' $1 >>"$work/apps/game/config.txt"
        run_self_checking d3d8_device
        grep -q "^adapter format $2" "$out" || { cat "$out"; fail "bpp=$1: not D3DFORMAT $2"; }
        expect_line W '_Clear: \[TODO\] Count=0, Flags=0x00000001, Color=0xff00ff00, Z=1\.000000, Stencil=0'
        expect_line W '_SetTransform: \[TODO\] State=256'
        expect_line W '_QueryInterface: \[TODO\] \{7385e5df-8fe8-41d5-86-b6-d7-b4-85-47-b6-cf\}'
    done
    ;;
d3d8_present)
    # The window's last frame after Clear and Present equals that of a run without them;
    # DrawPrimitive ends the run.
    for run in plain present; do
        rm -rf "$work/apps/game"
        make_app "$guest/d3d8_present.exe"
        printf 'cmd_line="C:\\GAME.EXE" %s\r\ndesktop=svga\r\n' $run >"$work/apps/game/config.txt"
        export PONDLE_TEST_SCREENSHOT=$work/$run.png
        run_self_checking d3d8_present
        [ -f "$work/$run.png" ] || fail "$run run: no screenshot"
    done
    unset PONDLE_TEST_SCREENSHOT
    expect_line W '_Present: \[TODO\] hDestWindowOverride=0x0000'
    "$(dirname "$pondle")/tests/integration/png_compare" "$work/present.png" "$work/plain.png" ||
        fail "Present changed the screen"
    printf 'cmd_line="C:\\GAME.EXE" draw\r\n' >"$work/apps/game/config.txt"
    run_stopped "after DrawPrimitive"
    grep -q 'Failed to call d3d8.IDirect3DDevice8::DrawPrimitive' "$work/log" || fail "no \"Failed to call\" error"
    grep -q 'returned from DrawPrimitive' "$work/apps/game/.userdata/stdout.txt" && fail "the call returned"
    ;;
d3dx9_32_imports)
    # The names-only modules load; a call of one of their exports ends the run.
    make_app "$guest/d3dx9_32_imports.exe"
    run_self_checking d3dx9_32_imports
    printf 'cmd_line="C:\\GAME.EXE" call\r\n' >"$work/apps/game/config.txt"
    run_stopped "after D3DXMatrixMultiply"
    grep -q 'Failed to call d3dx9_32.D3DXMatrixMultiply' "$work/log" || fail "no \"Failed to call\" error"
    grep -q 'returned from D3DXMatrixMultiply' "$work/apps/game/.userdata/stdout.txt" && fail "the call returned"
    ;;
winmm_play)
    # waveOut's sound in the captured mix: 1 kHz tones made by the wave tool, played over
    # several headers, looped, and written again onto an idle device; the mix is measured
    # (onset, length, level, pitch, gaps) or compared with the tone sample for sample.
    [ -x "$wavtool" ] || fail "pondle-wavtool not built"
    play() { # <wave file> <mode> <amount>: plays it, the mix in $work/capture.raw
        rm -rf "$work/apps/game" "$work/capture.raw"
        make_app "$guest/winmm_play.exe"
        cp "$1" "$work/apps/game/c/tone.wav"
        printf 'cmd_line="C:\\GAME.EXE" C:\\tone.wav %s %s\r\n' "$2" "$3" >"$work/apps/game/config.txt"
        capture_audio "$work/capture.raw"
        run_self_checking winmm_play
        export SDL_AUDIODRIVER=dummy
    }
    # An 8-bit mono and a 16-bit stereo tone over 100 ms headers refilled at WOM_DONE: the
    # pitch, the length and the level of the tone, no gap between headers.
    for format in "22050 8 1" "44100 16 2"; do
        set -- $format
        "$wavtool" tone "$work/tone.wav" --rate "$1" --bits "$2" --channels "$3" --freq 1000 --ms 800 \
            --amplitude 0.5 >/dev/null || fail "no tone"
        play "$work/tone.wav" stream 100
        grep -q '^done=8[^0-9]' "$work/apps/game/.userdata/stdout.txt" || fail "$format: not 8 WOM_DONE"
        line=$("$wavtool" analyse "$work/capture.raw")
        reference=$("$wavtool" analyse "$work/tone.wav")
        within "$format: the pitch" "$(value freq_hz "$line")" 990 1010
        within "$format: the length" "$(value length_ms "$line")" 780 820
        within "$format: the gaps" "$(value gaps "$line")" 0 0
        level=$(value rms_db "$reference")
        within "$format: the level" "$(value rms_db "$line")" "$(awk -v l="$level" 'BEGIN { print l - 0.5 }')" \
            "$(awk -v l="$level" 'BEGIN { print l + 0.5 }')"
    done
    # 48 kHz 16-bit stereo goes through unchanged: sample for sample within +-2.
    "$wavtool" tone "$work/tone48.wav" --rate 48000 --bits 16 --channels 2 --freq 1000 --ms 500 >/dev/null ||
        fail "no tone"
    play "$work/tone48.wav" stream 100
    line=$("$wavtool" compare "$work/capture.raw" "$work/tone48.wav")
    within "48 kHz: the frames compared" "$(value compared "$line")" 23900 24000
    within "48 kHz: the largest difference" "$(value max_diff "$line")" 0 2
    # One header looped three times: three times the length, no gap, one WOM_DONE.
    "$wavtool" tone "$work/tone.wav" --rate 22050 --bits 16 --channels 1 --freq 1000 --ms 200 >/dev/null ||
        fail "no tone"
    play "$work/tone.wav" loop 3
    grep -q '^done=1[^0-9]' "$work/apps/game/.userdata/stdout.txt" || fail "loop: not one WOM_DONE"
    line=$("$wavtool" analyse "$work/capture.raw")
    within "loop: the length" "$(value length_ms "$line")" 580 620
    within "loop: the gaps" "$(value gaps "$line")" 0 0
    # Written again after 300 ms of an idle device: the second tone starts where the mixer
    # plays then, about 300 ms after the first one ended.
    play "$work/tone.wav" twice 300
    line=$("$wavtool" analyse "$work/capture.raw")
    within "twice: the gaps" "$(value gaps "$line")" 1 1
    within "twice: the length" "$(value length_ms "$line")" 650 850
    # mu-law through the ACM (the test codec on drive Z:): the mix holds the decoded
    # reference the program wrote, sample for sample within +-2.
    [ -f "$guest/acm_ulaw.dll" ] || fail "acm_ulaw.dll not built"
    "$wavtool" tone "$work/tone48.wav" --rate 48000 --bits 16 --channels 1 --freq 1000 --ms 500 >/dev/null ||
        fail "no tone"
    rm -rf "$work/apps/game" "$work/capture.raw"
    make_app "$guest/winmm_play.exe"
    mkdir -p "$work/apps/game/z"
    cp "$guest/acm_ulaw.dll" "$work/apps/game/z/ulaw.acm"
    cp "$work/tone48.wav" "$work/apps/game/c/tone.wav"
    printf 'cmd_line="C:\\GAME.EXE" C:\\tone.wav ulaw 100\r\n' >"$work/apps/game/config.txt"
    capture_audio "$work/capture.raw"
    run_self_checking winmm_play
    export SDL_AUDIODRIVER=dummy
    reference=$(find "$work/apps/game/.userdata" -iname ref.wav | head -n 1)
    [ -n "$reference" ] || fail "mu-law: no reference written"
    line=$("$wavtool" compare "$work/capture.raw" "$reference")
    within "mu-law: the frames compared" "$(value compared "$line")" 23900 24000
    within "mu-law: the largest difference" "$(value max_diff "$line")" 0 2
    ;;
winmm_cdaudio)
    # The MCI CD-audio device plays track 3 of three Ogg tracks at 330, 440 and 550 Hz: the
    # program checks the device's answers and its one notification, the mix holds two
    # seconds of 440 Hz and nothing of the other tracks.
    [ -x "$wavtool" ] || fail "pondle-wavtool not built"
    make_app "$guest/winmm_cdaudio.exe"
    track=2
    for freq in 330 440 550; do
        "$wavtool" ogg "$work/apps/game/TRACK0$track.OGG" --freq "$freq" --ms 2000 || fail "no track $track"
        track=$((track + 1))
    done
    capture_audio "$work/capture.raw"
    run_self_checking winmm_cdaudio
    export SDL_AUDIODRIVER=dummy
    line=$("$wavtool" analyse "$work/capture.raw")
    within "track 3: the pitch" "$(value freq_hz "$line")" 436 444
    within "track 3: the length" "$(value length_ms "$line")" 1900 2100
    ;;
winmm_mciwave | winmm_mciwave_ja)
    # The MCI wave-audio device plays a 440 Hz file through to its end, then again until
    # MCI_STOP: the program checks the device's answers and notifications (the error text in
    # Japanese, code page 932, in the _ja run), the mix holds the whole tone first; played
    # once more with the mixer's wave volume at half, the tone is 6 dB lower.
    [ -x "$wavtool" ] || fail "pondle-wavtool not built"
    make_app "$guest/winmm_mciwave.exe"
    "$wavtool" tone "$work/apps/game/c/tone.wav" --rate 22050 --bits 16 --channels 1 --freq 440 --ms 1000 \
        --amplitude 0.5 || fail "no tone"
    capture_audio "$work/capture.raw"
    if [ "$case_name" = winmm_mciwave_ja ]; then
        LANG=ja_JP.UTF-8 LANGUAGE=ja run_self_checking winmm_mciwave
        grep -q '^code page: 932' "$out" || fail "not run under code page 932"
    else
        LANG=en_US.UTF-8 LANGUAGE=en run_self_checking winmm_mciwave
        grep -q '^code page: 1252' "$out" || fail "not run under code page 1252"
        line=$("$wavtool" analyse "$work/capture.raw" --to-ms 1300)
        within "the tone's pitch" "$(value freq_hz "$line")" 436 444
        within "the tone's length" "$(value length_ms "$line")" 980 1020
        # The mixer's wave volume at 32768 of 65535: the same tone 6 dB lower.
        full=$(value rms_db "$line")
        printf 'cmd_line="C:\\GAME.EXE" half\r\n' >"$work/apps/game/config.txt"
        rm -f "$work/capture.raw"
        run_self_checking winmm_mciwave
        half=$(value rms_db "$("$wavtool" analyse "$work/capture.raw")")
        within "the level at half volume" "$(awk -v f="$full" -v h="$half" 'BEGIN { print h - f }')" -6.3 -5.7
    fi
    export SDL_AUDIODRIVER=dummy
    ;;
msvfw32_mciwnd_movie)
    # MCIWnd over the movie device: a test movie (80 x 60 frames at 5 per second with a
    # tone, 2.5 s) named as an MPEG file, through the test decoder filter on drive Z:.
    make_app "$guest/msvfw32_mciwnd_movie.exe"
    mkdir -p "$work/apps/game/z"
    cp "$guest/quartz_decoder.dll" "$work/apps/game/z/ffmpegds.ax" || fail "quartz_decoder.dll not built"
    "$wavtool" movie "$work/apps/game/c/intro.mpg" --width 80 --height 60 --fps 5 --ms 2500 ||
        fail "cannot make the movie"
    run_self_checking msvfw32_mciwnd_movie
    grep -qE 'Failed to call|Abort @' "$work/log" && fail "a call stopped the run"
    ;;
mciqtz32_movie)
    # The movie device over a test movie (80 x 60 frames at 5 per second with a tone, 1.6 s)
    # named as an MPEG file, through the test decoder filter on drive Z:.
    make_app "$guest/mciqtz32_movie.exe"
    mkdir -p "$work/apps/game/z"
    cp "$guest/quartz_decoder.dll" "$work/apps/game/z/ffmpegds.ax" || fail "quartz_decoder.dll not built"
    "$wavtool" movie "$work/apps/game/c/movie.mpg" --width 80 --height 60 --fps 5 --ms 1600 ||
        fail "cannot make the movie"
    run_self_checking mciqtz32_movie
    grep -qE 'Failed to call|Abort @' "$work/log" && fail "a call stopped the run"
    ;;
mciqtz32_play)
    # The MCI movie device over a PCM WAVE file named as a movie: the program checks the
    # device's answers and notifications; the mix begins with the whole tone of the play that
    # ran to completion, at the file's pitch and length.
    [ -x "$wavtool" ] || fail "pondle-wavtool not built"
    make_app "$guest/mciqtz32_play.exe"
    "$wavtool" tone "$work/apps/game/c/tone.mpg" --rate 44100 --bits 16 --channels 2 --freq 440 --ms 1000 \
        --amplitude 0.5 || fail "no tone"
    capture_audio "$work/capture.raw"
    run_self_checking mciqtz32_play
    export SDL_AUDIODRIVER=dummy
    grep -q 'Failed to call' "$work/log" && fail "a call stopped the run"
    whole=$("$wavtool" analyse "$work/capture.raw")
    onset=$(value onset_ms "$whole")
    [ -n "$onset" ] || fail "nothing sounded: $whole"
    line=$("$wavtool" analyse "$work/capture.raw" --from-ms "$onset" --to-ms "$(awk "BEGIN{print $onset + 1200}")")
    echo "first play: $line"
    within "the tone's pitch" "$(value freq_hz "$line")" 436 444
    within "the tone's length" "$(value length_ms "$line")" 980 1020
    ;;
avifil32_frames | msvfw32_mciwnd)
    # The AVI reader and the video compression manager over the test codec 'tst1' on drive
    # Z: (vidctst1.dll, and the same DLL as vidctst2.dll, which refuses its open), with AVI
    # files written now; MCIWnd without the movie device: a failed open, the wave-audio
    # device's play with its mode notifications, close and destroy.
    avitool=$(dirname "$pondle")/tests/support/pondle-avitool
    [ -x "$avitool" ] || fail "pondle-avitool not built"
    make_app "$guest/$case_name.exe"
    mkdir -p "$work/apps/game/z" || fail "cannot make drive Z:"
    cp "$guest/vidctst1.dll" "$work/apps/game/z/vidctst1.dll" || fail "vidctst1.dll not built"
    cp "$guest/vidctst1.dll" "$work/apps/game/z/vidctst2.dll" || fail "vidctst1.dll not built"
    c=$work/apps/game/c
    "$avitool" "$c/rel.avi" --strh 64 --audio || fail "no rel.avi"
    "$avitool" "$c/abs.avi" --strh 56 --odd --absolute || fail "no abs.avi"
    "$avitool" "$c/miss.avi" --handler miss || fail "no miss.avi"
    if [ "$case_name" = msvfw32_mciwnd ]; then
        [ -x "$wavtool" ] || fail "pondle-wavtool not built"
        "$wavtool" tone "$c/x.wav" --rate 22050 --bits 16 --channels 1 --freq 440 --ms 300 >/dev/null ||
            fail "no x.wav"
    fi
    run_self_checking "$case_name"
    grep -qE 'Failed to call|Abort @' "$work/log" && fail "a call stopped the run"
    ;;
*)
    # A program that checks itself; a call that stops the run would also leave its summary
    # line out.
    [ -f "$guest/$case_name.exe" ] || { echo "unknown case $case_name"; exit 2; }
    make_app "$guest/$case_name.exe"
    run_self_checking "$case_name"
    grep -q 'Failed to call' "$work/log" && fail "a call stopped the run"
    ;;
esac
echo "PASS: $case_name (exit code $code)"
