// The page's sound as it is heard, in chromium, Firefox ESR and WebKitGTK:
// the real audio context plays into the tests' PulseAudio null sink, whose
// monitor is recorded; each stretch of sound in the recording is set
// against the page's trace. Every stretch must sound at its own moment
// plus the same delay as the first (within 30 ms), as long as the trace
// says (within 5 ms), at its pitch: with keys at a quick pace, across a
// quiet spell in which the audio clock stops, with keys 6 s apart, with the
// tab hidden and shown again, and in chromium with its CPU slowed 4 times.
// The key that starts the show is a real one, through the driver.
import assert from 'node:assert/strict';
import {mkdtempSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {engines, launch, missingEngine, openPage, serve, soundServer, stopShared, trace,
        traceEvent} from './harness.mjs';
import {compareSound, kTraceUnits, recordSink} from './sound_recording.mjs';

const kTestMs = 180000;
// A stretch is heard this long after its moment at most (the engine's
// output latency and the page's lead).
const kHeardAfterMs = 150;
// The rest of a stretch cut by a hidden tab shorter than this may be heard
// as no sound at all, or be mistaken for a beep beside it.
const kShortRestMs = 10;

let served;
before(async () => {
  served = await serve();
});
after(async () => {
  await served?.stop();
  await stopShared();
});

// The page's clock, and its state of visibility from here on.
const instrument = (page) => page.read(() => {
  window.keyshowTestVisibility = [];
  document.addEventListener('visibilitychange',
                            () => window.keyshowTestVisibility.push([performance.now(), document.hidden]));
});
const pageNow = (page) => page.read(() => performance.now());
const untilPageTime = (page, ms) => page.waitFor((until) => performance.now() >= until, [ms],
                                                 {timeout: ms + 30000, what: `the page's clock at ${ms} ms`});
// Who waits for a key now (scene, scheduler), or null while the show
// plays: the last wait, if only the speaker has changed since. (A key wait
// that finds a key takes it at once.)
const waiting = () => {
  const events = window.keyshowTrace;
  for (let i = events.length - 1; i >= 0; --i) {
    if (events[i].ev === 'wait') return events[i].by;
    if (events[i].ev !== 'speaker') return null;
  }
  return null;
};
// Presses keys at the scenes' own waits until the scheduler waits.
async function untilSchedulerWait(page) {
  for (;;) {
    const by = await page.waitFor(waiting, [], {timeout: 60000, what: 'a key wait'});
    if (by === 'scheduler') return;
    await page.press('n');
  }
}

// Waits until the scheduler waits for a key and the silence has stopped
// the audio clock, then `ms` more of the page's clock.
async function quietSpell(page, ms) {
  await untilSchedulerWait(page);
  await page.waitFor(() => window.keyshowAudioContext.state === 'suspended', [],
                     {what: 'the audio clock stopped in the silence'});
  await untilPageTime(page, await pageNow(page) + ms);
}

// Keys `gap` ms apart by the page's clock.
async function keysApart(page, count, gap) {
  let at = await pageNow(page);
  for (let key = 0; key < count; ++key) {
    await untilPageTime(page, at += gap);
    await page.press('k');
  }
}

// What each case does once the show waits for its first key.
const kCases = [
  {name: 'keys at a quick pace', play: (page) => keysApart(page, 16, 300)},
  {name: 'a quiet spell of over 2 s, in which the audio clock stops, between keys', async play(page) {
    for (let spell = 0; spell < 2; ++spell) {
      await quietSpell(page, 600);
      await keysApart(page, 4, 300);
    }
  }},
  {name: 'keys 6 s apart', play: (page) => keysApart(page, 3, 6000)},
  {name: 'the tab hidden while a scene plays and shown again', async play(page) {
    const from = (await trace(page)).length;
    await page.press('h');
    await traceEvent(page, (e) => e.ev === 'speaker' && e.hz > 0, from);
    await page.hide();
    await page.waitFor(() => document.hidden, [], {what: 'the page to be hidden'});
    await untilPageTime(page, await pageNow(page) + 1500);
    await page.show();
    await page.waitFor(() => !document.hidden && document.hasFocus(), [], {what: 'the page to be shown, with the keys'});
    // Keys for scenes of their own once the one the tab hid has ended (its
    // stretch may be one long tone across the hide, which is not checked).
    await untilSchedulerWait(page);
    await keysApart(page, 8, 400);
  }},
  {name: 'the CPU slowed 4 times, keys at a quick pace', only: 'chromium', async prepare(page) {
    await page.cdp.send('Emulation.setCPUThrottlingRate', {rate: 4});
  }, play: (page) => keysApart(page, 12, 400)},
];

// What a failed case heard and did, for a closer look: the recording (48000
// Hz mono, 16-bit), the trace and the page's clocks.
function keep(engine, name, heard, events, seen) {
  const folder = mkdtempSync(join(tmpdir(), `keyshow-sound-${engine}-`));
  writeFileSync(join(folder, 'recording.raw'), heard.samples);
  writeFileSync(join(folder, 'trace.jsonl'), events.map((e) => JSON.stringify(e)).join('\n') + '\n');
  writeFileSync(join(folder, 'page.json'), JSON.stringify({name, recordingOrigin: heard.origin, ...seen}));
  return folder;
}

// Each engine's audio thread must get the processor on time for the
// recording to hold what the page placed: on a loaded machine the engines
// themselves drop beeps. The suite runs it when asked.
const kLive = process.env.KEYSHOW_LIVE_SOUND === '1' ||
  'set KEYSHOW_LIVE_SOUND=1 to play the page\'s sound live (on a machine not loaded)';

describe('the page\'s sound, heard', {concurrency: 1, skip: kLive === true ? false : kLive}, () => {
  for (const engine of engines) {
    describe(engine, {skip: missingEngine(engine) || false, concurrency: 1}, () => {
      let browser;
      before(async () => {
        browser = await launch(engine);
      });
      after(async () => {
        await browser?.close();
      });

      for (const {name, only, prepare, play} of kCases) {
        test(name, {timeout: kTestMs, skip: only && only !== engine && `${only} only`}, async (t) => {
          const page = await openPage(browser, served.url);
          let recording;
          try {
            await instrument(page);
            await prepare?.(page);
            recording = await recordSink(await soundServer());
            await page.press('a');
            await traceEvent(page, (e) => e.ev === 'wait');
            await play(page);
            // Until the last stretch has ended and been heard.
            await page.waitFor(waiting, [], {timeout: 30000, what: 'a key wait'});
            await untilPageTime(page, await pageNow(page) + 600);
            const heard = await recording.stop();
            recording = null;
            const events = await trace(page);
            const seen = await page.read(() => ({startedAt: window.keyshowRun.startedAt, origin: performance.timeOrigin,
                                                 visibility: window.keyshowTestVisibility,
                                                 states: window.keyshowTestAudio}));
            // The hidden stretches of the page, on the show's clock.
            const hidden = [];
            let hiddenFor = 0;
            for (let i = 0; i + 1 < seen.visibility.length; i += 2) {
              const [hideAt] = seen.visibility[i];
              const [showAt] = seen.visibility[i + 1];
              hidden.push({showMs: hideAt - seen.startedAt - hiddenFor, ms: showAt - hideAt});
              hiddenFor += showAt - hideAt;
            }
            const wallOf = (showMs) => seen.origin + seen.startedAt + showMs +
                                       hidden.filter((h) => showMs >= h.showMs).reduce((sum, h) => sum + h.ms, 0);
            // From the show's first key wait on: the audio clock's first
            // start, before it, may hold the first tones up. A stretch heard
            // as the page was hidden is cut by the audio clock's stop; what
            // was left of it sounds on return, checked where it is long
            // enough to be told from a beep.
            const firstWait = events.find((e) => e.ev === 'wait').t * 1000 / kTraceUnits;
            const result = compareSound({
              recording: heard, events, wallOf, fromMs: firstWait, splitAt: hidden.map((h) => h.showMs),
              skip: (s) => hidden.some((h) => (s.start < h.showMs && s.end >= h.showMs - kHeardAfterMs) ||
                                              (s.start === h.showMs && s.end - s.start < kShortRestMs)),
              // An engine's output (Firefox's stream, WebKitGTK's GStreamer
              // sink) keeps what it held as the clock stopped, and plays it
              // as the clock runs again.
              excused: hidden.map((h) => [wallOf(h.showMs), wallOf(h.showMs) + kHeardAfterMs]),
            });
            const delays = result.delays.map((d) => d.delay);
            t.diagnostic(`${delays.length} stretches, delays ${Math.min(...delays).toFixed(1)} to ` +
                         `${Math.max(...delays).toFixed(1)} ms (the first ${result.first?.toFixed(1)} ms); ` +
                         `the audio clock ${seen.states.join(' ')}; lead ` +
                         `${(await page.read(() => window.keyshowSound.leadMs)).toFixed(1)} ms`);
            if (result.problems.length > 0 || delays.length < 2 || process.env.KEYSHOW_SOUND_KEEP) {
              t.diagnostic(`what was heard and traced: ${keep(engine, name, heard, events, seen)}`);
            }
            assert.deepEqual(result.problems, []);
            // Two stretches at least, to set one against the other (the
            // scenes are the show's own choice: some are long tones).
            assert.ok(delays.length >= 2, `only ${delays.length} stretches heard`);
            if (name.includes('quiet')) {
              assert.ok(seen.states.filter((s) => s === 'suspended').length >= 3,
                        `the audio clock stopped in each quiet spell: ${seen.states.join(' ')}`);
            }
          } finally {
            await recording?.stop();
            await page.close();
          }
        });
      }
    });
  }
});
