#!/usr/bin/env bash
# Keyboard layouts with the real program, on a real Xorg (the dummy video
# driver; Xvfb keeps its keymap whatever setxkbmap asks). The layout is
# switched while a show plays, to us, de, fr (AZERTY), us(dvorak) and ru:
# in each, the keys typed by their places (the letters that move, the
# punctuation, the dead keys of de and fr) give the show one key each;
# Ctrl+Shift+Q held ends the show in fr and Dvorak by the key that types Q
# there, and in ru by the US layout's Q place; Ctrl+Break ends it in each.
# Keys are typed by X key code, as a keyboard sends them, never by symbol
# (xdotool would remap a spare key code for a symbol).
#
#   tests/e2e/layouts_e2e.sh path/to/keyshow
#
# Exits 0 when every check passes, 1 on a failure, 77 when it cannot run
# here (not root: Xorg needs it; tools missing).
set -uo pipefail

KEYSHOW=${1:?usage: layouts_e2e.sh path/to/keyshow}
source "$(dirname "$0")/e2e_common.sh"
require_tools Xorg xkbcomp setxkbmap xdotool ||
  skip "$MISSING_TOOL is not installed (apt-get install xserver-xorg-core x11-xkb-utils xdotool)"
[[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]] ||
  skip "Xorg's dummy driver is not installed (apt-get install xserver-xorg-video-dummy)"
(($(id -u) == 0)) || skip "Xorg with the dummy driver runs only as root"
make_work_dir keyshow-layouts

# An X server of the test's own on the dummy driver.
start_dummy_xorg 16384 || exit 1

# --- the server's keymap -------------------------------------------------------
# Sets the layout ("fr", "us dvorak"); evdev's rules keep the Pause key.
set_layout() {
  setxkbmap -rules evdev -model pc105 -layout "$1" ${2:+-variant "$2"} ||
    { fail "setxkbmap refused the layout $*"; return 1; }
  xkbcomp -xkb "$DISPLAY" "$WORK/keymap.xkb" 2>/dev/null
}
# The X key code of an XKB key name (TLDE, AD01), and the first symbol the
# layout now gives it, from the keymap set_layout read.
code_of() { awk -v k="<$1>" '$1 == k && $2 == "=" { sub(/;/, "", $3); print $3; exit }' "$WORK/keymap.xkb"; }
symbol_at() {
  awk -v k="<$1>" '$1 == "key" && $2 == k { on = 1; s = "" }
    on { s = s $0 " " }
    on && /\};/ {
      if (!sub(/.*symbols\[Group1\] *= *\[/, "", s)) sub(/[^[]*\[/, "", s)
      sub(/^ */, "", s); sub(/[ ,\]].*/, "", s); print s; exit
    }' "$WORK/keymap.xkb"
}

# --- the show -----------------------------------------------------------------
# Starts a show (full screen, no window manager: it takes the keyboard) and
# waits for its first key wait; sets SHOW, TRACE, ERR.
start_show() {
  TRACE=$WORK/trace-$1.jsonl
  ERR=$WORK/err-$1.txt
  "$KEYSHOW" --mute --trace "$TRACE" </dev/null >/dev/null 2>"$ERR" &
  SHOW=$!
  PIDS+=($SHOW)
  wait_for_key_wait "$TRACE" "" 30 0 || { fail "$1: the show did not start: $(cat "$ERR")"; return 1; }
}
# Types the key of X key code CODE once the show waits for a key, and waits
# until the show has taken one key more.
type_at_wait() {
  local before
  wait_for_key_wait "$TRACE" "" 30 0 || return 1
  before=$(trace_count "$TRACE" key)
  xdotool key "$1"
  wait_until 20 trace_has "$TRACE" key $((before + 1))
}
# Types the keys NAME=SYMBOL... (XKB key names and the symbol the layout
# must give each): each gives the show one key, and no key gives more.
keys_by_place() {
  local what=$1 key name symbol start taken typed=()
  shift
  for key in "$@"; do
    name=${key%%=*} symbol=${key#*=}
    if [[ $(symbol_at "$name") != "$symbol" ]]; then
      fail "$what: the layout gives $name $(symbol_at "$name"), not $symbol: the test's premise"
      return 1
    fi
  done
  start=$(trace_count "$TRACE" key)
  for key in "$@"; do
    name=${key%%=*} symbol=${key#*=}
    type_at_wait "$(code_of "$name")" ||
      { fail "$what: $name ($symbol) gave the show no key; $(last_line "$TRACE")"; return 1; }
    typed+=("$name ($symbol)")
  done
  # An extra key in the buffer would end the next key wait at once.
  wait_for_key_wait "$TRACE" "" 30 || { fail "$what: no key wait after the keys"; return 1; }
  taken=$(($(trace_count "$TRACE" key) - start))
  if ((taken == $#)); then
    pass "$what: one key each from $(IFS=,; echo "${typed[*]}" | sed 's/,/, /g')"
  else
    fail "$what: $# keys typed, $taken taken"
  fi
}
# Ends the show as it should: status 0, and it said only *Break*.
ended_by() {
  wait_exit "$SHOW" 20
  if [[ $STATUS == 0 && $(cat "$ERR") == "*Break*" ]]; then
    pass "$1 ends the show"
  else
    fail "$1: status $STATUS, it said: $(cat "$ERR"); the trace ends $(last_line "$TRACE")"
  fi
}
ctrl_break() {
  wait_for_key_wait "$TRACE" "" 30 0
  xdotool keydown "$(code_of LCTL)" key "$(code_of PAUS)" keyup "$(code_of LCTL)"
  ended_by "$1: Ctrl+Break"
}
# Holds Ctrl+Shift with the key NAME until the show ends.
hold_chord() {
  local code
  code=$(code_of "$2")
  wait_for_key_wait "$TRACE" "" 30 0
  xdotool keydown "$(code_of LCTL)" keydown "$(code_of LFSH)" keydown "$code"
  ended_by "$1: Ctrl+Shift+Q held, on $2 ($3)"
  xdotool keyup "$code" keyup "$(code_of LFSH)" keyup "$(code_of LCTL)"
}

# --- each layout, switched to while a show plays -------------------------------------
set_layout us
start_show us && {
  keys_by_place us AD01=q AC01=a TLDE=grave AD11=bracketleft
  ctrl_break us
}
start_show de && {
  set_layout de
  keys_by_place de AB01=y TLDE=dead_circumflex AE12=dead_acute AD11=udiaeresis
  ctrl_break de
}
start_show fr && {
  set_layout fr
  keys_by_place "fr AZERTY" AD01=a AC01=q AD11=dead_circumflex TLDE=twosuperior
  hold_chord "fr AZERTY" AC01 q
}
start_show fr-break && ctrl_break "fr AZERTY"
start_show dvorak && {
  set_layout us dvorak
  keys_by_place "us(dvorak)" AD01=apostrophe AB02=q AD11=slash
  hold_chord "us(dvorak)" AB02 q
}
start_show dvorak-break && ctrl_break "us(dvorak)"
start_show ru && {
  set_layout ru
  keys_by_place ru AD01=Cyrillic_shorti TLDE=Cyrillic_io AD11=Cyrillic_ha
  hold_chord ru AD01 "the US Q place, Cyrillic_shorti"
}
start_show ru-break && ctrl_break ru
exit $FAILED
