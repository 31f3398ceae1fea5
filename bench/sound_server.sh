#!/usr/bin/env bash
# Starts the real program under Xvfb (openbox) playing through a PulseAudio
# or PipeWire server of its own with a null sink, and prints the sound
# figures: start to window with sound and with --mute, key to sound, the
# show's and the server's CPU in key waits and while scenes play.
#
#   bench/sound_server.sh [path/to/keyshow] [pulseaudio|pipewire]
#
# Needs pulseaudio (or pipewire, wireplumber, pipewire-pulse),
# pulseaudio-utils, xvfb, openbox, xdotool, python3-xlib.
# Build the release preset first for figures that mean something.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
KEYSHOW=${1:-$HERE/../build/release/keyshow}
SOUND_SERVER_KIND=${2:-pulseaudio}
source "$HERE/../tests/e2e/e2e_common.sh"
require_tools "$SOUND_SERVER_KIND" parec pactl Xvfb openbox xdotool /usr/bin/python3 ||
  { echo "$MISSING_TOOL is missing" >&2; exit 1; }
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "python3-xlib is missing" >&2; exit 1; }

make_work_dir keyshow-sound-bench

source "$HERE/../tests/e2e/sound_server.sh"
start_sound_server "$WORK" --no-recording || { echo "$SOUND_SERVER_ERROR" >&2; exit 1; }
PIDS+=("${SOUND_SERVER_PIDS[@]}")
source "$HERE/../tests/e2e/x_display.sh"
start_x_display "$WORK" || { echo "$X_DISPLAY_ERROR" >&2; exit 1; }
PIDS+=("${X_DISPLAY_PIDS[@]}")

/usr/bin/python3 "$HERE/sound_observer.py" "$KEYSHOW" "$WORK" "${SOUND_SERVER_PIDS[0]}" \
  "$SOUND_SERVER_LABEL, null sink"
