#!/usr/bin/python3
"""Watches a real desktop run of keyshow from the X server's side and prints
its figures: CPU while waiting for a key and while scenes play, start to
first present, peak RSS, key to present.

The X server's Damage extension says when the window's pixels change (a
present), XTest types the keys, the trace says what the show is doing,
/proc says what the process costs. Run by bench/desktop.sh inside Xvfb.
"""
import json
import os
import statistics
import subprocess
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import damage, xtest  # noqa: F401  (loads the extensions)

KEYSHOW, WORK = sys.argv[1], sys.argv[2]
KEYS = int(sys.argv[3]) if len(sys.argv) > 3 else 12
WAIT_SECONDS = 10.0

dpy = display.Display()
dpy.damage_query_version()
dpy.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
dpy.sync()
space = dpy.keysym_to_keycode(XK.string_to_keysym("space"))

damages = []  # monotonic times of the show's window's damage
client = None


def pump(seconds=0.0):
    """Handles X events for up to `seconds`, noting damage as it comes."""
    global client
    end = time.monotonic() + seconds
    sampled = 0.0
    while True:
        if show_pid is not None and time.monotonic() - sampled > 0.02:
            sample_threads()
            sampled = time.monotonic()
        while dpy.pending_events():
            event = dpy.next_event()
            now = time.monotonic()
            if event.type == X.ReparentNotify and client is None:
                client = event.window
                client.damage_create(damage.DamageReportRawRectangles)
                dpy.sync()
            elif type(event).__name__ == "DamageNotify":
                damages.append(now)
        if time.monotonic() >= end:
            return
        time.sleep(0.0002)


thread_ns = {}  # the latest CPU count seen of each thread, also of ended ones
show_pid = None


def sample_threads():
    try:
        tasks = os.listdir(f"/proc/{show_pid}/task")
    except OSError:
        return
    for task in tasks:
        try:
            with open(f"/proc/{show_pid}/task/{task}/schedstat") as f:
                thread_ns[task] = int(f.read().split()[0])
        except OSError:
            pass


def cpu_seconds(pid):
    """CPU time of every thread the process has had, from the scheduler's
    counts (nanoseconds); threads that ended count as last seen."""
    sample_threads()
    return sum(thread_ns.values()) / 1e9


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


trace_path = os.path.join(WORK, "bench-trace.jsonl")


def trace():
    """The show's steps so far; the speaker's lines, which the tone player's
    timer writes beside the show, are left out."""
    try:
        with open(trace_path) as f:
            lines = [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []
    return [line for line in lines if line["ev"] != "speaker"]


def wait_for_key_wait(by=None, limit=30.0):
    """Until the show sits in a key wait and writes nothing for a moment."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        lines = trace()
        if lines and lines[-1]["ev"] == "wait" and (by is None or lines[-1]["by"] == by):
            pump(0.3)
            if len(trace()) == len(lines):
                return lines[-1]
        pump(0.005)
    raise SystemExit("the show never sat in a key wait")


def press(keycode):
    xtest.fake_input(dpy, X.KeyPress, keycode)
    dpy.flush()
    pressed = time.monotonic()
    xtest.fake_input(dpy, X.KeyRelease, keycode)
    dpy.flush()
    return pressed


env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE="/dev/null")
launched = time.monotonic()
show = subprocess.Popen([KEYSHOW, "--window", "--trace", trace_path], env=env,
                        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
show_pid = show.pid
while not damages and time.monotonic() - launched < 10:
    pump(0.001)
if not damages:
    raise SystemExit("the show's window never showed a picture")
first_present = damages[0] - launched

# Waiting for a key: the scheduler's wait, measured over ten seconds.
while wait_for_key_wait()["by"] != "scheduler":
    press(space)
before = cpu_seconds(show.pid)
started = time.monotonic()
pump(WAIT_SECONDS)
waiting_cpu = (cpu_seconds(show.pid) - before) / (time.monotonic() - started)

# Keys: from each press at a scheduler wait to the next present, and the
# CPU used from each press until the show waits for a key again.
key_to_present = []
playing_cpu = playing_wall = 0.0
for _ in range(KEYS):
    count = len(damages)
    before = cpu_seconds(show.pid)
    pressed = press(space)
    while len(damages) == count and time.monotonic() - pressed < 5:
        pump(0.0002)
    if len(damages) > count:
        key_to_present.append(damages[count] - pressed)
    while True:
        lines = trace()
        if lines and lines[-1]["ev"] == "wait" and time.monotonic() - pressed > 0.05:
            break
        pump(0.002)
    playing_cpu += cpu_seconds(show.pid) - before
    playing_wall += time.monotonic() - pressed
    while wait_for_key_wait()["by"] != "scheduler":
        press(space)

peak = peak_rss_mb(show.pid)
rounds = sum(1 for line in trace() if line["ev"] == "round")
subprocess.run(["xdotool", "key", "ctrl+Break"], check=False)
try:
    status = show.wait(10)
except subprocess.TimeoutExpired:
    show.kill()
    status = "killed"

ms = [k * 1000 for k in key_to_present]
print(f"{rounds} rounds played, {len(ms)} key presses timed, exit status {status}")
print()
print("| figure | measured | goal |")
print("|---|---|---|")
print(f"| CPU while waiting for a key ({WAIT_SECONDS:.0f} s) | {100 * waiting_cpu:.2f}% of one core | under 0.5% |")
print(f"| CPU while scenes play ({playing_wall:.1f} s) | {100 * playing_cpu / playing_wall:.2f}% of one core | under 5% |")
print(f"| start to first present | {1000 * first_present:.1f} ms | within 50 ms |")
print(f"| peak RSS | {peak:.1f} MB | under 30 MB |")
if ms:
    print(f"| key to present (median, max of {len(ms)}) | {statistics.median(ms):.1f} ms, {max(ms):.1f} ms | within one refresh (16.7 ms) |")
