#!/usr/bin/env bash
# Starts the real program under Xvfb (1024 x 768, openbox) and prints the
# desktop figures: CPU while waiting and while playing, start to first
# present, peak RSS, key to present.
#
#   bench/desktop.sh [path/to/keyshow] [runs]
#
# Needs xvfb, openbox, xdotool and python3-xlib. Build the release preset
# first for figures that mean something.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
KEYSHOW=${1:-$HERE/../build/release/keyshow}
RUNS=${2:-1}
source "$HERE/../tests/e2e/e2e_common.sh"
require_tools Xvfb openbox xdotool /usr/bin/python3 || { echo "$MISSING_TOOL is missing" >&2; exit 1; }
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "python3-xlib is missing" >&2; exit 1; }

make_work_dir keyshow-bench

source "$HERE/../tests/e2e/x_display.sh"
start_x_display "$WORK" || { echo "$X_DISPLAY_ERROR" >&2; exit 1; }
PIDS+=("${X_DISPLAY_PIDS[@]}")

for run in $(seq "$RUNS"); do
  echo "run $run of $RUNS: $KEYSHOW"
  /usr/bin/python3 "$HERE/desktop_observer.py" "$KEYSHOW" "$WORK"
  echo
done
