#!/usr/bin/python3
"""Watches a real desktop run of keyshow from the X server's side and prints
its figures: CPU while waiting for a key and while scenes play, start to
first present, peak RSS, key to present.

The X server's Damage extension says when the window's pixels change (a
present), XTest types the keys, the trace says what the show is doing,
/proc says what the process costs. Run by bench/desktop.sh inside Xvfb.
"""
import os
import statistics
import subprocess
import sys
import time

from show_watch import Screen, ThreadCpu, answer_scene_waits, read_trace, steps

KEYSHOW, WORK = sys.argv[1], sys.argv[2]
KEYS = int(sys.argv[3]) if len(sys.argv) > 3 else 12
WAIT_SECONDS = 10.0

screen = Screen()
pump, press, damages = screen.pump, screen.press, screen.damages


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


trace_path = os.path.join(WORK, "bench-trace.jsonl")


def trace():
    return steps(read_trace(trace_path))


env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE="/dev/null")
launched = time.monotonic()
show = subprocess.Popen([KEYSHOW, "--window", "--trace", trace_path], env=env,
                        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
cpu = ThreadCpu(show.pid)
# Threads that end while scenes play are counted as last seen.
screen.tick = cpu.sample
while not damages and time.monotonic() - launched < 10:
    pump(0.001)
if not damages:
    raise SystemExit("the show's window never showed a picture")
first_present = damages[0] - launched

# Waiting for a key: the scheduler's wait, measured over ten seconds.
answer_scene_waits(trace_path, screen)
before = cpu.seconds()
started = time.monotonic()
pump(WAIT_SECONDS)
waiting_cpu = (cpu.seconds() - before) / (time.monotonic() - started)

# Keys: from each press at a scheduler wait to the next present, and the
# CPU used from each press until the show waits for a key again.
key_to_present = []
playing_cpu = playing_wall = 0.0
for _ in range(KEYS):
    count = len(damages)
    keys_before = sum(1 for line in trace() if line["ev"] == "key")
    before = cpu.seconds()
    pressed = press()
    looked = pressed
    while len(damages) == count and time.monotonic() - pressed < 5:
        pump(0.0002)
        # A round that draws nothing is back in the key wait at once: no
        # present to wait for.
        if time.monotonic() - looked > 0.005:
            looked = time.monotonic()
            lines = trace()
            if (lines and lines[-1]["ev"] == "wait" and lines[-1]["by"] == "scheduler" and
                    sum(1 for line in lines if line["ev"] == "key") > keys_before):
                break
    if len(damages) > count:
        key_to_present.append(damages[count] - pressed)
    while True:
        lines = trace()
        if lines and lines[-1]["ev"] == "wait" and time.monotonic() - pressed > 0.05:
            break
        pump(0.002)
    playing_cpu += cpu.seconds() - before
    playing_wall += time.monotonic() - pressed
    answer_scene_waits(trace_path, screen)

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
