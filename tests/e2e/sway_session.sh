# Sourced by the scripts that play the real program on Wayland (the
# Wayland end-to-end test, the Wayland benchmark): a headless sway (wlroots,
# pixman renderer, with Xwayland) of their own, run as an unprivileged
# user, and what a client needs to reach it.
#
#   source tests/e2e/e2e_common.sh
#   source tests/e2e/sway_session.sh
#   start_sway [CONFIG_LINE...] || { [[ $SWAY_ERROR == skip:* ]] && skip "${SWAY_ERROR#skip: }"; ...; }
#   ... WAYLAND_DISPLAY, SWAYSOCK and XDG_RUNTIME_DIR are exported; RT is
#   ... the runtime folder, XWAYLAND_DISPLAY Xwayland's; AS_USER runs a
#   ... command as sway's user; SWAY is its process, added to PIDS ...
#
# Call it in the script's own shell, after make_work_dir. Sway refuses to
# run as root: under root (as on CI) it runs as nobody, with a runtime
# folder of its own that the script, as root, can still reach. Returns 1
# with the reason in SWAY_ERROR ("skip: ..." when sway cannot run here).

SWAY_ERROR=
AS_USER=()

start_sway() {
  RT=$WORK/runtime
  mkdir -m 700 "$RT"
  AS_USER=()
  if (($(id -u) == 0)); then
    if ! id nobody >/dev/null 2>&1; then
      SWAY_ERROR="skip: there is no user 'nobody' to run sway as"
      return 1
    fi
    chmod 711 "$WORK"
    chown nobody "$RT"
    AS_USER=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  fi
  {
    echo "xwayland enable"
    printf '%s\n' "$@"
    echo "exec echo \"WAYLAND_DISPLAY=\$WAYLAND_DISPLAY DISPLAY=\$DISPLAY SWAYSOCK=\$SWAYSOCK\" >$RT/env.tmp && mv $RT/env.tmp $RT/env"
  } >"$WORK/sway.config"
  chmod 644 "$WORK/sway.config"
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$RT" XDG_RUNTIME_DIR="$RT" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${AS_USER[@]}" sway -c "$WORK/sway.config" >"$WORK/sway.log" 2>&1 &
  SWAY=$!
  PIDS+=($SWAY)
  wait_until 20 sway_up_or_gone $SWAY
  if [[ ! -s $RT/env ]]; then
    if kill -0 $SWAY 2>/dev/null; then
      SWAY_ERROR="sway started but ran no command in 20 s"
    else
      SWAY_ERROR="skip: sway cannot run here: $(tail -n3 "$WORK/sway.log" | tr '\n' ' ')"
    fi
    return 1
  fi
  local wayland x sock
  read -r wayland x sock <"$RT/env"
  export XDG_RUNTIME_DIR=$RT
  export "${wayland?}" "${sock?}"
  XWAYLAND_DISPLAY=${x#DISPLAY=}
  unset DISPLAY SDL_VIDEODRIVER
  if [[ -z $XWAYLAND_DISPLAY ]]; then
    SWAY_ERROR="sway gave no Xwayland display"
    return 1
  fi
  return 0
}
sway_up_or_gone() { [[ -s $RT/env ]] || ! kill -0 "$1" 2>/dev/null; }

# The outputs sway shows on, one name a line.
sway_outputs() { swaymsg -t get_outputs | jq -r '.[] | select(.active) | .name'; }
sway_outputs_at_least() { (($(sway_outputs | wc -l) >= $1)); }
