#!/usr/bin/env bash
# The X server's own keys in the show's own session, on a real Xorg (the
# dummy video driver; Xvfb takes no keymap change): while `keyshow
# --session` plays, no key of any keyboard switches to a text console
# (XF86Switch_VT_1 on Ctrl+Alt+F1 and so on) or kills the server
# (Terminate_Server on Ctrl+Alt+Backspace), also after a layout change or
# a keyboard added while it plays; once the show ends, however it ends,
# each keyboard has its keys back in the keymap it has then, and with two
# shows on the server's two screens, once the last ends. A show started
# without the option, as on a desktop, leaves the keymap as it is.
#
#   tests/e2e/server_keys_e2e.sh path/to/keyshow
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (not root: Xorg needs it; tools missing).
set -uo pipefail

KEYSHOW=${1:?usage: server_keys_e2e.sh path/to/keyshow}
source "$(dirname "$0")/e2e_common.sh"
require_tools Xorg xkbcomp setxkbmap xdotool xinput python3 timeout ||
  skip "$MISSING_TOOL is not installed (apt-get install xserver-xorg-core x11-xkb-utils xdotool xinput python3)"
modules=/usr/lib/xorg/modules
[[ -e $modules/drivers/dummy_drv.so && -e $modules/input/inputtest_drv.so ]] ||
  skip "Xorg's dummy or inputtest driver is not installed (apt-get install xserver-xorg-video-dummy xserver-xorg-core)"
(($(id -u) == 0)) || skip "Xorg with the dummy driver runs only as root"
make_work_dir keyshow-server-keys
# The shows killed on purpose below leave no core file behind.
ulimit -c 0

# An X server of the test's own with two screens and no system
# configuration; its input devices are the core ones and a second keyboard
# of the inputtest driver, which the test types on, with a layout and the
# server kill of its own, as a keyboard plugged in gets them from the
# system's settings. The server kill is allowed (DontZap off), so that the
# test sees whether the key still does it.
mkdir "$WORK/xorg.conf.d"
KID_SOCKET=$WORK/kid.sock
cat >"$WORK/xorg.conf" <<CONF
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontZap" "false"
EndSection
Section "Device"
  Identifier "dummy0"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Device"
  Identifier "dummy1"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Screen"
  Identifier "screen0"
  Device "dummy0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768"
  EndSubSection
EndSection
Section "Screen"
  Identifier "screen1"
  Device "dummy1"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "800x600"
  EndSubSection
EndSection
Section "InputDevice"
  Identifier "kid"
  Driver "inputtest"
  Option "DeviceType" "Keyboard"
  Option "SocketPath" "$KID_SOCKET"
  Option "XkbLayout" "fr"
  Option "XkbOptions" "terminate:ctrl_alt_bksp"
EndSection
Section "ServerLayout"
  Identifier "layout"
  Screen 0 "screen0"
  Screen 1 "screen1" RightOf "screen0"
  InputDevice "kid" "Floating"
EndSection
CONF
Xorg -displayfd 3 -config "$WORK/xorg.conf" -configdir "$WORK/xorg.conf.d" -noreset -nolisten tcp \
  -novtswitch -sharevts -logfile "$WORK/xorg.log" 3>"$WORK/displayfd" >"$WORK/xorg.out" 2>&1 &
XORG=$!
PIDS+=($XORG)
wait_until 30 test -s "$WORK/displayfd" ||
  { fail "Xorg did not start: $(tail -n5 "$WORK/xorg.log")"; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/displayfd")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export SDL_AUDIODRIVER=dummy
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0

# The second keyboard's keys: kid_keys "37+ 64+ 22+ 22- 64- 37-" types
# Ctrl+Alt+Backspace and returns once the server has handled it.
wait_until 30 test -S "$KID_SOCKET" || { fail "the inputtest keyboard has no socket"; exit 1; }
coproc KIDKEYS { python3 "$(dirname "$0")/tools/inputtest_keys.py" "$KID_SOCKET"; }
PIDS+=($KIDKEYS_PID)
kid_keys() {
  local answer
  echo "$*" >&"${KIDKEYS[1]}" && read -r -t 20 answer <&"${KIDKEYS[0]}" && [[ $answer == done ]]
}
kid_keys "50+ 50-" || { fail "the inputtest keyboard does not answer"; exit 1; }
device() { xinput list --id-only "$1"; }
CORE=$(device "Virtual core keyboard")
XTEST=$(device "Virtual core XTEST keyboard")
KID=$(device kid)

# A keyboard's keys with their symbols, one line each ("FK01 F1 F1 F1 F1
# XF86Switch_VT_1"), as the server has them now: the core keyboard's
# unless a device is given.
keymap() {
  xkbcomp ${1:+-i "$1"} -xkb "$DISPLAY" - 2>/dev/null | awk '
    /^ *key <[A-Z0-9]+> *\{/ { key = $2; gsub(/[<>]/, "", key) }
    key != "" && /symbols\[Group1\]/ { s = $0; sub(/.*\[ */, "", s); sub(/ *\].*/, "", s); gsub(/, */, " ", s)
                                        print key, s }
    /\};/ { key = "" }'
}
server_keys() { grep -E 'XF86Switch_VT_|Terminate_Server|XF86Ungrab|XF86ClearGrab' "$@" | sort -u; }
# Whether none of the DEVICES has a server key left, and whether all have
# their server kill back (each keymap here has it).
closed_on() {
  local device
  for device; do [[ -z $(keymap "$device" | server_keys) ]] || return 1; done
}
open_on() {
  local device
  for device; do keymap "$device" | grep -q '^BKSP .*Terminate_Server' || return 1; done
}
open_keys_on() {
  local device
  for device; do echo "$device: $(keymap "$device" | server_keys | tr '\n' ' ')"; done
}
# Read to standard output: as root, xkbcomp replaces the file it is given,
# /dev/null too.
server_alive() { kill -0 $XORG 2>/dev/null && xkbcomp -xkb "$DISPLAY" - >/dev/null 2>&1; }

# The parent's keymap: the usual one, with the server kill on
# Ctrl+Alt+Backspace as some distributions have it. The layout a parent
# switches to while the show plays is German; its keymap is read first.
setxkbmap -layout de -option "" -option terminate:ctrl_alt_bksp
keymap >"$WORK/keymap-de"
setxkbmap -layout us -option "" -option terminate:ctrl_alt_bksp
keymap >"$WORK/keymap-before"
# The second keyboard joins the core keyboard with its own French keymap.
xinput reattach "$KID" "$CORE"
keymap "$KID" >"$WORK/kid-before"
if grep -qx 'FK01 F1 F1 F1 F1 XF86Switch_VT_1' "$WORK/keymap-before" &&
   grep -q '^BKSP .*Terminate_Server' "$WORK/keymap-before" && grep -qx 'AD06 z Z .*' "$WORK/keymap-de" &&
   grep -qx 'AD01 a A .*' "$WORK/kid-before" && open_on "$XTEST" "$KID"; then
  pass "Xorg's keyboards have the console switch on Ctrl+Alt+F1 and the server kill on" \
    "Ctrl+Alt+Backspace (the core keyboard in US and German, the second keyboard in French)"
else
  fail "the test's keymaps lack the server's keys or their layouts: $(grep -E '^(FK01|BKSP) ' "$WORK/keymap-before")"
  exit 1
fi

# Starts the show with OPTIONS and waits for its first key wait; HELPER is
# its child that keeps the keys closed, if any.
start_show() {
  TRACE=$WORK/trace-$1.jsonl
  "${LAUNCH[@]}" "$KEYSHOW" "${@:2}" --trace "$TRACE" </dev/null >"$WORK/out-$1.txt" 2>"$WORK/err-$1.txt" &
  SHOW=$!
  PIDS+=($SHOW)
  wait_for_key_wait "$TRACE" "" 30 0 || fail "$1: the show did not start: $(cat "$WORK/err-$1.txt")"
  HELPER=$(pgrep -P $SHOW | head -n1)
}
LAUNCH=(env)
# Ends the show with Ctrl+Break: status 0, and it said only *Break*.
end_show() {
  xdotool key ctrl+Break
  wait_exit $SHOW 15
  [[ $STATUS == 0 && $(cat "$WORK/err-$1.txt") == "*Break*" ]] && pass "$1: Ctrl+Break ends the show" ||
    fail "$1: after Ctrl+Break: status $STATUS, it said: $(cat "$WORK/err-$1.txt")"
}
# A child's Ctrl+Alt+Backspace on both keyboards, and Ctrl+Alt+F2: the
# server and the show play on.
try_server_keys() {
  local rounds
  rounds=$(trace_count "$TRACE" round)
  xdotool key ctrl+alt+BackSpace ctrl+alt+F2
  kid_keys "37+ 64+ 22+ 22- 64- 37-"
  wait_for_key_wait "$TRACE" "" 20 0.3
  if server_alive && kill -0 $SHOW 2>/dev/null; then
    pass "$1: after Ctrl+Alt+Backspace on both keyboards and Ctrl+Alt+F2 the server and the show" \
      "still run (rounds $rounds, then $(trace_count "$TRACE" round))"
  else
    fail "$1: Ctrl+Alt+Backspace ended $(server_alive || echo 'the X server ')$(kill -0 $SHOW 2>/dev/null || echo 'the show')"
    exit 1
  fi
}

# --- on a desktop, the keymap is the user's --------------------------------------
start_show desktop
keymap >"$WORK/keymap-desktop"
cmp -s "$WORK/keymap-before" "$WORK/keymap-desktop" && pass "desktop: a show without --session leaves the keymap" ||
  fail "desktop: the keymap changed: $(diff "$WORK/keymap-before" "$WORK/keymap-desktop" | head -n5)"
[[ -z $HELPER ]] && pass "desktop: no helper process" || fail "desktop: a helper process runs: $HELPER"
end_show desktop

# --- in its own session, the server's keys do nothing ------------------------------
start_show session --session
keymap >"$WORK/keymap-session"
closed_on "$CORE" "$XTEST" "$KID" && pass "session: no key of any keyboard switches the console or kills the server" ||
  fail "session: still in the keymaps: $(open_keys_on "$CORE" "$XTEST" "$KID")"
grep -qx 'FK01 F1 F1 F1 F1 F1' "$WORK/keymap-session" && pass "session: Ctrl+Alt+F1 gives F1" ||
  fail "session: $(grep '^FK01 ' "$WORK/keymap-session")"
try_server_keys session
end_show session
keymap >"$WORK/keymap-after"
keymap "$KID" >"$WORK/kid-after"
cmp -s "$WORK/keymap-before" "$WORK/keymap-after" && cmp -s "$WORK/kid-before" "$WORK/kid-after" &&
  pass "session: once the show ends each keyboard's keymap is as it was" ||
  fail "session: the keymaps after the show: $(diff "$WORK/keymap-before" "$WORK/keymap-after" | head -n5)" \
    "$(diff "$WORK/kid-before" "$WORK/kid-after" | head -n5)"

# --- a layout switched and a keyboard added while the show plays -------------------
start_show layout --session
setxkbmap -layout de -option "" -option terminate:ctrl_alt_bksp
# The switch has reached the server when setxkbmap returns; the show's
# helper closes the keys again on the server's word of it.
if wait_until 10 closed_on "$CORE" "$XTEST" "$KID" && keymap | grep -qx 'AD06 z Z .*'; then
  pass "layout: after a switch to German with the server kill, the keys are closed again"
else
  fail "layout: after the switch: $(open_keys_on "$CORE" "$XTEST" "$KID")"
fi
try_server_keys layout
# A keyboard added: a new master keyboard, with a keymap of its own from
# the server's defaults, and its own test keyboard.
xinput create-master plugged
PLUGGED=$(device "plugged keyboard")
PLUGGED_XTEST=$(device "plugged XTEST keyboard")
wait_until 10 closed_on "$PLUGGED" "$PLUGGED_XTEST" &&
  pass "layout: a keyboard added while the show plays is closed too" ||
  fail "layout: the added keyboard: $(open_keys_on "$PLUGGED" "$PLUGGED_XTEST")"
end_show layout
keymap >"$WORK/keymap-layout"
cmp -s "$WORK/keymap-de" "$WORK/keymap-layout" && keymap "$KID" | cmp -s "$WORK/keymap-de" - &&
  pass "layout: at the end the keys are back in the parent's German layout, on both keyboards" ||
  fail "layout: the keymap at the end against the German one: $(diff "$WORK/keymap-de" "$WORK/keymap-layout" | head -n5)"
[[ -n $(keymap "$PLUGGED" | server_keys) && -n $(keymap "$PLUGGED_XTEST" | server_keys) ]] &&
  pass "layout: the added keyboard has its own keys back" ||
  fail "layout: the added keyboard at the end: $(open_keys_on "$PLUGGED" "$PLUGGED_XTEST")"
process_gone "$HELPER" && pass "layout: the helper has ended with the show" || fail "layout: the helper still runs"
xinput remove-master "$PLUGGED"
setxkbmap -layout us -option "" -option terminate:ctrl_alt_bksp

# --- two shows on the server's two screens share its keymap ------------------------
start_show screen0 --session
SCREEN0=$SHOW
DISPLAY=$DISPLAY.1 start_show screen1 --session
SCREEN1=$SHOW
kill -TERM $SCREEN0
wait_exit $SCREEN0 15
[[ $STATUS == 0 ]] && closed_on "$CORE" "$XTEST" "$KID" &&
  pass "two screens: the first show ended, the keys stay closed for the show on the other screen" ||
  fail "two screens: after the first show ended (status $STATUS): $(open_keys_on "$CORE" "$XTEST" "$KID")"
kill -0 $SCREEN1 2>/dev/null || fail "two screens: the second show ended too: $(cat "$WORK/err-screen1.txt")"
kill -TERM $SCREEN1
wait_exit $SCREEN1 15
[[ $STATUS == 0 ]] && open_on "$CORE" "$XTEST" "$KID" &&
  pass "two screens: the last show ended, the keys are open again" ||
  fail "two screens: after the last show ended (status $STATUS): $(open_keys_on "$CORE")"

# --- a show that dies of a fatal signal still gives the keys back ------------------
# (SIGQUIT is ignored in a script's background jobs: the show gets it back.)
LAUNCH=(env --default-signal=QUIT)
for signal in QUIT ABRT SEGV KILL; do
  start_show "$signal" --session
  closed_on "$CORE" || fail "$signal: the show did not close the keys"
  kill -"$signal" $SHOW
  wait_exit $SHOW 15
  if wait_until 10 open_on "$CORE" "$XTEST" "$KID" && wait_until 10 process_gone "$HELPER"; then
    pass "SIG$signal: the show ended (status $STATUS) and its helper gave the keys back"
  else
    fail "SIG$signal: after the show ended (status $STATUS): $(open_keys_on "$CORE")," \
      "helper $(process_gone "$HELPER" && echo ended || echo runs)"
  fi
done

# --- and the same key does kill this server when nothing closed it -----------------
xdotool key ctrl+alt+BackSpace 2>/dev/null
wait_exit $XORG 10
[[ $STATUS != "still running" ]] && pass "without the show, Ctrl+Alt+Backspace ends this X server (the test's key is real)" ||
  fail "Ctrl+Alt+Backspace did not end the X server even without the show"
exit $FAILED
