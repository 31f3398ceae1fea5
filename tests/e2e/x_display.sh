# Sourced by the scripts that play the real program under Xvfb (the
# end-to-end tests, the soak, the desktop benchmark): an X server of their
# own on a free display, and a window manager unless asked for none.
#
#   source tests/e2e/x_display.sh
#   start_x_display WORK_DIR [--no-wm] || { echo "SKIP: $X_DISPLAY_ERROR"; exit 77; }
#   ... DISPLAY is set; X_DISPLAY_PIDS holds the processes to end ...
#   stop_x_display
#
# Call it in the script's own shell, not in $(...): it exports DISPLAY.
# It returns once the window manager has taken the screen (its
# _NET_SUPPORTING_WM_CHECK on the root window). Returns 1, with the reason
# in X_DISPLAY_ERROR, when xprop is missing or Xvfb does not start, 2 when
# the server gives no display or serves no client, or the window manager
# does not come up, within 30 s each (a fault, where 1 means the machine
# lacks something).
#
#   wm_ready                 whether a window manager has taken the screen
#   window_managed WINDOW    whether the window manager manages the window
#                            (listed in _NET_CLIENT_LIST): its key
#                            bindings are in place by then
#   window_of PID [LIMIT]    the process's first shown window, waited for
#                            at most LIMIT seconds (30 unless given)

X_DISPLAY_PIDS=()
X_DISPLAY_ERROR=
# The waits are e2e_common.sh's.
declare -F wait_until >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"

start_x_display() {
  local work=$1 wm=openbox
  [[ ${2:-} == --no-wm ]] && wm=
  if ! command -v xprop >/dev/null 2>&1; then
    X_DISPLAY_ERROR="xprop is not installed (apt-get install x11-utils)"
    return 1
  fi
  # -noreset: by default the server starts afresh whenever its last client
  # goes, and a client that comes meanwhile (the window manager after a
  # probe, a show after the last) finds no server to connect to.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/displayfd" \
    2>"$work/xvfb.log" &
  X_DISPLAY_PIDS+=($!)
  # Its number, once it listens (at most 30 s on a loaded machine).
  wait_until 30 listening_or_gone "$work/displayfd" "${X_DISPLAY_PIDS[-1]}"
  if [[ ! -s $work/displayfd ]]; then
    if ! kill -0 "${X_DISPLAY_PIDS[-1]}" 2>/dev/null; then
      X_DISPLAY_ERROR="Xvfb did not start: $(cat "$work/xvfb.log")"
      return 1
    fi
    X_DISPLAY_ERROR="Xvfb gave no display in 30 s: $(cat "$work/xvfb.log")"
    return 2
  fi
  export DISPLAY=":$(head -n1 "$work/displayfd")"
  unset WAYLAND_DISPLAY SDL_VIDEODRIVER
  # The number is written as the server starts to listen; a client is
  # served once it answers.
  if ! wait_until 30 xprop -root -notype WM_NAME; then
    X_DISPLAY_ERROR="Xvfb on $DISPLAY takes no client: $(cat "$work/xvfb.log")"
    return 2
  fi
  if [[ -n $wm ]]; then
    "$wm" >"$work/$wm.log" 2>&1 &
    X_DISPLAY_PIDS+=($!)
    wait_until 30 wm_ready_or_gone "${X_DISPLAY_PIDS[-1]}"
    if ! wm_ready; then
      X_DISPLAY_ERROR="$wm did not take the screen of $DISPLAY: $(cat "$work/$wm.log")"
      X_DISPLAY_ERROR+=" (Xvfb $(kill -0 "${X_DISPLAY_PIDS[0]}" 2>/dev/null && echo runs || echo "has ended"): $(cat "$work/xvfb.log"))"
      return 2
    fi
  fi
  return 0
}

# Whether the server has written its number (FILE), or its process (PID) ended.
listening_or_gone() { [[ -s $1 ]] || ! kill -0 "$2" 2>/dev/null; }

# The window that a window manager names in _NET_SUPPORTING_WM_CHECK on
# the root window, and that names itself there too, as the manager sets
# both once it runs.
wm_ready() {
  local id
  id=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*$') || return 1
  xprop -id "$id" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "$id\$"
}
wm_ready_or_gone() { wm_ready || ! kill -0 "$1" 2>/dev/null; }

# Each search is tried afresh until the deadline: one can fail when a
# window vanishes under it (a show just ended, say), and xdotool's own
# --sync would wait for ever on a process that shows none.
window_of() {
  local pid=$1 limit=${2:-30}
  wait_until "$limit" shown_window_of "$pid" && echo "$SHOWN_WINDOW"
}
shown_window_of() {
  SHOWN_WINDOW=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1)
  [[ -n $SHOWN_WINDOW ]]
}

window_managed() {
  local id
  id=$(printf '0x%x' "$1")
  xprop -root -notype _NET_CLIENT_LIST 2>/dev/null | grep -qw "$id"
}

# Whether the window manager holds the window as the active one (the one its
# bindings, such as Alt+F4, act on).
window_active() {
  [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]
}

stop_x_display() {
  local pid
  for pid in "${X_DISPLAY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  X_DISPLAY_PIDS=()
}
