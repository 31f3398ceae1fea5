// What the browsers really play: the test sound server's null sink
// recorded from its monitor with parec, each sample placed on the wall
// clock, and the stretches of sound found in it.
import {spawn} from 'node:child_process';

import {own, stop} from './harness.mjs';

export const kRate = 48000;

// The wall clock (ms since the epoch, the same as a page's
// performance.timeOrigin + performance.now()), with sub-millisecond steps.
export const wallMs = () => performance.timeOrigin + performance.now();

// Starts recording the sound server's sink; resolves once samples come.
// stop() resolves with the samples and `origin`, the wall clock time at
// which sample 0 was played: the earliest that any block of samples
// arrived, less the samples before its end (the sink hands each block to
// its monitor as it plays it; a block that came late is a block that
// waited in a pipe).
export async function recordSink(sound) {
  const parec = own(spawn('parec', ['-d', sound.monitor, `--rate=${kRate}`, '--channels=1', '--format=s16le',
                                    '--latency-msec=2', '--raw'],
                          {env: {...process.env, ...sound.env}, stdio: ['ignore', 'pipe', 'pipe']}));
  const chunks = [];
  let bytes = 0;
  let origin = Infinity;
  let log = '';
  parec.stderr.on('data', (chunk) => (log += chunk));
  const first = new Promise((resolve, reject) => {
    parec.once('error', reject);
    parec.once('exit', (code) => reject(new Error(`parec ended (${code}): ${log.trim()}`)));
    parec.stdout.once('data', resolve);
  });
  parec.stdout.on('data', (chunk) => {
    const now = wallMs();
    chunks.push(chunk);
    bytes += chunk.length;
    origin = Math.min(origin, now - Math.floor(bytes / 2) / kRate * 1000);
  });
  await first;
  return {
    async stop() {
      await stop(parec);
      const all = Buffer.concat(chunks);
      const samples = new Int16Array(all.buffer, all.byteOffset, Math.floor(all.length / 2)).slice();
      return {samples, origin};
    },
  };
}

// A level below half the wave's height for this many samples is silence
// (a 440 Hz square wave crosses zero every 55 samples; its edges take a
// few samples each).
const kQuietRun = 24;

// Each stretch of sound in the recording, as [first, last + 1] samples:
// where the wave is beyond half its height, until it stays within for
// kQuietRun samples.
export function stretches(samples) {
  let height = 0;
  for (const v of samples) height = Math.max(height, Math.abs(v));
  const level = height * 0.45;
  if (height < 1000) return [];
  const found = [];
  let start = -1;
  let end = 0;
  let quiet = 0;
  for (let i = 0; i < samples.length; ++i) {
    if (samples[i] > level || samples[i] < -level) {
      if (start < 0) start = i;
      quiet = 0;
      end = i + 1;
    } else if (start >= 0 && ++quiet >= kQuietRun) {
      found.push([start, end]);
      start = -1;
    }
  }
  if (start >= 0) found.push([start, end]);
  return found;
}

// The frequency over samples [first, last) from its rising zero
// crossings (interpolated), or null where there are too few.
export function frequency(samples, first, last) {
  const crossings = [];
  for (let i = Math.max(first, 1); i < last; ++i) {
    const a = samples[i - 1];
    const b = samples[i];
    if (a < 0 && b >= 0) crossings.push(i - 1 + a / (a - b));
  }
  if (crossings.length < 5) return null;
  return (crossings.length - 1) * kRate / (crossings[crossings.length - 1] - crossings[0]);
}

// The trace's time unit (the trace's `t`), per second.
export const kTraceUnits = 1193182;

// Silences shorter than this within a stretch are heard as none: both the
// trace's and the recording's stretches are joined over them (the tone
// player's silences are whole periods of 1.7 ms; the ramps take 0.5 ms).
const kJoinMs = 2.5;

// The stretches of sound in a trace: {start, end} in ms of the show's
// clock, and their tones [ms, hz]. A tone of 20000 Hz or more is silent.
export function traceStretches(events) {
  const found = [];
  let current = null;
  for (const event of events) {
    if (event.ev !== 'speaker') continue;
    const ms = event.t * 1000 / kTraceUnits;
    if (event.hz > 0 && event.hz < 20000) {
      if (current === null) {
        const last = found[found.length - 1];
        if (last && ms - last.end < kJoinMs) {
          current = found.pop();
        } else {
          current = {start: ms, tones: []};
        }
      }
      current.tones.push([ms, event.hz]);
    } else if (current !== null) {
      current.end = ms;
      found.push(current);
      current = null;
    }
  }
  return found;
}

// The recording's stretches {start, end} in ms of the wall clock, joined as
// the trace's are, and the samples' range of each.
export function heardStretches({samples, origin}) {
  const found = [];
  for (const [first, last] of stretches(samples)) {
    const prior = found[found.length - 1];
    if (prior && (first - prior.last) * 1000 / kRate < kJoinMs) {
      prior.last = last;
      prior.end = origin + last * 1000 / kRate;
      continue;
    }
    found.push({first, last, start: origin + first * 1000 / kRate, end: origin + last * 1000 / kRate});
  }
  return found;
}

// Sets each stretch of the trace (from show time fromMs on) against the
// recording: each must be heard once, its onset within `onsetMs` of the
// first one's delay (onset less its own moment), its length within
// `lengthMs`, each tone of 20 ms or more at its pitch within 1%, and
// nothing heard that the trace has not. wallOf(showMs) is the wall clock at
// a moment of the show. Returns the stretches' delays and the problems.
// A stretch across a moment of `splitAt` (show ms) counts as two: where the
// show's clock stood still (a hidden tab), the sound stops and goes on
// from there when it runs again.
// `excused`: spans [from, to] of the wall clock in which a sound the trace
// does not have is let be.
export function compareSound({recording, events, wallOf, fromMs = 0, toMs = Infinity, skip = () => false,
                              splitAt = [], excused = [], onsetMs = 30, lengthMs = 5}) {
  const split = [];
  for (const stretch of traceStretches(events)) {
    let rest = stretch;
    for (const at of splitAt) {
      if (rest.end === undefined || at <= rest.start || at >= rest.end) continue;
      const later = rest.tones.filter(([ms]) => ms >= at);
      const before = rest.tones.filter(([ms]) => ms < at);
      split.push({start: rest.start, end: at, tones: before});
      rest = {start: at, end: rest.end,
              tones: later.length > 0 && later[0][0] === at ? later : [[at, before[before.length - 1][1]], ...later]};
    }
    split.push(rest);
  }
  const all = split.filter((s) => s.end !== undefined && s.start >= fromMs && s.end <= toMs && s.end - s.start >= 1);
  const wanted = all.filter((s) => !skip(s));
  // Where a stretch that is not checked may sound.
  const spans = all.filter(skip).map((s) => [wallOf(s.start), wallOf(s.end)]);
  // No engine's output, with the page's lead, is quicker than this: a sound
  // that starts sooner after a stretch's moment is some other stretch's (one
  // from before the case, or a beep earlier in the same train).
  const kLeastDelayMs = 20;
  // What was heard from the case's first moment on: sounds before it are
  // the page's before the case, not the case's.
  const heard = heardStretches(recording).filter(
    (h) => wanted.length > 0 && h.start >= wallOf(wanted[0].start) + kLeastDelayMs);
  const problems = [];
  const delays = [];
  const used = new Set();
  let first = null;
  let next = 0;  // the heard stretches before this one are taken or passed
  // A train of stretches (none more than kTrainGapMs after the one before)
  // is heard with one delay, that at which most of it is heard: a quick
  // run of beeps 10 ms apart is told apart by the run as a whole.
  let train = [];
  let trainDelay = null;
  const kTrainGapMs = 50;
  // The first stretch is heard this soon after its moment, or not at all.
  const kFirstWithinMs = 250;
  const kSameMs = 3;
  // A sound in an excused span stands for a stretch only if it is as long:
  // a piece of one cut off is no onset.
  const candidate = (h, length) => Math.abs(h.end - h.start - length) <= 1.5 ||
                                   !excused.some(([a, b]) => h.start >= a && h.end <= b);
  // How many of `group` start to be heard at delay d.
  const heardAt = (group, d) => {
    let count = 0;
    for (const s of group) {
      const expected = wallOf(s.start) + d;
      if (heard.some((h) => Math.abs(h.start - expected) <= kSameMs)) ++count;
    }
    return count;
  };
  // The delay at which a train is heard: of those at which a sound starts
  // soon enough after the train's first moment, the one at which most of
  // it is heard. The first train's is the one at which most of the whole
  // case is heard, so that no sound before it (nor a beep early in it)
  // sets every delay after it off by as much. A later train's lies near
  // the first one's.
  const delayOf = (group) => {
    const at0 = wallOf(group[0].start);
    const counted = first === null ? wanted : group;
    let bestDelay = null;
    let bestCount = 0;
    for (let i = next; i < heard.length && heard[i].start < at0 + kFirstWithinMs; ++i) {
      if (!candidate(heard[i], group[0].end - group[0].start)) continue;
      const d = heard[i].start - at0;
      if (d < kLeastDelayMs || (first !== null && Math.abs(d - first) > 4 * onsetMs)) continue;
      const count = heardAt(counted, d);
      if (count > bestCount) [bestDelay, bestCount] = [d, count];
    }
    return bestDelay;
  };
  for (let index = 0; index < wanted.length; ++index) {
    const stretch = wanted[index];
    const at = wallOf(stretch.start);
    const length = stretch.end - stretch.start;
    if (!train.includes(stretch)) {
      train = [stretch];
      for (let j = index + 1;
           j < wanted.length && wallOf(wanted[j].start) - wallOf(wanted[j - 1].end) < kTrainGapMs; ++j) {
        train.push(wanted[j]);
      }
      trainDelay = delayOf(train);
    }
    // The heard stretch at the train's delay, or else the nearest to it.
    let match;
    let best = Infinity;
    if (trainDelay !== null) {
      for (let i = next; i < heard.length && heard[i].start < at + trainDelay + 2 * onsetMs; ++i) {
        if (!candidate(heard[i], length)) continue;
        const off = Math.abs(heard[i].start - at - trainDelay);
        const score = off <= kSameMs ? off : off + Math.abs(heard[i].end - heard[i].start - length);
        if (off <= 2 * onsetMs && score < best) [match, best] = [heard[i], score];
      }
    }
    const where = `the stretch at ${stretch.start.toFixed(1)} ms of the show (${length.toFixed(1)} ms, ` +
                  `${stretch.tones.length} tones from ${stretch.tones[0][1]} Hz)`;
    if (!match) {
      problems.push(`${where} is not heard`);
      continue;
    }
    used.add(match);
    next = heard.indexOf(match) + 1;
    const delay = match.start - at;
    first ??= delay;
    delays.push({showMs: stretch.start, delay, heardMs: match.end - match.start, length});
    if (Math.abs(delay - first) > onsetMs) {
      problems.push(`${where} sounds ${delay.toFixed(1)} ms after its moment, the first one ${first.toFixed(1)} ms`);
    }
    const heardLength = match.end - match.start;
    if (Math.abs(heardLength - length) > lengthMs) {
      problems.push(`${where} lasts ${heardLength.toFixed(1)} ms`);
    }
    const tones = [...stretch.tones, [stretch.end, 0]];
    for (let i = 0; i + 1 < tones.length; ++i) {
      const [ms, hz] = tones[i];
      // Away from its ends, which may lie lengthMs from their place.
      if (tones[i + 1][0] - ms < 4 * lengthMs) continue;
      const from = match.first + Math.round((ms - stretch.start + lengthMs) * kRate / 1000);
      const to = match.first + Math.round((tones[i + 1][0] - stretch.start - lengthMs) * kRate / 1000);
      const f = frequency(recording.samples, from, to);
      // The speaker's timer divides its clock by a whole number.
      const expected = kTraceUnits / Math.floor(1193180 / hz);
      if (f === null || Math.abs(f - expected) > expected * 0.01) {
        problems.push(`${where}: its tone at ${ms.toFixed(1)} ms is heard at ${f && f.toFixed(1)} Hz, not ${hz} Hz`);
      }
    }
  }
  if (first !== null && wanted.length > 0) {
    const from = wallOf(wanted[0].start) + first - onsetMs;
    const to = wallOf(wanted[wanted.length - 1].end) + first + onsetMs;
    for (const h of heard) {
      const letBe = spans.some(([a, b]) => h.end > a + first - onsetMs && h.start < b + first + onsetMs) ||
                     excused.some(([a, b]) => h.start >= a && h.end <= b);
      if (!used.has(h) && !letBe && h.start > from && h.end < to) {
        problems.push(`a sound the trace does not have, ${(h.end - h.start).toFixed(1)} ms at ${(h.start - from).toFixed(1)} ms`);
      }
    }
  }
  return {delays, problems, first};
}
