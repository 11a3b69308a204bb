# What the shell tests and scripts share: failing, skipping, bounded waits and
# a cleanup that stops their background processes. Sourced, never run:
#   source "$(dirname "$0")/../../scripts/helpers.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A test that cannot run here (a tool or a right is missing) exits with 77,
# which CTest shows as skipped. In CI (CI=true) everything it needs is
# installed and it runs as root, so there a skip is a fault: it fails, and a
# test cannot stop running unnoticed.
skip() {
    if [ "${CI:-}" = true ]; then
        fail "$* (a test may not be skipped in CI)"
    fi
    echo "SKIP: $*"
    exit 77
}

# Polls a condition every 0.1 s for at most $1 seconds: wait_for SECONDS COMMAND...
wait_for() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# The process has ended: it is gone, or a child of ours not yet reaped.
ended() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    [ "${stat:0:1}" = Z ]
}

# Background processes the cleanup stops: `track PID` after starting each.
tracked_pids=()
track() {
    tracked_pids+=("$@")
}

# Stops every tracked process: SIGNAL (default TERM), then up to 10 s to end,
# then SIGKILL. Nothing here waits longer than that.
stop_tracked() {
    local signal=${1:-TERM} p
    for p in "${tracked_pids[@]}"; do
        kill -"$signal" "$p" 2>/dev/null || true
    done
    for p in "${tracked_pids[@]}"; do
        if ! wait_for 10 ended "$p"; then
            echo "process $p did not end on SIG$signal within 10 s: killed" >&2
            kill -KILL "$p" 2>/dev/null || true
        fi
        wait "$p" 2>/dev/null || true # reaps a child of ours; returns at once for any other
    done
    tracked_pids=()
}

# For `trap cleanup EXIT`: stops the tracked processes with $stop_signal
# (default TERM) and removes the scratch folder $tmp, if one was made.
cleanup() {
    stop_tracked "${stop_signal:-TERM}"
    if [ -n "${tmp:-}" ]; then
        rm -rf "$tmp"
    fi
    return 0
}
