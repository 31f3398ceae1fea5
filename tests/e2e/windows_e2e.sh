#!/usr/bin/env bash
# The Windows program as a person meets it, under wine on Xvfb with no
# window manager (a window manager's own bindings would take keys before
# wine sees them): the window full screen, its first picture against
# `keyshow simulate`'s frame from the same start clock, each key one key of
# the show, Ctrl+Break, the Ctrl+Shift+Q hold, a second copy refused, the
# system's keys held by the hook from the rest of the system, the window's
# border, and the sound into a PulseAudio null sink against the trace, or
# one line and a silent show without a sound server. Every check waits for
# what it needs (a line of the trace, a window), never for a fixed time.
#
#   tests/e2e/windows_e2e.sh keyshow.exe key_watch.exe message_box_text.exe WINE_PREFIX NATIVE_KEYSHOW
#
# The prefix is made on first use and kept for the next run (wineboot, 5 s).
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (wine, Xvfb, xdotool, ImageMagick or the native keyshow missing).
set -uo pipefail

EXE=${1:?usage: windows_e2e.sh keyshow.exe key_watch.exe message_box_text.exe WINE_PREFIX NATIVE_KEYSHOW}
KEY_WATCH=${2:?}
MESSAGE_BOX=${3:?}
PREFIX=${4:?}
NATIVE=${5:-}
HERE=$(cd "$(dirname "$0")" && pwd)
WINE_RUN=$HERE/../machines/windows/wine_run.sh

source "$HERE/e2e_common.sh"
require_tools wine Xvfb xdotool xwininfo xprop import convert compare python3 ||
  skip "$MISSING_TOOL is not installed (apt-get install wine wine64 xvfb xdotool x11-utils imagemagick python3)"
[[ -x $NATIVE ]] || skip "no native keyshow to make the frames with (give the Linux build's keyshow)"
make_work_dir keyshow-windows-e2e
begin=$(now_us)

# --- wine, with a display and nothing of the host's ---------------------------
source "$HERE/x_display.sh"
start_x_display "$WORK" --no-wm
case $? in
  0) ;;
  1) skip "$X_DISPLAY_ERROR" ;;
  *) fail "$X_DISPLAY_ERROR"; exit 1 ;;
esac
PIDS+=("${X_DISPLAY_PIDS[@]}")
export WINEPREFIX=$PREFIX WINEDEBUG=-all
# Without a PulseAudio server the show finds no device; ALSA's driver is
# left out, as a Windows without sound has none to report on.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv=d"
# The prefix's server ends with the test, and with it every program in it.
stop_wine() { wineserver -k 2>/dev/null || true; }
CLEANUP_HOOK=stop_wine
"$WINE_RUN" "$PREFIX" cmd /c exit 0 >/dev/null 2>&1 || { fail "wine does not start"; exit 1; }

# Starts the show (its arguments after the trace file); SHOW is its process.
start_show() {
  local trace=$1
  shift
  "$WINE_RUN" "$PREFIX" "$EXE" --trace "$trace" "$@" >"$trace.out" 2>"$trace.err" </dev/null &
  SHOW=$!
  PIDS+=("$SHOW")
}
count() { trace_count "$@"; }
# The show's window: the X window named keyshow that is shown.
show_window() { xdotool search --onlyvisible --name '^keyshow$' 2>/dev/null | head -n1; }
# Presses a key and waits until the show has taken one more.
press() {
  local trace=$1 key=$2 before
  before=$(count "$trace" key)
  xdotool key "$key"
  wait_until 10 trace_has "$trace" key $((before + 1))
}
# The show ends within 20 s; STATUS is its exit status.
ended_with() {
  wait_exit "$SHOW" 20
  [[ $STATUS == "$1" ]]
}

# --- the window, its first picture, keys, Ctrl+Break ---------------------------
TRACE=$WORK/first.jsonl
started=$(now_us)
start_show "$TRACE"
if ! wait_for_key_wait "$TRACE" "" 60; then
  fail "the show never reached a key wait: $(tail -n3 "$TRACE.err" 2>/dev/null)"
  exit 1
fi
echo "start to the first key wait: $((($(now_us) - started) / 1000)) ms (wine's start included)"
WINDOW=$(show_window)
eval "$(xwininfo -id "${WINDOW:-0}" 2>/dev/null |
  awk '/Absolute upper-left X/ {print "X=" $NF} /Absolute upper-left Y/ {print "Y=" $NF}
       /Width:/ {print "W=" $NF} /Height:/ {print "H=" $NF}')"
if [[ ${X:-}/${Y:-}/${W:-}/${H:-} == 0/0/1024/768 ]]; then
  pass "the window covers the whole screen, 1024 x 768"
else
  fail "the window is ${W:-?} x ${H:-?} at ${X:-?},${Y:-?}, not the whole screen"
fi
# The frame simulate makes from the same start clock at its first key wait.
clock=$(grep -m1 '"ev":"start"' "$TRACE" | sed -E 's/.*"clock":([0-9.]+).*/\1/')
start=$(awk -v c="$clock" 'BEGIN { h = int(c * 100 + 0.5); printf "%02d:%02d:%02d.%02d",
  int(h / 360000), int(h / 6000) % 60, int(h / 100) % 60, h % 100 }')
"$NATIVE" simulate --start "$start" --rounds 1 --frames "$WORK/frames" >/dev/null 2>&1
shot_equals_frame() {
  import -window root "$WORK/shot.png" 2>/dev/null &&
    if [[ -n $(first_picture_options "$TRACE") ]]; then
      python3 "$HERE/tools/same_picture.py" "$WORK/shot.png" "$WORK/frames/frame-0001.png" \
        --any-picture >/dev/null
    else
      convert "$WORK/shot.png" -sample '320x200!' "$WORK/sampled.png" &&
        [[ $(compare -metric AE "$WORK/frames/frame-0001.png" "$WORK/sampled.png" null: 2>&1) == 0 ]]
    fi
}
if wait_until 10 shot_equals_frame; then
  pass "the first picture is simulate's frame from the clock $start, pixel for pixel"
else
  fail "the first picture differs from simulate's frame from $start in" \
    "$(compare -metric AE "$WORK/frames/frame-0001.png" "$WORK/sampled.png" null: 2>&1) pixels"
fi

# Each key is one key of the show, whether the window or the hook takes it.
ok=1
for key in space a Return F5 Left KP_5 super+a; do
  press "$TRACE" "$key" || { ok=0; fail "the key $key did not reach the show"; }
done
# A click is a key too.
before=$(count "$TRACE" key)
xdotool mousemove 500 400 click 1
wait_until 10 trace_has "$TRACE" key $((before + 1)) || { ok=0; fail "a click did not reach the show"; }
for key in space F5; do
  wait_for_key_wait "$TRACE" "" 10 0.3
  before=$(count "$TRACE" key)
  xdotool key "$key"
  wait_until 10 trace_has "$TRACE" key $((before + 1))
  wait_for_key_wait "$TRACE" "" 10 0.3
  (($(count "$TRACE" key) == before + 1)) || { ok=0; fail "the key $key was taken $(($(count "$TRACE" key) - before)) times"; }
done
((ok)) && pass "every key press is one key of the show"
# A key held down auto-repeats; it is still one key.
wait_for_key_wait "$TRACE" "" 10 0.3
before=$(count "$TRACE" key)
xdotool keydown b
wait_until 10 trace_has "$TRACE" key $((before + 1))
xdotool keyup b
wait_for_key_wait "$TRACE" "" 10 0.6
(($(count "$TRACE" key) == before + 1)) && pass "a key held down is one key" ||
  fail "a key held down was $(($(count "$TRACE" key) - before)) keys"

# A second copy, while this one plays, says so and opens nothing.
second=$WORK/second.jsonl
"$WINE_RUN" "$PREFIX" "$EXE" --trace "$second" >"$second.out" 2>"$second.err" </dev/null
status=$?
if ((status == 1)) && grep -qx 'keyshow: the show is already running in this session' "$second.err" &&
  [[ ! -s $second ]]; then
  pass "a second copy says the show is already running, status 1, and plays nothing"
else
  fail "a second copy: status $status, $(cat "$second.err"), trace of $(wc -l <"$second" 2>/dev/null || echo 0) lines"
fi

# Started as the Start menu starts it, with no console, the refusal is one
# message box with the same words; its OK ends the copy with status 1.
"$WINE_RUN" "$PREFIX" start /wait /unix "$EXE" >/dev/null 2>&1 &
starter=$!
PIDS+=("$starter")
box=$("$WINE_RUN" "$PREFIX" "$MESSAGE_BOX" 2>/dev/null | tr -d '\r')
wait_exit "$starter" 20
if [[ $box == "keyshow: the show is already running in this session" && $STATUS == 1 ]]; then
  pass "with no console, a second copy says so in one message box, status 1"
else
  fail "with no console, a second copy: status $STATUS, its message box: '${box:-none}'"
fi

xdotool key ctrl+Break
if ended_with 0 && grep -q '"ev":"end","code":0' "$TRACE"; then
  pass "Ctrl+Break ends the show with status 0"
else
  fail "Ctrl+Break: status $STATUS, $(tail -n2 "$TRACE" | tr '\n' ' ')"
fi
grep -q 'no audio device' "$TRACE.err" || fail "no line says the show has no sound: $(cat "$TRACE.err")"
if (($(grep -c . "$TRACE.err") == 2)) && grep -qx 'keyshow: no audio device (.*); the show plays without sound' "$TRACE.err"; then
  pass "without a sound server, one line says so and the show plays (its other line: $(grep -v 'audio' "$TRACE.err"))"
else
  fail "without a sound server the console says: $(cat "$TRACE.err")"
fi

# --- the system's keys: held from the rest of the system ------------------------
WATCHED=$WORK/watched.txt
"$WINE_RUN" "$PREFIX" "$KEY_WATCH" "$WATCHED" >/dev/null 2>&1 &
WATCHER=$!
PIDS+=("$WATCHER")
wait_for "the key watcher's hook" 30 grep -qx ready "$WATCHED"
TRACE=$WORK/hook.jsonl
start_show "$TRACE"
wait_for_key_wait "$TRACE" "" 60 || fail "the show never reached a key wait"
# A key the system does nothing with reaches the hooks after the show's.
xdotool key x
wait_for "a plain key reaching the system's other hooks" 10 grep -qx 88 "$WATCHED"
declare -A HELD=([Super_L]=91 [Super_R]=92 [Menu]=93 [alt+Tab]=9 [alt+Escape]=27 [ctrl+Escape]=27
                 [alt+F4]=115 [alt+space]=32 [XF86AudioRaiseVolume]=175 [XF86AudioMute]=173
                 [XF86AudioPlay]=179 [XF86HomePage]=172)
leaked=()
for key in Super_L Super_R Menu alt+Tab alt+Escape ctrl+Escape alt+F4 alt+space \
  XF86AudioRaiseVolume XF86AudioMute XF86AudioPlay XF86HomePage; do
  xdotool key "$key"
  # The order of a hook's calls: the plain key after it reaches the watcher
  # only after this one has gone its way.
  lines=$(grep -c . "$WATCHED")
  xdotool key x
  wait_until 10 test "$(grep -c . "$WATCHED")" -gt "$lines"
  grep -qx "${HELD[$key]}" "$WATCHED" && leaked+=("$key")
done
if ((${#leaked[@]} == 0)); then
  pass "the Windows keys, the menu key, Alt+Tab, Alt+Esc, Ctrl+Esc, Alt+F4, Alt+Space and the media keys reach no other hook"
else
  fail "these reached the system past the show: ${leaked[*]}"
fi
process_gone "$SHOW" && fail "the show ended on one of the system's keys (Alt+F4?)" ||
  pass "the show plays on after them"

# Ctrl+Shift+Q held 3 s ends the show too.
xdotool keydown ctrl+shift+q
wait_until 10 trace_has "$TRACE" end
xdotool keyup q shift ctrl
if ended_with 0 && grep -q '"ev":"end","code":0' "$TRACE"; then
  pass "Ctrl+Shift+Q held ends the show with status 0"
else
  fail "Ctrl+Shift+Q held: status $STATUS, $(tail -n2 "$TRACE" | tr '\n' ' ')"
fi

# --- in a window: the border in the background colour ---------------------------
TRACE=$WORK/window.jsonl
start_show "$TRACE" --window --mute
wait_for_key_wait "$TRACE" "" 60 || fail "the windowed show never reached a key wait"
WINDOW=$(show_window)
# No window manager: the window takes the size it is given.
xdotool windowsize "$WINDOW" 900 500
border_is_background() {
  local bg colours
  import -window "$WINDOW" "$WORK/window.png" 2>/dev/null || return 1
  [[ $(identify -format %wx%h "$WORK/window.png") == 900x500 ]] || return 1
  bg=$(grep '"ev":"colors"' "$TRACE" | tail -n1 | sed -E 's/.*"bg":([0-9]+).*/\1/')
  colours=(000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA 555555 5555FF 55FF55 55FFFF
           FF5555 FF55FF FFFF55 FFFFFF)
  # The largest 4:3 area is 666 x 499, centred: 117 columns each side.
  for crop in 117x500+0+0 117x500+783+0 900x1+0+499; do
    [[ $(convert "$WORK/window.png" -crop "$crop" +repage -depth 8 -format %c histogram:info:- |
      grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#' | tr a-f A-F | sort -u) == "${colours[bg]}" ]] || return 1
  done
}
wait_for "the border of a 900 x 500 window in the background colour" 10 border_is_background &&
  pass "a 900 x 500 window shows the picture 4:3 with the border in the background colour"
# In a window the hook holds nothing: the same keys reach the system, as
# the watcher shows (so that it would have seen them above).
: >"$WATCHED"
passed=()
for key in Super_L Menu alt+Tab XF86AudioRaiseVolume; do
  xdotool key "$key"
  wait_until 10 grep -qx "${HELD[$key]}" "$WATCHED" || passed+=("$key")
done
((${#passed[@]} == 0)) && pass "in a window the same keys reach the system" ||
  fail "in a window these did not reach the system: ${passed[*]}"
kill "$WATCHER" 2>/dev/null
xdotool key ctrl+Break
ended_with 0 || fail "the windowed show: status $STATUS"

# --- the sound through a PulseAudio server ---------------------------------------
if require_tools pulseaudio parec pactl; then
  source "$HERE/sound_server.sh"
  if start_sound_server "$WORK"; then
    PIDS+=("${SOUND_SERVER_PIDS[@]}")
    TRACE=$WORK/sound.jsonl
    start_show "$TRACE"
    wait_for_key_wait "$TRACE" "" 60 || fail "the show never reached a key wait with sound"
    for _ in 1 2 3 4 5 6; do
      xdotool key space
      wait_for_key_wait "$TRACE" "" 20 0.3
    done
    xdotool key ctrl+Break
    ended_with 0 || fail "the show with sound: status $STATUS"
    # The last of the sound reaches the recording: 0.3 s more of it.
    recorded=$(stat -c %s "$SOUND_RECORDING")
    wait_until 10 test "$(stat -c %s "$SOUND_RECORDING")" -gt $((recorded + 28800))
    stop_sound_recording
    if grep -q 'audio device' "$TRACE.err"; then
      fail "with a sound server: $(cat "$TRACE.err")"
    elif python3 "$HERE/sound_check.py" "$SOUND_RECORDING" "$TRACE"; then
      pass "every stretch of sound as the trace has it, through WASAPI and PulseAudio"
    else
      fail "the recording differs from the trace"
    fi

    # The device goes away (its server ends) while the show plays, and
    # comes back: one line, the show plays on, the sound returns.
    streams() { pactl list short sink-inputs 2>/dev/null | wc -l; }
    TRACE=$WORK/gone.jsonl
    start_show "$TRACE"
    wait_for_key_wait "$TRACE" "" 60 || fail "the show never reached a key wait with sound"
    wait_for "the show's stream on the server" 10 test "$(streams)" -ge 1
    kill "${SOUND_SERVER_PIDS[@]}" 2>/dev/null
    wait "${SOUND_SERVER_PIDS[@]}" 2>/dev/null
    for _ in 1 2 3; do press "$TRACE" space || fail "a key without the sound server"; done
    SOUND_SERVER_PIDS=()
    # At the same address: the show looks for it there.
    start_sound_server "$WORK" --no-recording || fail "the sound server again: $SOUND_SERVER_ERROR"
    PIDS+=("${SOUND_SERVER_PIDS[@]}")
    back() { xdotool key space; wait_until 1.5 test "$(streams)" -ge 1; }
    wait_for "the sound back once the server is" 20 back
    xdotool key ctrl+Break
    ended_with 0 || fail "the show whose sound went away: status $STATUS"
    lines=$(grep -c 'the sound stopped' "$TRACE.err")
    if ((lines == 1)) && (($(grep -c . "$TRACE.err") == 2)); then
      pass "a sound device that goes away: one line, the show plays on, the sound comes back"
    else
      fail "a sound device that goes away: the console says $(cat "$TRACE.err")"
    fi
  else
    fail "no PulseAudio server: $SOUND_SERVER_ERROR"
  fi
else
  echo "note: $MISSING_TOOL is missing: the sound is not checked"
fi

echo "the Windows end-to-end test took $((($(now_us) - begin) / 1000)) ms"
if ((FAILED)); then
  echo "Windows end-to-end: FAILED"
  exit 1
fi
echo "Windows end-to-end: all checks passed"
