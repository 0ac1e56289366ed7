# Sourced by the scripts that need an X display without a screen (tools/run-headless.sh,
# tools/test.sh, the whole-program tests): a private Xvfb on a display number the server
# picks itself (no race between parallel runs), reachable only through the local socket
# and a fresh authorization cookie, ended by its own pid.
#
#   xvfb_start            starts the server, exports DISPLAY and XAUTHORITY; non-zero on failure
#   xvfb_stop             ends the server started here and waits for it; safe to call twice
#   xvfb_exit_on_signals  HUP, INT and TERM end the script, so that its EXIT trap runs
#
# A caller sets its EXIT trap to call xvfb_stop (with its own clean-up) before xvfb_start.

xvfb_pid=
xvfb_dir=
xvfb_screen=${XVFB_SCREEN:-1280x800x24}

# True while the process runs (a child that ended but is not yet waited for does not count).
xvfb_alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

xvfb_start() {
    local tool
    for tool in Xvfb xauth; do
        command -v "$tool" >/dev/null 2>&1 || {
            echo "xvfb: $tool not found (apt-get install xvfb xauth)" >&2
            return 1
        }
    done
    xvfb_dir=$(mktemp -d "${TMPDIR:-/tmp}/pondle-xvfb.XXXXXX") || return 1
    local cookie
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    (umask 077 && : >"$xvfb_dir/server-auth" && : >"$xvfb_dir/auth" && : >"$xvfb_dir/display") || {
        xvfb_stop
        return 1
    }
    # The server takes every cookie of its file, whatever display an entry names.
    xauth -q -f "$xvfb_dir/server-auth" add :0 . "$cookie" || {
        xvfb_stop
        return 1
    }
    # The server writes its display number to descriptor 3 once it accepts connections.
    Xvfb -displayfd 3 -screen 0 "$xvfb_screen" -nolisten tcp -auth "$xvfb_dir/server-auth" \
        3>"$xvfb_dir/display" </dev/null >"$xvfb_dir/log" 2>&1 &
    xvfb_pid=$!
    local number= i
    for ((i = 0; i < 300; i++)); do
        # A complete line only: the number and its newline.
        IFS= read -r number <"$xvfb_dir/display" 2>/dev/null && [ -n "$number" ] && break
        number=
        xvfb_alive "$xvfb_pid" || break
        sleep 0.05
    done
    if [ -z "$number" ]; then
        echo "xvfb: Xvfb did not start:" >&2
        cat "$xvfb_dir/log" >&2
        xvfb_stop
        return 1
    fi
    xauth -q -f "$xvfb_dir/auth" add ":$number" . "$cookie" || {
        xvfb_stop
        return 1
    }
    export DISPLAY=":$number" XAUTHORITY="$xvfb_dir/auth"
}

xvfb_stop() {
    if [ -n "$xvfb_pid" ]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        local i
        for ((i = 0; i < 100; i++)); do
            xvfb_alive "$xvfb_pid" || break
            sleep 0.05
        done
        kill -KILL "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
    if [ -n "$xvfb_dir" ]; then
        rm -rf -- "$xvfb_dir" || true
        xvfb_dir=
    fi
}

xvfb_exit_on_signals() {
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
