#!/usr/bin/env bash
# The real program on a Wayland desktop: a headless sway (wlroots, with
# Xwayland) of two outputs run as an unprivileged user, the second at a
# fractional scale; keys from a virtual keyboard that keeps one standard
# keymap, clicks from a virtual pointer, screenshots with grim at each
# output's own pixels, the compositor's view of the windows from swaymsg,
# the trace telling what the show is doing.
#
#   tests/e2e/wayland_e2e.sh path/to/keyshow path/to/keyshow_virtual_keyboard \
#     path/to/keyshow_virtual_pointer
#
# Checked as a Wayland session sets the show up (DISPLAY and WAYLAND_DISPLAY
# both set) and with SDL_VIDEODRIVER=wayland: a full-screen window on each
# output, one of them focused, each showing the picture at the first key
# wait exactly as `keyshow simulate` draws it from the same start clock
# (every pixel of it a block of whole device pixels), keys, Ctrl+Break,
# Ctrl+Shift+Q held 3 s, sway's own key bindings held back, nothing on
# standard error. Then, with another program's window on the second output
# from before the show: a click on that output is one key, the focus stays
# with the show, and neither the click nor the keys after it reach the other
# program; an output added while the show plays gets a window with the
# picture, and an output's scale changed keeps it exact. On a nested sway,
# whose outputs can be removed: one removed while the show plays, then the
# last one, and the show comes back on an output added after. Then: the
# show on Xwayland, and natively with the compositor declining to inhibit
# its shortcuts (one warning line each); a French keyboard; a window the
# compositor never shows (status 1 within seconds); on Xwayland, windows put
# on another workspace (status 1, or shown once they ask).
#
# The waits are long enough for a sanitized show on a loaded 2-core
# machine; each ends as soon as what it waits for comes.
#
# Exits 0 when every check passes, 1 on a failure, 77 when sway cannot run
# here.
set -uo pipefail

USAGE="usage: wayland_e2e.sh path/to/keyshow path/to/keyshow_virtual_keyboard path/to/keyshow_virtual_pointer"
KEYSHOW=${1:?$USAGE}
KEYBOARD=${2:?$USAGE}
POINTER=${3:?$USAGE}
TOOLS=$(cd "$(dirname "$0")/tools" && pwd)

source "$(dirname "$0")/e2e_common.sh"
require_tools sway swaymsg grim Xwayland jq convert identify setpriv xev python3 ||
  skip "$MISSING_TOOL is not installed (scripts/install-deps test)"
make_work_dir keyshow-wayland
# Under the leak checker, its report of the system libraries' suppressed
# leaks would be more lines on standard error than the show's own.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0
# The allocations of SDL's Wayland driver are known by their callers, which
# only the slow unwinder finds through libraries built without frame pointers.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0
# The keyboard's and the pointer's input stay open until the cleanup
# closes them.
close_devices() { exec 7>&- 8>&- 2>/dev/null; return 0; }
CLEANUP_HOOK=close_devices

# --- sway, as a user other than root ----------------------------------------
source "$(dirname "$0")/sway_session.sh"
# Three of sway's bindings, each writing its name when it fires.
if ! start_sway "bindsym Mod4+Return exec echo super-return >>$WORK/runtime/fired" \
  "bindsym Ctrl+Alt+t exec echo ctrl-alt-t >>$WORK/runtime/fired" \
  "bindsym Mod4+d exec echo super-d >>$WORK/runtime/fired"; then
  [[ $SWAY_ERROR == skip:* ]] && skip "${SWAY_ERROR#skip: }"
  fail "$SWAY_ERROR"
  exit 1
fi
as_user=("${AS_USER[@]}")
KEYSHOW_AS_USER=$KEYSHOW
if ((${#as_user[@]})); then
  # A copy that user can reach: the checkout may be in a folder of root's
  # own, as /root is.
  install -m 755 "$KEYSHOW" "$WORK/keyshow"
  KEYSHOW_AS_USER=$WORK/keyshow
  sanitizer_files_into "$WORK"
fi
OUTER_WAYLAND=$WAYLAND_DISPLAY
OUTER_SOCK=$SWAYSOCK
pass "sway runs headless: $WAYLAND_DISPLAY, Xwayland on $XWAYLAND_DISPLAY"

# The virtual keyboard and pointer, fed through pipes; one of each for the
# whole test, but for a change of sway's seat, which drops them, and for
# the nested sway, which has devices of its own. No other process holds a
# pipe's end (7 and 8): a device ends when the test closes its own.
mkfifo "$WORK/keys" "$WORK/pointer"
start_keyboard() {
  "$KEYBOARD" ${1:+"$1"} <"$WORK/keys" >"$WORK/keyboard.out" 2>>"$WORK/keyboard.err" 8>&- &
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
sync_keys() {
  keys sync
  synced=$((synced + 1))
  wait_until 20 device_synced "$WORK/keyboard.out" $synced
}
device_synced() { (($(grep -c synced "$1") >= $2)); }
start_pointer() {
  "$POINTER" <"$WORK/pointer" >"$WORK/pointer.out" 2>>"$WORK/pointer.err" 7>&- &
  POINTER_PID=$!
  PIDS+=($POINTER_PID)
  exec 8>"$WORK/pointer"
  pointer_synced=0
}
sync_pointer() {
  echo sync >&8
  pointer_synced=$((pointer_synced + 1))
  wait_until 20 device_synced "$WORK/pointer.out" $pointer_synced
}
# Clicks the middle of an output, in the layout of all of them.
click_output() {
  local x y w h width height
  read -r x y w h < <(swaymsg -t get_outputs | jq -r --arg o "$1" '.[] | select(.name == $o) | .rect | "\(.x) \(.y) \(.width) \(.height)"')
  read -r width height < <(swaymsg -t get_outputs | jq -r '[.[] | select(.active) | .rect] |
    "\(map(.x + .width) | max) \(map(.y + .height) | max)"')
  printf 'move %d %d %d %d\nclick\n' $((x + w / 2)) $((y + h / 2)) "$width" "$height" >&8
  sync_pointer
}
start_keyboard
sync_keys || { fail "the virtual keyboard does not answer: $(cat "$WORK/keyboard.err")"; exit 1; }
start_pointer
sync_pointer || { fail "the virtual pointer does not answer: $(cat "$WORK/pointer.err")"; exit 1; }

# --- what the compositor and the trace say -----------------------------------
count() { grep -c "\"ev\":\"$2\"${3:-}" "$1" 2>/dev/null || true; }
# One line for each window of a process, from sway's tree: "OUTPUT
# FULLSCREEN FOCUSED WIDTHxHEIGHT OUTPUT_WIDTHxOUTPUT_HEIGHT".
window_states() {
  swaymsg -t get_tree | jq -r --argjson pid "$1" '
    .. | objects | select(.type? == "output") as $o | $o | .. | objects
    | select(.pid? == $pid)
    | "\($o.name) \(.fullscreen_mode) \(.focused) \(.rect.width)x\(.rect.height) \($o.rect.width)x\($o.rect.height)"'
}
outputs() { sway_outputs; }
outputs_at_least() { sway_outputs_at_least "$1"; }
fired_at_least() { (($(fired_count) >= $1)); }
# Whether a process has a full-screen window on each output, the size of
# the output, and the focus in one of them ("any": one focused full-screen
# window is enough, as on Xwayland, where sway stacks the X windows on the
# focused output); sets STATE and ON, the outputs with a window.
STATE=
ON=
full_screen_everywhere() {
  local states mode focused size output_size output n=0 wanted
  wanted=$(outputs | wc -l)
  states=$(window_states "$1")
  STATE=$(tr '\n' ';' <<<"$states")
  ON=$(awk '{ print $1 }' <<<"$states" | sort -u | tr '\n' ' ')
  [[ $states == *" 1 true "* ]] || return 1
  [[ ${2:-} == any ]] && return 0
  while read -r output mode focused size output_size; do
    [[ $mode == 1 && $size == "$output_size" ]] || return 1
    n=$((n + 1))
  done <<<"$states"
  ((n == wanted && $(wc -w <<<"$ON") == wanted))
}
wait_full_screen() { wait_until 30 full_screen_everywhere "$@"; }
# The process of the window that has sway's focus.
focused_pid() { swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true) | .pid // empty'; }
# How often sway's bindings fired; the file is sway's user's.
fired_count() { cat "$RT/fired" 2>/dev/null | wc -l; }

# Compares an output's screenshot, at its own pixels, with simulate's first
# frame drawn as the show draws it; retried while the compositor may not
# have shown the last picture yet (on a loaded machine one screenshot and
# its comparison alone may take seconds).
shows_frame() {
  grim -o "$1" "$WORK/shot.png" 2>/dev/null &&
    DIFFER=$(python3 "$TOOLS/same_picture.py" "$WORK/shot.png" "$2" $3)
}
check_picture() {
  local trace=$1 output=$2 what=$3 frame
  frame=$(simulated_first_frame "$trace" "$WORK/frames")
  [[ -f $frame ]] || { fail "$what: simulate made no first frame"; return; }
  DIFFER="no screenshot"
  if wait_until 30 shows_frame "$output" "$frame" "$(first_picture_options "$trace")"; then
    pass "$what: $output ($(identify -format '%w x %h' "$WORK/shot.png")) shows the first key wait's picture as simulate draws it, pixel for pixel"
  else
    cp "$WORK/shot.png" "$WORK/failed-$output.png" 2>/dev/null
    fail "$what: $output: $DIFFER"
  fi
}

# Answers key waits with KEY (a space unless given) until the show has
# taken N keys in all.
take_keys() {
  local trace=$1 wanted=$2 key=${3:-space} deadline=$((SECONDS + 60))
  while (($(count "$trace" key) < wanted)) && ((SECONDS < deadline)); do
    wait_for_key_wait "$trace" "" 15 0 || break
    local before
    before=$(count "$trace" key)
    keys "tap $key"
    wait_until 15 trace_has "$trace" key $((before + 1))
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
  "${user[@]}" env "$@" "$program" --mute --trace "$TRACE" </dev/null >/dev/null 2>"$ERR" 7>&- 8>&- &
  SHOW=$!
  PIDS+=($SHOW)
}
# Ends a show with Ctrl+Break at its next key wait; sets STATUS.
break_show() {
  wait_for_key_wait "$TRACE" "" 15 0
  keys "down Control_L" "tap Pause" "up Control_L"
  wait_exit $SHOW 30
}

SESSION=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY" DISPLAY="$XWAYLAND_DISPLAY")
NATIVE=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY" SDL_VIDEODRIVER=wayland)

# --- two outputs, the second at a fractional scale (1920 x 1080 pixels, 1280
# x 720 logical) ----------------------------------------------------------------
swaymsg create_output >/dev/null
wait_until 10 outputs_at_least 2
SECOND=$(outputs | grep -v '^HEADLESS-1$' | head -n1)
swaymsg output "$SECOND" mode 1920x1080 scale 1.5 >/dev/null
[[ -n $SECOND ]] && pass "a second output: $SECOND at scale 1.5" || { fail "sway made no second output"; exit 1; }

# Another program's window on the second output, from before the show: an X
# window that writes down every key and click it gets.
swaymsg focus output "$SECOND" >/dev/null
"${as_user[@]}" env DISPLAY="$XWAYLAND_DISPLAY" stdbuf -oL xev -event keyboard -event button \
  >"$WORK/xev.out" 2>/dev/null 7>&- 8>&- &
XEV=$!
PIDS+=($XEV)
on_second() { window_states $XEV | grep -q "^$SECOND "; }
wait_until 15 on_second || fail "the other program's window did not come on $SECOND"
swaymsg focus output HEADLESS-1 >/dev/null
xev_got() { grep -c -E '^(KeyPress|ButtonPress) event' "$WORK/xev.out"; }
xev_got_at_least() { (($(xev_got) >= $1)); }

# --- one set-up: the whole show on every output --------------------------------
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
    pass "$what: full screen on ${ON% }, one of them focused ($STATE)"
  else
    fail "$what: not full screen on every output, with the focus: '$STATE'"
  fi
  for output in $(outputs); do check_picture "$TRACE" "$output" "$what"; done

  # Sway's bindings reach the show, not sway.
  keys "down Super_L" "tap Return" "up Super_L" "down Control_L" "down Alt_L" "tap t" \
    "up Alt_L" "up Control_L" "down Super_L" "tap d" "up Super_L"
  sync_keys
  take_keys "$TRACE" $(($(count "$TRACE" key) + 3)) && pass "$what: keys play the show ($(count "$TRACE" round) rounds)" ||
    fail "$what: keys do not reach the show"

  # Ctrl+Break ends it.
  break_show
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
  wait_until 30 fired_at_least $((fired_before + 3))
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

# --- every output the show's: a click, the keys after it, an output added, a
# scale changed ---------------------------------------------------------------
start_show monitors "${SESSION[@]}"
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
  # Still at the first key wait: an output added gets a window with the
  # picture; so does an output whose scale changes.
  swaymsg create_output >/dev/null
  wait_until 10 outputs_at_least 3
  THIRD=$(outputs | grep -v -e '^HEADLESS-1$' -e "^$SECOND\$" | head -n1)
  if wait_full_screen $SHOW; then
    pass "an output added while the show plays: a window full screen on $THIRD too ($STATE)"
  else
    fail "an output added while the show plays: $THIRD has no full-screen window: '$STATE'"
  fi
  check_picture "$TRACE" "$THIRD" "an output added"
  swaymsg output HEADLESS-1 scale 2 >/dev/null
  check_picture "$TRACE" HEADLESS-1 "the scale changed to 2"
  (($(count "$TRACE" key) == 0)) || fail "the show took keys before any was pressed"

  # A click on the second output, where the other program's window is: one
  # key, and the focus stays with the show.
  wait_for_key_wait "$TRACE" "" 15 0
  before=$(count "$TRACE" key)
  click_output "$SECOND"
  wait_until 5 trace_has "$TRACE" key $((before + 1))
  wait_for_key_wait "$TRACE" "" 15 0.5
  [[ $(count "$TRACE" key) == $((before + 1)) ]] && pass "a click on $SECOND is one key" ||
    fail "a click on $SECOND gave $(($(count "$TRACE" key) - before)) keys"
  [[ $(focused_pid) == "$SHOW" ]] && pass "after the click the focus is still the show's ($(window_states $SHOW | grep ' true ' | cut -d' ' -f1))" ||
    fail "after the click the focus is with process $(focused_pid), not the show"
  # The keys after it, as a child types them.
  before=$(count "$TRACE" key)
  take_keys "$TRACE" $((before + 1)) a && take_keys "$TRACE" $((before + 2)) b &&
    take_keys "$TRACE" $((before + 3)) space && pass "A, B and space after the click reach the show" ||
    fail "the keys after the click do not reach the show: $((before + 3 - $(count "$TRACE" key))) lost"
  [[ $(xev_got) == 0 ]] && pass "the other program's window on $SECOND got no key and no click" ||
    fail "the other program's window got $(xev_got) keys and clicks: $(grep -E '^(KeyPress|ButtonPress)' "$WORK/xev.out" | head -n3 | tr '\n' ' ')"
  break_show
  [[ $STATUS == 0 ]] && pass "every output: Ctrl+Break ends the run, status 0" ||
    fail "every output: Ctrl+Break: status $STATUS"
  [[ ! -s $ERR || $(cat "$ERR") == "*Break*" ]] || fail "every output: standard error says: $(cat "$ERR")"
  # The other program does get a click and a key once the show is gone: so
  # it would have seen them.
  click_output "$SECOND"
  keys "tap a"
  sync_keys
  wait_until 5 xev_got_at_least 2 && pass "with the show gone, the click and the key reach the other program" ||
    fail "with the show gone, the other program got $(xev_got) of a click and a key"
else
  fail "every output: the show never came full screen: $(cat "$ERR") $STATE"
  kill $SHOW 2>/dev/null
fi
swaymsg output HEADLESS-1 scale 1 >/dev/null
swaymsg focus output HEADLESS-1 >/dev/null

# --- outputs removed: a nested sway, whose outputs are windows of this one ----
cat >"$WORK/nested.config" <<EOF
xwayland disable
exec echo "WAYLAND_DISPLAY=\$WAYLAND_DISPLAY SWAYSOCK=\$SWAYSOCK" >$RT/nested.tmp && mv $RT/nested.tmp $RT/nested
EOF
chmod 644 "$WORK/nested.config"
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$RT" XDG_RUNTIME_DIR="$RT" \
  WAYLAND_DISPLAY="$OUTER_WAYLAND" WLR_BACKENDS=wayland WLR_WL_OUTPUTS=2 WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway -c "$WORK/nested.config" >"$WORK/nested.log" 2>&1 \
  7>&- 8>&- &
NESTED=$!
PIDS+=($NESTED)
if wait_until 20 test -s "$RT/nested"; then
  read -r NESTED_WAYLAND NESTED_SOCK <"$RT/nested"
  export "${NESTED_WAYLAND?}" "${NESTED_SOCK?}"
  restart_keyboard
  wait_until 10 outputs_at_least 2
  read -r FIRST_WL SECOND_WL < <(outputs | tr '\n' ' ')
  # An output of the nested sway goes when its window here closes.
  close_output() { SWAYSOCK=$OUTER_SOCK swaymsg "[title=\"wlroots - $1\"] kill" >/dev/null; }
  output_gone() { ! outputs | grep -qx "$1"; }
  start_show nested WAYLAND_DISPLAY="$WAYLAND_DISPLAY"
  if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
    pass "nested sway: full screen on ${ON% }"
    close_output "$SECOND_WL"
    wait_until 10 output_gone "$SECOND_WL"
    if wait_full_screen $SHOW && [[ $(window_states $SHOW | wc -l) == 1 ]]; then
      pass "nested sway: $SECOND_WL removed while the show plays, its window goes ($STATE)"
    else
      fail "nested sway: after $SECOND_WL went: '$STATE'"
    fi
    check_picture "$TRACE" "$FIRST_WL" "nested sway, one output left"
    close_output "$FIRST_WL"
    wait_until 10 output_gone "$FIRST_WL"
    kill -0 $SHOW 2>/dev/null && ! trace_has "$TRACE" end && pass "nested sway: no output at all, and the show plays on" ||
      fail "nested sway: with no output the show ended: $(cat "$ERR")"
    swaymsg create_output >/dev/null
    wait_until 10 outputs_at_least 1
    NEW_WL=$(outputs | head -n1)
    if wait_full_screen $SHOW; then
      pass "nested sway: the show comes back full screen on $NEW_WL, added after ($STATE)"
    else
      fail "nested sway: the show did not come back on $NEW_WL: '$STATE'"
    fi
    check_picture "$TRACE" "$NEW_WL" "nested sway, an output added after none"
    take_keys "$TRACE" 2 && pass "nested sway: keys play the show after all that" ||
      fail "nested sway: keys do not reach the show"
    break_show
    [[ $STATUS == 0 && (! -s $ERR || $(cat "$ERR") == "*Break*") ]] &&
      pass "nested sway: Ctrl+Break ends the run, status 0, nothing else on standard error" ||
      fail "nested sway: status $STATUS, standard error: $(cat "$ERR")"
  else
    fail "nested sway: the show never came full screen: $(cat "$ERR") $STATE"
    kill $SHOW 2>/dev/null
  fi
  kill $NESTED 2>/dev/null
  wait $NESTED 2>/dev/null
  export WAYLAND_DISPLAY=$OUTER_WAYLAND SWAYSOCK=$OUTER_SOCK
  restart_keyboard
else
  fail "the nested sway did not start: $(tail -n3 "$WORK/nested.log" | tr '\n' ' ')"
  kill $NESTED 2>/dev/null
fi

# --- Xwayland: the show plays, and says once that shortcuts may get through ---
warning="keyshow: warning: the desktop does not hold its shortcuts back, so keys may reach other programs"
start_show --as-user xwayland "${SESSION[@]}" SDL_VIDEODRIVER=x11
STATE=
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW any; then
  take_keys "$TRACE" 1 && pass "Xwayland: keys reach the show" || fail "Xwayland: keys do not reach the show"
  break_show
  [[ $STATUS == 0 && $(grep -v '^\*Break\*$' "$ERR") == "$warning" ]] &&
    pass "Xwayland: one line says shortcuts may get through; Ctrl+Break ends it, status 0" ||
    fail "Xwayland: status $STATUS, standard error: $(cat "$ERR")"
else
  fail "Xwayland: the show never came full screen and focused: $(cat "$ERR") windows: '$STATE', the trace ends $(tail -n2 "$TRACE" | tr '\n' ' ')"
  kill $SHOW 2>/dev/null
fi

# --- the compositor declines to hold its shortcuts back (as when a user
# answers GNOME's question with Deny): one line says so, and it is true ----
swaymsg 'seat * shortcuts_inhibitor disable' >/dev/null
restart_keyboard
start_show declined "${NATIVE[@]}"
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW; then
  wait_until 30 grep -qF "$warning" "$ERR"
  fired_before=$(fired_count)
  keys "down Super_L" "tap d" "up Super_L"
  sync_keys
  wait_until 30 fired_at_least $((fired_before + 1))
  break_show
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

# --- Xwayland: windows the compositor puts on another workspace ------------
# Full screen there, out of sight and without the keyboard: the show asks
# for the focus (_NET_ACTIVE_WINDOW, which sway by default answers only by
# marking the window urgent) and ends with one line and status 1, as a
# native window never shown does. Where the compositor grants the request,
# the show is shown and plays. After the rest: sway's assignments cannot be
# taken back.
swaymsg 'assign [class="^keyshow$"] workspace 9' >/dev/null
start_show --as-user elsewhere "${SESSION[@]}" SDL_VIDEODRIVER=x11
has_window() { [[ -n $(window_states "$1") ]]; }
wait_until 30 has_window $SHOW
ELSEWHERE=$(window_states $SHOW | tr '\n' ';')
wait_exit $SHOW 120
if [[ $STATUS == 1 && $(cat "$ERR") == "keyshow: the window did not get the keyboard within 5 seconds" ]] &&
  grep -q '"ev":"end","code":1' "$TRACE" && [[ -n $ELSEWHERE && $ELSEWHERE != *" true "* ]]; then
  pass "Xwayland on another workspace: '$(cat "$ERR")', status 1"
else
  fail "Xwayland on another workspace: windows '$ELSEWHERE', status $STATUS, standard error: $(cat "$ERR")"
fi

swaymsg 'focus_on_window_activation focus' >/dev/null
start_show --as-user asked "${SESSION[@]}" SDL_VIDEODRIVER=x11
if wait_for_key_wait "$TRACE" "" 30 && wait_full_screen $SHOW any; then
  take_keys "$TRACE" $(($(count "$TRACE" key) + 1)) &&
    pass "Xwayland on another workspace, the request granted: the show has the focus and plays ($STATE)" ||
    fail "Xwayland on another workspace, the request granted: keys do not reach the show"
  break_show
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
