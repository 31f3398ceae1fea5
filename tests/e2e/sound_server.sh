# Sourced by the scripts that play the show through a real sound server:
# a PulseAudio server of its own (also as root), or a PipeWire one (pipewire,
# wireplumber and pipewire-pulse on a session bus of their own), with a null
# sink at 48000 Hz mono, and parec recording the sink's monitor.
#
#   source tests/e2e/sound_server.sh
#   SOUND_SERVER_KIND=pipewire   # or pulseaudio, the default
#   start_sound_server WORK_DIR [--no-recording] || { echo "SKIP: $SOUND_SERVER_ERROR"; exit 77; }
#   ... PULSE_SERVER is set; the recording grows in $SOUND_RECORDING;
#   SOUND_SERVER_PIDS holds the processes to end (the server's first) ...
#   stop_sound_recording
#
# Call it in the script's own shell: it exports the server's address.

SOUND_SERVER_PIDS=()
SOUND_SERVER_ERROR=
SOUND_SERVER_KIND=${SOUND_SERVER_KIND:-pulseaudio}
# The server's name and version, for reports ("PulseAudio 16.1").
SOUND_SERVER_LABEL=
SOUND_RECORDING=
SOUND_RECORDER_PID=

start_sound_server() {
  local work=$1 record=${2:-}
  if [[ $SOUND_SERVER_KIND == pipewire ]]; then
    start_pipewire_server "$work" || return 1
  else
    start_pulseaudio_server "$work" || return 1
  fi
  [[ $record == --no-recording ]] && return 0
  # A fresh null sink feeds its monitor only a while after the recorder
  # connects: the recording has begun once data arrives.
  # The recorder runs ahead of the programs it records (as root): on a
  # busy machine it must lose nothing of what it records.
  SOUND_RECORDING=$work/recording.raw
  local ahead=()
  ((EUID == 0)) && ahead=(nice -n -10)
  "${ahead[@]}" parec -d keyshow.monitor --raw --format=s16le --rate=48000 --channels=1 \
    --latency-msec=20 >"$SOUND_RECORDING" 2>"$work/parec.log" &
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

start_pulseaudio_server() {
  local work=$1
  mkdir -p "$work/pulse-home" "$work/pulse-run"
  chmod 700 "$work/pulse-run"
  export HOME=$work/pulse-home XDG_RUNTIME_DIR=$work/pulse-run PULSE_RUNTIME_PATH=$work/pulse-run/pulse
  export PULSE_STATE_PATH=$work/pulse-home/state PULSE_SERVER=unix:$work/pulse-run/pulse/native
  unset PULSE_COOKIE
  pulseaudio --system=false --daemonize=no --exit-idle-time=-1 -n --disable-shm=no \
    --load="module-null-sink sink_name=keyshow rate=48000 channels=1" \
    --load=module-native-protocol-unix --log-target=stderr >"$work/pulse.log" 2>&1 &
  SOUND_SERVER_PIDS+=($!)
  SOUND_SERVER_LABEL="PulseAudio $(pulseaudio --version | awk '{print $2}')"
  wait_for_pulse_protocol "$work/pulse.log" "the PulseAudio server"
}

# PipeWire as a desktop runs it, all of it the test's own: a session bus,
# the server, its session manager and its PulseAudio protocol server, in
# a runtime folder of their own. The show finds the server by that folder.
start_pipewire_server() {
  local work=$1 _
  mkdir -p "$work/pw-home" "$work/pw-run"
  chmod 700 "$work/pw-run"
  export HOME=$work/pw-home XDG_RUNTIME_DIR=$work/pw-run XDG_CONFIG_HOME=$work/pw-home/config
  export XDG_STATE_HOME=$work/pw-home/state PULSE_SERVER=unix:$work/pw-run/pulse/native
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/pw-run/bus
  unset PULSE_COOKIE PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_RUNTIME_PATH
  # The server first, so that SOUND_SERVER_PIDS[0] is PipeWire itself.
  dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/dbus.log" 2>&1 &
  local bus=$!
  for _ in $(seq 100); do [[ -S $work/pw-run/bus ]] && break; sleep 0.05; done
  pipewire >"$work/pipewire.log" 2>&1 &
  SOUND_SERVER_PIDS+=($! $bus)
  for _ in $(seq 100); do [[ -S $work/pw-run/pipewire-0 ]] && break; sleep 0.05; done
  wireplumber >"$work/wireplumber.log" 2>&1 &
  SOUND_SERVER_PIDS+=($!)
  pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
  SOUND_SERVER_PIDS+=($!)
  SOUND_SERVER_LABEL="PipeWire $(pipewire --version | sed -n "s/.*libpipewire //p" | head -n1)"
  wait_for_pulse_protocol "$work/pipewire-pulse.log" "pipewire-pulse" || return 1
  if ! pactl load-module module-null-sink sink_name=keyshow rate=48000 channels=1 \
    >/dev/null 2>"$work/null-sink.log"; then
    SOUND_SERVER_ERROR="no null sink on PipeWire: $(cat "$work/null-sink.log")"
    return 1
  fi
  # The session manager makes the new sink the default once it sees it.
  for _ in $(seq 100); do
    pactl set-default-sink keyshow 2>/dev/null
    [[ $(pactl get-default-sink 2>/dev/null) == keyshow ]] && return 0
    sleep 0.05
  done
  SOUND_SERVER_ERROR="PipeWire's null sink did not become the default: $(tail -n3 "$work/wireplumber.log")"
  return 1
}

wait_for_pulse_protocol() {
  local log=$1 what=$2 _
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.05; done
  SOUND_SERVER_ERROR="$what did not start: $(tail -n3 "$log")"
  return 1
}
