// The web page's figures in chromium, Firefox ESR and WebKitGTK (the same
// drivers as the browser tests) on the project's own server; prints a
// Markdown table with a column for each engine. The sound is recorded from
// the tests' PulseAudio null sink and set against the trace.
//   node bench/web.mjs [RUNS] [ENGINE...]
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {gzipSync} from 'node:zlib';

import {engines as allEngines, launch, openPage, serve, site, soundServer, stopShared,
        trace} from '../tests/web/harness.mjs';
import {compareSound, heardStretches, recordSink} from '../tests/web/sound_recording.mjs';

const runs = Number(process.argv[2] || 5);
const engines = process.argv.length > 3 ? process.argv.slice(3) : allEngines;
const kNames = {chromium: 'chromium', firefox: 'Firefox ESR', webkit: 'WebKitGTK'};
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the first picture needs: the page, its style and script, the show's
// script and wasm. The sound (worklet and synthesizer) loads beside them.
const firstPicture = ['index.html', 'style.css', 'keyshow-page.js', 'keyshow.js', 'keyshow.wasm'];
const gzipped = (name) => gzipSync(readFileSync(join(site, name)), {level: 9}).length;
const firstBytes = firstPicture.reduce((sum, name) => sum + gzipped(name), 0);
// The site's own files: not the server's compressed copies of them, nor the
// page in one file (keyshow.html), which is counted on its own.
const allBytes = readdirSync(site).filter((name) => !/\.(br|gz)$/.test(name) && name !== 'keyshow.html')
                     .reduce((sum, name) => sum + gzipped(name), 0);
const oneFileBytes = gzipped('keyshow.html');

// CPU time (user + system, in clock ticks) of every process below this one,
// less chromium's own user-interface renderers, which run in every headless
// browser whatever the page does.
function cpuTicksOfChildren() {
  const parents = new Map();
  const ticks = new Map();
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--top-chrome-webui')) continue;
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(pid, fields[1]);
      ticks.set(pid, Number(fields[11]) + Number(fields[12]));
    } catch {
      // gone meanwhile
    }
  }
  const mine = String(process.pid);
  let total = 0;
  for (const [pid, tick] of ticks) {
    for (let p = parents.get(pid); p && p !== '0' && p !== '1'; p = parents.get(p)) {
      if (p === mine) {
        total += tick;
        break;
      }
    }
  }
  return total;
}
const kTicksPerSecond = 100;

async function cpuShare(seconds) {
  const before = cpuTicksOfChildren();
  await sleep(seconds * 1000);
  return (cpuTicksOfChildren() - before) / kTicksPerSecond / seconds;
}

// Before the gesture: the page keeps the times of keys (their events' own
// time stamps) and of its paints.
function instrument(page) {
  return page.read(() => {
    window.keyshowPaints = [];
    window.keyshowStarted = 0;
    window.keyshowKeys = [];
    addEventListener('keydown', (event) => window.keyshowKeys.push(event.timeStamp), true);
  });
}

// Who waits for a key now, if anyone: the last wait that no key ended,
// once every key pressed has been taken.
const waiting = () => {
  const trace = window.keyshowTrace;
  if (trace.filter((e) => e.ev === 'key').length < window.keyshowKeys.length - 1) return null;
  for (let i = trace.length - 1; i >= 0; --i) {
    if (trace[i].ev === 'key') return null;
    if (trace[i].ev === 'wait') return trace[i].by;
  }
  return null;
};
// Presses keys at the scenes' own waits until the scheduler waits.
async function untilSchedulerWait(page) {
  for (;;) {
    const by = await page.waitFor(waiting, [], {timeout: 60000, what: 'a key wait'});
    if (by === 'scheduler') return;
    const keys = (await trace(page)).filter((e) => e.ev === 'key').length;
    await page.press('k');
    await page.waitFor((n) => window.keyshowTrace.filter((e) => e.ev === 'key').length > n, [keys]);
  }
}

// The sound server's view of the engine's stream while it plays: how much
// it holds in its buffer and what the sink adds (pactl's words).
function streamLatency(sound) {
  try {
    const text = execFileSync('pactl', ['list', 'sink-inputs'], {env: {...process.env, ...sound.env}, encoding: 'utf8'});
    const us = (name) => Number((text.match(new RegExp(`${name}: (\\d+) usec`)) || [])[1]) / 1000;
    return {buffer: us('Buffer Latency'), sink: us('Sink Latency')};
  } catch {
    return null;
  }
}

// The quickest a blank page can start a tone in a key's handler (an
// oscillator started at once): each key's event to its onset in the
// recording, for `count` keys 0.3 s apart once the audio clock runs.
const kFloorPage = '<!doctype html><meta charset="utf-8"><title>floor</title><p id="status">ready</p>' +
                   '<script src="floor.js"></script>';
const kFloorScript = `
const audio = new AudioContext({latencyHint: 'interactive'});
window.keyshowKeys = [];
addEventListener('keydown', (event) => {
  if (audio.state !== 'running') audio.resume();
  window.keyshowKeys.push(event.timeStamp);
  const tone = audio.createOscillator();
  const level = audio.createGain();
  tone.type = 'square';
  level.gain.value = 0.25;
  tone.connect(level).connect(audio.destination);
  tone.start();
  tone.stop(audio.currentTime + 0.03);
});
window.keyshowAudio = audio;
`;
async function measureFloor(browser, count) {
  const folder = mkdtempSync(join(tmpdir(), 'keyshow-floor-'));
  writeFileSync(join(folder, 'index.html'), kFloorPage);
  writeFileSync(join(folder, 'floor.js'), kFloorScript);
  const own = await serve(folder);
  const page = await browser.newPage();
  try {
    await page.goto(own.url);
    await page.waitFor(() => document.getElementById('status') !== null);
    const sound = await soundServer();
    const recording = await recordSink(sound);
    await page.press('a');
    await page.waitFor(() => window.keyshowAudio.state === 'running' && window.keyshowAudio.currentTime > 0.5);
    const latency = streamLatency(sound);
    for (let key = 0; key < count; ++key) {
      await sleep(300);
      await page.press('b');
    }
    await sleep(500);
    const {keys, origin} = await page.read(() => ({keys: window.keyshowKeys, origin: performance.timeOrigin}));
    const heard = heardStretches(await recording.stop());
    const ms = [];
    for (const stamp of keys.slice(1)) {
      const at = origin + stamp;
      const onset = heard.find((h) => h.start > at - 5);
      if (onset && onset.start - at < 500) ms.push(onset.start - at);
    }
    return {ms, latency};
  } finally {
    await page.close();
    await own.stop();
    rmSync(folder, {recursive: true, force: true});
  }
}

// The keys of the key-to-sound figure, each at a scheduler's wait: 0.3 s
// into the wait, 2.6 s into it (the audio clock stopped by the silence),
// and 6 s after the key before, in turn.
const kKeyKinds = ['0.3 s into the wait', '2.6 s into the wait', '6 s after the key before'];
async function keysToSound(page, count) {
  const sound = await soundServer();
  const recording = await recordSink(sound);
  let fromMs = null;  // the stretches from the first key on are set against the recording
  const pressed = [];  // {kind, events: the trace's length before the key}
  let latency = null;
  let last = 0;
  for (let key = 0; key < count; ++key) {
    await untilSchedulerWait(page);
    const kind = key % kKeyKinds.length;
    // How long the show has waited.
    const since = await page.read(() => window.keyshowRun.nowMs() - window.keyshowTrace.at(-1).t * 1000 / 1193182);
    const wait = kind === 2 ? 6000 - (performance.now() - last) : (kind === 0 ? 300 : 2600) - since;
    if (wait > 0) await sleep(wait);
    const [events, keyIndex, nowMs] = await page.read(() => [window.keyshowTrace.length, window.keyshowKeys.length,
                                                              window.keyshowRun.nowMs()]);
    fromMs ??= nowMs;
    pressed.push({kind, events, keyIndex});
    last = performance.now();
    await page.press('k');
    await page.waitFor((n) => window.keyshowTrace.slice(n).some((e) => e.ev === 'speaker' && e.hz > 0),
                       [pressed.at(-1).events], {timeout: 10000}).catch(() => null);
    latency ??= streamLatency(sound);
  }
  await untilSchedulerWait(page);
  await sleep(500);
  const events = await trace(page);
  const seen = await page.read(() => ({keys: window.keyshowKeys, origin: performance.timeOrigin,
                                       startedAt: window.keyshowRun.startedAt, lead: window.keyshowSound.leadMs}));
  const wallOf = (showMs) => seen.origin + seen.startedAt + showMs;
  const result = compareSound({recording: await recording.stop(), events, wallOf, fromMs});
  // Each key: the first stretch of sound after the wait took it, heard
  // after the key's event by its delay, less the show's own wait.
  const byKind = kKeyKinds.map(() => []);
  pressed.forEach(({kind, events: from, keyIndex}) => {
    const taken = events.slice(from).find((e) => e.ev === 'key');
    if (!taken) return;
    const takenMs = taken.t * 1000 / 1193182;
    const stretch = result.delays.find((d) => d.showMs >= takenMs);
    if (!stretch || stretch.showMs - takenMs > 2000) return;
    byKind[kind].push(stretch.delay + seen.startedAt + takenMs - seen.keys[keyIndex]);
  });
  return {byKind, problems: result.problems, lead: seen.lead, latency,
          delays: result.delays.map((d) => d.delay)};
}

async function measure(engine, served) {
  const browser = await launch(engine);
  const figures = {startToPicture: [], keyToPaint: [], version: browser.version};
  try {
    for (let run = 0; run < runs; ++run) {
      const page = await openPage(browser, served.url);
      await instrument(page);
      await page.press('a');
      figures.startToPicture.push(await page.waitFor(
          () => window.keyshowPaints.length > 0 && window.keyshowPaints[0] - window.keyshowKeys[0],
          [], {what: 'the first picture'}));
      if (run === 0) {
        // Twelve keys at the scheduler's waits: key to the canvas's repaint.
        for (let key = 0; key < 12; ++key) {
          await untilSchedulerWait(page);
          await sleep(50);
          await page.press('k');
          const paint = await page.waitFor(() => {
            const at = window.keyshowKeys.at(-1);
            const paint = window.keyshowPaints.find((t) => t > at);
            return paint !== undefined && paint - at;
          }, [], {timeout: 5000}).catch(() => null);
          if (paint === null) console.error(`bench/web.mjs: ${engine}: a key with no repaint, left out`);
          else figures.keyToPaint.push(paint);
        }
        // Thirty keys: key to sound, as heard.
        figures.sound = await keysToSound(page, 30);
        for (const problem of figures.sound.problems) console.error(`bench/web.mjs: ${engine}: ${problem}`);
        // CPU while the show waits for a key, then of a blank page.
        await untilSchedulerWait(page);
        await sleep(6000);  // the last sounds have ended, the audio clock has stopped
        figures.waitingCpu = await cpuShare(20);
        await page.close();
        const blank = await browser.newPage();
        await blank.goto('about:blank');
        await sleep(2000);
        figures.blankCpu = await cpuShare(20);
        await blank.close();
        figures.floor = await measureFloor(browser, 30);
      } else {
        await page.close();
      }
    }
  } finally {
    await browser.close();
  }
  return figures;
}

const served = await serve();
const results = {};
try {
  for (const engine of engines) results[engine] = await measure(engine, served);
} finally {
  await served.stop();
  await stopShared();
}

const ms = (v) => `${v.toFixed(1)} ms`;
const frame = 1000 / 60;
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const row = (figure, cell, goal) => `| ${figure} | ${engines.map((e) => cell(results[e])).join(' | ')} | ${goal} |`;
console.log(`| figure | ${engines.map((e) => `${kNames[e]} ${results[e].version || ''}`.trim()).join(' | ')} | goal |`);
console.log(`|---|${engines.map(() => '---|').join('')}---|`);
console.log(row(`bytes, gzipped, that the first picture needs (${firstPicture.join(', ')})`,
                () => `${kb(firstBytes)} (the whole site: ${kb(allBytes)}; keyshow.html: ${kb(oneFileBytes)})`, '60 KB or less'));
console.log(row(`start gesture to first picture on the canvas (median, max of ${runs})`,
                (r) => `${ms(median(r.startToPicture))}, ${ms(Math.max(...r.startToPicture))}`, '50 ms or less'));
console.log(row('key to repainted canvas, by the page\'s clock (median, max of 12)',
                (r) => r.keyToPaint.length ?
                  `${ms(median(r.keyToPaint))}, ${ms(Math.max(...r.keyToPaint))}` : 'not measured',
                `one animation frame (${frame.toFixed(1)} ms) or less`));
const spread = (values) => `${ms(median(values))}, ${ms(Math.max(...values))}`;
console.log(row('the floor: key to a tone that a blank page starts in the key\'s handler, heard (median, worst of 30)',
                (r) => spread(r.floor.ms), '—'));
console.log(row('key to sound, heard, beyond the scene\'s own wait (median, worst of 30 keys at the scheduler\'s waits)',
                (r) => spread(r.sound.byKind.flat()), 'the floor + 15 ms or less'));
kKeyKinds.forEach((kind, i) => {
  console.log(row(`the same, keys ${kind} (median, worst of ${runs === 0 ? 0 : 10})`,
                  (r) => (r.sound.byKind[i].length ? spread(r.sound.byKind[i]) : 'not measured'), '—'));
});
console.log(row('every stretch of sound in those keys\' scenes: its delay after its moment, heard (least, most)',
                (r) => `${ms(Math.min(...r.sound.delays))}, ${ms(Math.max(...r.sound.delays))} (of ${r.sound.delays.length}; ` +
                       `lead at the end ${ms(r.sound.lead)}; ${r.sound.problems.length} problems)`, '—'));
console.log(row('the sound server\'s buffer and sink latency for the engine\'s stream (pactl), the show; the blank page',
                (r) => [r.sound.latency, r.floor.latency].map((l) => (l ? `${ms(l.buffer)} + ${ms(l.sink)}` : '?')).join('; '),
                '—'));
console.log(row('the page\'s CPU while the show waits for a key, above a blank page (20 s each)', (r) => {
  const above = r.waitingCpu - r.blankCpu;
  const text = above > 0 ? `${(above * 100).toFixed(2)}% of one core` : 'none measurable';
  return `${text} (${(r.waitingCpu * 100).toFixed(2)}% against ${(r.blankCpu * 100).toFixed(2)}%)`;
}, '0.2% of a core or less'));
