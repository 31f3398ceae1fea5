#!/usr/bin/env bash
# The show's sound through a real sound server: a PulseAudio or PipeWire
# server of its own with a null sink, the show in a real X window under
# Xvfb playing through the SDL driver it picks for that server (pulseaudio;
# on PipeWire, SDL's own pipewire driver), and the sink's monitor recorded
# with parec. Checks against the trace each stretch of sound (its length, its
# pitch, nothing lost or run together, also right after the device is
# opened again, scene 3's opening beeps among them), and that the device
# is closed in every kind of key wait.
#
#   tests/e2e/sound_server_e2e.sh path/to/keyshow [pulseaudio|pipewire]
#
# Rounds are picked by the time of day the show starts at; the scenes that
# came up are printed. Exits 0 when every check passes, 1 on a failure, 77
# when it cannot run here (pulseaudio or pipewire, wireplumber and
# pipewire-pulse, pulseaudio-utils, Xvfb, xdotool or openbox missing).
set -uo pipefail

KEYSHOW=${1:?usage: sound_server_e2e.sh path/to/keyshow [pulseaudio|pipewire]}
SOUND_SERVER_KIND=${2:-pulseaudio}
HERE=$(cd "$(dirname "$0")" && pwd)
# Rounds are picked at random: play until every case has come, or this long.
BUDGET=${SOUND_E2E_SECONDS:-70}
# The pauses before the keys are random too, from a seed that is printed:
# SOUND_E2E_SEED=N plays the same pauses again (the scenes follow the
# clock as well, so they may differ).
SEED=${SOUND_E2E_SEED:-$((RANDOM * 32768 + RANDOM))}
RANDOM=$SEED
echo "seed: $SEED (SOUND_E2E_SEED=$SEED to press the keys at the same pauses)"

source "$HERE/e2e_common.sh"
if [[ $SOUND_SERVER_KIND == pipewire ]]; then
  require_tools pipewire wireplumber pipewire-pulse dbus-daemon parec pactl Xvfb xdotool openbox python3 ||
    skip "$MISSING_TOOL is not installed (apt-get install pipewire wireplumber pipewire-pulse dbus pulseaudio-utils xvfb xdotool openbox)"
else
  require_tools pulseaudio parec pactl Xvfb xdotool openbox python3 ||
    skip "$MISSING_TOOL is not installed (apt-get install pulseaudio pulseaudio-utils xvfb xdotool openbox)"
fi
make_work_dir keyshow-sound

# --- the sound server: its own runtime folder, a null sink at 48000 Hz mono ---
source "$HERE/sound_server.sh"
start_sound_server "$WORK" || skip "$SOUND_SERVER_ERROR"
PIDS+=("${SOUND_SERVER_PIDS[@]}")
echo "sound server: $SOUND_SERVER_LABEL"

source "$HERE/x_display.sh"
start_x_display "$WORK" || skip "$X_DISPLAY_ERROR"
PIDS+=("${X_DISPLAY_PIDS[@]}")

# --- reading the trace ------------------------------------------------------
# Whether the speaker still sounded (any frequency, also the silent ones)
# when the show's latest key wait began.
began_sounding() {
  awk '/"ev":"wait"/ { on = hz != 0 } /"ev":"speaker"/ { hz = $0; sub(/.*"hz":/, "", hz); hz += 0 }
       END { exit !on }' "$1"
}
# Playback streams of the server: the show's open audio device.
streams() { pactl list short sink-inputs 2>/dev/null | wc -l; }
# Whether the show sits in the ending prompt's key wait, or has ended.
prompt_or_ended() { last_line "$1" | grep -q '"by":"prompt"' || process_gone "$2"; }
# Whether the recording holds at least BYTES.
recorded_past() { (($(stat -c %s "$1") >= $2)); }
# Waits until the show's device is closed; false after `limit` seconds.
wait_closed() {
  local limit=$1 begin=$SECONDS
  while (($(streams) > 0)); do
    ((SECONDS - begin > limit)) && return 1
    sleep 0.1
  done
  return 0
}

# --- the run ----------------------------------------------------------------
TRACE=$WORK/trace.jsonl
# No SDL_AUDIODRIVER: the show picks the driver for the server it finds.
env -u SDL_AUDIODRIVER "$KEYSHOW" --window --trace "$TRACE" </dev/null >"$WORK/out.txt" \
  2>"$WORK/err.txt" &
SHOW=$!
PIDS+=($SHOW)
if ! wait_for_key_wait "$TRACE" "" 20; then
  fail "the show never reached its first key wait"
  cat "$WORK/err.txt"
  exit 1
fi
xdotool windowactivate --sync "$(window_of $SHOW)" 2>/dev/null
# The device opens beside the window, and may come after the first key wait
# on a loaded machine.
wait_until 20 eval '(($(streams) >= 1))'
(($(streams) == 1)) && pass "the show plays through the server" ||
  fail "the show has $(streams) streams on the server, not 1"
if [[ $SOUND_SERVER_KIND == pipewire ]]; then
  # pipewire-pulse marks the streams of its own clients.
  api=$(pactl list sink-inputs | sed -n 's/.*client.api = "\(.*\)"/\1/p' | head -n1)
  [[ $api == pipewire-pulse ]] && fail "the show plays through pipewire-pulse, not SDL's pipewire driver" ||
    pass "the show plays through SDL's pipewire driver (${api:-native})"
fi

# Every scheduler's key wait is left only once the device is closed (3 s
# after the speaker fell silent at most): each round then begins with the
# device opened again. Until scene 3 has played, and waits of every kind
# were seen.
declare -A closed=() open=()
deadline=$((SECONDS + BUDGET))
while ((SECONDS < deadline)); do
  wait_for_key_wait "$TRACE" "" 20 || { fail "the show never reached a key wait"; break; }
  by=$(last_line "$TRACE" | sed -E 's/.*"by":"([a-z]+)".*/\1/')
  [[ $by == prompt ]] && break
  kind="$by wait begun in silence"
  began_sounding "$TRACE" && kind="$by wait begun while a tone sounds"
  # A scene's own waits are checked until one of each kind closed the device.
  if [[ $by == scheduler || -z ${closed[$kind]:-} ]]; then
    # 3 s of silence, and the closing's own time on a loaded machine.
    if wait_closed 10; then closed[$kind]=1; else open[$kind]=1; fi
  fi
  if [[ -n ${closed["scheduler wait begun while a tone sounds"]:-} &&
        -n ${closed["scheduler wait begun in silence"]:-} && -n ${closed["scene wait begun in silence"]:-} ]] &&
    grep -q '"ev":"round","n":3' "$TRACE"; then
    break
  fi
  # A child's pace: now at once, now after a while, also while a tone sounds.
  sleep "0.$((RANDOM % 6))"
  press_key "$TRACE" space || { fail "the show took no key at its key wait"; break; }
done
for kind in "${!closed[@]}"; do pass "the device closes in a $kind"; done
for kind in "${!open[@]}"; do fail "the device stays open in a $kind"; done
for kind in "scheduler wait begun in silence" "scheduler wait begun while a tone sounds" \
  "scene wait begun in silence"; do
  [[ -n ${closed[$kind]:-}${open[$kind]:-} ]] || echo "note: no $kind came up"
done
grep -q '"ev":"round","n":3' "$TRACE" && pass "scene 3 played, after the device was opened again" ||
  echo "note: scene 3 did not come up in ${BUDGET} s"

xdotool key ctrl+Break
wait_until 10 prompt_or_ended "$TRACE" $SHOW
if last_line "$TRACE" | grep -q '"by":"prompt"'; then xdotool key space; fi
wait_exit $SHOW 10
[[ $STATUS == 0 ]] && pass "Ctrl+Break ends the run with status 0" || fail "Ctrl+Break: status $STATUS"
# The last of the sound reaches the recording: it runs on 0.3 s past the
# show's end (48000 Hz, 16-bit) before it stops.
wait_until 10 recorded_past "$SOUND_RECORDING" $(($(stat -c %s "$SOUND_RECORDING") + 28800)) ||
  fail "the recording stopped growing"
stop_sound_recording

rounds=$(grep '"ev":"round"' "$TRACE" | sed -E 's/.*"n":([0-9]+).*/\1/' | tr '\n' ' ')
echo "rounds: $rounds"
echo "scenes covered: $(tr ' ' '\n' <<<"$rounds" | grep . | sort -nu | tr '\n' ' ')(seed $SEED)"
if python3 "$HERE/sound_check.py" "$SOUND_RECORDING" "$TRACE"; then
  pass "every stretch of sound as the trace has it"
else
  fail "the recording differs from the trace"
fi

if ((FAILED)); then
  echo "sound server end-to-end: FAILED"
  exit 1
fi
echo "sound server end-to-end: all checks passed"
