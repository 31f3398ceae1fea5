#!/usr/bin/env bash
# A sound server that stops answering never holds up the show: the
# PulseAudio server of the test's own is stopped (SIGSTOP) while the show
# plays in a real X window under Xvfb, and from the show's start in a
# second run. Keys and Ctrl+Break must still work, as the trace has them,
# with status 0; the show says once that the server does not answer; and
# once the server goes on (SIGCONT) the sound comes back. In a third run
# the show itself is stopped and continued: the server is not blamed, and
# then Ctrl+Break just after a key opened the device again ends the run.
#
#   tests/e2e/sound_hung_e2e.sh path/to/keyshow
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (pulseaudio, pulseaudio-utils, Xvfb, xdotool or openbox missing).
set -uo pipefail

KEYSHOW=${1:?usage: sound_hung_e2e.sh path/to/keyshow}
HERE=$(cd "$(dirname "$0")" && pwd)
HUNG_LINE="keyshow: the sound server does not answer; the show plays without sound until it does"

source "$HERE/e2e_common.sh"
require_tools pulseaudio parec pactl Xvfb xdotool openbox python3 ||
  skip "$MISSING_TOOL is not installed (apt-get install pulseaudio pulseaudio-utils xvfb xdotool openbox)"
make_work_dir keyshow-sound-hung

source "$HERE/sound_server.sh"
start_sound_server "$WORK" || skip "$SOUND_SERVER_ERROR"
PIDS+=("${SOUND_SERVER_PIDS[@]}")
SERVER=${SOUND_SERVER_PIDS[0]}
# A stopped server takes its SIGTERM only once it goes on.
resume_server() { kill -CONT "$SERVER" 2>/dev/null; }
CLEANUP_HOOK=resume_server

source "$HERE/x_display.sh"
start_x_display "$WORK" || skip "$X_DISPLAY_ERROR"
PIDS+=("${X_DISPLAY_PIDS[@]}")

# Waits until the show's device is closed; false after LIMIT seconds.
wait_closed() {
  local deadline=$((SECONDS + $1))
  while (($(pactl list short sink-inputs 2>/dev/null | wc -l) > 0)); do
    ((SECONDS > deadline)) && return 1
    sleep 0.1
  done
}
keys_taken() { grep -c '"ev":"key"' "$1"; }
# Presses Space and waits until the show has taken it and sits in its
# next key wait; false after LIMIT seconds.
key_taken() {
  local trace=$1 limit=$2 before
  before=$(keys_taken "$trace")
  xdotool key space
  local deadline=$((SECONDS + limit))
  while (($(keys_taken "$trace") <= before)); do
    ((SECONDS > deadline)) && return 1
    sleep 0.05
  done
  wait_for_key_wait "$trace" "" "$limit" 0
}
# Waits until the show has said that the server does not answer.
wait_for_hung_line() {
  local err=$1 limit=$2 deadline=$((SECONDS + $2))
  until grep -qxF "$HUNG_LINE" "$err"; do
    ((SECONDS > deadline)) && return 1
    sleep 0.1
  done
}
# True when the recording holds sound after byte OFFSET.
sound_after() {
  python3 - "$SOUND_RECORDING" "$1" <<'EOF'
import sys
from array import array
data = open(sys.argv[1], "rb").read()[int(sys.argv[2]):]
samples = array("h", data[: len(data) // 2 * 2])
sys.exit(0 if any(abs(v) > 3000 for v in samples) else 1)
EOF
}
start_show() {
  TRACE=$WORK/$1.jsonl ERR=$WORK/$1.err
  SDL_AUDIODRIVER=pulseaudio "$KEYSHOW" --window --trace "$TRACE" </dev/null >"$WORK/$1.out" \
    2>"$ERR" &
  SHOW=$!
  PIDS+=($SHOW)
}
# Gives the show's window the focus; false, with a failure, when it has no
# window to give it to.
activate() {
  local window
  window=$(window_of "$SHOW" 30) || { fail "the show shows no window: $(cat "$ERR")"; return 1; }
  timeout 20 xdotool windowactivate --sync "$window" 2>/dev/null
}
# Ctrl+Break with the server stopped: the run ends at once with status 0.
check_break() {
  local what=$1
  xdotool key ctrl+Break
  wait_exit "$SHOW" 10
  [[ $STATUS == 0 ]] && pass "$what: Ctrl+Break ends the run with status 0" ||
    fail "$what: Ctrl+Break: status $STATUS"
  tail -n1 "$TRACE" | grep -q '"ev":"end","code":0' && pass "$what: the trace ends with code 0" ||
    fail "$what: the trace ends with $(tail -n1 "$TRACE")"
  local told
  told=$(grep -cxF "$HUNG_LINE" "$ERR")
  ((told == 1)) && pass "$what: the show said once that the server does not answer" ||
    fail "$what: the line came $told times"
  grep '^keyshow:' "$ERR" | grep -vxF "$HUNG_LINE" | grep -q . &&
    fail "$what: more on standard error: $(cat "$ERR")"
  return 0
}

# --- 1: the server stops while the show plays, and goes on ------------------
start_show running
wait_for_key_wait "$TRACE" "" 30 || fail "the show never reached its first key wait: $(cat "$ERR")"
activate
key_taken "$TRACE" 20 || fail "the first key was not taken"
wait_closed 5 || fail "the device stayed open in a key wait"
kill -STOP "$SERVER"
# The device closed in the silence of a key wait opens again at the next
# key: that opening waits for the server.
key_taken "$TRACE" 10 || fail "the key after the server stopped was not taken"
wait_for_hung_line "$ERR" 15 && pass "the show says that the server does not answer" ||
  fail "no line about the server on standard error: $(cat "$ERR")"
taken=0
for _ in 1 2 3 4; do key_taken "$TRACE" 10 && taken=$((taken + 1)); done
((taken == 4)) && pass "keys taken with the server stopped" ||
  fail "$taken of 4 keys taken with the server stopped; the show stuck at: $(last_line "$TRACE")"

kill -CONT "$SERVER"
mark=$(stat -c %s "$SOUND_RECORDING")
back=0
deadline=$((SECONDS + 30))
while ((SECONDS < deadline)); do
  key_taken "$TRACE" 10 || break
  sleep 0.5
  if sound_after "$mark"; then back=1; break; fi
done
((back)) && pass "the sound comes back once the server goes on" ||
  fail "no sound in the recording since the server went on"

kill -STOP "$SERVER"
key_taken "$TRACE" 10 || fail "no key taken once the server stopped again"
check_break "stopped while playing"
kill -CONT "$SERVER"

# --- 2: the server is stopped before the show starts -------------------------
kill -STOP "$SERVER"
start_show at-start
if wait_for_key_wait "$TRACE" "" 20; then
  activate
  taken=0
  for _ in 1 2 3 4; do key_taken "$TRACE" 10 && taken=$((taken + 1)); done
  ((taken == 4)) && pass "keys taken with the server stopped from the start" ||
    fail "$taken of 4 keys taken with the server stopped from the start"
  wait_for_hung_line "$ERR" 10 || fail "no line about the server: $(cat "$ERR")"
  check_break "stopped from the start"
else
  fail "the show never reached its first key wait with the server stopped: $(last_line "$TRACE")"
fi
kill -CONT "$SERVER"

# --- 3: the show itself stopped longer than the watch's 3 s, then continued -
# As a laptop's closed lid or Ctrl+Z does it: the server is fine, and the
# show must not say otherwise; its sound comes back.
start_show stopped-show
if wait_for_key_wait "$TRACE" "" 20; then
  activate
  # Stopped while its device plays: the device is open after a scene's tones.
  for _ in 1 2 3 4 5 6; do
    key_taken "$TRACE" 10 || break
    (($(pactl list short sink-inputs 2>/dev/null | wc -l) == 1)) && break
  done
  kill -STOP "$SHOW"
  sleep 5  # the stop itself, longer than the watch's 3 s
  kill -CONT "$SHOW"
  mark=$(stat -c %s "$SOUND_RECORDING")
  taken=0
  back=0
  for _ in 1 2 3 4 5 6; do
    key_taken "$TRACE" 10 && taken=$((taken + 1))
    sound_after "$mark" && back=1 && ((taken >= 2)) && break
  done
  ((taken >= 2)) && pass "the show stopped and continued takes keys" ||
    fail "$taken keys taken after the show was stopped and continued: $(last_line "$TRACE")"
  ((back)) && pass "the sound comes back after the show was stopped and continued" ||
    fail "no sound in the recording since the show went on"
  grep -qxF "$HUNG_LINE" "$ERR" &&
    fail "the show stopped and continued says the server does not answer" ||
    pass "the show stopped and continued does not blame the server"

  # --- 4: Ctrl+Break just after a key opened the device again ---------------
  # The window goes at once; the device, still settling with the server,
  # closes after it.
  wait_closed 5 || fail "the device stayed open in a key wait"
  xdotool key space
  sleep "0.$((3 + RANDOM % 7))"  # a parent's pace after the child's key
  xdotool key ctrl+Break
  wait_exit "$SHOW" 10
  [[ $STATUS == 0 ]] && tail -n1 "$TRACE" | grep -q '"ev":"end","code":0' &&
    pass "Ctrl+Break just after the device opened again ends the run with status 0" ||
    fail "Ctrl+Break just after the device opened again: status $STATUS, the trace ends $(tail -n1 "$TRACE")"
  grep -q '^keyshow:' "$ERR" && fail "more on standard error: $(cat "$ERR")"
else
  fail "the show never reached its first key wait: $(last_line "$TRACE")"
fi

if ((FAILED)); then
  echo "hung sound server end-to-end: FAILED"
  exit 1
fi
echo "hung sound server end-to-end: all checks passed"
