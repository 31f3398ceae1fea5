# Sourced by the scripts that play the show through a real sound server:
# a PulseAudio server of its own (also as root) with a null sink at
# 48000 Hz mono, and parec recording the sink's monitor.
#
#   source tests/e2e/sound_server.sh
#   start_sound_server WORK_DIR [--no-recording] || { echo "SKIP: $SOUND_SERVER_ERROR"; exit 77; }
#   ... PULSE_SERVER is set; the recording grows in $SOUND_RECORDING;
#   SOUND_SERVER_PIDS holds the processes to end (the server's first) ...
#   stop_sound_recording
#
# Call it in the script's own shell: it exports the server's address.

SOUND_SERVER_PIDS=()
SOUND_SERVER_ERROR=
SOUND_RECORDING=
SOUND_RECORDER_PID=

start_sound_server() {
  local work=$1 record=${2:-}
  mkdir -p "$work/pulse-home" "$work/pulse-run"
  chmod 700 "$work/pulse-run"
  export HOME=$work/pulse-home XDG_RUNTIME_DIR=$work/pulse-run PULSE_RUNTIME_PATH=$work/pulse-run/pulse
  export PULSE_STATE_PATH=$work/pulse-home/state PULSE_SERVER=unix:$work/pulse-run/pulse/native
  unset PULSE_COOKIE
  pulseaudio --system=false --daemonize=no --exit-idle-time=-1 -n --disable-shm=no \
    --load="module-null-sink sink_name=keyshow rate=48000 channels=1" \
    --load=module-native-protocol-unix --log-target=stderr >"$work/pulse.log" 2>&1 &
  SOUND_SERVER_PIDS+=($!)
  local _
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  if ! pactl info >/dev/null 2>&1; then
    SOUND_SERVER_ERROR="the PulseAudio server did not start: $(tail -n3 "$work/pulse.log")"
    return 1
  fi
  [[ $record == --no-recording ]] && return 0
  # A fresh null sink feeds its monitor only a while after the recorder
  # connects: the recording has begun once data arrives.
  SOUND_RECORDING=$work/recording.raw
  parec -d keyshow.monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20 \
    >"$SOUND_RECORDING" 2>"$work/parec.log" &
  SOUND_RECORDER_PID=$!
  SOUND_SERVER_PIDS+=($!)
  for _ in $(seq 100); do [[ -s $SOUND_RECORDING ]] && return 0; sleep 0.05; done
  SOUND_SERVER_ERROR="the null sink's monitor gave no data in 5 s: $(cat "$work/parec.log")"
  return 1
}

stop_sound_recording() {
  [[ -n $SOUND_RECORDER_PID ]] && kill "$SOUND_RECORDER_PID" 2>/dev/null &&
    wait "$SOUND_RECORDER_PID" 2>/dev/null
  SOUND_RECORDER_PID=
  return 0
}
