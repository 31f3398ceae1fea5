#!/usr/bin/env bash
# The real program as a person meets it: a real X window under Xvfb with a
# window manager, keys typed with xdotool, sound through SDL's disk audio
# driver, the trace telling what the show is doing.
#
#   tests/e2e/desktop_e2e.sh path/to/keyshow
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (tools missing) or the show has no scene that draws yet.
set -uo pipefail

KEYSHOW=${1:?usage: desktop_e2e.sh path/to/keyshow}

source "$(dirname "$0")/e2e_common.sh"
require_tools Xvfb xdotool openbox import convert od awk timeout ||
  skip "$MISSING_TOOL is not installed (apt-get install xvfb xdotool openbox imagemagick)"
make_work_dir keyshow-e2e
# A reader of the audio pipe may still wait for a writer: let it finish.
release_audio_pipe() {
  [[ -p $WORK/audio.fifo ]] && { exec 9<>"$WORK/audio.fifo"; exec 9>&-; }
  return 0
}
CLEANUP_HOOK=release_audio_pipe

# --- the X server and the window manager -----------------------------------
source "$(dirname "$0")/x_display.sh"
start_x_display "$WORK" || skip "$X_DISPLAY_ERROR"
PIDS+=("${X_DISPLAY_PIDS[@]}")

# --- reading the trace ------------------------------------------------------
# The number of lines of one event kind (and optional further text).
count() { grep -c "\"ev\":\"$2\"${3:-}" "$1" 2>/dev/null || true; }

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

# Checks a screenshot of the window against the colours the trace says are
# set: every pixel shows one of the four, and the border the background.
check_screenshot() {
  local trace=$1 shot=$2 border=$3 what=$4
  local colors bg palette allowed
  colors=$(grep '"ev":"colors"' "$trace" | tail -n1)
  bg=$(sed -E 's/.*"bg":([0-9]+).*/\1/' <<<"$colors")
  palette=$(sed -E 's/.*"palette":([0-9]+).*/\1/' <<<"$colors")
  allowed=$(shown_colours "$bg" "$palette")
  local seen stray=0
  seen=$(image_colours "$shot")
  for c in $seen; do
    grep -qw "$c" <<<"$allowed" || stray=1
  done
  if ((stray)); then
    fail "$what: the window shows $(echo $seen) but background $bg palette $palette shows $allowed"
  else
    pass "$what: the window shows $(echo $seen), all of background $bg palette $palette"
  fi
  if [[ -n $border ]]; then
    local border_seen
    border_seen=$(image_colours "$shot" "$border")
    if [[ $border_seen == "${allowed%% *}" ]]; then
      pass "$what: the border shows the background colour $border_seen"
    else
      fail "$what: the border shows $(echo $border_seen), not the background ${allowed%% *}"
    fi
  fi
}

# Answers a scene's own key waits until the scheduler's key wait is reached.
answer_scene_waits() {
  local trace=$1
  wait_for_key_wait "$trace" "" 20 || return 1
  while ! last_line "$trace" | grep -q '"by":"scheduler"'; do
    xdotool key space
    wait_for_key_wait "$trace" "" 20 || return 1
  done
}

# The golden frame of the picture a scene leaves on the screen (the scene's
# end), for the last round that played a scene; none for the scribble,
# which is drawn at random.
GOLDEN=$(cd "$(dirname "$0")/../data/golden" 2>/dev/null && pwd)
END_FRAMES=("" squares_3 discs_6 "" scene_triangle face_rising_1 blinking_face_1 staircase_7 four_discs_2)
golden_of_last_scene() {
  local n
  n=$(grep '"ev":"round"' "$1" | grep -v '"n":9' | tail -n1 | sed -E 's/.*"n":([0-9]+).*/\1/')
  [[ -n $n && -n ${END_FRAMES[n]} && -f $GOLDEN/${END_FRAMES[n]}.png ]] &&
    echo "$GOLDEN/${END_FRAMES[n]}.png"
}
# Compares the picture area of a screenshot, one sample from the middle of
# each of its 320 x 200 pixels, with the golden frame of the scene.
check_picture() {
  local trace=$1 shot=$2 area=$3 what=$4 golden differ
  golden=$(golden_of_last_scene "$trace")
  if [[ -z $golden ]]; then
    echo "note: $what: the scene on the screen has no fixed picture to compare"
    return
  fi
  convert "$shot" -crop "$area" +repage -sample '320x200!' "$WORK/sampled.png"
  differ=$(compare -metric AE "$golden" "$WORK/sampled.png" null: 2>&1)
  [[ $differ == 0 ]] && pass "$what: the picture is $(basename "$golden"), pixel for pixel" ||
    fail "$what: $differ pixels differ from $(basename "$golden")"
}

window_of() {
  xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n1
}

# --- a played show, ended by Ctrl+Break ---------------------------------------
TRACE=$WORK/trace.jsonl
AUDIO=$WORK/audio.raw
# The show closes its audio device while it waits long in silence, and SDL's
# disk driver starts its file afresh at each opening: a pipe collects them all.
mkfifo "$WORK/audio.fifo"
bash -c 'while cat "$0" >>"$1"; do :; done' "$WORK/audio.fifo" "$AUDIO" &
PIDS+=($!)
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$WORK/audio.fifo \
  "$KEYSHOW" --window --trace "$TRACE" </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt" &
SHOW=$!
PIDS+=($SHOW)
if ! wait_for_key_wait "$TRACE" "" 20; then
  fail "the show never reached its first key wait"
  cat "$WORK/err.txt"
  exit 1
fi
pass "the first round played: $(grep '"ev":"round"' "$TRACE" | head -n1)"

if [[ $(count "$TRACE" clear) == 0 ]]; then
  # No scene is built yet: nothing opens a window, so no key can be typed.
  # What can be checked: SIGTERM ends the run at once with status 0.
  kill -TERM $SHOW
  wait_exit $SHOW 5
  [[ $STATUS == 0 ]] && pass "SIGTERM ends the run with status 0" ||
    fail "SIGTERM: status $STATUS"
  ((FAILED)) && exit 1
  skip "the first round drew nothing (no scene is built yet), so there is no window to test"
fi

WINDOW=$(window_of $SHOW)
if [[ -z $WINDOW ]]; then
  fail "no window of the show"
  exit 1
fi
xdotool windowactivate --sync "$WINDOW" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
[[ $WIDTH == 960 && $HEIGHT == 720 ]] && pass "the window is 960 x 720" ||
  fail "the window is $WIDTH x $HEIGHT, not 960 x 720"

# Wider than 4:3: 20 columns of border on either side.
xdotool windowsize --sync "$WINDOW" 1000 720 2>/dev/null
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
answer_scene_waits "$TRACE" || fail "the first round never reached the scheduler's key wait"
import -window "$WINDOW" "$WORK/shot-1.png"
check_screenshot "$TRACE" "$WORK/shot-1.png" "20x${HEIGHT}+0+0" "first round, ${WIDTH}x${HEIGHT}"
check_picture "$TRACE" "$WORK/shot-1.png" "960x720+20+0" "first round"

# A long wait in silence closes the audio device; the next key opens it
# again, and the sound check below hears the tones after it.
sleep 2.5

# Keys play rounds: answer every key wait until four rounds have played.
deadline=$((SECONDS + 90))
while (($(count "$TRACE" round) < 4)) && ((SECONDS < deadline)); do
  if wait_for_key_wait "$TRACE" "" 15; then
    xdotool key space
    sleep 0.1
  fi
done
rounds=$(count "$TRACE" round)
((rounds >= 4)) && pass "key presses played $rounds rounds" || fail "only $rounds rounds played"
answer_scene_waits "$TRACE" || fail "no scheduler key wait after the rounds"
import -window "$WINDOW" "$WORK/shot-2.png"
check_screenshot "$TRACE" "$WORK/shot-2.png" "20x${HEIGHT}+0+0" "round $rounds"
check_picture "$TRACE" "$WORK/shot-2.png" "960x720+20+0" "round $rounds"

# Modifiers and locks alone end no key wait.
before=$(count "$TRACE" key)
xdotool key shift ctrl alt Caps_Lock Caps_Lock
sleep 0.3
[[ $(count "$TRACE" key) == "$before" ]] && pass "Shift, Ctrl, Alt and Caps Lock alone give no key" ||
  fail "a modifier alone ended a key wait"

xdotool key ctrl+Break
sleep 1.5
sleep 0.2  # the last of the sound reaches the file
if last_line "$TRACE" | grep -q '"by":"prompt"'; then xdotool key space; fi
wait_exit $SHOW 10
[[ $STATUS == 0 ]] && pass "Ctrl+Break ends the run with status 0" || fail "Ctrl+Break: status $STATUS"
grep -q '"ev":"text","text":"\*Break\*"' "$TRACE" && grep -q '\*Break\*' "$WORK/err.txt" &&
  pass "*Break* on the screen and on standard error" || fail "no *Break* written"
grep -q '"ev":"end","code":0' "$TRACE" || fail "the trace has no end with status 0"

# The disk audio file holds the tones: as much sound as the trace's speaker
# sounded (tones of 20000 Hz and more are the scenes' silent gaps).
expected=$(awk -F'[:,}]' '/"ev":"speaker"/ {
    t = $2; hz = $6
    if (on) total += t - since
    on = (hz > 0 && hz < 20000); since = t
  } END { printf "%.3f", total / 1193182 }' "$TRACE")
heard=$(od -An -v -t d2 -w2 "$AUDIO" 2>/dev/null |
  awk '{ if ($1 > 500 || $1 < -500) n++ } END { printf "%.3f", n / 48000 }')
echo "sound: the trace sounded ${expected} s, the audio file holds ${heard} s"
if awk -v e="$expected" -v h="$heard" 'BEGIN { exit !(e > 0 && h > e * 0.5 && h < e * 1.5 + 0.05) }'; then
  pass "the disk audio file holds the tones played"
else
  fail "the audio file holds ${heard} s of sound, the trace ${expected} s"
fi

# --- no display: "Illegal function call", status 1 ---------------------------
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$KEYSHOW" --mute --trace "$WORK/nodisplay.jsonl" \
  </dev/null >/dev/null 2>"$WORK/nodisplay.txt"
STATUS=$?
if [[ $STATUS == 1 ]] && grep -q "Illegal function call" "$WORK/nodisplay.txt"; then
  pass "without a display: $(grep -m1 'Illegal function call' "$WORK/nodisplay.txt"), status 1"
else
  fail "without a display: status $STATUS, stderr: $(cat "$WORK/nodisplay.txt")"
fi

# --- no audio device: one warning, the show still plays; holding
# Ctrl+Shift+Q for 3 s ends it, the held key's repeats giving no keys -----
set -m  # background jobs keep SIGINT, as a show started from a terminal does
TRACE3=$WORK/noaudio.jsonl
SDL_AUDIODRIVER=nonexistent "$KEYSHOW" --window --trace "$TRACE3" </dev/null \
  >/dev/null 2>"$WORK/noaudio.txt" &
SHOW3=$!
PIDS+=($SHOW3)
if wait_for_key_wait "$TRACE3" "" 20; then
  xdotool windowactivate --sync "$(window_of $SHOW3)" 2>/dev/null
  answer_scene_waits "$TRACE3"
  xdotool key space
  answer_scene_waits "$TRACE3"
  warnings=$(grep -c "no audio device" "$WORK/noaudio.txt")
  [[ $warnings == 1 && $(wc -l <"$WORK/noaudio.txt") == 1 ]] &&
    pass "no audio device: one warning line" ||
    fail "no audio device: standard error says: $(cat "$WORK/noaudio.txt")"
  (($(count "$TRACE3" speaker) > 0 && $(count "$TRACE3" round) >= 2)) &&
    pass "no audio device: the show plays on, $(count "$TRACE3" round) rounds, speaker timed" ||
    fail "no audio device: the show did not play"
  keys_before=$(count "$TRACE3" key)
  xdotool keydown ctrl shift q
  sleep 3.5
  xdotool keyup q shift ctrl
  wait_exit $SHOW3 10
  keys=$(($(count "$TRACE3" key) - keys_before))
  [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$TRACE3" &&
    pass "holding Ctrl+Shift+Q for 3 s ends the run with *Break*, status 0" ||
    fail "holding Ctrl+Shift+Q: status $STATUS"
  ((keys <= 1)) && pass "a held key is one press ($keys key taken in 3.5 s of holding)" ||
    fail "a held key gave $keys keys"
else
  fail "no audio device: the show never reached its first key wait"
fi

# --- closing the window ends the run at once ---------------------------------
TRACE5=$WORK/close.jsonl
"$KEYSHOW" --window --mute --trace "$TRACE5" </dev/null >/dev/null 2>&1 &
SHOW5=$!
PIDS+=($SHOW5)
if wait_for_key_wait "$TRACE5" "" 20; then
  xdotool windowactivate --sync "$(window_of $SHOW5)" 2>/dev/null
  xdotool key alt+F4
  wait_exit $SHOW5 10
  [[ $STATUS == 0 ]] && grep -q '"ev":"end","code":0' "$TRACE5" &&
    pass "closing the window ends the run with status 0" ||
    fail "closing the window: status $STATUS"
else
  fail "closing the window: the show never reached its first key wait"
fi

# --- SIGTERM ends the run at once ---------------------------------------------
TRACE6=$WORK/sigterm.jsonl
"$KEYSHOW" --window --mute --trace "$TRACE6" </dev/null >/dev/null 2>&1 &
SHOW6=$!
PIDS+=($SHOW6)
if wait_for_key_wait "$TRACE6" "" 20; then
  kill -TERM $SHOW6
  wait_exit $SHOW6 10
  [[ $STATUS == 0 ]] && grep -q '"ev":"end","code":0' "$TRACE6" &&
    pass "SIGTERM ends the run with status 0" || fail "SIGTERM: status $STATUS"
else
  fail "SIGTERM: the show never reached its first key wait"
fi

# --- full screen: the whole screen, keyboard grabbed; SIGINT ends it ---------
TRACE4=$WORK/fullscreen.jsonl
"$KEYSHOW" --mute --trace "$TRACE4" </dev/null >/dev/null 2>"$WORK/fullscreen.txt" &
SHOW4=$!
PIDS+=($SHOW4)
if wait_for_key_wait "$TRACE4" "" 20; then
  WINDOW4=$(window_of $SHOW4)
  sleep 0.5
  answer_scene_waits "$TRACE4"
  eval "$(xdotool getwindowgeometry --shell "$WINDOW4")"
  [[ $WIDTH == 1024 && $HEIGHT == 768 ]] && pass "full screen covers the screen" ||
    fail "full screen window is $WIDTH x $HEIGHT"
  import -window root "$WORK/shot-fullscreen.png"
  check_screenshot "$TRACE4" "$WORK/shot-fullscreen.png" "" "full screen"
  check_picture "$TRACE4" "$WORK/shot-fullscreen.png" "1024x768+0+0" "full screen"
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
  # The window manager's keys do not reach it: Alt+F4 closes nothing.
  xdotool key alt+F4
  sleep 1
  kill -0 $SHOW4 2>/dev/null && pass "full screen: Alt+F4 reaches no window manager" ||
    fail "full screen: Alt+F4 closed the show"
  kill -INT $SHOW4
  wait_exit $SHOW4 10
  [[ $STATUS == 0 ]] && pass "SIGINT ends the run with status 0" || fail "SIGINT: status $STATUS"
else
  fail "full screen: the show never reached its first key wait"
fi

# --- the standard streams and the signals a terminal sends ------------------
# Every line of a trace is the trace's own; the run ended with status 0.
pure_trace_ended() {
  [[ -s $1 ]] && ! grep -qv '^{"t":[0-9]*,"ev":"[a-z-]*"' "$1" && grep -q '"ev":"end","code":0' "$1"
}
# Starts a show in a window and waits for its first key wait; sets SHOW.
start_show() {
  local trace=$1
  shift
  "$@" &
  SHOW=$!
  PIDS+=($SHOW)
  wait_for_key_wait "$trace" "" 20 && xdotool windowactivate --sync "$(window_of $SHOW)" 2>/dev/null
}

# SIGHUP (the terminal closed) ends the run as SIGTERM does, unless the
# shell that started it ignores SIGHUP (nohup), which then stays so.
if (((0x$(awk '/^SigIgn/ { print $2 }' /proc/$BASHPID/status) & 1) == 0)); then
  TRACE7=$WORK/sighup.jsonl
  if start_show "$TRACE7" "$KEYSHOW" --window --mute --trace "$TRACE7" </dev/null >/dev/null 2>&1; then
    kill -HUP $SHOW
    wait_exit $SHOW 10
    [[ $STATUS == 0 ]] && grep -q '"ev":"end","code":0' "$TRACE7" &&
      pass "SIGHUP ends the run with status 0 and the trace's end" || fail "SIGHUP: status $STATUS"
  else
    fail "SIGHUP: the show never reached its first key wait"
  fi
else
  echo "note: SIGHUP is ignored here, so the show ignores it too: not tested"
fi

# A console that is a closed pipe (`keyshow 2>&1 | head -c1`): the warning
# at the start fills head's one byte, and "*Break*" meets the closed pipe.
TRACE8=$WORK/pipe.jsonl
{
  SDL_AUDIODRIVER=nonexistent "$KEYSHOW" --window --trace "$TRACE8" </dev/null 2>&1 &
  echo $! >"$WORK/pipe.pid"
  wait $!
  echo $? >"$WORK/pipe.status"
} | head -c1 >"$WORK/pipe.head" &
PIDS+=($!)
if wait_for_key_wait "$TRACE8" "" 20; then
  SHOW8=$(cat "$WORK/pipe.pid")
  xdotool windowactivate --sync "$(window_of "$SHOW8")" 2>/dev/null
  for _ in $(seq 100); do [[ -s $WORK/pipe.head ]] && break; sleep 0.05; done
  sleep 0.2  # head has gone
  xdotool key ctrl+Break
  for _ in $(seq 200); do [[ -s $WORK/pipe.status ]] && break; sleep 0.05; done
  STATUS=$(cat "$WORK/pipe.status" 2>/dev/null || echo "still running")
  [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$TRACE8" && pure_trace_ended "$TRACE8" &&
    pass "a console that is a closed pipe costs its text only: *Break*, status 0" ||
    fail "a console that is a closed pipe: status $STATUS"
  [[ $STATUS == "still running" ]] && kill "$SHOW8" 2>/dev/null
else
  fail "closed pipe: the show never reached its first key wait"
fi

# Started with standard descriptors closed: no file of the run takes them,
# so the console's text (a warning at the start, "*Break*") is lost and
# the trace stays the trace.
for closed in "2>&-" "<&- >&- 2>&-"; do
  TRACE9=$WORK/closed.jsonl
  rm -f "$TRACE9"
  if eval 'start_show "$TRACE9" env SDL_AUDIODRIVER=nonexistent "$KEYSHOW" --window --trace "$TRACE9" '"$closed"; then
    xdotool key ctrl+Break
    wait_exit $SHOW 10
    [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$TRACE9" && pure_trace_ended "$TRACE9" &&
      pass "started with $closed: the trace holds only the trace, status 0" ||
      fail "started with $closed: status $STATUS, the trace holds $(grep -v '^{"t":' "$TRACE9" | head -c 200)"
  else
    fail "started with $closed: the show never reached its first key wait"
    kill $SHOW 2>/dev/null
  fi
done

# --- keys already down when the window takes the focus -----------------------
# X repeats the key held last; none of it is a press, not even Ctrl+Break.
# A key pressed once the window has the focus is, and so is Ctrl+Break.
for held in "ctrl Pause" "space"; do
  TRACE10=$WORK/held.jsonl
  rm -f "$TRACE10"
  xdotool keydown $held
  if start_show "$TRACE10" "$KEYSHOW" --window --mute --trace "$TRACE10" </dev/null >/dev/null 2>&1; then
    sleep 1  # the held key repeats meanwhile
    keys=$(count "$TRACE10" key)
    breaks=$(count "$TRACE10" text '.*Break')
    xdotool keyup $(tr ' ' '\n' <<<"$held" | tac)
    if kill -0 $SHOW 2>/dev/null && [[ $keys == 0 && $breaks == 0 ]]; then
      pass "$held held since before the focus: no key, no *Break*"
    else
      fail "$held held since before the focus: $keys keys, $breaks *Break*"
    fi
    sleep 0.2
    xdotool key space
    sleep 0.5
    (($(count "$TRACE10" key) > 0)) && pass "$held let go: the next key counts" ||
      fail "$held let go: the next key gave nothing"
    xdotool key ctrl+Break
    wait_exit $SHOW 10
    [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$TRACE10" ||
      fail "$held let go: Ctrl+Break then gave status $STATUS"
  else
    xdotool keyup $held
    fail "$held held: no key wait; the show's last step: $(last_line "$TRACE10")"
    kill $SHOW 2>/dev/null
  fi
done

if ((FAILED)); then
  echo "desktop end-to-end: FAILED"
  exit 1
fi
echo "desktop end-to-end: all checks passed"
