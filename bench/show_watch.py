"""Watching a real desktop run of keyshow, for the benchmarks' observers:
the X server's Damage extension tells when the show's window changes (a
present), XTest types the keys, /proc tells what a process costs, and the
trace tells what the show is doing.
"""
import json
import os
import time

from Xlib import X, XK, display
from Xlib.ext import damage, xtest  # noqa: F401  (loads the extensions)


class Screen:
    """The X display: the presents of the show's window as they come, and
    keys typed through XTest."""

    def __init__(self):
        self.dpy = display.Display()
        self.dpy.damage_query_version()
        self.dpy.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.dpy.sync()
        self.space = self.dpy.keysym_to_keycode(XK.string_to_keysym("space"))
        self.damages = []  # monotonic times of the show's window's damage
        self.client = None
        # Called about every 20 ms while events are pumped, if set.
        self.tick = None

    def forget_window(self):
        """Before a new show: its window is the next one the manager takes."""
        self.client = None
        self.damages.clear()

    def pump(self, seconds=0.0):
        """Handles X events for up to `seconds`, noting damage as it comes."""
        end = time.monotonic() + seconds
        ticked = 0.0
        while True:
            if self.tick is not None and time.monotonic() - ticked > 0.02:
                self.tick()
                ticked = time.monotonic()
            while self.dpy.pending_events():
                event = self.dpy.next_event()
                now = time.monotonic()
                if event.type == X.ReparentNotify and self.client is None:
                    self.client = event.window
                    self.client.damage_create(damage.DamageReportRawRectangles)
                    self.dpy.sync()
                elif type(event).__name__ == "DamageNotify":
                    self.damages.append(now)
            if time.monotonic() >= end:
                return
            time.sleep(0.0002)

    def press(self, keycode=None):
        """Types a key (space unless given); returns when it was pressed."""
        keycode = self.space if keycode is None else keycode
        xtest.fake_input(self.dpy, X.KeyPress, keycode)
        self.dpy.flush()
        pressed = time.monotonic()
        xtest.fake_input(self.dpy, X.KeyRelease, keycode)
        self.dpy.flush()
        return pressed


def thread_counts(pid):
    """The scheduler's CPU count (nanoseconds) of each present thread."""
    counts = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                counts[task] = int(f.read().split()[0])
        except OSError:
            pass
    return counts


def cpu_seconds(pid):
    """CPU time of the process's present threads."""
    return sum(thread_counts(pid).values()) / 1e9


class ThreadCpu:
    """CPU time of every thread a process has had: threads that ended count
    as last seen, so sample often while threads come and go."""

    def __init__(self, pid):
        self.pid = pid
        self.threads = {}

    def sample(self):
        self.threads.update(thread_counts(self.pid))

    def seconds(self):
        self.sample()
        return sum(self.threads.values()) / 1e9


def read_trace(path):
    """Every line of the trace so far; none while it cannot be read whole."""
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def steps(lines):
    """The show's steps: the speaker's lines, which the tone player's timer
    writes beside the show, left out."""
    return [line for line in lines if line["ev"] != "speaker"]


def wait_for_key_wait(path, screen, by=None, limit=30.0):
    """Until the show sits in a key wait (of the kind `by`, if given) and
    writes nothing for a moment; returns the wait's line."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        lines = steps(read_trace(path))
        if lines and lines[-1]["ev"] == "wait" and (by is None or lines[-1]["by"] == by):
            screen.pump(0.3)
            if len(steps(read_trace(path))) == len(lines):
                return lines[-1]
        screen.pump(0.005)
    raise SystemExit("the show never sat in a key wait")


def answer_scene_waits(path, screen):
    """Types a space at each of the scene's own key waits until the
    scheduler waits for a key."""
    while wait_for_key_wait(path, screen)["by"] != "scheduler":
        screen.press()
