#!/usr/bin/python3
"""Watches real desktop runs of keyshow playing through a sound server and
prints the sound figures: start to window with sound and with --mute, key
to sound with the device open and opened again, the show's and the
server's CPU while a key wait sits for 10 s (one begun in silence, one
begun while the last tone sounds) and while scenes play, and how soon
Ctrl+Break takes the window away and ends the program, just after a key
that opened the device again and with the device open.

    sound_observer.py KEYSHOW WORK SERVER_PID [LABEL]

Run by bench/sound_server.sh inside Xvfb, with PULSE_SERVER set to a
server whose sink `keyshow` is a null sink (PulseAudio, or pipewire-pulse
beside a PipeWire server, which the show then plays to directly). Key to sound runs from the
XTest key press to the arrival of the first sound from the sink's monitor,
read with parec at a 2 ms latency (a null sink hands each block to its
monitor as it takes it), less the scene's own delay before its first tone
(from the trace). The CPU figures are taken with no recorder running. The
X server's Damage extension tells when the window first shows a picture.
"""
import os
import random
import statistics
import subprocess
import sys
import threading
import time

from Xlib import X, XK
from Xlib.ext import xtest

from show_watch import Screen, ThreadCpu, answer_scene_waits, cpu_seconds, read_trace

KEYSHOW, WORK, SERVER_PID = sys.argv[1], sys.argv[2], int(sys.argv[3])
LABEL = sys.argv[4] if len(sys.argv) > 4 else "PulseAudio"
RATE = 48000
UNITS = 1193182
WAIT_SECONDS = 10.0
STARTS = 10
KEYS = 6  # of each kind

screen = Screen()
pump, press, damages = screen.pump, screen.press, screen.damages


# --- the sound as it reaches the sink's monitor ------------------------------
class Recorder:
    """parec on the sink's monitor with a 2 ms latency, so that each block
    arrives about as the sink takes it; only while key to sound is timed,
    as its reading costs the server CPU of its own."""

    def __init__(self):
        self.chunks = []  # (arrival time, samples)
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            ["parec", "-d", "keyshow.monitor", "--raw", "--format=s16le", "--rate=48000",
             "--channels=1", "--latency-msec=2"], stdout=subprocess.PIPE, bufsize=0)
        threading.Thread(target=self.read, daemon=True).start()
        end = time.monotonic() + 5
        while not self.chunks and time.monotonic() < end:
            time.sleep(0.01)
        if not self.chunks:
            raise SystemExit("the null sink's monitor gave no data")

    def read(self):
        while True:
            chunk = self.process.stdout.read(4096)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                self.chunks.append((now, chunk))

    def onset_after(self, when, limit=1.0, level=2000):
        """Arrival time of the first loud sample that arrived after `when`."""
        end = time.monotonic() + limit
        seen = 0
        while time.monotonic() < end:
            with self.lock:
                chunks = self.chunks[seen:]
            seen += len(chunks)
            for arrival, chunk in chunks:
                if arrival <= when:
                    continue
                if any(v > level or v < -level for v in memoryview(chunk).cast("h")):
                    return arrival
            time.sleep(0.002)
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait()


# The server's cost with no client, before any show.


def idle_server_cpu(seconds=5.0):
    begin, before = time.monotonic(), cpu_seconds(SERVER_PID)
    time.sleep(seconds)
    return (cpu_seconds(SERVER_PID) - before) / (time.monotonic() - begin)


# --- CPU counts ---------------------------------------------------------------
class Cpu:
    """CPU of the show (also of its threads that ended) and of the server."""

    def __init__(self, pid):
        self.show = ThreadCpu(pid)

    def sample(self):
        return self.show.seconds(), cpu_seconds(SERVER_PID), time.monotonic()


def launch(args, trace=None):
    screen.forget_window()
    # No SDL_AUDIODRIVER: the show picks the driver for the server it finds.
    env = {k: v for k, v in os.environ.items() if k != "SDL_AUDIODRIVER"}
    command = [KEYSHOW, "--window"] + args + (["--trace", trace] if trace else [])
    launched = time.monotonic()
    show = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return show, launched


idle_server = idle_server_cpu()

# --- start to window --------------------------------------------------------------
starts = {"sound": [], "mute": []}
for _ in range(STARTS):
    for kind in ("sound", "mute"):
        show, launched = launch(["--mute"] if kind == "mute" else [])
        while not damages and time.monotonic() - launched < 10:
            pump(0.0005)
        if damages:
            starts[kind].append(damages[0] - launched)
        pump(0.5)
        show.terminate()
        show.wait(10)
        pump(0.3)

# --- one run: keys, waits --------------------------------------------------------
trace_path = os.path.join(WORK, "sound-bench-trace.jsonl")


def trace():
    return read_trace(trace_path)


def began_sounding():
    hz = 0
    for line in trace():
        if line["ev"] == "speaker":
            hz = line["hz"]
        elif line["ev"] == "wait":
            on = hz != 0
    return on


def streams():
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True,
                         text=True).stdout
    return len(out.splitlines())


show, launched = launch([], trace_path)
cpu = Cpu(show.pid)
answer_scene_waits(trace_path, screen)
key_to_sound = {"open": [], "opened again": []}
waits = {}  # kind: (show CPU, server CPU) over WAIT_SECONDS
playing = [0.0, 0.0, 0.0]  # show CPU, server CPU, seconds
rounds = 0


def audible(line):
    return line["ev"] == "speaker" and 0 < line["hz"] < 20000


def heard_out():
    """Until the last tone has been heard out."""
    end = time.monotonic() + 5
    while next((line["hz"] for line in reversed(trace()) if line["ev"] == "speaker"), 0) != 0:
        if time.monotonic() > end:
            break
        pump(0.02)
    pump(0.15)


# CPU: a key wait of each kind, and ten rounds of scenes, with no recorder.
while (len(waits) < 2 or rounds < 10) and rounds < 40:
    rounds += 1
    kind = "in silence" if not began_sounding() else "while the last tone sounds"
    if kind not in waits:
        before = cpu.sample()
        pump(WAIT_SECONDS)
        after = cpu.sample()
        wall = after[2] - before[2]
        waits[kind] = ((after[0] - before[0]) / wall, (after[1] - before[1]) / wall)
    before = cpu.sample()
    press()
    answer_scene_waits(trace_path, screen)
    after = cpu.sample()
    for i in range(3):
        playing[i] += after[i] - before[i]

# Key to sound, alternately with the device still open and after it closed.
recorder = Recorder()
while min(len(v) for v in key_to_sound.values()) < KEYS and rounds < 80:
    rounds += 1
    if len(key_to_sound["opened again"]) < len(key_to_sound["open"]):
        end = time.monotonic() + 5
        while streams() > 0 and time.monotonic() < end:
            pump(0.1)
    else:
        heard_out()
    state = "opened again" if streams() == 0 else "open"
    count = len(trace())
    pressed = press()
    onset = recorder.onset_after(pressed)
    # The scene's own delay from the key to its first tone is not the sound's.
    lines = []
    end = time.monotonic() + 2
    while time.monotonic() < end:
        lines = trace()[count:]
        if any(audible(line) for line in lines):
            break
        pump(0.01)
    key = next((line["t"] for line in lines if line["ev"] == "key"), None)
    first = next((line["t"] for line in lines if audible(line)), None)
    if onset is not None and key is not None and first is not None:
        key_to_sound[state].append(1000 * (onset - pressed - (first - key) / UNITS))
    answer_scene_waits(trace_path, screen)
recorder.stop()

subprocess.run(["xdotool", "key", "ctrl+Break"], check=False)
try:
    show.wait(10)
except subprocess.TimeoutExpired:
    show.kill()

# Ctrl+Break to the window's end, and to the end of the process, 0.3 to 1 s
# after a key that opened the device again (its close may wait for the
# server) and with the device open a while.
ENDS = 5
CTRL = screen.dpy.keysym_to_keycode(XK.string_to_keysym("Control_L"))
PAUSE = screen.dpy.keysym_to_keycode(XK.string_to_keysym("Pause"))
ends = {"opened again": ([], []), "open": ([], [])}
for state in ends:
    for run in range(ENDS):
        path = os.path.join(WORK, f"sound-bench-end-{run}.jsonl")
        show, _ = launch([], path)
        answer_scene_waits(path, screen)
        window = screen.client
        window.change_attributes(event_mask=X.StructureNotifyMask)
        screen.dpy.sync()
        end = time.monotonic() + 10
        while (streams() > 0) == (state == "opened again") and time.monotonic() < end:
            pump(0.05)
        screen.press()
        pump(random.uniform(0.3, 1.0))
        xtest.fake_input(screen.dpy, X.KeyPress, CTRL)
        xtest.fake_input(screen.dpy, X.KeyPress, PAUSE)
        xtest.fake_input(screen.dpy, X.KeyRelease, PAUSE)
        xtest.fake_input(screen.dpy, X.KeyRelease, CTRL)
        screen.dpy.flush()
        pressed = time.monotonic()
        gone = None
        while gone is None and time.monotonic() - pressed < 10:
            while screen.dpy.pending_events():
                event = screen.dpy.next_event()
                if event.type == X.DestroyNotify and event.window == window:
                    gone = time.monotonic()
            time.sleep(0.0002)
        try:
            show.wait(10)
        except subprocess.TimeoutExpired:
            show.kill()
        if gone is not None:
            ends[state][0].append(1000 * (gone - pressed))
            ends[state][1].append(1000 * (time.monotonic() - pressed))
        pump(0.3)


def ms(values):
    return f"{statistics.median(values):.1f} ms, {max(values):.1f} ms" if values else "none"


print(f"{LABEL}: {rounds} rounds")
print()
print("| figure | measured |")
print("|---|---|")
print(f"| CPU of the server with no client | {100 * idle_server:.2f}% of one core |")
print(f"| start to window with sound (median, worst of {STARTS}) | {ms([1000 * s for s in starts['sound']])} |")
print(f"| start to window with --mute (median, worst of {STARTS}) | {ms([1000 * s for s in starts['mute']])} |")
for state, values in key_to_sound.items():
    print(f"| key to sound, device {state} (median, worst of {len(values)}) | {ms(values)} |")
for kind, (show_cpu, server_cpu) in sorted(waits.items()):
    print(f"| CPU in a key wait begun {kind} ({WAIT_SECONDS:.0f} s): show, server | "
          f"{100 * show_cpu:.2f}%, {100 * server_cpu:.2f}% of one core |")
print(f"| CPU while scenes play ({playing[2]:.1f} s): show, server | "
      f"{100 * playing[0] / playing[2]:.2f}%, {100 * playing[1] / playing[2]:.2f}% of one core |")
for state, (gone, exited) in ends.items():
    print(f"| Ctrl+Break to window gone, device {state} (median, worst of {len(gone)}) | {ms(gone)} |")
    print(f"| Ctrl+Break to the program's end, device {state} (median, worst of {len(exited)}) | "
          f"{ms(exited)} |")
