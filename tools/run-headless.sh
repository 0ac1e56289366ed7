#!/usr/bin/env bash
# Runs pondle on one app without a screen and without a person in front of it.
#
#   tools/run-headless.sh [--timeout SECONDS] [--keep DIR] [--capture FILE] <pondle binary> <apps folder> <app name> [log file]
#
# Without $DISPLAY the run happens on a private Xvfb (tools/xvfb-lib.sh, Mesa's software
# GL), ended however this script ends.
# Sound goes to SDL's dummy driver, and PONDLE_HEADLESS=1 makes a fatal error end
# pondle with a non-zero code instead of waiting on the error screen. pondle's log
# (stderr) is echoed and kept in the log file (default: <apps folder>/<app name>.log);
# afterwards the files under <apps folder>/<app name>/.userdata are listed.
#
# --timeout SECONDS  time limit (default 60); on time-out the exit code is 124.
# --keep DIR         after the run, copy the log and the app's .userdata folder into
#                    DIR (as <app name>.log and <app name>.userdata/), e.g. for CI.
# --capture FILE     write the sound mix to FILE (SDL's disk driver: raw 48 kHz signed
#                    16-bit little-endian stereo, consumed in real time) instead of
#                    discarding it; tests/support's pondle-wavtool measures it.
#
# Exit code: pondle's own, 124 on time-out, 2 when the arguments are unusable.
set -u

readonly KILL_GRACE_SECONDS=10

usage() {
    echo "usage: $0 [--timeout SECONDS] [--keep DIR] [--capture FILE] <pondle binary> <apps folder> <app name> [log file]" >&2
    exit 2
}

die() {
    echo "run-headless: $*" >&2
    exit 2
}

timeout_seconds=60
keep_dir=
capture_file=
while [ $# -gt 0 ]; do
    case $1 in
    --timeout)
        [ $# -ge 2 ] || usage
        timeout_seconds=$2
        shift 2
        ;;
    --timeout=*)
        timeout_seconds=${1#--timeout=}
        shift
        ;;
    --keep)
        [ $# -ge 2 ] || usage
        keep_dir=$2
        shift 2
        ;;
    --keep=*)
        keep_dir=${1#--keep=}
        shift
        ;;
    --capture)
        [ $# -ge 2 ] || usage
        capture_file=$2
        shift 2
        ;;
    --capture=*)
        capture_file=${1#--capture=}
        shift
        ;;
    -h | --help) usage ;;
    --)
        shift
        break
        ;;
    -*) echo "run-headless: unknown option $1" >&2; usage ;;
    *) break ;;
    esac
done
[ $# -ge 3 ] && [ $# -le 4 ] || usage

pondle=$1
apps=$2
app=$3
log=${4:-$apps/$app.log}

case $timeout_seconds in
'' | *[!0-9]*) die "--timeout needs a whole number of seconds, not '$timeout_seconds'" ;;
esac
[ "$timeout_seconds" -gt 0 ] || die "--timeout must be more than 0"
[ -f "$pondle" ] && [ -x "$pondle" ] || die "not an executable file: $pondle"
[ -d "$apps" ] || die "not a folder: $apps"
# The app name becomes part of paths below (log, .userdata, --keep): one plain name only.
case $app in
'' | . | .. | */*) die "not an app name: '$app'" ;;
esac
: >"$log" 2>/dev/null || die "cannot write the log file $log"
if [ -n "$keep_dir" ]; then
    mkdir -p -- "$keep_dir" || die "cannot create $keep_dir"
fi

run=(timeout --kill-after="$KILL_GRACE_SECONDS" "$timeout_seconds" "$pondle" "$apps" "$app")
if [ -z "${DISPLAY:-}" ]; then
    . "$(dirname "$0")/xvfb-lib.sh"
    trap xvfb_stop EXIT
    xvfb_exit_on_signals
    xvfb_start || die "no DISPLAY and no private Xvfb"
    export LIBGL_ALWAYS_SOFTWARE=1
fi
if [ -n "$capture_file" ]; then
    : >"$capture_file" 2>/dev/null || die "cannot write the capture file $capture_file"
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$capture_file
else
    export SDL_AUDIODRIVER=dummy
fi
export PONDLE_HEADLESS=1

echo "run-headless: $pondle $apps $app (time limit ${timeout_seconds}s, log $log)"
SECONDS=0
# stderr goes through tee into the log and back to stderr; stdout passes untouched.
{
    "${run[@]}" 2>&1 1>&3 3>&- | tee -- "$log" >&2 3>&-
    rc=${PIPESTATUS[0]}
} 3>&1
elapsed=$SECONDS

# timeout(1) gives 124 when TERM ended the run and 128+9 when it had to KILL it.
if [ "$rc" -eq 124 ] || { [ "$rc" -eq 137 ] && [ "$elapsed" -ge "$timeout_seconds" ]; }; then
    rc=124
    echo "run-headless: timed out after ${timeout_seconds}s"
fi

userdata=$apps/$app/.userdata
if [ -d "$userdata" ]; then
    echo "run-headless: files under $userdata (bytes, path):"
    (cd -- "$userdata" && find . -type f -printf '  %s\t%P\n' | LC_ALL=C sort -k2)
else
    echo "run-headless: no folder $userdata"
fi

if [ -n "$keep_dir" ]; then
    cp -- "$log" "$keep_dir/$app.log" || echo "run-headless: could not keep the log in $keep_dir" >&2
    if [ -d "$userdata" ]; then
        rm -rf -- "${keep_dir:?}/$app.userdata"
        cp -R -- "$userdata" "$keep_dir/$app.userdata" ||
            echo "run-headless: could not keep $userdata in $keep_dir" >&2
    fi
fi

echo "run-headless: exit code $rc"
exit "$rc"
