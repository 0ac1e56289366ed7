#!/usr/bin/env bash
# Loading a guest program, headless: the System process's start-up, imports of built-in
# DLLs bound to thunk blocks, and a missing DLL ending the run with the loader's fatal
# error. Usage: guest_load_test.sh <pondle binary> <guest program folder> <case>
set -u
pondle=$1
guest=$2
case_name=$3
. "$(dirname "$0")/run_lib.sh"

# An app folder whose drive C: holds the program as C:\GAME.EXE.
make_app() { # <program file>
    mkdir -p "$work/apps/game/c"
    "$(dirname "$0")/../../tools/make-fonts.sh" "$work/apps" || fail "cannot make the fonts"
    cp "$1" "$work/apps/game/c/game.exe" || fail "cannot copy $1"
    printf 'cmd_line="C:\\GAME.EXE"\r\n' >"$work/apps/game/config.txt"
}

[ -f "$guest/hello_kernel32.exe" ] || fail "guest program $guest/hello_kernel32.exe not built"

case $case_name in
builtin_imports)
    # The System process loads kernel32, gdi32 and user32; the program's kernel32 imports
    # bind to the built-in image's thunk blocks, the program lands at its image base, and
    # the run gets as far as its entry point.
    make_app "$guest/hello_kernel32.exe"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -ne 124 ] || fail "time-out"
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
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -ne 124 ] || fail "time-out"
    [ $code -ne 0 ] || fail "exit code 0 for a program with a missing DLL"
    grep -q 'Failed to resolve "[^"]*" (@ NOSUCHDL.dll)' "$work/log" || fail "no \"Failed to resolve\" error"
    ;;
version_per_os)
    # The version a program sees follows the "os" setting of the app's config.txt.
    for setting in "win98 4.10.2222 platform=1" "winxp 5.1.2600 platform=2"; do
        set -- $setting
        rm -rf "$work/apps/game"
        make_app "$guest/k32_version.exe"
        printf 'os=%s\r\n' "$1" >>"$work/apps/game/config.txt"
        run_pondle "$work/log" "$work/apps" game
        code=$?
        out=$work/apps/game/.userdata/stdout.txt
        [ $code -eq 0 ] || { cat "$out"; fail "os=$1: exit code $code"; }
        grep -q "^version=$2 $3" "$out" || { cat "$out"; fail "os=$1: not version $2 $3"; }
    done
    ;;
k32_*)
    # A kernel32 guest program that checks itself: exit code 0 when every check passed
    # (each failed check prints a line), its console output in the app's ".userdata".
    make_app "$guest/$case_name.exe"
    cp "$guest/sample.dll" "$work/apps/game/c/sample.dll" || fail "sample.dll not built"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -ne 124 ] || fail "time-out"
    out=$work/apps/game/.userdata/stdout.txt
    [ -f "$out" ] || fail "no console output in .userdata"
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code (failed checks)"; }
    ;;
dll_lifecycle)
    # Every DllMain of the DLLs from the drive runs at process attach (dependencies first,
    # in load order) and at thread and process detach (in reverse load order) with a
    # balanced stack, also after ExitThread and ExitProcess(0).
    make_app "$guest/dll_lifecycle.exe"
    for dll in lifecycle_inner lifecycle_outer lifecycle_late; do
        cp "$guest/$dll.dll" "$work/apps/game/c/$dll.dll" || fail "$dll.dll not built"
    done
    run_pondle "$work/log" "$work/apps" game
    code=$?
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
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -eq 5 ] || fail "exit code $code, not 5"
    lines=$(find "$work/apps/game" -name lifecycle.txt | head -n 1)
    [ -n "$lines" ] || fail "no lifecycle.txt written"
    printf '%s\r\n' "inner process attach" "outer process attach" "main runs" "worker exits the process" \
        "outer process detach" "inner process detach" >"$work/expected"
    cmp -s "$work/expected" "$lines" || { cat "$lines"; fail "the DllMain lines differ"; }
    grep -q 'failed to detach' "$work/log" && fail "a DLL failed to detach"
    ;;
exit_undecodable | exit_no_return | exit_in_callback)
    # ExitProcess never returns into the program: not into bytes that are no instruction
    # (exit code 8), not to return address 0 (exit code 7), not into a comparison that
    # qsort calls back (exit code 9), whose cut-short call is no stack fault.
    make_app "$guest/$case_name.exe"
    run_pondle "$work/log" "$work/apps" game
    code=$?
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
crt_streams)
    # The built-in C runtime's start-up, heap, streams and exit handlers (the program
    # checks them itself; a handler that does not run leaves exit code 90).
    make_app "$guest/crt_streams.exe"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -eq 0 ] || fail "exit code $code"
    ;;
crt_japanese)
    # On a Japanese host the guest's code page is 932: its Shift-JIS text survives the
    # round trip through UTF-16 and reaches the console byte for byte.
    make_app "$guest/crt_japanese.exe"
    LANG=ja_JP.UTF-8 LANGUAGE=ja run_pondle "$work/log" "$work/apps" game
    code=$?
    out=$work/apps/game/.userdata/stdout.txt
    [ $code -eq 0 ] || { cat "$out"; fail "exit code $code"; }
    printf '\223\372\226\173\214\352\202\360\217\221\202\255 ABC \261\262\r\ncrt_japanese: all checks passed\r\n' >"$work/expected"
    cmp "$work/expected" "$out" || fail "the console bytes differ"
    ;;
crt_format)
    # sprintf of the built-in C runtime prints exactly what the same source prints when
    # built natively for 32-bit Linux.
    [ -x "$guest/crt_format_native" ] || fail "crt_format_native not built (gcc-multilib missing?)"
    make_app "$guest/crt_format.exe"
    run_pondle "$work/log" "$work/apps" game
    code=$?
    [ $code -eq 0 ] || fail "exit code $code"
    "$guest/crt_format_native" >"$work/native.txt" || fail "the native build failed"
    tr -d '\r' <"$work/apps/game/.userdata/stdout.txt" >"$work/guest.txt" || fail "no console output"
    diff "$work/native.txt" "$work/guest.txt" || fail "the outputs differ"
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS: $case_name (exit code $code)"
