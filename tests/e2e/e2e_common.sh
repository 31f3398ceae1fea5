# Sourced by the scripts that play the real program (the end-to-end tests,
# the desktop and sound benchmarks): their tool check, a work folder that
# goes away at the end with the processes they started, pass and fail
# lines, the helpers that read the show's trace, and those that answer its
# key waits.
#
#   source tests/e2e/e2e_common.sh
#   require_tools Xvfb xdotool || skip "$MISSING_TOOL is not installed (apt-get install ...)"
#   make_work_dir keyshow-e2e     # WORK is the folder; add to PIDS what to end
#   ... pass "what held"; fail "what did not"; FAILED is 1 after a failure ...
#   wait_for "the show ended" 20 process_gone "$SHOW"   # a condition, not a clock
#
# Call make_work_dir, skip and wait_exit in the script's own shell, not in
# $(...): they set WORK and the exit trap, end the script, set STATUS.
# Safe under `set -euo pipefail` as well as under `set -uo pipefail`.

SKIP=77
FAILED=0
PIDS=()
WORK=
MISSING_TOOL=
# The name of a function the cleanup runs once the processes are signalled
# and before it waits for them (to release one that blocks on a pipe, say).
CLEANUP_HOOK=

# Returns 1, with the first one missing in MISSING_TOOL, unless every tool
# named is on the PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      MISSING_TOOL=$tool
      return 1
    fi
  done
  return 0
}

# Ends the script as one that cannot run here.
skip() {
  echo "SKIP: $*"
  exit "$SKIP"
}

# A fresh folder /tmp/NAME.XXXXXX in WORK. At the script's exit the
# processes in PIDS are ended and the folder is removed, unless
# KEEP_E2E_FILES is set.
make_work_dir() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  trap cleanup EXIT
}

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n $CLEANUP_HOOK ]]; then "$CLEANUP_HOOK" || true; fi
  wait 2>/dev/null || true
  if [[ ${KEEP_E2E_FILES:-} == "" ]]; then rm -rf "$WORK"; else echo "files kept in $WORK"; fi
}

fail() { echo "FAIL: $*"; FAILED=1; }
pass() { echo "ok: $*"; }

# The sanitized builds' suppressions (LSAN_OPTIONS and TSAN_OPTIONS, from
# CTest) copied into DIR, and the options pointed at the copies: for a show
# that runs as another user, who may not reach the checkout.
#   sanitizer_files_into DIR
sanitizer_files_into() {
  local dir=$1 name value file
  for name in LSAN_OPTIONS TSAN_OPTIONS; do
    value=${!name:-}
    [[ $value =~ (^|:)suppressions=([^:]*) ]] || continue
    file=${BASH_REMATCH[2]}
    install -m 644 "$file" "$dir/${file##*/}"
    export "$name=${value/suppressions=$file/suppressions=$dir/${file##*/}}"
  done
}

# --- waiting on conditions ----------------------------------------------------
# Microseconds on the wall clock (bash's own, no process started).
now_us() { echo "${EPOCHREALTIME//[^0-9]/}"; }

# Runs COMMAND every 50 ms until it succeeds; false once LIMIT seconds
# (whole or decimal) have passed without. The command's output is dropped.
#   wait_until LIMIT COMMAND [ARGS...]
wait_until() {
  local limit=$1 start deadline
  shift
  start=$(now_us)
  deadline=$((start + $(awk -v s="$limit" 'BEGIN { printf "%d", s * 1000000 }')))
  until "$@" >/dev/null 2>&1; do
    (($(now_us) >= deadline)) && return 1
    sleep 0.05
  done
  return 0
}

# As wait_until, and a failure that says what did not come, and after how
# long, when it does not.
#   wait_for "WHAT" LIMIT COMMAND [ARGS...] || ...
wait_for() {
  local what=$1 limit=$2
  shift 2
  wait_until "$limit" "$@" && return 0
  fail "$what: not so after $limit s"
  return 1
}

# Whether a process has ended (gone, or a zombie its parent has not yet
# reaped).
process_gone() {
  ! kill -0 "$1" 2>/dev/null || [[ $(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null) == Z ]]
}

# --- reading the trace ------------------------------------------------------
# The number of the trace's lines of one event kind (and optional further
# text, a grep pattern, right after the kind's name).
#   trace_count TRACE EV [MORE]
trace_count() { grep -c "\"ev\":\"$2\"${3:-}" "$1" 2>/dev/null || true; }

# Whether the trace has at least N (1 unless given) lines of the event kind.
#   trace_has TRACE EV [N] [MORE]
trace_has() { (($(trace_count "$1" "$2" "${4:-}") >= ${3:-1})); }

# The show's last step; the speaker's lines come from the tone player's
# timer beside the show and may follow it.
last_line() { grep -v '"ev":"speaker"' "$1" 2>/dev/null | tail -n1; }

# Waits until the show sits in a key wait (of the kind BY, if given) and has
# written nothing for SETTLE seconds (0.3 unless given; 0: not at all);
# false after LIMIT seconds (20 unless given).
#   wait_for_key_wait TRACE [BY] [LIMIT] [SETTLE]
wait_for_key_wait() {
  local trace=$1 by=${2:-} limit=${3:-20} settle=${4:-0.3} lines
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    if last_line "$trace" | grep -q "\"ev\":\"wait\",\"by\":\"${by:-[a-z]*}\""; then
      [[ $settle == 0 ]] && return 0
      lines=$(wc -l <"$trace")
      sleep "$settle"
      [[ $(wc -l <"$trace") == "$lines" ]] && return 0
    fi
    sleep 0.05
  done
  return 1
}

# --- answering the show's key waits (xdotool, on DISPLAY) -------------------
# Types a key and waits until the show has taken it (a new "key" line).
#   press_key TRACE KEY
press_key() {
  local trace=$1 key=$2 before
  before=$(trace_count "$trace" key)
  xdotool key "$key"
  wait_until 20 trace_has "$trace" key $((before + 1))
}

# Answers a scene's own key waits, a space each, until the scheduler's key
# wait is reached; each wait settles for SETTLE seconds first, as for
# wait_for_key_wait (0.3 unless given; 0 where the sound's lines go on).
#   answer_scene_waits TRACE [SETTLE]
answer_scene_waits() {
  local trace=$1 settle=${2:-0.3}
  wait_for_key_wait "$trace" "" 20 "$settle" || return 1
  while ! last_line "$trace" | grep -q '"by":"scheduler"'; do
    press_key "$trace" space || return 1
    wait_for_key_wait "$trace" "" 20 "$settle" || return 1
  done
}

# Waits for a process to end, at most LIMIT seconds (10 unless given), and
# kills it after that; sets STATUS to its exit status or "still running".
wait_exit() {
  local pid=$1 limit=${2:-10}
  local deadline=$((SECONDS + limit))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    STATUS="still running"
    return 0
  fi
  STATUS=0
  wait "$pid" || STATUS=$?
  return 0
}

# The frame `keyshow simulate` (the program KEYSHOW) makes at its first key
# wait from the start clock of the show's trace TRACE, in the folder DIR;
# prints its path.
simulated_first_frame() {
  local clock hundredths start
  clock=$(grep -m1 '"ev":"start"' "$1" | sed -E 's/.*"clock":([0-9.e+-]+).*/\1/')
  hundredths=$(awk -v c="$clock" 'BEGIN { printf "%d", c * 100 + 0.5 }')
  start=$(printf '%02d:%02d:%02d.%02d' $((hundredths / 360000)) $((hundredths / 6000 % 60)) \
    $((hundredths / 100 % 60)) $((hundredths % 100)))
  rm -rf "$2"
  mkdir -p "$2"
  "$KEYSHOW" simulate --start "$start" --rounds 1 --frames "$2" >/dev/null 2>&1
  echo "$2/frame-0001.png"
}
# The options of tools/same_picture.py for the picture at the trace's first
# key wait: the scribble (scene 3) is drawn from the clock at its own start,
# which the window's opening moves, so only its colours and its crisp blocks
# can be compared with simulate's frame.
first_picture_options() {
  grep -m1 '"ev":"round"' "$1" | grep -q '"n":3[,}]' && echo --any-picture
  return 0
}

# An X server of the test's own on Xorg's dummy video driver (as root), with
# no input devices but the core ones and no system configuration, in $WORK;
# its video memory in KB (monitors side by side need more). Sets XORG and
# DISPLAY, and the show's environment for it: no Wayland, no sound device.
start_dummy_xorg() {
  mkdir "$WORK/xorg.conf.d"
  cat >"$WORK/xorg.conf" <<CONF
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam $1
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
  wait_until 30 test -s "$WORK/displayfd" || { fail "Xorg did not start: $(tail -n5 "$WORK/xorg.log")"; return 1; }
  export DISPLAY=":$(head -n1 "$WORK/displayfd")"
  unset WAYLAND_DISPLAY SDL_VIDEODRIVER
  export XDG_RUNTIME_DIR=$WORK/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export SDL_AUDIODRIVER=dummy
  export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0
}
