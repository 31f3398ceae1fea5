#!/usr/bin/env bash
# The Windows program's figures under wine on Xvfb (1024 x 768, openbox, as
# the desktop's figures; the watchers find the window the manager takes, and
# type only the space bar), playing through a PulseAudio server of its own with a null sink:
# the desktop watcher's figures (CPU waiting and playing, start to first
# picture, peak RSS, key to picture) and the sound watcher's (start to
# window, key to sound, CPU of the show and the server).
#
#   bench/windows.sh [path/to/keyshow.exe] [runs]
#
# Needs wine, pulseaudio, pulseaudio-utils, xvfb, openbox, xdotool, python3-xlib.
# Build the windows preset first.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
EXE=$(realpath "${1:-$HERE/../build/windows/keyshow.exe}")
RUNS=${2:-1}
source "$HERE/../tests/e2e/e2e_common.sh"
require_tools wine pulseaudio parec pactl Xvfb xdotool /usr/bin/python3 ||
  { echo "$MISSING_TOOL is missing" >&2; exit 1; }
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "python3-xlib is missing" >&2; exit 1; }

make_work_dir keyshow-windows-bench
PREFIX=$(dirname "$EXE")/wine-bench
export WINEPREFIX=$PREFIX WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv=d"
stop_wine() { wineserver -k 2>/dev/null || true; }
CLEANUP_HOOK=stop_wine
"$HERE/../tests/machines/windows/wine_run.sh" "$PREFIX" cmd /c exit 0 >/dev/null 2>&1

source "$HERE/../tests/e2e/sound_server.sh"
start_sound_server "$WORK" --no-recording || { echo "$SOUND_SERVER_ERROR" >&2; exit 1; }
PIDS+=("${SOUND_SERVER_PIDS[@]}")
source "$HERE/../tests/e2e/x_display.sh"
start_x_display "$WORK" || { echo "$X_DISPLAY_ERROR" >&2; exit 1; }
PIDS+=("${X_DISPLAY_PIDS[@]}")

# The watchers start a program by its path: this one starts the Windows
# program under wine in the same process (wine runs it where it starts).
cat >"$WORK/keyshow" <<SCRIPT
#!/bin/sh
exec wine "$EXE" "\$@"
SCRIPT
chmod +x "$WORK/keyshow"

for run in $(seq "$RUNS"); do
  echo "run $run of $RUNS: $EXE under wine $(wine --version 2>/dev/null | sed 's/^wine-//')"
  /usr/bin/python3 "$HERE/desktop_observer.py" "$WORK/keyshow" "$WORK"
  echo
done
/usr/bin/python3 "$HERE/sound_observer.py" "$WORK/keyshow" "$WORK" "${SOUND_SERVER_PIDS[0]}" \
  "$SOUND_SERVER_LABEL, null sink, through wine's WASAPI"
