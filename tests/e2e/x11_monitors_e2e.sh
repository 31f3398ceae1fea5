#!/usr/bin/env bash
# Every monitor of an X screen covered, with the real program, on a real
# Xorg (the dummy video driver, whose outputs RandR turns on and off as
# monitors are plugged in or out) with two monitors side by side, under
# openbox, and in a session of its own without a window manager.
#
# Checked: a full-screen window on each monitor, each showing the picture at
# the first key wait exactly as `keyshow simulate` draws it; still at that
# wait, a monitor turned off takes its window with it, none at all leaves
# the show playing, and monitors turned on again get windows with the
# picture. Then, with another program's window on the second monitor from
# before the show: clicks on either monitor are one key each, the pointer
# and the keyboard stay grabbed for the show as it crosses between them,
# the focus stays with the show, and neither the clicks nor the keys reach
# the other program. Last, under a window manager that stops mapping
# windows once the show plays, a monitor turned on then ends the show with
# one line and status 1.
#
#   tests/e2e/x11_monitors_e2e.sh path/to/keyshow
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (not root: Xorg needs it; tools missing).
set -uo pipefail

KEYSHOW=${1:?usage: x11_monitors_e2e.sh path/to/keyshow}
TOOLS=$(cd "$(dirname "$0")/tools" && pwd)
source "$(dirname "$0")/e2e_common.sh"
require_tools Xorg xrandr xdotool xprop xev openbox import identify convert /usr/bin/python3 ||
  skip "$MISSING_TOOL is not installed (scripts/install-deps test)"
[[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]] ||
  skip "Xorg's dummy driver is not installed (apt-get install xserver-xorg-video-dummy)"
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || skip "python3-xlib is not installed"
(($(id -u) == 0)) || skip "Xorg with the dummy driver runs only as root"
make_work_dir keyshow-x11-monitors

# An X server of the test's own on the dummy driver; its outputs DUMMY0
# and DUMMY1 side by side.
start_dummy_xorg 32768 || exit 1
wait_until 30 xprop -root -notype WM_NAME || { fail "Xorg on $DISPLAY takes no client"; exit 1; }

# --- monitors ------------------------------------------------------------------
monitor_on() {
  xrandr --addmode "$1" 1024x768 2>/dev/null
  xrandr --output "$1" --mode 1024x768 ${2:+--right-of "$2"}
}
monitor_off() { xrandr --output "$1" --off; }
# The monitors as RandR lists them: "NAME X Y WIDTH HEIGHT" each.
monitors() {
  xrandr --listmonitors | awk 'NR > 1 {
    split($3, g, /[\/x+]/); print $4, g[5], g[6], g[1], g[3] }'
}
monitor_count() { xrandr --listmonitors | awk 'NR == 1 { print $2 }'; }
monitors_are() { [[ $(monitor_count) == "$1" ]]; }
monitor_on DUMMY1 DUMMY0
if ! monitors_are 2; then
  skip "this Xorg's dummy driver gives one monitor only: $(xrandr --listmonitors | tr '\n' ' ')"
fi
pass "Xorg with two monitors: $(monitors | awk '{ printf "%s %sx%s+%s+%s  ", $1, $4, $5, $2, $3 }')"

# --- what the X server says ------------------------------------------------------
# The show's windows that are mapped: "X Y WIDTH HEIGHT" each.
show_windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xdotool getwindowgeometry --shell "$id" 2>/dev/null |
      awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } /^WIDTH=/ { w = $2 } /^HEIGHT=/ { h = $2 }
               END { print x, y, w, h }'
  done | sort
}
# Whether the show has exactly one window on each monitor, covering it.
covers_every_monitor() {
  WINDOWS=$(show_windows "$1" | tr '\n' ';')
  [[ $WINDOWS == "$(monitors | awk '{ print $2, $3, $4, $5 }' | sort | tr '\n' ';')" ]]
}
# Whether the X server's keyboard focus is in a window of the process.
focus_is_of() { xdotool getwindowfocus getwindowpid 2>/dev/null | grep -qx "$1"; }
# "pointer KIND keyboard KIND": free, or grabbed by another client.
grabs() { /usr/bin/python3 - <<'PY'
from Xlib import X, display
d = display.Display()
root = d.screen().root
names = {X.GrabSuccess: "free", X.AlreadyGrabbed: "grabbed"}
pointer = root.grab_pointer(False, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync,
                            X.NONE, X.NONE, X.CurrentTime)
keyboard = root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)
d.ungrab_pointer(X.CurrentTime)
d.ungrab_keyboard(X.CurrentTime)
d.sync()
print("pointer", names.get(pointer, pointer), "keyboard", names.get(keyboard, keyboard))
PY
}

# A monitor's part of the screen against simulate's first frame, drawn as
# the show draws it.
shows_frame() {
  local x y w h
  read -r x y w h < <(monitors | awk -v m="$1" '$1 == m { print $2, $3, $4, $5 }')
  import -window root "$WORK/screen.png" 2>/dev/null &&
    convert "$WORK/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$WORK/shot.png" &&
    DIFFER=$(/usr/bin/python3 "$TOOLS/same_picture.py" "$WORK/shot.png" "$2" $3)
}
check_picture() {
  local frame
  frame=$(simulated_first_frame "$TRACE" "$WORK/frames")
  [[ -f $frame ]] || { fail "$2: simulate made no first frame"; return; }
  DIFFER="no screenshot"
  wait_until 5 shows_frame "$1" "$frame" "$(first_picture_options "$TRACE")" &&
    pass "$2: $1 shows the first key wait's picture as simulate draws it, pixel for pixel" ||
    fail "$2: $1: $DIFFER"
}
# Clicks the middle of a monitor and waits until the show has taken one
# key more.
click_monitor() {
  local x y w h before
  read -r x y w h < <(monitors | awk -v m="$1" '$1 == m { print $2, $3, $4, $5 }')
  wait_for_key_wait "$TRACE" "" 20 0.3 || return 1
  before=$(trace_count "$TRACE" key)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  wait_until 5 trace_has "$TRACE" key $((before + 1))
}

start_show() {
  TRACE=$WORK/$1.jsonl
  ERR=$WORK/$1.err
  "$KEYSHOW" --trace "$TRACE" </dev/null >/dev/null 2>"$ERR" &
  SHOW=$!
  PIDS+=($SHOW)
}
end_show() {
  wait_for_key_wait "$TRACE" "" 20 0
  xdotool key ctrl+Break
  wait_exit $SHOW 10
  [[ $STATUS == 0 && (! -s $ERR || $(cat "$ERR") == "*Break*") ]] &&
    pass "$1: Ctrl+Break ends the run, status 0, nothing else on standard error" ||
    fail "$1: status $STATUS, standard error: $(cat "$ERR")"
}

# --- a session of its own: no window manager --------------------------------------
start_show session
if wait_for_key_wait "$TRACE" "" 20 && wait_until 10 covers_every_monitor $SHOW; then
  pass "no window manager: a window on each monitor ($WINDOWS)"
  check_picture DUMMY0 "no window manager"
  check_picture DUMMY1 "no window manager"
else
  fail "no window manager: the windows do not cover the monitors: '$WINDOWS'"
fi
end_show "no window manager"

# --- a desktop: openbox, and another program's window on the second monitor ---
openbox >"$WORK/openbox.log" 2>&1 &
OPENBOX=$!
PIDS+=($OPENBOX)
wm_ready() {
  local id
  id=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*$') &&
    xprop -id "$id" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "$id\$"
}
wait_until 30 wm_ready || { fail "openbox did not start: $(cat "$WORK/openbox.log")"; exit 1; }
stdbuf -oL xev -geometry 400x300+1200+100 -event keyboard -event button >"$WORK/xev.out" 2>/dev/null &
XEV=$!
PIDS+=($XEV)
# xev names no process of its own on its window: it is found by its title.
other_on_second() {
  local id
  id=$(xdotool search --onlyvisible --name '^Event Tester$' 2>/dev/null | head -n1) &&
    xdotool getwindowgeometry --shell "$id" | grep -qx 'X=1[0-9][0-9][0-9]'
}
wait_until 15 other_on_second || fail "the other program's window did not show on DUMMY1"
xev_got() { grep -c -E '^(KeyPress|ButtonPress) event' "$WORK/xev.out"; }
xev_got_at_least() { (($(xev_got) >= $1)); }

start_show desktop
if wait_for_key_wait "$TRACE" "" 20 && wait_until 10 covers_every_monitor $SHOW; then
  pass "openbox: a full-screen window on each monitor ($WINDOWS)"
  check_picture DUMMY0 openbox
  check_picture DUMMY1 openbox

  # Still at the first key wait: the monitors come and go.
  monitor_off DUMMY1
  wait_until 10 covers_every_monitor $SHOW && pass "DUMMY1 turned off: its window goes ($WINDOWS)" ||
    fail "DUMMY1 turned off: the windows are '$WINDOWS'"
  check_picture DUMMY0 "one monitor left"
  monitor_off DUMMY0
  wait_until 10 monitors_are 0
  kill -0 $SHOW 2>/dev/null && ! trace_has "$TRACE" end && pass "no monitor at all, and the show plays on" ||
    fail "with no monitor the show ended: $(cat "$ERR")"
  monitor_on DUMMY0
  monitor_on DUMMY1 DUMMY0
  wait_until 10 covers_every_monitor $SHOW && pass "the monitors back: a window on each again ($WINDOWS)" ||
    fail "the monitors back: the windows are '$WINDOWS'"
  check_picture DUMMY0 "the monitors back"
  check_picture DUMMY1 "the monitors back"
  (($(trace_count "$TRACE" key) == 0)) || fail "the show took keys before any was pressed"
else
  fail "openbox: the windows do not cover the monitors: '$WINDOWS'"
fi
end_show "monitors that come and go"

# The other program's window went to the first monitor with the second;
# back on the second, before the next show.
xdotool windowmove "$(xdotool search --onlyvisible --name '^Event Tester$' | head -n1)" 1200 100
wait_until 15 other_on_second || fail "the other program's window did not go back to DUMMY1"
start_show clicks
if wait_for_key_wait "$TRACE" "" 20 && wait_until 10 covers_every_monitor $SHOW; then
  # Clicks on both monitors, the pointer crossing between them.
  clicked=0
  for monitor in DUMMY1 DUMMY0 DUMMY1 DUMMY0; do
    click_monitor $monitor && clicked=$((clicked + 1))
  done
  ((clicked == 4)) && pass "clicks on DUMMY1, DUMMY0, DUMMY1, DUMMY0: one key each" ||
    fail "of 4 clicks on alternate monitors $clicked were keys"
  [[ $(grabs) == "pointer grabbed keyboard grabbed" ]] &&
    pass "after the pointer crossed the monitors, the show still holds the pointer and the keyboard" ||
    fail "after the pointer crossed the monitors: $(grabs)"
  focus_is_of $SHOW && pass "the focus is still the show's" ||
    fail "the focus is with process $(xdotool getwindowfocus getwindowpid 2>/dev/null)"
  for key in a b space; do
    wait_for_key_wait "$TRACE" "" 20 0.3
    before=$(trace_count "$TRACE" key)
    xdotool key $key
    wait_until 5 trace_has "$TRACE" key $((before + 1)) || fail "the key $key did not reach the show"
  done
  [[ $(xev_got) == 0 ]] && pass "the other program's window on DUMMY1 got no click and no key" ||
    fail "the other program's window got $(xev_got) clicks and keys"
else
  fail "openbox: the second show's windows do not cover the monitors: '$WINDOWS'"
fi
end_show "clicks and keys"
# Once the show is gone the other program does get them: so it would have.
# (The window manager takes a moment to give the screen back.)
click_other() { xdotool mousemove 1400 250 click 1 && xev_got_at_least 1; }
wait_until 5 click_other && xdotool key a && wait_until 5 xev_got_at_least 2 &&
  pass "with the show gone, a click and a key reach the other program" ||
  fail "with the show gone, the other program got $(xev_got) of a click and a key"

# --- a window manager that stops mapping windows once the show plays ---------
# It maps the show's two windows at the start, then none: the window for a
# monitor turned on while the show plays never comes. The show ends as when
# its first window never comes, and gives the display back.
kill $OPENBOX 2>/dev/null
wait $OPENBOX 2>/dev/null
/usr/bin/python3 "$TOOLS/x_window_manager.py" first 2 >"$WORK/wm.txt" 2>&1 &
PIDS+=($!)
wait_until 30 grep -q ready "$WORK/wm.txt" || fail "the test window manager did not start: $(cat "$WORK/wm.txt")"
start_show stops_mapping
if wait_for_key_wait "$TRACE" "" 20 && wait_until 10 covers_every_monitor $SHOW; then
  monitor_off DUMMY1
  wait_until 10 covers_every_monitor $SHOW || fail "stops mapping: DUMMY1 turned off, the windows are '$WINDOWS'"
  monitor_on DUMMY1 DUMMY0
  wait_until 20 eval '(($(grep -c asked "$WORK/wm.txt") >= 3))' ||
    fail "stops mapping: the show asked for no window for DUMMY1 turned on again"
  # 5 s of the show's own time: on a loaded machine up to twelve times that.
  wait_exit $SHOW 90
  [[ $STATUS == 1 && $(cat "$ERR") == 'keyshow: the window did not appear on the screen within 5 seconds' ]] &&
    pass "a monitor's window never mapped while the show plays: one line, status 1" ||
    fail "a monitor's window never mapped while the show plays: status $STATUS, standard error: $(cat "$ERR")"
  [[ $(grabs) == "pointer free keyboard free" ]] && pass "and the pointer and the keyboard are free again" ||
    fail "after the show ended: $(grabs)"
else
  fail "stops mapping: the windows do not cover the monitors: '$WINDOWS'"
  end_show "stops mapping"
fi

if ((FAILED)); then
  echo "X11 monitors end-to-end: FAILED"
  exit 1
fi
echo "X11 monitors end-to-end: all checks passed"
