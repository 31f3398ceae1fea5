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
