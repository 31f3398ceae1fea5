#!/usr/bin/python3
"""Compares a recording of the show's sound with its trace, tone by tone.

    sound_check.py RECORDING.raw TRACE.jsonl

The recording is 48000 Hz mono signed 16-bit little-endian, as parec takes
it from a null sink's monitor; it begins before the show. Each stretch of
sound in the trace (speaker on at an audible frequency, until it is off or
at 20000 Hz or more) must be one stretch of sound in the recording, as long
as the trace says within 1 ms, at the pitch of the speaker's timer, in the
same order and with nothing between. A stretch may start later or earlier
than the trace says after a long silence (the device is opened again, with
another latency), a little after a shorter one, and the run's first may
sound later than the rest (due before the device, opened beside the window,
took its first buffer), but the spacing within a stretch, such as scene 3's
opening beeps, must hold.

Prints one line per problem and a summary; exits 1 on a problem.
"""
import json
import sys
from array import array

RATE = 48000
UNITS = 1193182
LENGTH_TOLERANCE = 0.001  # s
PITCH_TOLERANCE = 0.002  # of the frequency: 3.5 cents
# A change older than this when the device takes it up is dropped.
STALE = 1.0  # s
SHORTEST = 0.001  # s: shorter stretches are hardly heard, not checked
SILENT_FROM = 20000
# A level below half the wave's height for this long is silence.
QUIET_RUN = 24


def audible(hz):
    return 0 < hz < SILENT_FROM


def trace_stretches(path):
    """Stretches of sound of the trace: start and end (s), and its tones
    as (start s, hz); each with the silence before it (s). And the run's end."""
    events = [json.loads(line) for line in open(path) if line.strip()]
    stretches, current, last_end = [], None, 0.0
    end = max((e["t"] for e in events if e["ev"] == "end"), default=events[-1]["t"]) / UNITS
    for event in events:
        if event["ev"] != "speaker":
            continue
        t, hz = event["t"] / UNITS, event["hz"]
        if audible(hz):
            if current is None:
                current = {"start": t, "tones": [], "silence": t - last_end}
            current["tones"].append((t, hz))
        elif current is not None:
            current["end"] = t
            stretches.append(current)
            last_end, current = t, None
    return stretches, end


def recorded_stretches(samples, height):
    """(first, last + 1) sample of each stretch above half the height."""
    level = height / 2
    stretches, start, quiet = [], None, 0
    for i, value in enumerate(samples):
        if value > level or value < -level:
            if start is None:
                start = i
            quiet, end = 0, i + 1
        elif start is not None:
            quiet += 1
            if quiet >= QUIET_RUN:
                stretches.append((start, end))
                start = None
    if start is not None:
        stretches.append((start, end))
    return stretches


def frequency(samples, first, last):
    """Frequency (Hz) from the rising zero crossings in [first, last), or None."""
    crossings = []
    for i in range(max(first, 1), last):
        a, b = samples[i - 1], samples[i]
        if a < 0 <= b:
            crossings.append(i - 1 + a / (a - b))
    if len(crossings) < 5:
        return None
    return (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])


def main():
    recording, trace = sys.argv[1], sys.argv[2]
    samples = array("h")
    with open(recording, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()
    wanted, run_end = trace_stretches(trace)
    height = max((abs(v) for v in samples), default=0) * 0.9
    heard = recorded_stretches(samples, height) if height > 1000 else []
    problems = []
    print(f"the trace sounds {len(wanted)} stretches, the recording holds {len(heard)}")
    if not wanted or not heard:
        print("FAIL: nothing to compare")
        return 1

    worst_length = worst_pitch = 0.0
    pitches = 0
    j = 0
    previous = None  # (trace start s, recorded start sample, whether the first)
    for i, stretch in enumerate(wanted):
        length = stretch["end"] - stretch["start"]
        if length < SHORTEST:
            continue  # cut at once (a key pressed as it began): under the ramps
        early = 0.0  # how much earlier than expected it may come (s)
        if previous is None:
            expected, window = heard[0][0], 0.0
        else:
            expected = previous[1] + round((stretch["start"] - previous[0]) * RATE)
            # After a long silence the device may have been closed and opened
            # again, with another latency; after a short one the next stretch
            # may be placed afresh.
            silence = stretch["silence"]
            window = min(1.0, silence / 2) if silence >= 1.9 else 0.03 if silence > 0.05 else 0.003
            early = window
            if previous[2]:
                # The device opens beside the window, slowly in a sanitized
                # build on a loaded machine: the run's first stretch, due
                # before its first callback, sounds as soon as it can, later
                # than the rest; what follows keeps the device's own pace.
                early = max(early, STALE)
        while j < len(heard) and heard[j][0] < expected - early * RATE:
            problems.append(f"sound the trace does not have at {heard[j][0] / RATE:.3f} s "
                            f"({(heard[j][1] - heard[j][0]) / RATE * 1000:.1f} ms)")
            j += 1
        # The next one heard, if it lies within the window.
        if j >= len(heard) or heard[j][0] > expected + window * RATE:
            if stretch["start"] >= run_end - 0.1:
                continue  # begun just before the run ended: the device closed first
            problems.append(f"stretch {i} ({len(stretch['tones'])} tones, {length * 1000:.2f} ms, "
                            f"at {stretch['start']:.3f} s of the show) is missing")
            continue
        first, last = heard[j]
        j += 1
        previous = (stretch["start"], first, previous is None)
        if stretch["end"] >= run_end - 0.1:
            continue  # cut by the end of the run, as the device closes
        error = (last - first) / RATE - length
        worst_length = max(worst_length, abs(error))
        if abs(error) > LENGTH_TOLERANCE:
            problems.append(f"stretch {i} at {stretch['start']:.3f} s of the show lasts "
                            f"{(last - first) / RATE * 1000:.2f} ms, not {length * 1000:.2f} ms")
        # The pitch of each tone long enough to measure, away from its edges.
        tones = stretch["tones"] + [(stretch["end"], 0)]
        for (t, hz), (next_t, _) in zip(tones, tones[1:]):
            begin = first + round((t - stretch["start"]) * RATE) + 48
            end = first + round((next_t - stretch["start"]) * RATE) - 48
            if end - begin < 0.01 * RATE:
                continue
            measured = frequency(samples, begin, end)
            if measured is None:
                continue
            pitches += 1
            exact = UNITS / (1193180 // hz)
            off = abs(measured / exact - 1)
            worst_pitch = max(worst_pitch, off)
            if off > PITCH_TOLERANCE:
                problems.append(f"tone of {hz} Hz at {t:.3f} s of the show sounds at "
                                f"{measured:.2f} Hz, not {exact:.2f} Hz")
    for first, last in heard[j:]:
        problems.append(f"sound the trace does not have at {first / RATE:.3f} s")
    for problem in problems:
        print(f"FAIL: {problem}")
    print(f"lengths within {worst_length * 1000:.3f} ms of the trace; "
          f"{pitches} pitches within {worst_pitch * 100:.3f}%")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
