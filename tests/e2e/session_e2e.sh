#!/usr/bin/env bash
# The show as a session of its own: the session entry's command run under
# Xvfb with no window manager, as a display manager starts a session. It
# must fill the screen, play with sound at once, take the keys, keep a
# second copy from opening, and end on Ctrl+Break, the session with it. The
# entry tells the show that it is a session of its own (--session).
#
#   tests/e2e/session_e2e.sh path/to/keyshow path/to/xsessions/keyshow.desktop
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (tools missing).
set -uo pipefail

KEYSHOW=${1:?usage: session_e2e.sh path/to/keyshow path/to/session.desktop}
ENTRY=${2:?usage: session_e2e.sh path/to/keyshow path/to/session.desktop}
source "$(dirname "$0")/e2e_common.sh"
require_tools Xvfb xdotool xwininfo od timeout ||
  skip "$MISSING_TOOL is not installed (apt-get install xvfb xdotool x11-utils)"
make_work_dir keyshow-session

source "$(dirname "$0")/x_display.sh"
start_x_display "$WORK" --no-wm || skip "$X_DISPLAY_ERROR"
PIDS+=("${X_DISPLAY_PIDS[@]}")
# The login gives the session a runtime folder of the user's own.
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset SDL_AUDIODRIVER
# Under the leak checker, its report of the system libraries' suppressed
# leaks is no part of what the show says.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0

# The top-level windows that are shown.
shown_windows() { xwininfo -root -children | grep -c '^ *0x.*[0-9]x[0-9]' || true; }
rounds() { grep -c '"ev":"round"' "$1" 2>/dev/null || true; }
# Seconds of tone in the sound written so far (SDL's disk driver: 48000 Hz,
# 16-bit), and whether there is more than SECONDS of it.
tone_seconds() {
  od -An -v -t d2 -w2 "$1" 2>/dev/null |
    awk '{ if ($1 > 500 || $1 < -500) n++ } END { printf "%.2f", n / 48000 }'
}
sounded_for() { awk -v h="$(tone_seconds "$1")" -v least="$2" 'BEGIN { exit !(h > least) }'; }

# --- the session's command, its program the one just built ------------------
read -r -a command <<<"$(sed -n 's/^Exec=//p' "$ENTRY")"
try=$(sed -n 's/^TryExec=//p' "$ENTRY")
if [[ ${command[0]:-} == /*/keyshow && ${command[*]:1} == --session && $try == "${command[0]}" ]]; then
  pass "the session entry runs ${command[*]}"
else
  fail "the session entry's Exec is '${command[*]}', TryExec '$try'"
fi
grep -qx 'Name=Key Show' "$ENTRY" && pass "the session is called Key Show" || fail "no Name=Key Show"
command[0]=$KEYSHOW

TRACE=$WORK/trace.jsonl
AUDIO=$WORK/audio.raw
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$AUDIO "${command[@]}" --trace "$TRACE" </dev/null \
  >"$WORK/out.txt" 2>"$WORK/err.txt" &
SESSION=$!
PIDS+=($SESSION)
window=$(window_of $SESSION)
if [[ -z $window ]]; then
  fail "the session opened no window: $(cat "$WORK/err.txt")"
  exit 1
fi

# --- it fills the screen, alone -----------------------------------------------
screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
geometry=$(xwininfo -id "$window" |
  awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
       /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }')
[[ $geometry == "$screen+0+0" ]] && pass "the show fills the screen ($geometry) with no window manager" ||
  fail "the show's window is $geometry on a screen of $screen"
[[ $(shown_windows) == 1 ]] && pass "nothing else is shown" || fail "$(shown_windows) windows shown"

# --- the first scene plays at once, with its sound ------------------------------
if wait_for_key_wait "$TRACE" "" 20 0; then
  [[ $(rounds "$TRACE") == 1 ]] && pass "the first scene played before any key" ||
    fail "$(rounds "$TRACE") rounds before any key"
  # The sound reaches the file a little after the show plays it.
  if wait_until 10 sounded_for "$AUDIO" 0.05; then
    pass "the first scene sounded ($(tone_seconds "$AUDIO") s of tone)"
  else
    fail "no sound from the first scene ($(tone_seconds "$AUDIO") s)"
  fi
else
  fail "the first scene did not reach a key wait: $(tail -n3 "$TRACE")"
fi

# --- keys reach the show with no window manager to give it the focus ----------
answer_scene_waits "$TRACE" 0 && press_key "$TRACE" space && answer_scene_waits "$TRACE" 0
(($(rounds "$TRACE") >= 2)) && pass "typed keys played the next scene" ||
  fail "typed keys did not reach the show: $(tail -n3 "$TRACE")"

# --- a second copy on the same display opens nothing ---------------------------
SDL_AUDIODRIVER=dummy timeout 20 "$KEYSHOW" --window </dev/null >"$WORK/second-out.txt" \
  2>"$WORK/second-err.txt" &
SECOND=$!
wait_exit $SECOND 20
if [[ $STATUS == 1 && $(cat "$WORK/second-err.txt") == "keyshow: the show is already running on this display" ]]; then
  pass "a second copy says: $(cat "$WORK/second-err.txt"), status 1"
else
  fail "a second copy: status $STATUS, said: $(cat "$WORK/second-err.txt")"
fi
[[ $(shown_windows) == 1 ]] && kill -0 $SESSION 2>/dev/null && pass "the first show plays on, alone" ||
  fail "after the second copy: $(shown_windows) windows, first show running: $(kill -0 $SESSION 2>/dev/null && echo yes || echo no)"

# --- Ctrl+Break ends the show, and the session with it -------------------------
xdotool key ctrl+Break
wait_exit $SESSION 10
[[ $STATUS == 0 ]] && pass "Ctrl+Break ends the session's command with status 0" ||
  fail "after Ctrl+Break: status $STATUS, stderr: $(cat "$WORK/err.txt")"
[[ $(shown_windows) == 0 ]] && pass "the session is gone: no window left" || fail "$(shown_windows) windows left"
# (SDL's disk driver, the test's stand-in for a sound card, says itself.)
# Xvfb keeps its keymap, so the X server's own keys stay open here and the
# show says so (server_keys_e2e checks them on an Xorg that takes the change).
kept="keyshow: warning: Ctrl+Alt+F1 to F12 and Ctrl+Alt+Backspace stay open (the X server kept its keymap)"
said=$(grep -v '^CRITICAL: ' "$WORK/err.txt")
if [[ $said == "$kept"$'\n'"*Break*" ]]; then
  pass "it wrote only that Xvfb keeps the server's keys open, and *Break*"
else
  [[ $said == "*Break*" ]] && pass "it wrote only *Break*" || fail "standard error: $said"
fi

# --- a show that crashes leaves no lock behind ----------------------------------
SDL_AUDIODRIVER=dummy "$KEYSHOW" --window </dev/null >/dev/null 2>&1 &
CRASHED=$!
PIDS+=($CRASHED)
[[ -n $(window_of $CRASHED) ]] || fail "the show to crash opened no window"
kill -KILL $CRASHED
wait $CRASHED 2>/dev/null
echo "(the show killed on purpose)"
SDL_AUDIODRIVER=dummy "$KEYSHOW" --window </dev/null >/dev/null 2>"$WORK/after-crash.txt" &
AFTER=$!
PIDS+=($AFTER)
[[ -n $(window_of $AFTER) ]] && pass "after a crash the next show starts" ||
  fail "after a crash: $(cat "$WORK/after-crash.txt")"
kill $AFTER 2>/dev/null
wait_exit $AFTER 10

exit $FAILED
