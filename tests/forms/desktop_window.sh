#!/usr/bin/env bash
# The main window as a window manager sees it: the real panel on its own X
# server under openbox. It must be an ordinary window that the taskbar lists
# (a utility window drops out of it and of Alt+Tab, and a covered panel is
# lost), with a title bar but no minimise, maximise or close box. A close from
# the window manager still ends the panel with exit code 0.
#
# Usage: desktop_window.sh PATH-TO-KELO
set -u
kelo=$(realpath "$1")

source "$(dirname "$0")/../../scripts/helpers.sh"

for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it)"
done

tmp=$(mktemp -d)
trap cleanup EXIT

# A free display number, chosen by the server itself.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
track $!
wait_for 30 test -s "$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$(head -n1 "$tmp/display")"
unset XAUTHORITY

# Openbox's own defaults, not whatever the user running the test set up.
mkdir -p "$tmp/config"
XDG_CONFIG_HOME="$tmp/config" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
track $!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 30 wm_running || fail "openbox did not start: $(cat "$tmp/openbox.log")"

# In a working directory of its own, with a device host that refuses at once.
mkdir -p "$tmp/work"
printf '127.0.0.1\r\n' >"$tmp/work/TOSK.CFG"
# Its exit code lands in kelo.rc once it has ended.
(
    cd "$tmp/work" || exit 1
    QT_QPA_PLATFORM=xcb "$kelo" >"$tmp/kelo.log" 2>&1 &
    echo $! >"$tmp/kelo.pid"
    wait $!
    echo $? >"$tmp/kelo.rc"
) &
track $!
wait_for 10 test -s "$tmp/kelo.pid" || fail "the panel did not start"
kelo_pid=$(cat "$tmp/kelo.pid")
track "$kelo_pid"

# Its one mapped window; the other forms start hidden.
find_window() {
    [ ! -s "$tmp/kelo.rc" ] || fail "the panel ended at start: $(cat "$tmp/kelo.log")"
    window=$(xdotool search --onlyvisible --pid "$kelo_pid" 2>/dev/null | head -n1)
    [ -n "$window" ]
}
wait_for 60 find_window || fail "no panel window appeared: $(cat "$tmp/kelo.log")"
managed() { xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$window")"; }
wait_for 30 managed || fail "openbox does not manage the panel's window"

type=$(xprop -id "$window" _NET_WM_WINDOW_TYPE)
state=$(xprop -id "$window" _NET_WM_STATE)
actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
motif=$(xprop -id "$window" _MOTIF_WM_HINTS)
echo "$type"
echo "$state"
echo "$actions"
echo "$motif"

[ "$type" = "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL" ] || fail "not a normal window: $type"
case $state in
*SKIP_TASKBAR* | *SKIP_PAGER*) fail "left out of the taskbar: $state" ;;
esac
# No border icons, as far as the window system honours it: the Motif hints
# allow moving by the title bar but no minimise, maximise or close (openbox
# keeps its own buttons whatever the hints say; stricter managers drop them).
# Fields: flags, functions, decorations, ...
IFS=', ' read -r -a hint <<<"${motif#*= }"
[ "${#hint[@]}" -ge 3 ] || fail "no Motif hints: $motif"
flags=$((hint[0])) functions=$((hint[1])) decorations=$((hint[2]))
((flags & 0x1)) || fail "the Motif hints leave every function to the window manager: $motif"
((functions & 0x1)) && fail "the Motif hints allow all functions: $motif"
((functions & 0x4)) || fail "the window cannot be moved: $motif"
((functions & (0x8 | 0x10 | 0x20))) && fail "the Motif hints allow minimise, maximise or close: $motif"
if ((flags & 0x2)) && ! ((decorations & 0x8)); then
    fail "the Motif hints take the title bar away: $motif"
fi
case $actions in
*_NET_WM_ACTION_MOVE*) ;;
*) fail "the window manager does not let the window be moved: $actions" ;;
esac

# A close from the window manager (openbox's Alt+F4) takes the way of the
# Close button: the link is left and the panel ends with exit code 0.
# On a busy machine a key pressed as the window is activated can be lost to
# the window manager: press it again while the panel has not ended.
xdotool windowactivate --sync "$window" || fail "the panel's window cannot be activated"
panel_done() { test -s "$tmp/kelo.rc"; }
for _ in 1 2 3 4 5 6; do
    xdotool key --clearmodifiers alt+F4
    wait_for 5 panel_done && break
    xdotool windowactivate "$window" 2>/dev/null
done
panel_done || fail "the panel did not end after the window manager's close: $(cat "$tmp/kelo.log")"
code=$(cat "$tmp/kelo.rc")
[ "$code" -eq 0 ] || fail "the panel ended with exit code $code: $(cat "$tmp/kelo.log")"
echo "PASS"
