// The web page's figures in chromium, Firefox ESR and WebKitGTK (the same
// drivers as the browser tests) on the project's own server; prints a
// Markdown table with a column for each engine.
//   node bench/web.mjs [RUNS] [ENGINE...]
import {readFileSync, readdirSync} from 'node:fs';
import {join} from 'node:path';
import {gzipSync} from 'node:zlib';

import {engines as allEngines, launch, openPage, serve, site, stopShared, trace} from '../tests/web/harness.mjs';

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
const allBytes = readdirSync(site).reduce((sum, name) => sum + gzipped(name), 0);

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
// time stamps), of its paints and of every speaker change it sends to the
// worklet, with the audio time it is scheduled for.
function instrument(page) {
  return page.read(() => {
    window.keyshowPaints = [];
    window.keyshowStarted = 0;
    window.keyshowKeys = [];
    window.keyshowSounds = [];
    addEventListener('keydown', (event) => window.keyshowKeys.push(event.timeStamp), true);
    const post = MessagePort.prototype.postMessage;
    MessagePort.prototype.postMessage = function (message, ...rest) {
      if (Array.isArray(message) && Array.isArray(message[0]) && message[0].length === 2) {
        for (const [units, hz] of message) {
          window.keyshowSounds.push({at: performance.now(), audioTime: units / 1193182, hz});
        }
      }
      return post.call(this, message, ...rest);
    };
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

// When the first tone after the last key leaves the audio output, by the
// page's clock, less the key event's time and less the show's own wait from
// the key to that tone (the trace's times): what the page and the audio
// path add, the lead the page schedules with included. The audio clock is
// mapped to the page's once the tone plays.
function keyToSound(page) {
  return page.waitFor(() => {
    const key = window.keyshowKeys.at(-1);
    const tone = window.keyshowSounds.find((s) => s.at >= key && s.hz > 0);
    const audio = window.keyshowAudioContext;
    if (!tone || audio.state !== 'running' || audio.currentTime < tone.audioTime) return null;
    const events = window.keyshowTrace;
    const taken = events.filter((e) => e.ev === 'key').at(-1);
    const sounded = taken && events.find((e) => e.ev === 'speaker' && e.hz > 0 && e.t >= taken.t);
    if (!sounded) return null;
    // The output's own time stamp where the engine gives a sound one (one
    // at most a second old, behind the context's clock), else the
    // context's clock less the output's latency.
    const now = performance.now();
    const stamp = audio.getOutputTimestamp ? audio.getOutputTimestamp() : {};
    let audioAt, pageAt;
    if (stamp.performanceTime > now - 1000 && stamp.performanceTime <= now &&
        stamp.contextTime > 0 && stamp.contextTime <= audio.currentTime) {
      [audioAt, pageAt] = [stamp.contextTime, stamp.performanceTime];
    } else {
      [audioAt, pageAt] = [audio.currentTime - (audio.outputLatency || 0), now];
    }
    const showWait = (sounded.t - taken.t) * 1000 / 1193182;
    return {ms: pageAt + (tone.audioTime - audioAt) * 1000 - key - showWait,
            latency: ((audio.outputLatency || 0) + (audio.baseLatency || 0)) * 1000};
  }, [], {timeout: 5000, what: 'the tone after the key'}).catch(() => null);
}

async function measure(engine, served) {
  const browser = await launch(engine);
  const figures = {startToPicture: [], keyToPaint: [], keyToSound: [], latency: [], resumed: 0,
                   version: browser.version};
  try {
    for (let run = 0; run < runs; ++run) {
      const page = await openPage(browser, served.url);
      await instrument(page);
      await page.press('a');
      figures.startToPicture.push(await page.waitFor(
          () => window.keyshowPaints.length > 0 && window.keyshowPaints[0] - window.keyshowKeys[0],
          [], {what: 'the first picture'}));
      if (run === 0) {
        // Twelve keys at the scheduler's waits: key to the canvas's repaint
        // and to the first tone leaving the audio output.
        for (let key = 0; key < 12; ++key) {
          await untilSchedulerWait(page);
          await sleep(50);
          if (await page.read(() => window.keyshowAudioContext.state) !== 'running') ++figures.resumed;
          await page.press('k');
          const paint = await page.waitFor(() => {
            const at = window.keyshowKeys.at(-1);
            const paint = window.keyshowPaints.find((t) => t > at);
            return paint !== undefined && paint - at;
          }, [], {timeout: 5000}).catch(() => null);
          if (paint === null) console.error(`bench/web.mjs: ${engine}: a key with no repaint, left out`);
          else figures.keyToPaint.push(paint);
          const sound = await keyToSound(page);
          if (sound) {
            figures.keyToSound.push(sound.ms);
            figures.latency.push(sound.latency);
          }
        }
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
                () => `${kb(firstBytes)} (the whole site: ${kb(allBytes)})`, '60 KB or less'));
console.log(row(`start gesture to first picture on the canvas (median, max of ${runs})`,
                (r) => `${ms(median(r.startToPicture))}, ${ms(Math.max(...r.startToPicture))}`, '50 ms or less'));
console.log(row('key to repainted canvas, by the page\'s clock (median, max of 12)',
                (r) => r.keyToPaint.length ?
                  `${ms(median(r.keyToPaint))}, ${ms(Math.max(...r.keyToPaint))}` : 'not measured',
                `one animation frame (${frame.toFixed(1)} ms) or less`));
console.log(row('key to sound leaving the audio output, beyond the scene\'s own wait (median, max)',
                (r) => r.keyToSound.length ?
                  `${ms(median(r.keyToSound))}, ${ms(Math.max(...r.keyToSound))} (of ${r.keyToSound.length}; ` +
                  `output latency ${ms(median(r.latency))}; ${r.resumed} with the audio clock stopped)` :
                  'not measurable',
                '—'));
console.log(row('the page\'s CPU while the show waits for a key, above a blank page (20 s each)', (r) => {
  const above = r.waitingCpu - r.blankCpu;
  const text = above > 0 ? `${(above * 100).toFixed(2)}% of one core` : 'none measurable';
  return `${text} (${(r.waitingCpu * 100).toFixed(2)}% against ${(r.blankCpu * 100).toFixed(2)}%)`;
}, '0.2% of a core or less'));
