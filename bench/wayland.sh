#!/usr/bin/env bash
# Plays the real program full screen on a headless sway of two 1920 x 1080
# outputs and prints the Wayland figures, natively (the show's own client)
# and on Xwayland (SDL_VIDEODRIVER=x11): start to window, peak RSS, CPU
# while waiting for a key and while scenes play.
#
#   bench/wayland.sh [path/to/keyshow] [runs] [path/to/keyshow_virtual_keyboard]
#
# The sound goes through SDL's disk driver into /dev/null, so that the audio
# callback renders as it does on a real device. Start to window runs from
# starting the process to sway's word that the show's window is mapped (a
# window is mapped at its first picture; the first of the show's windows,
# and the last, the one that covers every output); then 12 keys at the
# scheduler's key waits play the scenes through, and a key wait is watched
# for 10 s (CPU from /proc, 10 ms ticks). Peak RSS is VmHWM at the end.
# Needs sway, Xwayland, jq, and the virtual keyboard of the Wayland test
# (the release build's tests/keyshow_virtual_keyboard).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
KEYSHOW=${1:-$HERE/../build/release/keyshow}
RUNS=${2:-3}
KEYBOARD=${3:-$(dirname "$KEYSHOW")/tests/keyshow_virtual_keyboard}
source "$HERE/../tests/e2e/e2e_common.sh"
require_tools sway swaymsg Xwayland jq setpriv || { echo "$MISSING_TOOL is missing" >&2; exit 1; }
[[ -x $KEYBOARD ]] || { echo "no virtual keyboard at $KEYBOARD (build the release preset)" >&2; exit 1; }
make_work_dir keyshow-wayland-bench
close_keyboard() { exec 7>&- 2>/dev/null; return 0; }
CLEANUP_HOOK=close_keyboard

source "$HERE/../tests/e2e/sway_session.sh"
start_sway || { echo "${SWAY_ERROR#skip: }" >&2; exit 1; }
swaymsg output HEADLESS-1 mode 1920x1080 >/dev/null
swaymsg create_output >/dev/null
wait_until 10 sway_outputs_at_least 2
swaymsg output "$(sway_outputs | grep -v '^HEADLESS-1$' | head -n1)" mode 1920x1080 >/dev/null
install -m 755 "$KEYSHOW" "$WORK/keyshow"  # for sway's user, on Xwayland

mkfifo "$WORK/keys"
"$KEYBOARD" <"$WORK/keys" >"$WORK/keyboard.out" 2>&1 &
PIDS+=($!)
exec 7>"$WORK/keys"
keys() { printf '%s\n' "$@" >&7; }

ticks_per_second=$(getconf CLK_TCK)
# The CPU time of a process so far, in ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
peak_rss_mb() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# Milliseconds between two of bash's EPOCHREALTIME readings.
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

# One run; prints "FIRST_WINDOW_MS EVERY_OUTPUT_MS PEAK_MB WAIT_CPU% PLAY_CPU_MS".
one_run() {
  local name=$1
  shift
  local trace=$RT/$name.jsonl events=$WORK/$name.events
  rm -f "$trace"
  # Sway's window events, each with the moment it came.
  swaymsg -r -t subscribe -m '["window"]' 2>/dev/null |
    while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >"$events" &
  local watcher=$!
  wait_until 5 test -e "$events"
  local launched=$EPOCHREALTIME
  "$@" --trace "$trace" </dev/null >/dev/null 2>"$WORK/$name.err" 7>&- &
  local show=$!
  wait_until 20 mapped_windows "$events" 2
  # The scenes, a key at each of the scheduler's waits.
  wait_for_key_wait "$trace" scheduler 30 0.3
  local first last
  first=$(grep '"change": "new"' "$events" | head -n1 | cut -d' ' -f1)
  last=$(grep -E '"change": "(new|fullscreen_mode)"' "$events" | tail -n1 | cut -d' ' -f1)
  local before_play played=0
  before_play=$(cpu_ticks $show)
  for _ in $(seq 12); do
    wait_for_key_wait "$trace" "" 30 0.3
    keys "tap space"
    played=$((played + 1))
    wait_until 5 trace_has "$trace" key $played
  done
  wait_for_key_wait "$trace" scheduler 60 0.5
  local play_ticks=$(($(cpu_ticks $show) - before_play))
  local before_wait started
  before_wait=$(cpu_ticks $show)
  started=$EPOCHREALTIME
  sleep 10  # a key wait, watched for 10 s
  local wait_ticks=$(($(cpu_ticks $show) - before_wait))
  local waited
  waited=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  local peak
  peak=$(peak_rss_mb $show)
  keys "down Control_L" "tap Pause" "up Control_L"
  wait_exit $show 10
  kill $watcher 2>/dev/null || true
  echo "$(ms_between "$launched" "$first") $(ms_between "$launched" "$last") $peak" \
    "$(awk -v t="$wait_ticks" -v hz="$ticks_per_second" -v s="$waited" 'BEGIN { printf "%.2f", 100 * t / hz / s }')" \
    "$((play_ticks * 1000 / ticks_per_second))"
}
# Whether sway has said of N of the show's windows that they are mapped.
mapped_windows() { (($(grep -c '"change": "new"' "$1") >= $2)); }

native=()
xwayland=()
for run in $(seq "$RUNS"); do
  native+=("$(one_run "native-$run" env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    WAYLAND_DISPLAY="$WAYLAND_DISPLAY" "$KEYSHOW")")
  xwayland+=("$(one_run "xwayland-$run" "${AS_USER[@]}" env SDL_AUDIODRIVER=disk \
    SDL_DISKAUDIOFILE=/dev/null WAYLAND_DISPLAY="$WAYLAND_DISPLAY" DISPLAY="$XWAYLAND_DISPLAY" \
    SDL_VIDEODRIVER=x11 XDG_RUNTIME_DIR="$RT" "$WORK/keyshow")")
done

column() {  # column N of the runs given, joined with ", "
  local n=$1
  shift
  printf '%s\n' "$@" | awk -v n="$n" '{ printf "%s%s", (NR > 1 ? ", " : ""), $n }'
}
echo "Headless sway 1.7 (pixman renderer), two outputs of 1920 x 1080, release build, $RUNS runs"
echo
echo "| figure | native Wayland (the show's own client) | Xwayland (\`SDL_VIDEODRIVER=x11\`) |"
echo "|---|---|---|"
echo "| start to the first window | $(column 1 "${native[@]}") ms | $(column 1 "${xwayland[@]}") ms |"
echo "| start to every output covered | $(column 2 "${native[@]}") ms | $(column 2 "${xwayland[@]}") ms (both windows on one output) |"
echo "| peak RSS | $(column 3 "${native[@]}") MB | $(column 3 "${xwayland[@]}") MB |"
echo "| CPU while waiting for a key (10 s) | $(column 4 "${native[@]}")% of one core | $(column 4 "${xwayland[@]}")% of one core |"
echo "| CPU time for 12 rounds of scenes | $(column 5 "${native[@]}") ms | $(column 5 "${xwayland[@]}") ms |"
