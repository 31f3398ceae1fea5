// The live sound test's matcher on made-up recordings: it finds the delay
// at which a case is heard, whatever sounds came before it, and still
// fails on an onset or a length off.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {compareSound, kRate, kTraceUnits} from './sound_recording.mjs';

// A scene's sounds on the show's clock: [start ms, length ms, hz].
const beeps = (at) => [0, 1, 2, 3, 4].map((i) => [at + i * 10.3, 5.1, 2160]);
const tones = (at, count, length = 113.3) => Array.from({length: count}, (_, i) => [at + i * 310, length, 400]);

const events = (stretches) => stretches.flatMap(([start, length, hz]) => [
  {ev: 'speaker', t: Math.round(start * kTraceUnits / 1000), hz},
  {ev: 'speaker', t: Math.round((start + length) * kTraceUnits / 1000), hz: 0},
]);

// What a null sink would have played: each sound a square wave at the
// speaker's own pitch, on the wall clock from 0.
function recording(sounds, totalMs) {
  const samples = new Int16Array(Math.round(totalMs * kRate / 1000));
  for (const [start, length, hz] of sounds) {
    const f = kTraceUnits / Math.floor(1193180 / hz);
    const first = Math.round(start * kRate / 1000);
    const last = Math.round((start + length) * kRate / 1000);
    for (let i = first; i < last; ++i) samples[i] = ((i - first) * f / kRate) % 1 < 0.5 ? 8000 : -8000;
  }
  return {samples, origin: 0};
}

// Each case: what the show played from `fromMs` on, what was heard (the
// case's own sounds at `delay`, changed by `heard`, and sounds from before
// the case), and the problems that must be found (null: none).
// The sound `index` heard `by` ms later and `longer` ms longer.
const changed = (index, by, longer) => (sounds) =>
  sounds.map(([s, l, hz], i) => (i === index ? [s + by, l + longer, hz] : [s, l, hz]));
const kCases = [
  {name: 'trains of beeps and tones, all heard at one delay',
   played: [...beeps(1000), ...beeps(1350), ...tones(1700, 3)], delay: 85, problems: null},
  {name: 'a tone from before the case heard just after its first moment, as long as its first sound',
   played: tones(1000, 4, 40), delay: 90, before: [[1025, 40, 400]], problems: null},
  {name: 'beeps from before the case heard around its first moment',
   played: [...beeps(1000), ...beeps(1350)], delay: 90, before: beeps(1005), problems: null},
  {name: 'a stretch 35 ms later than the first', played: tones(1000, 4), delay: 60,
   heard: changed(2, 35, 0), problems: [/sounds 95\.0 ms after/]},
  {name: 'the first stretch sooner than all the others', played: tones(1000, 4), delay: 100,
   heard: changed(0, -40, 0), problems: [/the first one 60\.0 ms/]},
  {name: 'a stretch 7 ms short', played: [...tones(1000, 2), ...beeps(1700)], delay: 60,
   heard: changed(1, 0, -7), problems: [/lasts 106\.3 ms/]},
  {name: 'a beep of a train missing', played: [...tones(1000, 2), ...beeps(1700)], delay: 60,
   heard: (sounds) => sounds.filter((_, i) => i !== 4), problems: [/is not heard/]},
  {name: 'a case heard later than any output takes', played: tones(1000, 3), delay: 320,
   problems: [/1000\.0 ms of the show .* is not heard/]},
];

test('the matcher finds the case\'s delay and the sounds off it', () => {
  for (const {name, played, delay, heard = (s) => s, before = [], problems} of kCases) {
    const sounds = [...before, ...heard(played.map(([s, l, hz]) => [s + delay, l, hz]))];
    const result = compareSound({recording: recording(sounds, 4000), events: events(played),
                                 wallOf: (ms) => ms, fromMs: 900});
    if (problems === null) {
      assert.deepEqual(result.problems, [], name);
      assert.ok(Math.abs(result.first - delay) < 0.1, `${name}: the first delay ${result.first}`);
      assert.equal(result.delays.length, played.length, name);
    } else {
      for (const pattern of problems) {
        assert.ok(result.problems.some((p) => pattern.test(p)), `${name}: ${pattern} in ${result.problems.join('; ')}`);
      }
    }
  }
});
