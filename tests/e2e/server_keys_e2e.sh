#!/usr/bin/env bash
# The X server's own keys in the show's own session, on a real Xorg (the
# dummy video driver; Xvfb takes no keymap change): while `keyshow
# --session` plays, no key switches to a text console (XF86Switch_VT_1 on
# Ctrl+Alt+F1 and so on) or kills the server (Terminate_Server on
# Ctrl+Alt+Backspace), and the keymap is as it was once the show ends. A
# show started without the option, as on a desktop, leaves the keymap as it
# is.
#
#   tests/e2e/server_keys_e2e.sh path/to/keyshow
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (not root: Xorg needs it; tools missing).
set -uo pipefail

KEYSHOW=${1:?usage: server_keys_e2e.sh path/to/keyshow}
source "$(dirname "$0")/e2e_common.sh"
require_tools Xorg xkbcomp setxkbmap xdotool timeout ||
  skip "$MISSING_TOOL is not installed (apt-get install xserver-xorg-core x11-xkb-utils xdotool)"
[[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]] ||
  skip "Xorg's dummy driver is not installed (apt-get install xserver-xorg-video-dummy)"
(($(id -u) == 0)) || skip "Xorg with the dummy driver runs only as root"
make_work_dir keyshow-server-keys

# An X server of the test's own, with no input devices but the core ones
# and no system configuration; the server kill is allowed (DontZap off), so
# that the test sees whether the key still does it.
mkdir "$WORK/xorg.conf.d"
cat >"$WORK/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontZap" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768"
  EndSubSection
EndSection
CONF
Xorg -displayfd 3 -config "$WORK/xorg.conf" -configdir "$WORK/xorg.conf.d" -noreset -nolisten tcp \
  -novtswitch -sharevts -logfile "$WORK/xorg.log" 3>"$WORK/displayfd" >"$WORK/xorg.out" 2>&1 &
XORG=$!
PIDS+=($XORG)
for _ in $(seq 200); do [[ -s $WORK/displayfd ]] && break; sleep 0.05; done
[[ -s $WORK/displayfd ]] || { fail "Xorg did not start: $(tail -n5 "$WORK/xorg.log")"; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/displayfd")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export SDL_AUDIODRIVER=dummy
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0

# The keymap's keys with their symbols, one line each ("FK01 F1 F1 F1 F1
# XF86Switch_VT_1"), as the server has them now.
keymap() {
  xkbcomp -xkb "$DISPLAY" - 2>/dev/null | awk '
    /^ *key <[A-Z0-9]+> *\{/ { key = $2; gsub(/[<>]/, "", key) }
    key != "" && /symbols\[Group1\]/ { s = $0; sub(/.*\[ */, "", s); sub(/ *\].*/, "", s); gsub(/, */, " ", s)
                                        print key, s }
    /\};/ { key = "" }'
}
server_keys() { grep -E 'XF86Switch_VT_|Terminate_Server|XF86Ungrab|XF86ClearGrab' "$1" | sort -u; }

# The parent's keymap: the usual one, with the server kill on
# Ctrl+Alt+Backspace as some distributions have it.
setxkbmap -option terminate:ctrl_alt_bksp
keymap >"$WORK/keymap-before"
if grep -qx 'FK01 F1 F1 F1 F1 XF86Switch_VT_1' "$WORK/keymap-before" &&
   grep -q '^BKSP .*Terminate_Server' "$WORK/keymap-before"; then
  pass "Xorg's keymap has the console switch on Ctrl+Alt+F1 and the server kill on Ctrl+Alt+Backspace"
else
  fail "the test's keymap lacks the server's keys: $(grep -E '^(FK01|BKSP) ' "$WORK/keymap-before")"
  exit 1
fi

# Starts the show with OPTIONS and waits for its first key wait.
start_show() {
  TRACE=$WORK/trace-$1.jsonl
  "$KEYSHOW" "${@:2}" --trace "$TRACE" </dev/null >"$WORK/out-$1.txt" 2>"$WORK/err-$1.txt" &
  SHOW=$!
  PIDS+=($SHOW)
  wait_for_key_wait "$TRACE" "" 30 0 || fail "$1: the show did not start: $(cat "$WORK/err-$1.txt")"
}
# Ends the show with Ctrl+Break: status 0, and it said only *Break*.
end_show() {
  xdotool key ctrl+Break
  wait_exit $SHOW 15
  [[ $STATUS == 0 && $(cat "$WORK/err-$1.txt") == "*Break*" ]] && pass "$1: Ctrl+Break ends the show" ||
    fail "$1: after Ctrl+Break: status $STATUS, it said: $(cat "$WORK/err-$1.txt")"
}

# --- on a desktop, the keymap is the user's --------------------------------------
start_show desktop
keymap >"$WORK/keymap-desktop"
cmp -s "$WORK/keymap-before" "$WORK/keymap-desktop" && pass "desktop: a show without --session leaves the keymap" ||
  fail "desktop: the keymap changed: $(diff "$WORK/keymap-before" "$WORK/keymap-desktop" | head -n5)"
end_show desktop

# --- in its own session, the server's keys do nothing ------------------------------
start_show session --session
keymap >"$WORK/keymap-session"
open=$(server_keys "$WORK/keymap-session")
[[ -z $open ]] && pass "session: no key switches the console or kills the server" ||
  fail "session: still in the keymap: $open"
grep -qx 'FK01 F1 F1 F1 F1 F1' "$WORK/keymap-session" && pass "session: Ctrl+Alt+F1 gives F1" ||
  fail "session: $(grep '^FK01 ' "$WORK/keymap-session")"
# A child's Ctrl+Alt+Backspace: the server and the show play on.
rounds=$(grep -c '"ev":"round"' "$TRACE")
xdotool key ctrl+alt+BackSpace ctrl+alt+F2
wait_for_key_wait "$TRACE" "" 20 0.3
if kill -0 $XORG 2>/dev/null && kill -0 $SHOW 2>/dev/null; then
  pass "session: after Ctrl+Alt+Backspace and Ctrl+Alt+F2 the server and the show still run" \
    "(rounds $rounds, then $(grep -c '"ev":"round"' "$TRACE"))"
else
  fail "session: Ctrl+Alt+Backspace ended $(kill -0 $XORG 2>/dev/null || echo 'the X server ')$(kill -0 $SHOW 2>/dev/null || echo 'the show')"
  exit 1
fi
end_show session
keymap >"$WORK/keymap-after"
cmp -s "$WORK/keymap-before" "$WORK/keymap-after" && pass "session: once the show ends the keymap is as it was" ||
  fail "session: the keymap after the show: $(diff "$WORK/keymap-before" "$WORK/keymap-after" | head -n5 | tr "\n" " ")"

# --- and the same key does kill this server when nothing closed it -----------------
xdotool key ctrl+alt+BackSpace 2>/dev/null
wait_exit $XORG 10
[[ $STATUS != "still running" ]] && pass "without the show, Ctrl+Alt+Backspace ends this X server (the test's key is real)" ||
  fail "Ctrl+Alt+Backspace did not end the X server even without the show"
exit $FAILED
