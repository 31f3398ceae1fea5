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
# Returns 1, with the reason in X_DISPLAY_ERROR, when Xvfb does not start.

X_DISPLAY_PIDS=()
X_DISPLAY_ERROR=

start_x_display() {
  local work=$1 wm=openbox
  [[ ${2:-} == --no-wm ]] && wm=
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
  X_DISPLAY_PIDS+=($!)
  for _ in $(seq 100); do [[ -s $work/displayfd ]] && break; sleep 0.05; done
  if [[ ! -s $work/displayfd ]]; then
    X_DISPLAY_ERROR="Xvfb did not start: $(cat "$work/xvfb.log")"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/displayfd")"
  unset WAYLAND_DISPLAY SDL_VIDEODRIVER
  if [[ -n $wm ]]; then
    "$wm" >"$work/$wm.log" 2>&1 &
    X_DISPLAY_PIDS+=($!)
    sleep 0.5
  fi
  return 0
}

stop_x_display() {
  local pid
  for pid in "${X_DISPLAY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  X_DISPLAY_PIDS=()
}
