#!/usr/bin/env bash
# The real program on a Wayland desktop: a headless sway (wlroots, with
# Xwayland) run as an unprivileged user, keys from a virtual keyboard that
# keeps one standard keymap, screenshots with grim, the compositor's view of
# the windows from swaymsg, the trace telling what the show is doing.
#
#   tests/e2e/wayland_e2e.sh path/to/keyshow path/to/keyshow_virtual_keyboard
#
# Checked as a Wayland session sets the show up (DISPLAY and WAYLAND_DISPLAY
# both set) and with SDL_VIDEODRIVER=wayland: full screen and focused, the
# picture at the first key wait equal to `keyshow simulate`'s from the same
# start clock, keys, Ctrl+Break, Ctrl+Shift+Q held 3 s, sway's own key
# bindings held back, nothing on standard error. Then: a second output with
# the focus on it; the show on Xwayland, and natively with the compositor
# declining to inhibit its shortcuts (one warning line each); a window the
# compositor never shows (status 1 within seconds); on Xwayland, a window
# put on another workspace (status 1, or shown once it asks).
#
# Exits 0 when every check passes, 1 on a failure, 77 when sway cannot run
# here.
set -uo pipefail

KEYSHOW=${1:?usage: wayland_e2e.sh path/to/keyshow path/to/keyshow_virtual_keyboard}
KEYBOARD=${2:?usage: wayland_e2e.sh path/to/keyshow path/to/keyshow_virtual_keyboard}

source "$(dirname "$0")/e2e_common.sh"
require_tools sway swaymsg grim Xwayland jq convert compare setpriv ||
  skip "$MISSING_TOOL is not installed (scripts/install-deps test)"
make_work_dir keyshow-wayland
# Under the leak checker, its report of the system libraries' suppressed
# leaks would be more lines on standard error than the show's own.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0
# The allocations of SDL's Wayland driver are known by their callers, which
# only the slow unwinder finds through libraries built without frame pointers.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0
# The keyboard's input stays open until the cleanup closes it.
close_keyboard() { exec 7>&- 2>/dev/null; return 0; }
CLEANUP_HOOK=close_keyboard

# --- sway, as a user other than root ----------------------------------------
# Sway refuses to run as root: under root (as on CI) it runs as nobody, with
# a runtime folder of its own that the test, as root, can still reach.
RT=$WORK/runtime
mkdir -m 700 "$RT"
as_user=()
KEYSHOW_AS_USER=$KEYSHOW
if (($(id -u) == 0)); then
  id nobody >/dev/null 2>&1 || skip "there is no user 'nobody' to run sway as"
  chmod 711 "$WORK"
  chown nobody "$RT"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  # A copy that user can reach: the checkout may be in a folder of root's
  # own, as /root is.
  install -m 755 "$KEYSHOW" "$WORK/keyshow"
  KEYSHOW_AS_USER=$WORK/keyshow
  sanitizer_files_into "$WORK"
fi
# Three of sway's bindings, each writing its name when it fires; and, once
# sway is up, what a client needs to reach it.
cat >"$WORK/sway.config" <<EOF
xwayland enable
bindsym Mod4+Return exec echo super-return >>$RT/fired
bindsym Ctrl+Alt+t exec echo ctrl-alt-t >>$RT/fired
bindsym Mod4+d exec echo super-d >>$RT/fired
exec echo "WAYLAND_DISPLAY=\$WAYLAND_DISPLAY DISPLAY=\$DISPLAY SWAYSOCK=\$SWAYSOCK" >$RT/env.tmp && mv $RT/env.tmp $RT/env
EOF
chmod 644 "$WORK/sway.config"
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$RT" XDG_RUNTIME_DIR="$RT" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$WORK/sway.config" >"$WORK/sway.log" 2>&1 &
SWAY=$!
PIDS+=($SWAY)
deadline=$((SECONDS + 20))
until [[ -s $RT/env ]] || ! kill -0 $SWAY 2>/dev/null || ((SECONDS >= deadline)); do sleep 0.05; done
if [[ ! -s $RT/env ]]; then
  kill -0 $SWAY 2>/dev/null && fail "sway started but ran no command in 20 s" && exit 1
  skip "sway cannot run here: $(tail -n3 "$WORK/sway.log" | tr '\n' ' ')"
fi
read -r WAYLAND_ENV X_ENV SOCK_ENV <"$RT/env"
export XDG_RUNTIME_DIR=$RT
export "${WAYLAND_ENV?}" "${SOCK_ENV?}"
XWAYLAND_DISPLAY=${X_ENV#DISPLAY=}
unset DISPLAY SDL_VIDEODRIVER
[[ -n $XWAYLAND_DISPLAY ]] || { fail "sway gave no Xwayland display"; exit 1; }
pass "sway runs headless: $WAYLAND_DISPLAY, Xwayland on $XWAYLAND_DISPLAY"

# The virtual keyboard, fed through a pipe; one for the whole test, but for
# a change of sway's seat, which drops it.
mkfifo "$WORK/keys"
start_keyboard() {
  # Made here: the keyboard's own shell opens it only once this one opens
  # the pipe's other end, and sync_keys may read it before then.
  : >"$WORK/keyboard.out"
  "$KEYBOARD" ${1:+"$1"} <"$WORK/keys" >"$WORK/keyboard.out" 2>>"$WORK/keyboard.err" &
  KEYBOARD_PID=$!
  PIDS+=($KEYBOARD_PID)
  exec 7>"$WORK/keys"
  synced=0
}
# A keyboard of the layout given (us unless told).
restart_keyboard() {
  exec 7>&-
  wait $KEYBOARD_PID
  start_keyboard "$@"
  sync_keys
}
keys() { printf '%s\n' "$@" >&7; }
# Waits until the compositor has had every key sent so far.
synced_count() { grep -c synced "$WORK/keyboard.out" 2>/dev/null || true; }
sync_keys() {
  keys sync
  synced=$((synced + 1))
  local deadline=$((SECONDS + 20))
  while (($(synced_count) < synced)) && ((SECONDS < deadline)); do
    sleep 0.02
  done
  (($(synced_count) >= synced))
}
start_keyboard
sync_keys || { fail "the virtual keyboard does not answer: $(cat "$WORK/keyboard.err")"; exit 1; }

# --- what the compositor and the trace say -----------------------------------
count() { grep -c "\"ev\":\"$2\"${3:-}" "$1" 2>/dev/null || true; }
# "OUTPUT FULLSCREEN FOCUSED WIDTHxHEIGHT OUTPUT_WIDTHxOUTPUT_HEIGHT" of the
# window of a process, from sway's tree.
window_state() {
  swaymsg -t get_tree | jq -r --argjson pid "$1" '
    .. | objects | select(.type? == "output") as $o | $o | .. | objects
    | select(.pid? == $pid)
    | "\($o.name) \(.fullscreen_mode) \(.focused) \(.rect.width)x\(.rect.height) \($o.rect.width)x\($o.rect.height)"' |
    head -n1
}
# Waits until the window of a process is full screen and focused on an
# output; sets STATE.
STATE=
wait_full_screen() {
  local deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    STATE=$(window_state "$1")
    read -r _ mode focused size output_size <<<"$STATE"
    [[ $mode == 1 && $focused == true && $size == "$output_size" ]] && return 0
    sleep 0.05
  done
  return 1
}
# How often sway's bindings fired; the file is sway's user's.
fired_count() { cat "$RT/fired" 2>/dev/null | wc -l; }
focused_output() { swaymsg -t get_outputs | jq -r '.[] | select(.focused) | .name'; }

# The first frame of `keyshow simulate` from the trace's start clock.
simulated_first_frame() {
  local clock hundredths
  clock=$(grep -m1 '"ev":"start"' "$1" | sed -E 's/.*"clock":([0-9.e+-]+).*/\1/')
  hundredths=$(awk -v c="$clock" 'BEGIN { printf "%d", c * 100 + 0.5 }')
  local start
  start=$(printf '%02d:%02d:%02d.%02d' $((hundredths / 360000)) $((hundredths / 6000 % 60)) \
    $((hundredths / 100 % 60)) $((hundredths % 100)))
  rm -rf "$2"
  mkdir -p "$2"
  "$KEYSHOW" simulate --start "$start" --rounds 1 --frames "$2" >/dev/null 2>&1
  echo "$2/frame-0001.png"
}
# Compares the output's picture area, one sample from the middle of each of
# its 320 x 200 pixels, with a frame; retried while the compositor may not
# have shown the last picture yet (on a loaded machine one screenshot and
# its comparison alone may take seconds).
check_picture() {
  local trace=$1 output=$2 what=$3 frame differ="" w h aw ah
  frame=$(simulated_first_frame "$trace" "$WORK/frames")
  [[ -f $frame ]] || { fail "$what: simulate made no first frame"; return; }
  local deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    grim -o "$output" "$WORK/shot.png" 2>/dev/null || { sleep 0.05; continue; }
    read -r w h < <(identify -format '%w %h\n' "$WORK/shot.png")
    aw=$((h * 4 / 3 < w ? h * 4 / 3 : w))
    ah=$((aw * 3 / 4))
    convert "$WORK/shot.png" -crop "${aw}x${ah}+$(((w - aw) / 2))+$(((h - ah) / 2))" +repage \
      -sample '320x200!' "$WORK/sampled.png"
    differ=$(compare -metric AE "$frame" "$WORK/sampled.png" null: 2>&1)
    [[ $differ == 0 ]] && break
    sleep 0.1
  done
  [[ $differ == 0 ]] && pass "$what: the picture at the first key wait is simulate's, pixel for pixel" ||
    fail "$what: $differ pixels differ from simulate's first frame"
}

# Answers key waits until the show has taken N keys in all.
take_keys() {
  local trace=$1 wanted=$2 deadline=$((SECONDS + 60))
  while (($(count "$trace" key) < wanted)) && ((SECONDS < deadline)); do
    wait_for_key_wait "$trace" "" 15 0 || break
    local before
    before=$(count "$trace" key)
    keys "tap space"
    local until=$((SECONDS + 15))
    while (($(count "$trace" key) == before)) && ((SECONDS < until)); do sleep 0.02; done
  done
  (($(count "$trace" key) >= wanted))
}

# Starts a show in the environment given; sets SHOW, TRACE, ERR. With
# --as-user, as sway's user: Xwayland lets only that user in.
start_show() {
  local user=() program=$KEYSHOW
  [[ $1 == --as-user ]] && { user=("${as_user[@]}"); program=$KEYSHOW_AS_USER; shift; }
  local name=$1
  shift
  TRACE=$RT/$name.jsonl
  ERR=$WORK/$name.err
  "${user[@]}" env "$@" "$program" --mute --trace "$TRACE" </dev/null >/dev/null 2>"$ERR" &
  SHOW=$!
  PIDS+=($SHOW)
}

SESSION=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY" DISPLAY="$XWAYLAND_DISPLAY")
NATIVE=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY" SDL_VIDEODRIVER=wayland)

# --- one set-up: the whole show on the first output ---------------------------
play_set_up() {
  local name=$1
  shift
  local what="$name"
  start_show "$name" "$@"
  if ! wait_for_key_wait "$TRACE" "" 30; then
    fail "$what: the show never reached its first key wait: $(cat "$ERR")"
    kill $SHOW 2>/dev/null
    return
  fi
  if wait_full_screen $SHOW; then
    pass "$what: full screen and focused ($STATE)"
  else
    fail "$what: the window is not full screen and focused: '$STATE'"
  fi
  check_picture "$TRACE" "${STATE%% *}" "$what"

  # Sway's bindings reach the show, not sway.
  keys "down Super_L" "tap Return" "up Super_L" "down Control_L" "down Alt_L" "tap t" \
    "up Alt_L" "up Control_L" "down Super_L" "tap d" "up Super_L"
  sync_keys
  take_keys "$TRACE" $(($(count "$TRACE" key) + 3)) && pass "$what: keys play the show ($(count "$TRACE" round) rounds)" ||
    fail "$what: keys do not reach the show"

  # Ctrl+Break ends it.
  wait_for_key_wait "$TRACE" "" 15 0
  keys "down Control_L" "tap Pause" "up Control_L"
  wait_exit $SHOW 30
  [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$TRACE" &&
    pass "$what: Ctrl+Break ends the run with *Break*, status 0" || fail "$what: Ctrl+Break: status $STATUS"
  [[ ! -s $ERR || $(cat "$ERR") == "*Break*" ]] && pass "$what: nothing but *Break* on standard error" ||
    fail "$what: standard error says: $(cat "$ERR")"

  # The same bindings, now that the show is gone, do fire: so while it ran
  # none did.
  local fired_before
  fired_before=$(fired_count)
  keys "down Super_L" "tap Return" "up Super_L" "down Control_L" "down Alt_L" "tap t" \
    "up Alt_L" "up Control_L" "down Super_L" "tap d" "up Super_L"
  sync_keys
  local deadline=$((SECONDS + 30))
  while (($(fired_count) < fired_before + 3)) && ((SECONDS < deadline)); do sleep 0.05; done
  [[ $(fired_count) == $((fired_before + 3)) ]] &&
    pass "$what: Super+Return, Ctrl+Alt+T and Super+D reached sway only once the show had ended" ||
    fail "$what: sway's bindings fired $(fired_count) times, 3 of them after the show: $(tr '\n' ' ' <"$RT/fired")"
  [[ -f $RT/fired ]] && : >"$RT/fired"

  # Ctrl+Shift+Q held for 3 s ends a show.
  start_show "$name-hold" "$@"
  if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
    keys "down Control_L" "down Shift_L" "down q"
    sync_keys
    local pressed=$EPOCHREALTIME
    wait_exit $SHOW 30
    local held
    held=$(awk -v a="$pressed" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    keys "up q" "up Shift_L" "up Control_L"
    sync_keys
    [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$TRACE" &&
      awk -v h="$held" 'BEGIN { exit !(h >= 2.9) }' &&
      pass "$what: Ctrl+Shift+Q held ends the run after ${held} s, status 0" ||
      fail "$what: Ctrl+Shift+Q held: status $STATUS after ${held} s"
  else
    fail "$what: the second show never came full screen: $(cat "$ERR")"
    kill $SHOW 2>/dev/null
  fi
}

play_set_up session "${SESSION[@]}"
play_set_up native "${NATIVE[@]}"

# --- a second output, the focus on it ------------------------------------------
swaymsg create_output >/dev/null
deadline=$((SECONDS + 10))
until (($(swaymsg -t get_outputs | jq length) >= 2)) || ((SECONDS >= deadline)); do sleep 0.05; done
SECOND=$(swaymsg -t get_outputs | jq -r '.[] | select(.name != "HEADLESS-1") | .name' | head -n1)
if [[ -z $SECOND ]]; then
  fail "sway made no second output"
else
  swaymsg focus output "$SECOND" >/dev/null
  [[ $(focused_output) == "$SECOND" ]] || fail "the focus did not move to $SECOND"
  start_show second "${SESSION[@]}"
  if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
    [[ ${STATE%% *} == "$SECOND" ]] && pass "second output: full screen and focused on $SECOND ($STATE)" ||
      fail "second output: the show is on ${STATE%% *}, the focus on $SECOND"
    check_picture "$TRACE" "$SECOND" "second output"
    take_keys "$TRACE" $(($(count "$TRACE" key) + 2)) && pass "second output: keys reach the show" ||
      fail "second output: keys do not reach the show"
    wait_for_key_wait "$TRACE" "" 15 0
    keys "down Control_L" "tap Pause" "up Control_L"
    wait_exit $SHOW 30
    [[ $STATUS == 0 ]] && pass "second output: Ctrl+Break ends the run, status 0" ||
      fail "second output: Ctrl+Break: status $STATUS"
  else
    fail "second output: the show never came full screen: $(cat "$ERR") $STATE"
    kill $SHOW 2>/dev/null
  fi
  swaymsg focus output HEADLESS-1 >/dev/null
fi

# --- Xwayland: the show plays, and says once that shortcuts may get through ---
warning="keyshow: warning: the desktop does not hold its shortcuts back, so keys may reach other programs"
start_show --as-user xwayland "${SESSION[@]}" SDL_VIDEODRIVER=x11
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
  take_keys "$TRACE" 1 && pass "Xwayland: keys reach the show" || fail "Xwayland: keys do not reach the show"
  wait_for_key_wait "$TRACE" "" 15 0
  keys "down Control_L" "tap Pause" "up Control_L"
  wait_exit $SHOW 30
  [[ $STATUS == 0 && $(grep -v '^\*Break\*$' "$ERR") == "$warning" ]] &&
    pass "Xwayland: one line says shortcuts may get through; Ctrl+Break ends it, status 0" ||
    fail "Xwayland: status $STATUS, standard error: $(cat "$ERR")"
else
  fail "Xwayland: the show never came full screen: $(cat "$ERR")"
  kill $SHOW 2>/dev/null
fi

# --- the compositor declines to hold its shortcuts back (as when a user
# answers GNOME's question with Deny): one line says so, and it is true ----
swaymsg 'seat * shortcuts_inhibitor disable' >/dev/null
restart_keyboard
start_show declined "${NATIVE[@]}"
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
  deadline=$((SECONDS + 30))
  until grep -qF "$warning" "$ERR" || ((SECONDS >= deadline)); do sleep 0.05; done
  fired_before=$(fired_count)
  keys "down Super_L" "tap d" "up Super_L"
  sync_keys
  deadline=$((SECONDS + 30))
  while (($(fired_count) == fired_before)) && ((SECONDS < deadline)); do sleep 0.05; done
  wait_for_key_wait "$TRACE" "" 15 0
  keys "down Control_L" "tap Pause" "up Control_L"
  wait_exit $SHOW 30
  [[ $STATUS == 0 && $(grep -v '^\*Break\*$' "$ERR") == "$warning" ]] &&
    pass "inhibitor declined: one line says shortcuts may get through" ||
    fail "inhibitor declined: status $STATUS, standard error: $(cat "$ERR")"
  (($(fired_count) > fired_before)) && pass "inhibitor declined: and Super+D does reach sway" ||
    fail "inhibitor declined: Super+D did not reach sway"
else
  fail "inhibitor declined: the show never came full screen: $(cat "$ERR")"
  kill $SHOW 2>/dev/null
fi
swaymsg 'seat * shortcuts_inhibitor enable' >/dev/null
restart_keyboard

# --- a French AZERTY keyboard: its dead key is one key, and Ctrl+Shift+Q is
# held by the key that types Q there (where the US layout has A) ------------
restart_keyboard fr
start_show layout-fr "${NATIVE[@]}"
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
  before=$(count "$TRACE" key)
  keys "tap dead_circumflex"
  sync_keys
  wait_until 10 trace_has "$TRACE" key $((before + 1)) && pass "fr AZERTY: the dead key ^ is one key" ||
    fail "fr AZERTY: the dead key ^ gave the show no key"
  wait_for_key_wait "$TRACE" "" 15 0
  keys "down Control_L" "down Shift_L" "down q"
  sync_keys
  wait_exit $SHOW 30
  keys "up q" "up Shift_L" "up Control_L"
  sync_keys
  [[ $STATUS == 0 ]] && grep -q '"text":"\*Break\*"' "$TRACE" &&
    pass "fr AZERTY: Ctrl+Shift+Q held by its letter ends the run, status 0" ||
    fail "fr AZERTY: Ctrl+Shift+Q held by its letter: status $STATUS"
else
  fail "fr AZERTY: the show never came full screen: $(cat "$ERR")"
  kill $SHOW 2>/dev/null
fi
restart_keyboard

# --- a window the compositor never shows: one line, status 1 -----------------
# Near the end: sway's window rules cannot be taken back.
swaymsg 'for_window [app_id="keyshow"] move scratchpad' >/dev/null
start_show hidden "${NATIVE[@]}"
# 5 s of the show's own progress: on a loaded machine up to a minute.
wait_exit $SHOW 120
if [[ $STATUS == 1 && $(grep -c . "$ERR") == 1 ]] && grep -q "did not appear on the screen" "$ERR" &&
  grep -q '"ev":"end","code":1' "$TRACE"; then
  pass "a window never shown: '$(cat "$ERR")', status 1"
else
  fail "a window never shown: status $STATUS, standard error: $(cat "$ERR")"
fi

# --- Xwayland: a window the compositor puts on another workspace ------------
# Full screen there, out of sight and without the keyboard: the show asks
# for the focus (_NET_ACTIVE_WINDOW, which sway by default answers only by
# marking the window urgent) and ends with one line and status 1, as a
# native window never shown does. Where the compositor grants the request,
# the show is shown and plays. After the rest: sway's assignments cannot be
# taken back.
swaymsg 'assign [class="^keyshow$"] workspace 9' >/dev/null
start_show --as-user elsewhere "${SESSION[@]}" SDL_VIDEODRIVER=x11
wait_until 20 eval '[[ -n $(window_state $SHOW) ]] || process_gone $SHOW'
read -r _ _ focused _ <<<"$(window_state $SHOW)"
wait_exit $SHOW 120
if [[ $STATUS == 1 && $(cat "$ERR") == "keyshow: the window did not get the keyboard within 5 seconds" ]] &&
  grep -q '"ev":"end","code":1' "$TRACE" && [[ $focused == false ]]; then
  pass "Xwayland on another workspace: '$(cat "$ERR")', status 1"
else
  fail "Xwayland on another workspace: focused '$focused', status $STATUS, standard error: $(cat "$ERR")"
fi

swaymsg 'focus_on_window_activation focus' >/dev/null
start_show --as-user asked "${SESSION[@]}" SDL_VIDEODRIVER=x11
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
  take_keys "$TRACE" $(($(count "$TRACE" key) + 1)) &&
    pass "Xwayland on another workspace, the request granted: the show has the focus and plays ($STATE)" ||
    fail "Xwayland on another workspace, the request granted: keys do not reach the show"
  wait_for_key_wait "$TRACE" "" 15 0
  keys "down Control_L" "tap Pause" "up Control_L"
  wait_exit $SHOW 30
  [[ $STATUS == 0 && $(grep -v '^\*Break\*$' "$ERR") == "$warning" ]] &&
    pass "Xwayland on another workspace, the request granted: Ctrl+Break ends it, status 0" ||
    fail "Xwayland on another workspace, the request granted: status $STATUS, standard error: $(cat "$ERR")"
else
  fail "Xwayland on another workspace, the request granted: never full screen and focused: '$STATE' $(cat "$ERR")"
  kill $SHOW 2>/dev/null
fi

if ((FAILED)); then
  echo "Wayland end-to-end: FAILED"
  exit 1
fi
echo "Wayland end-to-end: all checks passed"
