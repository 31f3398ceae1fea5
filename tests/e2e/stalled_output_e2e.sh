#!/usr/bin/env bash
# A reader that stops taking what the show writes holds up only that
# output, in a real X window under Xvfb:
#
#   trace   the trace to standard output (`--trace -`) into a reader that
#           stops, as a pager left unscrolled does (cat, stopped with
#           SIGSTOP, its pipe full)
#   stderr  standard error a pipe that is full and read by no one, with a
#           line to write from the start (no audio device)
#
# In both, keys still give rounds and Ctrl+Break still ends the show and
# closes its window while the reader stands still. Then, once in each, the
# reader reads again: everything queued arrives, in order, and the run ends
# with status 0; once it never does: the run still ends, 5 s later, the
# trace with one line and status 1, standard error at the cost of its text
# (status 0).
#
#   tests/e2e/stalled_output_e2e.sh path/to/keyshow trace|stderr
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (Xvfb, xdotool, x11-utils, openbox or ImageMagick missing).
set -uo pipefail

KEYSHOW=${1:?usage: stalled_output_e2e.sh path/to/keyshow trace|stderr}
CASE=${2:?usage: stalled_output_e2e.sh path/to/keyshow trace|stderr}
HERE=$(cd "$(dirname "$0")" && pwd)
[[ $CASE == trace || $CASE == stderr ]] || { echo "no case $CASE; cases: trace stderr" >&2; exit 2; }

source "$HERE/e2e_common.sh"
require_tools Xvfb xdotool xprop openbox import md5sum dd mkfifo ||
  skip "$MISSING_TOOL is not installed (apt-get install xvfb xdotool x11-utils openbox imagemagick)"
make_work_dir "keyshow-stalled-$CASE"
# Under the leak checker, its report of the suppressed leaks of the
# system's libraries is no part of what the program says.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

source "$HERE/x_display.sh"
start_x_display "$WORK"
case $? in
  0) PIDS+=("${X_DISPLAY_PIDS[@]}") ;;
  1) skip "$X_DISPLAY_ERROR" ;;
  *) PIDS+=("${X_DISPLAY_PIDS[@]}"); fail "$X_DISPLAY_ERROR"; exit 1 ;;
esac

# --- a pipe whose reader takes nothing ----------------------------------------
# Lines of the test's own, 8 bytes each, to fill a pipe with.
FILLER=$WORK/filler
for _ in $(seq 8192); do echo '-------'; done >"$FILLER"
# Fills the pipe until a write to it would wait. Writes of a page at most
# go in whole, so the filler is whole lines among the show's.
fill_pipe() { dd if="$FILLER" of="$1" bs=4096 oflag=nonblock status=none 2>/dev/null || true; }
# What was read, without the filler.
without_filler() { grep -vx -- '-------' "$1"; }
# A stopped process takes its SIGTERM only once it goes on.
resume_readers() { [[ -n ${READER:-} ]] && kill -CONT "$READER" 2>/dev/null; }
CLEANUP_HOOK=resume_readers

# --- the show and its window -------------------------------------------------------
# The show's window, managed and holding the focus; sets WINDOW.
take_window() {
  WINDOW=$(window_of "$1" 30) || { fail "no window of the show"; return 1; }
  wait_for "the window manager manages the show's window" 20 window_managed "$WINDOW" || return 1
  xdotool windowactivate --sync "$WINDOW" 2>/dev/null
}
window_gone() { ! xprop -id "$1" WM_NAME >/dev/null 2>&1; }
picture() { import -window "$1" -depth 8 rgb:- 2>/dev/null | md5sum; }
picture_changed() { [[ $(picture "$1") != "$2" ]]; }
# Answers the scene's key waits until the scheduler waits for a key after
# a round that drew a scene other than the 8th, so that the next round is a
# scene of its own (after the 8th it may be no scene at all).
reach_scheduler_wait() {
  local trace=$1
  for _ in $(seq 40); do
    wait_for_key_wait "$trace" "" 20 || return 1
    if last_line "$trace" | grep -q '"by":"scheduler"' &&
      ! grep '"ev":"round"' "$trace" | tail -n1 | grep -q '"n":8'; then
      return 0
    fi
    press_key "$trace" space || return 1
  done
  return 1
}

# --- the trace to standard output ---------------------------------------------------
case_trace() {
  local fifo=$WORK/trace.fifo out=$WORK/trace.jsonl err=$WORK/err.txt run before
  for run in "read again" "never read again"; do
    rm -f "$fifo" "$out"
    mkfifo "$fifo"
    cat "$fifo" >"$out" &
    READER=$!
    PIDS+=($READER)
    "$KEYSHOW" --window --mute --trace - <"/dev/null" >"$fifo" 2>"$err" &
    SHOW=$!
    PIDS+=($SHOW)
    wait_for_key_wait "$out" "" 30 || { fail "$run: the show never reached its first key wait"; return; }
    take_window $SHOW || return
    reach_scheduler_wait "$out" || { fail "$run: no scheduler's key wait"; return; }
    # The reader stops, its pipe full: every line from now on waits.
    kill -STOP $READER
    fill_pipe "$fifo"
    before=$(picture "$WINDOW")
    xdotool key space
    wait_for "$run: a key plays a round with the trace's reader stopped" 20 \
      picture_changed "$WINDOW" "$before" || return
    xdotool key ctrl+Break
    wait_for "$run: Ctrl+Break ends the show with the trace's reader stopped" 20 \
      window_gone "$WINDOW" || return
    pass "$run: with the trace's reader stopped, a key played a round and Ctrl+Break closed the window"
    if [[ $run == "read again" ]]; then
      kill -CONT $READER
      wait_exit $SHOW 20
      wait_for "$run: the reader has read the whole trace" 20 process_gone $READER
      local lines
      lines=$(without_filler "$out" | grep -vc '^{"t":[0-9]*,"ev":"[a-z-]*"')
      if [[ $STATUS == 0 ]] && ((lines == 0)) &&
        without_filler "$out" | tail -n1 | grep -q '"ev":"end","code":0' &&
        awk '/^-------$/ { f = 1 } f && /"ev":"key"/ { k = 1 } k && /"ev":"round"/ { r = 1 }
             END { exit !r }' "$out" && grep -q '"text":"\*Break\*"' "$out" && [[ $(cat "$err") == "*Break*" ]]; then
        pass "$run: the whole trace arrives in order once read (key, round, *Break*, end), status 0"
      else
        fail "$run: status $STATUS, $lines lines not the trace's; the trace ends: $(without_filler "$out" | tail -n3 | tr '\n' ' '); standard error: $(cat "$err")"
      fi
    else
      wait_exit $SHOW 30
      local said
      said=$(cat "$err")
      if [[ $STATUS == 1 && $said =~ ^"*Break*"$'\n'"keyshow: cannot write the trace to standard output: its reader took nothing for 5 seconds ("[0-9]+" bytes not written)"$ ]]; then
        pass "$run: the run ends with one line and status 1"
      else
        fail "$run: status $STATUS; standard error: $said"
      fi
      kill -CONT $READER
      kill $READER 2>/dev/null
    fi
  done
}

# --- standard error ----------------------------------------------------------------
case_stderr() {
  local fifo=$WORK/err.fifo trace=$WORK/trace.jsonl got=$WORK/err.txt run rounds
  for run in "read again" "never read again"; do
    rm -f "$fifo" "$trace" "$got"
    mkfifo "$fifo"
    # Held open for reading, never read: the pipe stays full.
    exec 3<>"$fifo"
    fill_pipe "$fifo"
    # No audio device: a line to standard error as the window opens.
    SDL_AUDIODRIVER=nonexistent "$KEYSHOW" --window --trace "$trace" </dev/null >/dev/null \
      2>"$fifo" 3>&- &
    SHOW=$!
    PIDS+=($SHOW)
    wait_for_key_wait "$trace" "" 30 ||
      { fail "$run: the show never reached its first key wait with standard error full"; exec 3>&-; return; }
    take_window $SHOW || { exec 3>&-; return; }
    rounds=$(trace_count "$trace" round)
    for _ in $(seq 20); do
      (($(trace_count "$trace" round) >= rounds + 2)) && break
      wait_for_key_wait "$trace" "" 20 && press_key "$trace" space || break
    done
    (($(trace_count "$trace" round) >= rounds + 2)) &&
      pass "$run: keys give rounds with standard error full" ||
      fail "$run: keys gave no rounds with standard error full: $(last_line "$trace")"
    xdotool key ctrl+Break
    wait_for "$run: Ctrl+Break ends the run with standard error full" 20 \
      trace_has "$trace" end 1 ',"code":0' &&
      wait_for "$run: the window goes with standard error full" 20 window_gone "$WINDOW"
    if [[ $run == "read again" ]]; then
      cat "$fifo" >"$got" 3>&- &
      READER=$!
      PIDS+=($READER)
      wait_exit $SHOW 20
      # Closed only now: a pipe left without a reader even for a moment
      # fails its writer.
      exec 3>&-
      wait_for "$run: the reader has read standard error" 20 process_gone $READER
      if [[ $STATUS == 0 && $(without_filler "$got" | head -n1) == "keyshow: no audio device ("*"); the show plays without sound" &&
            $(without_filler "$got" | tail -n +2) == "*Break*" ]]; then
        pass "$run: every line arrives once read, status 0"
      else
        fail "$run: status $STATUS; standard error, without the filler: $(without_filler "$got")"
      fi
    else
      wait_exit $SHOW 30
      exec 3>&-
      [[ $STATUS == 0 ]] && pass "$run: the run ends with status 0, its text lost" ||
        fail "$run: status $STATUS"
    fi
  done
}

"case_$CASE"
if ((FAILED)); then
  echo "stalled_output_e2e.$CASE: FAILED"
  exit 1
fi
echo "stalled_output_e2e.$CASE: all checks passed"
