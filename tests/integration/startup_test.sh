#!/usr/bin/env bash
# Start-up of the whole program, headless: command-line forms, folders, log lines and
# exit codes. Usage: startup_test.sh <pondle binary> <case>
set -u
pondle=$1
case_name=$2
. "$(dirname "$0")/run_lib.sh"

check_build_stamp() {
    head -n 1 "$work/log" | grep -qE '^\[ *[0-9]+\] <0x[0-9a-f]{8}> I/main +\[main +:[0-9]+ *\] Build timestamp: [0-9]{8}-[0-9]{6}$' ||
        fail "the first line is not the build stamp"
}

case $case_name in
no_argument)
    # No argument: "Applications" is created in the current folder and the launcher runs
    # there; closing its window ends the program with 0.
    cd "$work" || exit 1
    # A display of its own: the close request goes to the window titled PONDLE, and other
    # tests' runs have such windows on the shared display.
    unset DISPLAY
    xvfb_start || fail "no private Xvfb"
    start_pondle
    wait_for_log "first launcher frame presented" || fail "no launcher frame"
    "$(dirname "$pondle")/tests/integration/x11_window" close PONDLE || fail "cannot close the launcher window"
    wait_for_end
    [ $code -eq 0 ] || fail "exit code $code, expected 0"
    [ -d "$work/Applications" ] || fail "Applications was not created"
    check_build_stamp
    expect_line D "first launcher frame presented"
    expect_line I "failed to select application"
    ;;
app_folder)
    # Two arguments: the app's base folder with ".cache" and ".userdata" is created, the
    # start-up lines are logged, and the first missing subsystem ends the run clearly.
    mkdir -p "$work/apps/game"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -ne 0 ] || fail "exit code 0 although the VM cannot start yet"
    [ $code -ne 124 ] || fail "time-out"
    [ -d "$work/apps/game/.cache" ] && [ -d "$work/apps/game/.userdata" ] || fail ".cache/.userdata missing"
    check_build_stamp
    expect_line I "Base path: $work/apps/game"
    expect_line E "failed to initialize VM"
    ;;
missing_config)
    # An app folder without "config.txt" cannot start.
    mkdir -p "$work/apps/game"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -eq 255 ] || fail "exit code $code, expected 255 (-1)"
    expect_line E 'failed to open file "@:/config.txt"'
    expect_line E "failed to load config"
    ;;
app_with_config)
    # "config.txt" is read through the file layer (any case of its name) before the
    # devices start.
    mkdir -p "$work/apps/game"
    printf 'cmd_line="C:\\GAME\\RUN.EXE" -x\r\nos=win98\r\n' >"$work/apps/game/CONFIG.TXT"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -ne 0 ] && [ $code -ne 124 ] || fail "exit code $code"
    expect_line I 'Command line: "C:\\GAME\\RUN.EXE" -x'
    expect_line I 'Application name: C:\\GAME\\RUN.EXE'
    ;;
demo)
    mkdir -p "$work/apps"
    run_pondle "$work/log" "$work/apps" '!demo:aviplay'
    code=$?
    [ $code -ne 0 ] && [ $code -ne 124 ] || fail "exit code $code"
    [ -d "$work/apps/!demo/.cache" ] && [ -d "$work/apps/!demo/.userdata" ] || fail "demo folders missing"
    expect_line I "Base path: $work/apps/!demo"
    ;;
quiet_folder_app)
    # A plain app folder (no "rom.vfs", no package, built-in DLLs only) whose program runs
    # to its end logs no E line: looking for the optional back ends and for DLL files
    # before the built-in modules finds nothing, and that is no error.
    guest=$(dirname "$pondle")/tests/guest
    [ -f "$guest/msvcrt_streams.exe" ] || fail "guest program $guest/msvcrt_streams.exe not built"
    mkdir -p "$work/apps/game/c"
    "$(dirname "$0")/../../tools/make-fonts.sh" "$work/apps" || fail "cannot make the fonts"
    cp "$guest/msvcrt_streams.exe" "$work/apps/game/c/game.exe" || fail "cannot copy the program"
    printf 'cmd_line="C:\\GAME.EXE"\r\n' >"$work/apps/game/config.txt"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -eq 0 ] || fail "exit code $code, expected 0"
    expect_line D 'failed to mount VFS \(base=".*/apps/game"\)'
    expect_line D 'failed to open ".*/apps/game\.zip"'
    expect_line D 'no file "c:\\msvcrt\.dll"'
    grep -E '^\[ *[0-9]+\] <0x[0-9a-f]{8}> E/' "$work/log" && fail "E lines in the log of a plain app"
    # A disk image or a package that is there but cannot be read is still an error.
    printf 'not a disk image' >"$work/apps/game/rom.vfs"
    printf 'not a package' >"$work/apps/game.zip"
    run_pondle "$work/log" "$work/apps" game
    expect_line E 'failed to mount VFS \(base=".*/apps/game"\)'
    expect_line E 'failed to open ".*/apps/game\.zip"'
    ;;
missing_apps_folder)
    run_pondle "$work/log" "$work/nowhere" game
    code=$?
    [ $code -eq 255 ] || fail "exit code $code, expected 255 (-1)"
    expect_line E "failed to change directory to \"$work/nowhere\" \(No such file or directory\)"
    expect_line E "failed to initialize host environment"
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS: $case_name"
