// The web page's figures, measured in headless chromium on the project's
// own server; prints a Markdown table.
//   node bench/web.mjs [RUNS]
import {readFileSync, readdirSync} from 'node:fs';
import {join} from 'node:path';
import {gzipSync} from 'node:zlib';

import {launch, serve, site} from '../tests/web/harness.mjs';

const runs = Number(process.argv[2] || 5);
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

// Who waits for a key now, if anyone: the last wait that no key ended,
// once every key pressed has been taken.
function waiting(page) {
  return page.evaluate(() => {
    const trace = window.keyshowTrace;
    if (trace.filter((e) => e.ev === 'key').length < window.keyshowKeys.length - 1) return null;
    for (let i = trace.length - 1; i >= 0; --i) {
      if (trace[i].ev === 'key') return null;
      if (trace[i].ev === 'wait') return trace[i].by;
    }
    return null;
  });
}
// Presses keys at the scenes' own waits until the scheduler waits.
async function untilSchedulerWait(page) {
  for (;;) {
    const by = await waiting(page);
    if (by === 'scheduler') return;
    if (by === 'scene') await page.keyboard.press('k');
    await sleep(100);
  }
}

const served = await serve();
const browser = await launch();
const startToPicture = [];
const keyToPaint = [];
let waitingCpu = 0;
let blankCpu = 0;
try {
  for (let run = 0; run < runs; ++run) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(() => {
      window.keyshowPaints = [];
      window.keyshowStarted = 0;
      window.keyshowKeys = [];
      window.addEventListener('keydown', () => window.keyshowKeys.push(performance.now()), true);
    });
    await page.goto(served.url + '?trace');
    await page.waitForFunction(() => /Press any key/.test(document.getElementById('status').textContent));
    await page.keyboard.press('a');
    await page.waitForFunction(() => window.keyshowPaints.length > 0);
    startToPicture.push(await page.evaluate(() => window.keyshowPaints[0] - window.keyshowStarted));

    if (run === 0) {
      // Twelve keys at the scheduler's waits: key to the canvas's repaint.
      for (let key = 0; key < 12; ++key) {
        await untilSchedulerWait(page);
        await sleep(50);
        await page.keyboard.press('k');
        try {
          await page.waitForFunction(() => window.keyshowPaints.some((t) => t > window.keyshowKeys.at(-1)),
                                     null, {timeout: 5000});
        } catch {
          console.error('bench/web.mjs: a key with no repaint, left out');
          continue;
        }
        keyToPaint.push(await page.evaluate(() => {
          const at = window.keyshowKeys.at(-1);
          return window.keyshowPaints.find((t) => t > at) - at;
        }));
      }
      // CPU while the show waits for a key, then of a blank page.
      await untilSchedulerWait(page);
      await sleep(6000);  // the last sounds have ended, the audio clock has stopped
      waitingCpu = await cpuShare(20);
      page.on('dialog', (dialog) => dialog.accept());  // the page asks before it goes
      await page.goto('about:blank');
      await sleep(2000);
      blankCpu = await cpuShare(20);
    }
    await context.close();
  }
} finally {
  await browser.close();
  served.server.kill();
}

const frame = 1000 / 60;
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
console.log('| figure | measured | goal |');
console.log('|---|---|---|');
console.log(`| bytes, gzipped, that the first picture needs (${firstPicture.join(', ')}) | ${kb(firstBytes)} (the whole site: ${kb(allBytes)}) | 60 KB or less |`);
console.log(`| start gesture to first picture on the canvas (median of ${runs}) | ${median(startToPicture).toFixed(1)} ms | 50 ms or less |`);
console.log(`| key to repainted canvas, by the page's clock (median, max of ${keyToPaint.length}) | ${median(keyToPaint).toFixed(1)} ms, ${Math.max(...keyToPaint).toFixed(1)} ms | one animation frame (${frame.toFixed(1)} ms) or less |`);
const above = waitingCpu - blankCpu;
const aboveText = above > 0 ? `${(above * 100).toFixed(2)}% of one core` : 'none measurable';
console.log(`| the page's CPU while the show waits for a key, above a blank page (20 s each) | ${aboveText} (${(waitingCpu * 100).toFixed(2)}% against ${(blankCpu * 100).toFixed(2)}%) | 0.2% of a core or less |`);
