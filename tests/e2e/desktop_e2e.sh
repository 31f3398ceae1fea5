#!/usr/bin/env bash
# The real program as a person meets it: a real X window under Xvfb with a
# window manager, keys typed with xdotool, sound through SDL's disk audio
# driver, the trace telling what the show is doing. Every check waits for
# what it needs (a line of the trace, the window's size, the window
# manager), never for a fixed time.
#
#   tests/e2e/desktop_e2e.sh path/to/keyshow [CASE...]
#   tests/e2e/desktop_e2e.sh --cases      the cases, one a line (CTest's list)
#
# Each case runs with an X server of its own, so that cases can run side by
# side; with no case named, every case runs, one after the other.
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (tools missing) or the show has no scene that draws yet.
set -uo pipefail

CASES=(first_picture keys ctrl_break no_display no_audio close_window signals full_screen
       closed_streams held_keys wm_never_maps wm_maps_late wm_never_focuses)
if [[ ${1:-} == --cases ]]; then
  printf '%s\n' "${CASES[@]}"
  exit 0
fi
KEYSHOW=${1:?usage: desktop_e2e.sh path/to/keyshow [CASE...]}
shift
HERE=$(cd "$(dirname "$0")" && pwd)

if (($# != 1)); then
  # Several cases (or all): each in a run of its own.
  failed=() skipped=()
  for name in "${@:-${CASES[@]}}"; do
    echo "--- desktop_e2e.$name"
    bash "$0" "$KEYSHOW" "$name"
    case $? in
      0) ;;
      77) skipped+=("$name") ;;
      *) failed+=("$name") ;;
    esac
  done
  ((${#skipped[@]})) && echo "skipped: ${skipped[*]}"
  if ((${#failed[@]})); then
    echo "desktop end-to-end: FAILED: ${failed[*]}"
    exit 1
  fi
  echo "desktop end-to-end: all cases passed"
  exit 0
fi
CASE=$1
[[ " ${CASES[*]} " == *" $CASE "* ]] || { echo "no case $CASE; cases: ${CASES[*]}" >&2; exit 2; }

source "$HERE/e2e_common.sh"
require_tools Xvfb xdotool xprop openbox import convert compare od awk timeout ||
  skip "$MISSING_TOOL is not installed (apt-get install xvfb xdotool x11-utils openbox imagemagick)"
make_work_dir "keyshow-e2e-$CASE"
# The show's lock (one show a display) in a folder of this run's own, so
# that no show of another run on this machine can hold it.
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Under the leak checker, its report of the system libraries' suppressed
# leaks is no part of what the show says on standard error.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0

# --- the X server and the window manager -----------------------------------
source "$HERE/x_display.sh"
WM=
if [[ $CASE == wm_* ]]; then
  # The case starts a window manager of its own (tools/x_window_manager.py).
  /usr/bin/python3 -c 'import Xlib' 2>/dev/null ||
    skip "python3-xlib is not installed (apt-get install python3-xlib)"
  start_x_display "$WORK" --no-wm
  started=$?
  CLEANUP_HOOK=stop_test_display
  case $started in
    0) ;;
    1) skip "$X_DISPLAY_ERROR" ;;
    *) fail "$X_DISPLAY_ERROR"; exit 1 ;;
  esac
elif [[ $CASE != no_display ]]; then
  start_x_display "$WORK"
  started=$?
  PIDS+=("${X_DISPLAY_PIDS[@]}")
  case $started in
    0) ;;
    1) skip "$X_DISPLAY_ERROR" ;;
    *) fail "$X_DISPLAY_ERROR"; exit 1 ;;
  esac
fi

# --- reading the trace ------------------------------------------------------
count() { trace_count "$@"; }
# Every line of a trace is the trace's own; the run ended with status 0.
pure_trace_ended() {
  [[ -s $1 ]] && ! grep -qv '^{"t":[0-9]*,"ev":"[a-z-]*"' "$1" && grep -q '"ev":"end","code":0' "$1"
}
# The trace's last lines, for a failure's message.
trace_tail() { tail -n "${2:-3}" "$1" 2>/dev/null | tr '\n' ' '; }

# --- the window --------------------------------------------------------------
# Whether the window is WIDTH x HEIGHT.
window_size_is() {
  local WIDTH= HEIGHT=
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
  [[ $WIDTH == "$2" && $HEIGHT == "$3" ]]
}
# The show's window, shown, managed by the window manager (so that its
# keys are bound) and holding the focus; sets WINDOW. False, with a
# failure, when it does not come.
take_window() {
  WINDOW=$(window_of "$1")
  if [[ -z $WINDOW ]]; then
    fail "no window of the show; its trace: $(trace_tail "$2")"
    return 1
  fi
  wait_for "the window manager manages the show's window" 20 window_managed "$WINDOW" || return 1
  # The window manager's bindings (Alt+F4) act on the window it holds as
  # active, which on a loaded machine it may make so late: waited for.
  xdotool windowactivate --sync "$WINDOW" 2>/dev/null
  wait_for "the window manager makes the show's window the active one" 20 window_active "$WINDOW"
}

# --- the picture ------------------------------------------------------------
# The RGB colours (hex, upper case) that colour numbers 0 to 3 show, for a
# background and a palette, as the adapter shows them.
ADAPTER=(000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA
         555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF)
shown_colours() {
  local bg=$1 palette=$2 lift=0
  ((bg >= 8)) && lift=8
  if ((palette == 0)); then
    echo "${ADAPTER[bg]} ${ADAPTER[2 + lift]} ${ADAPTER[4 + lift]} ${ADAPTER[6 + lift]}"
  else
    echo "${ADAPTER[bg]} ${ADAPTER[3 + lift]} ${ADAPTER[5 + lift]} ${ADAPTER[7 + lift]}"
  fi
}
# The colours of an image (or a crop of it), one hex colour a line.
image_colours() {
  convert "$1" ${2:+-crop "$2" +repage} -depth 8 -format %c histogram:info:- |
    grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#' | tr 'a-f' 'A-F' | sort -u
}

# The golden frame of the picture a scene leaves on the screen (the scene's
# end), for the last round that played a scene; none for the scribble,
# which is drawn at random.
GOLDEN=$(cd "$HERE/../data/golden" 2>/dev/null && pwd)
END_FRAMES=("" squares_3 discs_6 "" scene_triangle face_rising_1 blinking_face_1 staircase_7 four_discs_2)
golden_of_last_scene() {
  local n
  n=$(grep '"ev":"round"' "$1" | grep -v '"n":9' | tail -n1 | sed -E 's/.*"n":([0-9]+).*/\1/')
  [[ -n $n && -n ${END_FRAMES[n]} && -f $GOLDEN/${END_FRAMES[n]}.png ]] &&
    echo "$GOLDEN/${END_FRAMES[n]}.png"
}

# Takes a screenshot (of WINDOW, or "root") into SHOT and judges it against
# what the trace says the screen holds: every pixel one of the four colours
# set, the border (a crop, if given) the background, the picture area (a
# crop) the golden frame of the scene, pixel for pixel. Sets VERDICT to
# lines "ok: ..." and "FAIL: ..."; true when none failed.
judge_screenshot() {
  local trace=$1 window=$2 shot=$3 border=$4 area=$5 what=$6
  local colors bg palette allowed seen stray=0 golden differ
  VERDICT=
  import -window "$window" "$shot" 2>/dev/null || { VERDICT="FAIL: $what: no screenshot"; return 1; }
  colors=$(grep '"ev":"colors"' "$trace" | tail -n1)
  bg=$(sed -E 's/.*"bg":([0-9]+).*/\1/' <<<"$colors")
  palette=$(sed -E 's/.*"palette":([0-9]+).*/\1/' <<<"$colors")
  allowed=$(shown_colours "$bg" "$palette")
  seen=$(image_colours "$shot")
  for c in $seen; do grep -qw "$c" <<<"$allowed" || stray=1; done
  if ((stray)); then
    VERDICT+="FAIL: $what: the window shows $(echo $seen) but background $bg palette $palette shows $allowed"$'\n'
  else
    VERDICT+="ok: $what: the window shows $(echo $seen), all of background $bg palette $palette"$'\n'
  fi
  if [[ -n $border ]]; then
    local border_seen
    border_seen=$(image_colours "$shot" "$border")
    if [[ $border_seen == "${allowed%% *}" ]]; then
      VERDICT+="ok: $what: the border shows the background colour $border_seen"$'\n'
    else
      VERDICT+="FAIL: $what: the border shows $(echo $border_seen), not the background ${allowed%% *}"$'\n'
    fi
  fi
  golden=$(golden_of_last_scene "$trace")
  if [[ -z $golden ]]; then
    VERDICT+="note: $what: the scene on the screen has no fixed picture to compare"$'\n'
  else
    convert "$shot" -crop "$area" +repage -sample '320x200!' "$WORK/sampled.png"
    differ=$(compare -metric AE "$golden" "$WORK/sampled.png" null: 2>&1)
    if [[ $differ == 0 ]]; then
      VERDICT+="ok: $what: the picture is $(basename "$golden"), pixel for pixel"$'\n'
    else
      VERDICT+="FAIL: $what: $differ pixels differ from $(basename "$golden")"$'\n'
    fi
  fi
  [[ $VERDICT != *FAIL:* ]]
}
# Waits until the screen shows what the trace says (the show draws and
# presents beside the trace), at most 20 s, then reports the last verdict.
#   check_screen TRACE WINDOW BORDER AREA WHAT
check_screen() {
  local n=0
  until judge_screenshot "$1" "$2" "$WORK/shot.png" "$3" "$4" "$5"; do
    ((++n >= 40)) && break
    sleep 0.5
  done
  printf '%s' "$VERDICT"
  [[ $VERDICT == *FAIL:* ]] && FAILED=1
  return 0
}

# Starts a show (the command and its redirections, as words for eval) and
# waits for its first key wait; sets SHOW. False, with a failure, when the
# show never gets there.
#   start_show TRACE COMMAND...
start_show() {
  local trace=$1
  shift
  rm -f "$trace"
  eval "$* &"
  SHOW=$!
  PIDS+=($SHOW)
  if ! wait_for_key_wait "$trace" "" 30; then
    fail "the show never reached its first key wait; its trace: $(trace_tail "$trace"); standard error: $(cat "$WORK/err.txt" 2>/dev/null)"
    show_stacks $SHOW
    return 1
  fi
}
# Where a show that hangs is, for the failure's report.
show_stacks() {
  if ! process_gone "$1" && command -v gdb >/dev/null; then
    echo "the show's threads, still running:"
    timeout 60 gdb -p "$1" -batch -nx -ex 'thread apply all bt' 2>/dev/null | grep -E '^(#|Thread)' | head -n 80
  fi
}
# Ends a show with Ctrl+Break and waits for its end; sets STATUS.
end_with_break() {
  xdotool key ctrl+Break
  wait_exit "$1" 20
}

# --- the cases ----------------------------------------------------------------

# The first picture in a window 960 x 720; made wider than 4:3, the window
# shows 20 columns of border on either side.
case_first_picture() {
  local trace=$WORK/trace.jsonl
  start_show "$trace" '"$KEYSHOW" --window --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"' ||
    return
  pass "the first round played: $(grep '"ev":"round"' "$trace" | head -n1)"
  if [[ $(count "$trace" clear) == 0 ]]; then
    # No scene is built yet: nothing opens a window, so no key can be typed.
    skip "the first round drew nothing (no scene is built yet), so there is no window to test"
  fi
  take_window $SHOW "$trace" || return
  window_size_is "$WINDOW" 960 720 && pass "the window is 960 x 720" ||
    fail "the window is not 960 x 720: $(xdotool getwindowgeometry "$WINDOW" | tail -n1)"
  xdotool windowsize --sync "$WINDOW" 1000 720 2>/dev/null
  wait_for "the window grows to 1000 x 720" 20 window_size_is "$WINDOW" 1000 720 || return
  answer_scene_waits "$trace" || { fail "the first round never reached the scheduler's key wait"; return; }
  check_screen "$trace" "$WINDOW" "20x720+0+0" "960x720+20+0" "first round, 1000x720"
  end_with_break $SHOW
}

# Keys play rounds; the picture at a later round is that scene's; Shift,
# Ctrl, Alt and Caps Lock alone end no key wait.
case_keys() {
  local trace=$WORK/trace.jsonl rounds before_keys before_rounds
  start_show "$trace" '"$KEYSHOW" --window --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"' ||
    return
  take_window $SHOW "$trace" || return
  while (($(count "$trace" round) < 4)); do
    wait_for_key_wait "$trace" "" 20 && press_key "$trace" space || break
  done
  rounds=$(count "$trace" round)
  ((rounds >= 4)) && pass "key presses played $rounds rounds" ||
    fail "only $rounds rounds played; the trace: $(trace_tail "$trace")"
  answer_scene_waits "$trace" || { fail "no scheduler key wait after the rounds"; return; }
  check_screen "$trace" "$WINDOW" "" "960x720+0+0" "round $rounds"

  # Ctrl+Break takes no key: what the show took before it, it took from
  # the modifiers.
  before_keys=$(count "$trace" key)
  before_rounds=$(count "$trace" round)
  xdotool key shift ctrl alt Caps_Lock Caps_Lock
  end_with_break $SHOW
  [[ $STATUS == 0 ]] || fail "Ctrl+Break after the modifiers: status $STATUS"
  [[ $(count "$trace" key) == "$before_keys" && $(count "$trace" round) == "$before_rounds" ]] &&
    pass "Shift, Ctrl, Alt and Caps Lock alone give no key" ||
    fail "a modifier alone ended a key wait: $(trace_tail "$trace" 6)"
}

# Ctrl+Break ends the run with status 0 and "*Break*"; the disk audio file
# holds the tones played, also after the device closed in a long silence
# and opened again.
case_ctrl_break() {
  local trace=$WORK/trace.jsonl audio=$WORK/audio.raw closed_before expected heard
  # The show closes its audio device while it waits long in silence, and
  # SDL's disk driver starts its file afresh at each opening: a pipe
  # collects them all, and a line in audio.closed tells each closing.
  mkfifo "$WORK/audio.fifo"
  : >"$WORK/audio.closed"
  bash -c 'while cat "$0" >>"$1"; do echo >>"$2"; done' "$WORK/audio.fifo" "$audio" "$WORK/audio.closed" &
  PIDS+=($!)
  # A reader of the audio pipe may still wait for a writer: let it finish.
  release_audio_pipe() {
    [[ -p $WORK/audio.fifo ]] && { exec 9<>"$WORK/audio.fifo"; exec 9>&-; }
    return 0
  }
  CLEANUP_HOOK=release_audio_pipe
  start_show "$trace" 'SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$WORK/audio.fifo \
    "$KEYSHOW" --window --trace "$trace" </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt"' || return
  take_window $SHOW "$trace" || return
  answer_scene_waits "$trace" || { fail "the first round never reached the scheduler's key wait"; return; }
  closings() { wc -l <"$WORK/audio.closed"; }
  wait_for "the audio device closes in the long silence of the scheduler's key wait" 20 \
    eval '(($(closings) >= 1))' || return
  # The next key opens it again; a second round plays through it.
  press_key "$trace" space || { fail "the key after the silence was not taken"; return; }
  answer_scene_waits "$trace" || { fail "the second round never reached the scheduler's key wait"; return; }
  closed_before=$(closings)

  end_with_break $SHOW
  [[ $STATUS == 0 ]] && pass "Ctrl+Break ends the run with status 0" ||
    fail "Ctrl+Break: status $STATUS; the trace: $(trace_tail "$trace")"
  grep -q '"ev":"text","text":"\*Break\*"' "$trace" && grep -q '\*Break\*' "$WORK/err.txt" &&
    pass "*Break* on the screen and on standard error" || fail "no *Break* written"
  grep -q '"ev":"end","code":0' "$trace" || fail "the trace has no end with status 0"

  # The device's last closing: all of the sound has reached the file.
  wait_for "the audio device closes at the end" 20 eval '(($(closings) > closed_before))' || return
  # As much sound as the trace's speaker sounded (tones of 20000 Hz and
  # more are the scenes' silent gaps).
  expected=$(awk -F'[:,}]' '/"ev":"speaker"/ {
      t = $2; hz = $6
      if (on) total += t - since
      on = (hz > 0 && hz < 20000); since = t
    } END { printf "%.3f", total / 1193182 }' "$trace")
  heard=$(od -An -v -t d2 -w2 "$audio" 2>/dev/null |
    awk '{ if ($1 > 500 || $1 < -500) n++ } END { printf "%.3f", n / 48000 }')
  echo "sound: the trace sounded ${expected} s, the audio file holds ${heard} s"
  if awk -v e="$expected" -v h="$heard" 'BEGIN { exit !(e > 0 && h > e * 0.5 && h < e * 1.5 + 0.05) }'; then
    pass "the disk audio file holds the tones played, across $(closings) openings of the device"
  else
    fail "the audio file holds ${heard} s of sound, the trace ${expected} s"
  fi
}

# No display: "Illegal function call", status 1.
case_no_display() {
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$KEYSHOW" --mute --trace "$WORK/nodisplay.jsonl" \
    </dev/null >/dev/null 2>"$WORK/nodisplay.txt"
  STATUS=$?
  if [[ $STATUS == 1 ]] && grep -q "Illegal function call" "$WORK/nodisplay.txt"; then
    pass "without a display: $(grep -m1 'Illegal function call' "$WORK/nodisplay.txt"), status 1"
  else
    fail "without a display: status $STATUS, stderr: $(cat "$WORK/nodisplay.txt")"
  fi
}

# No audio device: one warning, the show still plays; holding Ctrl+Shift+Q
# for 3 s ends it, the held key's repeats giving no keys.
case_no_audio() {
  local trace=$WORK/noaudio.jsonl keys_before keys
  start_show "$trace" 'SDL_AUDIODRIVER=nonexistent "$KEYSHOW" --window --trace "$trace" </dev/null \
    >/dev/null 2>"$WORK/err.txt"' || return
  take_window $SHOW "$trace" || return
  answer_scene_waits "$trace" && press_key "$trace" space && answer_scene_waits "$trace" ||
    fail "no audio device: the second round did not come; the trace: $(trace_tail "$trace")"
  [[ $(grep -c "no audio device" "$WORK/err.txt") == 1 && $(wc -l <"$WORK/err.txt") == 1 ]] &&
    pass "no audio device: one warning line" ||
    fail "no audio device: standard error says: $(cat "$WORK/err.txt")"
  (($(count "$trace" speaker) > 0 && $(count "$trace" round) >= 2)) &&
    pass "no audio device: the show plays on, $(count "$trace" round) rounds, speaker timed" ||
    fail "no audio device: the show did not play"
  keys_before=$(count "$trace" key)
  xdotool keydown ctrl shift q
  wait_until 20 process_gone $SHOW
  xdotool keyup q shift ctrl
  wait_exit $SHOW 10
  keys=$(($(count "$trace" key) - keys_before))
  [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$trace" &&
    pass "holding Ctrl+Shift+Q ends the run with *Break*, status 0" ||
    fail "holding Ctrl+Shift+Q: status $STATUS; the trace: $(trace_tail "$trace")"
  ((keys <= 1)) && pass "a held key is one press ($keys key taken while it was held)" ||
    fail "a held key gave $keys keys"
}

# Closing the window (the window manager's Alt+F4) ends the run at once.
case_close_window() {
  local trace=$WORK/close.jsonl
  start_show "$trace" '"$KEYSHOW" --window --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"' ||
    return
  take_window $SHOW "$trace" || return
  xdotool key alt+F4
  wait_exit $SHOW 20
  [[ $STATUS == 0 ]] && grep -q '"ev":"end","code":0' "$trace" &&
    pass "closing the window ends the run with status 0" ||
    fail "closing the window: status $STATUS; the trace: $(trace_tail "$trace"); standard error: $(cat "$WORK/err.txt")"
}

# SIGTERM ends the run at once; so does SIGHUP (the terminal closed),
# unless the shell that started it ignores SIGHUP (nohup), which then
# stays so.
case_signals() {
  local trace=$WORK/sigterm.jsonl
  if start_show "$trace" '"$KEYSHOW" --window --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"'; then
    kill -TERM $SHOW
    wait_exit $SHOW 20
    [[ $STATUS == 0 ]] && grep -q '"ev":"end","code":0' "$trace" &&
      pass "SIGTERM ends the run with status 0" || fail "SIGTERM: status $STATUS"
  fi
  if (((0x$(awk '/^SigIgn/ { print $2 }' /proc/$BASHPID/status) & 1) == 0)); then
    trace=$WORK/sighup.jsonl
    if start_show "$trace" '"$KEYSHOW" --window --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"'; then
      kill -HUP $SHOW
      wait_exit $SHOW 20
      [[ $STATUS == 0 ]] && grep -q '"ev":"end","code":0' "$trace" &&
        pass "SIGHUP ends the run with status 0 and the trace's end" || fail "SIGHUP: status $STATUS"
    fi
  else
    echo "note: SIGHUP is ignored here, so the show ignores it too: not tested"
  fi
}

# Full screen: the whole screen, the keyboard grabbed, so that the window
# manager's Alt+F4 reaches the show as a key; SIGINT ends it.
case_full_screen() {
  local trace=$WORK/fullscreen.jsonl before grabbed
  set -m  # background jobs keep SIGINT, as a show started from a terminal does
  start_show "$trace" '"$KEYSHOW" --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"' ||
    return
  take_window $SHOW "$trace" || return
  wait_for "full screen covers the 1024 x 768 screen" 20 window_size_is "$WINDOW" 1024 768 &&
    pass "full screen covers the screen"
  answer_scene_waits "$trace" || { fail "full screen: no scheduler key wait"; return; }
  check_screen "$trace" root "" "1024x768+0+0" "full screen"
  if [[ -x /usr/bin/python3 ]] && /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    grabbed=$(/usr/bin/python3 - <<'PY'
from Xlib import X, display
d = display.Display()
r = d.screen().root.grab_keyboard(True, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)
print("grabbed" if r == X.AlreadyGrabbed else "free")
PY
)
    [[ $grabbed == grabbed ]] && pass "full screen grabs the keyboard" ||
      fail "full screen: the keyboard is not grabbed"
  fi
  # The window manager (which manages the window, so its bindings are in
  # place) would close the window on Alt+F4; the show takes it as a key.
  before=$(count "$trace" key)
  xdotool key alt+F4
  wait_until 20 eval 'trace_has "$trace" key $((before + 1)) || process_gone $SHOW'
  if ! process_gone $SHOW && trace_has "$trace" key $((before + 1)); then
    pass "full screen: Alt+F4 reaches the show as a key, not the window manager"
  else
    fail "full screen: Alt+F4 $(process_gone $SHOW && echo "closed the show" || echo "gave no key")"
  fi
  kill -INT $SHOW
  wait_exit $SHOW 20
  [[ $STATUS == 0 ]] && pass "SIGINT ends the run with status 0" || fail "SIGINT: status $STATUS"
}

# The standard streams: a console that is a closed pipe, or descriptors
# closed at the start, cost the console's text only.
case_closed_streams() {
  # A console that is a closed pipe (`keyshow 2>&1 | head -c1`): the warning
  # at the start fills head's one byte, and "*Break*" meets the closed pipe.
  local trace=$WORK/pipe.jsonl head show
  {
    SDL_AUDIODRIVER=nonexistent "$KEYSHOW" --window --trace "$trace" </dev/null 2>&1 &
    echo $! >"$WORK/pipe.pid"
    wait $!
    echo $? >"$WORK/pipe.status"
  } | head -c1 >"$WORK/pipe.head" &
  head=$!
  PIDS+=($head)
  if wait_for_key_wait "$trace" "" 30; then
    show=$(cat "$WORK/pipe.pid")
    PIDS+=($show)
    take_window "$show" "$trace"
    if wait_for "head has read its byte and gone" 20 process_gone $head; then
      xdotool key ctrl+Break
      wait_until 20 test -s "$WORK/pipe.status"
      STATUS=$(cat "$WORK/pipe.status" 2>/dev/null || echo "still running")
      [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$trace" && pure_trace_ended "$trace" &&
        pass "a console that is a closed pipe costs its text only: *Break*, status 0" ||
        fail "a console that is a closed pipe: status $STATUS; the trace: $(trace_tail "$trace")"
    fi
  else
    fail "closed pipe: the show never reached its first key wait"
  fi

  # Started with standard descriptors closed: no file of the run takes them,
  # so the console's text (a warning at the start, "*Break*") is lost and
  # the trace stays the trace.
  set -m  # a background job keeps its standard input as given, closed too
  local closed
  trace=$WORK/closed.jsonl
  for closed in "2>&-" "<&- >&- 2>&-"; do
    start_show "$trace" 'SDL_AUDIODRIVER=nonexistent "$KEYSHOW" --window --trace "$trace" '"$closed" ||
      continue
    take_window $SHOW "$trace" || continue
    end_with_break $SHOW
    [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$trace" && pure_trace_ended "$trace" &&
      pass "started with $closed: the trace holds only the trace, status 0" ||
      fail "started with $closed: status $STATUS; the trace: $(trace_tail "$trace" 5)$(grep -v '^{"t":' "$trace" | head -c 200)"
  done
}

# Keys already down when the window takes the focus: X repeats the key
# held last; none of it is a press, not even Ctrl+Break. A key pressed once
# the window has the focus is, and so is Ctrl+Break.
case_held_keys() {
  local trace=$WORK/held.jsonl held last keys breaks
  for held in "ctrl Pause" "space"; do
    last=${held##* }
    xdotool keydown $held
    if ! start_show "$trace" '"$KEYSHOW" --window --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"'; then
      xdotool keyup $held
      continue
    fi
    take_window $SHOW "$trace"
    # The show waits for a key and has the focus: the held key's repeats
    # (X's own, and these) reach it, then the key is let go, then a key.
    xdotool keydown "$last" keydown "$last" keydown "$last"
    xdotool keyup $(tr ' ' '\n' <<<"$held" | tac)
    xdotool key space
    wait_until 20 eval 'trace_has "$trace" key || process_gone $SHOW'
    # A key taken for a repeat would leave the space for the next key wait.
    process_gone $SHOW || wait_for_key_wait "$trace" "" 20
    keys=$(count "$trace" key)
    breaks=$(count "$trace" text '.*Break')
    if ! process_gone $SHOW && [[ $keys == 1 && $breaks == 0 ]]; then
      pass "$held held since before the focus: no key, no *Break*; let go, the next key counts"
    else
      fail "$held held since before the focus, then a key: $keys keys, $breaks *Break*; the trace: $(trace_tail "$trace" 6)"
    fi
    end_with_break $SHOW
    [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$trace" ||
      fail "$held let go: Ctrl+Break then gave status $STATUS"
  done
}

# The window managers of tools/x_window_manager.py, each failing the show in
# one way: started in MODE on the test's X server (which has no other), and
# ready once it says so; sets WM.
start_test_wm() {
  /usr/bin/python3 "$HERE/tools/x_window_manager.py" "$@" >"$WORK/wm.txt" 2>&1 &
  WM=$!
  PIDS+=($WM)
  wait_for "the window manager $*" 20 grep -q ready "$WORK/wm.txt"
}
# Ends the test's window manager and X server; Xvfb, left with a window
# whose map request was never answered, may not end on its first SIGTERM.
stop_test_display() {
  local x
  if [[ -n $WM ]]; then
    kill "$WM" 2>/dev/null
    wait "$WM" 2>/dev/null
  fi
  for x in "${X_DISPLAY_PIDS[@]}"; do
    kill "$x" 2>/dev/null
    wait_until 5 process_gone "$x" || kill -KILL "$x" 2>/dev/null
  done
}

# A window manager that takes the show's map request and never answers it:
# the show ends with one line and status 1 instead of hanging unseen, in a
# window and full screen; its trace is kept and ended as any run's.
case_wm_never_maps() {
  local mode trace
  start_test_wm never || return
  for mode in --window --full-screen; do
    trace=$WORK/trace$mode.jsonl
    timeout -k 10 120 "$KEYSHOW" $([[ $mode == --window ]] && echo --window) --mute \
      --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"
    STATUS=$?
    if [[ $STATUS == 1 && $(cat "$WORK/err.txt") == \
      'keyshow: the window did not appear on the screen within 5 seconds' ]]; then
      pass "$mode: a window manager that never maps the window: one line, status 1"
      [[ $(head -n1 "$trace") == *'"ev":"start"'* && $(last_line "$trace") == *'"ev":"end","code":1}' ]] &&
        pass "$mode: and its trace from its start to its end" ||
        fail "$mode: the trace of a show whose window never came: $(head -n1 "$trace") ... $(last_line "$trace")"
    else
      fail "$mode: a window manager that never maps the window: status $STATUS, stderr: $(cat "$WORK/err.txt")"
    fi
  done
  # The same with a standard error that takes nothing: a pipe, full, that
  # no one reads. The line is lost; the end is not.
  mkfifo "$WORK/stalled"
  exec 8<>"$WORK/stalled"
  /usr/bin/python3 -c '
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
try:
    while True:
        os.write(fd, b"x" * 4096)
except BlockingIOError:
    pass' "$WORK/stalled"
  timeout -k 10 120 "$KEYSHOW" --window --mute </dev/null >/dev/null 2>&8
  STATUS=$?
  exec 8>&-
  stop_test_display
  [[ $STATUS == 1 ]] && pass "and with a standard error no one reads: status 1 all the same" ||
    fail "a window manager that never maps, standard error not read: status $STATUS"
}

# A machine so loaded that programs wait for a processor, and a window
# manager that maps the window 8 s after the show asked: the show, its
# window manager and three busy loops share one processor until the window
# is mapped. The show waits for its window and plays; the same lateness on
# an idle machine ends it (wm_never_maps).
case_wm_maps_late() {
  local trace=$WORK/late.jsonl cpu loops=() i
  cpu=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status | cut -d, -f1 | cut -d- -f1)
  for i in 1 2 3; do
    taskset -c "$cpu" sh -c 'while :; do :; done' &
    loops+=($!)
    PIDS+=($!)
  done
  taskset -c "$cpu" /usr/bin/python3 "$HERE/tools/x_window_manager.py" late 8 >"$WORK/wm.txt" 2>&1 &
  WM=$!
  PIDS+=($WM)
  wait_for "the late window manager" 60 grep -q ready "$WORK/wm.txt" || return
  taskset -c "$cpu" "$KEYSHOW" --window --mute --trace "$trace" </dev/null >/dev/null \
    2>"$WORK/err.txt" &
  SHOW=$!
  PIDS+=($SHOW)
  wait_until 120 eval 'grep -q mapped "$WORK/wm.txt" || process_gone $SHOW'
  kill "${loops[@]}" 2>/dev/null
  if ! grep -q mapped "$WORK/wm.txt"; then
    fail "the window manager never mapped the window; the show: $(cat "$WORK/err.txt")"
    return
  fi
  if ! wait_for_key_wait "$trace" "" 60; then
    fail "mapped late under load, the show never reached its first key wait: $(cat "$WORK/err.txt")"
    return
  fi
  pass "mapped 8 s late on a loaded machine, the window shows and the show plays"
  xdotool key ctrl+Break
  wait_exit $SHOW 20
  [[ $STATUS == 0 && $(grep -v '^\*Break\*$' "$WORK/err.txt") == "" ]] &&
    pass "Ctrl+Break ends it with status 0, nothing else on standard error" ||
    fail "mapped late: status $STATUS, standard error: $(cat "$WORK/err.txt")"
  stop_test_display
}

# A window manager that maps the full-screen window at once but keeps the
# keyboard's focus for itself, as one might for a window on another
# desktop: the show asks for the focus (_NET_ACTIVE_WINDOW) and then ends
# with one line and status 1, rather than play where no key can end it.
case_wm_never_focuses() {
  local trace=$WORK/unfocused.jsonl
  start_test_wm no-focus || return
  timeout -k 10 120 "$KEYSHOW" --mute --trace "$trace" </dev/null >/dev/null 2>"$WORK/err.txt"
  STATUS=$?
  stop_test_display
  if [[ $STATUS == 1 && $(cat "$WORK/err.txt") == \
    'keyshow: the window did not get the keyboard within 5 seconds' ]] &&
    grep -q '"ev":"end","code":1' "$trace"; then
    pass "a window never given the keyboard: one line, status 1, the trace's end"
  else
    fail "a window never given the keyboard: status $STATUS, stderr: $(cat "$WORK/err.txt"); the trace: $(trace_tail "$trace")"
  fi
  grep -q activate "$WORK/wm.txt" && grep -q mapped "$WORK/wm.txt" &&
    pass "mapped, it asked the window manager for the focus ($(grep -c activate "$WORK/wm.txt") times)" ||
    fail "the window manager saw: $(tr '\n' ' ' <"$WORK/wm.txt")"
}

"case_$CASE"
if ((FAILED)); then
  echo "desktop_e2e.$CASE: FAILED"
  exit 1
fi
echo "desktop_e2e.$CASE: all checks passed"
