// The page in a real browser: Debian's chromium, headless, on the project's
// own server. The trace (?trace) tells what the show did; the canvas is
// read back pixel for pixel.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {canvasRgb, launch, openPage, root, serve, trace, traceEvent} from './harness.mjs';
import {readIndexedPng} from './png.mjs';

const kScenes = [null, 'squares', 'discs', 'scribble', 'triangle', 'face_rising', 'blinking_face',
                 'staircase', 'four_discs'];

let browser;
let served;

before(async () => {
  served = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  served?.server.kill();
});

// A new page at its start screen, and the show started by a key press.
async function started(options = {}) {
  const context = await browser.newContext(options);
  const page = await openPage(context, served.url);
  await page.keyboard.press('a');
  await traceEvent(page, (e) => e.ev === 'wait');
  return {context, page};
}

const count = (events, ev) => events.filter((e) => e.ev === ev).length;

// The native program's picture at the ending prompt of a run that started
// at the page's first clock reading and had Ctrl+Break in its first key
// wait: what the page must show then.
function nativePromptFrame(clock) {
  const native = process.env.KEYSHOW_NATIVE || join(root, 'build', 'debug', 'keyshow');
  const h = Math.round(clock * 100);
  const two = (n) => String(n).padStart(2, '0');
  const start = `${two(Math.floor(h / 360000))}:${two(Math.floor(h / 6000) % 60)}:` +
                `${two(Math.floor(h / 100) % 60)}.${two(h % 100)}`;
  const simulate = (options) => {
    const result = spawnSync(native, ['simulate', '--start', start, ...options], {encoding: 'utf8'});
    assert.equal(result.status, 0, result.stderr);
    return result.stdout.trim().split('\n').map((line) => JSON.parse(line));
  };
  const first = simulate(['--rounds', '1', '--trace', '-']);
  assert.equal(first[0].clock, clock, 'the native run starts at the same clock reading');
  const wait = first.find((e) => e.ev === 'wait').t;
  const folder = mkdtempSync(join(tmpdir(), 'keyshow-frames-'));
  try {
    const events = simulate(['--break-at', String(wait / 1193182 + 0.05), '--key-delay', '1',
                             '--frames', folder, '--trace', '-']);
    const frames = events.filter((e) => e.ev === 'frame').map((e) => e.file);
    return readIndexedPng(join(folder, frames[frames.length - 2]));  // the prompt's wait
  } finally {
    rmSync(folder, {recursive: true, force: true});
  }
}

// Presses a key at the scheduler's waits until a scene with golden frames
// is at its first key wait (or its end); returns that scene's name.
async function untilGoldenScene(page) {
  for (let rounds = 0; rounds < 12; ++rounds) {
    const events = await trace(page);
    const rounds_ = events.filter((e) => e.ev === 'round');
    const last = rounds_[rounds_.length - 1];
    const waitsInRound = events.slice(events.lastIndexOf(last)).filter((e) => e.ev === 'wait');
    const name = kScenes[last.n];
    // The first wait of the round is the scene's first golden frame; the
    // scribble's picture depends on the generator's state, the triangle
    // has a golden frame of its own name only.
    if (name && name !== 'scribble' && name !== 'triangle' && waitsInRound.length === 1) {
      return name;
    }
    const before_ = events.length;
    await page.keyboard.press('b');
    await traceEvent(page, (e) => e.ev === 'wait', before_);
  }
  throw new Error('no scene with golden frames came up');
}

describe('the page', () => {
  test('a key starts the show at once, with sound, in full screen; the picture matches the golden frame, the page around it the background', async () => {
    const {context, page} = await started();
    assert.equal(await page.isHidden('#start'), true, 'the start screen goes');
    assert.equal(await page.isVisible('#screen'), true);
    assert.equal(await page.evaluate(() => document.fullscreenElement === document.documentElement), true,
                 'the start gesture enters full screen');
    await page.waitForFunction(() => window.keyshowAudioContext.state === 'running');
    const events = await trace(page);
    assert.equal(events[0].ev, 'start');
    assert.ok(count(events, 'round') >= 1 && count(events, 'mode') === 1);

    const name = await untilGoldenScene(page);
    const golden = readIndexedPng(join(root, 'tests', 'data', 'golden', `${name}_1.png`));
    const canvas = await canvasRgb(page);
    let differences = 0;
    for (let i = 0; i < 64000; ++i) if (canvas[i] !== golden.palette[golden.pixels[i]]) ++differences;
    assert.equal(differences, 0, `${name}: pixels that differ from the golden frame`);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const rgb = golden.palette[0];
    assert.equal(background, `rgb(${rgb >> 16}, ${(rgb >> 8) & 255}, ${rgb & 255})`);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('keys, taps and clicks drive rounds; a held key is one press', async () => {
    const {context, page} = await started({hasTouch: true});
    const keys = async () => count(await trace(page), 'key');
    const press = async (how) => {
      const before_ = (await trace(page)).length;
      const keysBefore = await keys();
      await how();
      await traceEvent(page, (e) => e.ev === 'key', before_);
      await traceEvent(page, (e) => e.ev === 'wait', before_);
      return (await keys()) - keysBefore;
    };
    assert.equal(await press(() => page.keyboard.press('c')), 1);
    assert.equal(await press(() => page.touchscreen.tap(400, 300)), 1, 'a tap');
    assert.equal(await press(() => page.mouse.click(200, 200)), 1, 'a click');
    // A held key: the browser's repeated presses are not keys.
    assert.equal(await press(async () => {
      for (let i = 0; i < 8; ++i) await page.keyboard.down('d');
    }), 1);
    const held = await keys();
    await page.waitForTimeout(300);
    await page.keyboard.up('d');
    assert.equal(await keys(), held, 'the repeats were not keys');
    let events = await trace(page);
    // Keys go on driving the rounds.
    const rounds = count(events, 'round');
    for (let presses = 0; presses < 30 && count(events, 'round') < rounds + 2; ++presses) {
      assert.equal(await press(() => page.keyboard.press('Enter')), 1);
      events = await trace(page);
    }
    assert.ok(count(events, 'round') >= rounds + 2, 'two more rounds');
    // Leaving full screen is not the end of the run.
    await page.evaluate(() => document.fullscreenElement && document.exitFullscreen());
    assert.equal(await press(() => page.keyboard.press('Enter')), 1);
    await context.close();
  });

  test('Ctrl+Break writes its texts on the picture; one key ends the run and the start screen comes back', async () => {
    const {context, page} = await started();
    await page.keyboard.down('Control');
    await page.keyboard.press('Pause');
    await page.keyboard.up('Control');
    await traceEvent(page, (e) => e.ev === 'wait' && e.by === 'prompt');
    const texts = (await trace(page)).filter((e) => e.ev === 'text').map((e) => e.text);
    assert.deepEqual(texts, ['*Break*', 'Hit any key to return to system']);
    // The two lines of text are on the picture, pixel for pixel as the
    // native program draws them.
    const expected = nativePromptFrame((await trace(page))[0].clock);
    const canvas = await canvasRgb(page);
    let differences = 0;
    for (let i = 0; i < 64000; ++i) if (canvas[i] !== expected.palette[expected.pixels[i]]) ++differences;
    assert.equal(differences, 0, 'pixels that differ from the native picture at the prompt');

    await page.keyboard.press('e');
    await traceEvent(page, (e) => e.ev === 'end');
    await page.waitForSelector('#start', {state: 'visible'});
    assert.equal(await page.isHidden('#screen'), true);
    assert.match(await page.textContent('#status'), /start again/);
    assert.equal(await page.evaluate(() => document.fullscreenElement), null);
    // Ready for another run.
    await page.keyboard.press('f');
    await traceEvent(page, (e) => e.ev === 'round');
    await context.close();
  });

  test('holding Ctrl+Shift+Q for 3 s ends the run', async () => {
    const {context, page} = await started();
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.down('KeyQ');
    await traceEvent(page, (e) => e.ev === 'text' && e.text === '*Break*');
    await page.keyboard.up('KeyQ');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await context.close();
  });

  test('a finger held still on the top-left corner for 3 s ends the run; a tap or a sliding finger does not', async () => {
    const {context, page} = await started({hasTouch: true});
    const cdp = await context.newCDPSession(page);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {type, touchPoints: points});
    await touch('touchStart', [{x: 10, y: 10}]);
    await touch('touchEnd', []);
    // A finger that slides away from the corner does not end it either.
    await touch('touchStart', [{x: 10, y: 10}]);
    await touch('touchMove', [{x: 120, y: 90}]);
    await page.waitForTimeout(3500);
    await touch('touchEnd', []);
    assert.equal((await trace(page)).filter((e) => e.ev === 'text').length, 0,
                 'a tap on the corner and a finger that slides are keys');
    await touch('touchStart', [{x: 10, y: 10}]);
    await traceEvent(page, (e) => e.ev === 'text' && e.text === '*Break*');
    await touch('touchEnd', []);
    await context.close();
  });

  test('after one visit the page plays with no network, also with ?trace', async () => {
    const own = await serve();
    const context = await browser.newContext();
    const page = await openPage(context, own.url);
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, {once: true}));
      }
    });
    own.server.kill();
    await new Promise((r) => own.server.once('exit', r));
    await page.reload();
    await page.waitForFunction(() => /Press any key/.test(document.getElementById('status').textContent));
    await page.keyboard.press('g');
    await traceEvent(page, (e) => e.ev === 'round');
    await context.close();
  });
});

describe('bad input and faults', () => {
  test('a browser without WebAssembly gets a clear message on the start screen', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(() => delete window.WebAssembly);
    await page.goto(served.url);
    assert.match(await page.textContent('#error'), /cannot play the show: it has no WebAssembly/);
    assert.equal(await page.isVisible('#error'), true);
    await context.close();
  });

  test('when the sound cannot start, the show plays silently and says so in one line', async () => {
    const context = await browser.newContext();
    await context.route('**/synth.wasm', (route) => route.abort());
    const page = await openPage(context, served.url);
    await page.waitForFunction(() => /without sound/.test(document.getElementById('sound').textContent));
    await page.keyboard.press('a');
    await traceEvent(page, (e) => e.ev === 'speaker' && e.hz > 0);
    await context.close();
  });

  test('a hidden page pauses the show, which goes on where it was when the page comes back', async () => {
    const {context, page} = await started();
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', {configurable: true, get: () => h});
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    const from = (await trace(page)).length;
    await page.keyboard.press('h');
    await traceEvent(page, (e) => e.ev === 'speaker' && e.hz > 0, from);
    await setHidden(true);
    const hiddenAt = (await trace(page)).length;
    await page.waitForTimeout(1500);
    const whileHidden = (await trace(page)).slice(hiddenAt);
    assert.ok(whileHidden.length <= 2, `events while hidden: ${JSON.stringify(whileHidden)}`);
    await setHidden(false);
    await traceEvent(page, (e) => e.ev === 'wait', hiddenAt);
    // The show's clock stood still: no event of the scene is 1.5 s after
    // the one before it.
    const scene = (await trace(page)).slice(from);
    for (let i = 1; i < scene.length; ++i) {
      assert.ok(scene[i].t - scene[i - 1].t < 1193182, `a jump in the show's time at ${JSON.stringify(scene[i])}`);
    }
    await context.close();
  });
});

describe('the sound path', () => {
  test('the speaker schedule through the worklet: pitch, exact lengths, silences and level', async () => {
    const context = await browser.newContext();
    const page = await openPage(context, served.url);
    const kRate = 48000;
    const kUnits = 1193182;
    const period = 2048;
    // 440 Hz for 32 periods, straight on to 880 Hz for 16, silence for 16,
    // 20000 Hz (silent) for 16, 1000 Hz for 32, then off.
    const schedule = [[1000, 440], [1000 + 32 * period, 880], [1000 + 48 * period, 0],
                      [1000 + 64 * period, 20000], [1000 + 80 * period, 1000],
                      [1000 + 112 * period, 0]];
    const samples = await page.evaluate(([changes, rate]) => window.keyshowRenderOffline(changes, 0.25, rate),
                                        [schedule, kRate]);
    const at = (t) => Math.round(t * kRate / kUnits);
    const slice = (from, to) => samples.slice(at(from), at(to));
    const peak = (part) => part.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    // Rising zero crossings over a stretch, as a frequency.
    const pitch = (part) => {
      let rises = 0;
      for (let i = 1; i < part.length; ++i) if (part[i - 1] < 0 && part[i] >= 0) ++rises;
      return rises * kRate / part.length;
    };
    const margin = 2 * period;  // away from the ramps and the band-limited edges
    const tone1 = slice(schedule[0][0] + margin, schedule[1][0] - margin);
    const tone2 = slice(schedule[1][0] + margin, schedule[2][0] - margin);
    const tone3 = slice(schedule[4][0] + margin, schedule[5][0] - margin);
    assert.ok(Math.abs(pitch(tone1) - 440) < 15, `440 Hz: ${pitch(tone1)}`);
    assert.ok(Math.abs(pitch(tone2) - 880) < 30, `880 Hz: ${pitch(tone2)}`);
    assert.ok(Math.abs(pitch(tone3) - 1000) < 30, `1000 Hz: ${pitch(tone3)}`);
    // A peak of -12 dBFS (0.25), the band-limited edges' overshoot included.
    for (const tone of [tone1, tone2, tone3]) {
      const level = 20 * Math.log10(peak(tone));
      assert.ok(level > -13 && level < -11, `peak ${level.toFixed(2)} dBFS`);
    }
    // Silence where the speaker is off and where the tone is too high to hear.
    const ramp = kRate / 2000;  // 0.5 ms
    const quietFrom = at(schedule[2][0]) + ramp + 1;
    const kQuiet = 5e-4;  // -66 dBFS: the rounding of the band-limited edges' tails
    assert.equal(peak(samples.slice(0, at(schedule[0][0]))), 0, 'before the first tone');
    assert.ok(peak(samples.slice(quietFrom, at(schedule[4][0]))) < kQuiet, 'off, then 20000 Hz');
    assert.ok(peak(samples.slice(at(schedule[5][0]) + ramp + 1)) < kQuiet, 'after the end');
    // Exact lengths: each tone starts on the sample of its change, and its
    // 0.5 ms ramp down begins on the sample of the change that stops it.
    const sounding = (i) => Math.abs(samples[i]) > kQuiet;
    for (const [from, to] of [[0, 2], [4, 5]]) {
      const start = at(schedule[from][0]);
      const stop = at(schedule[to][0]);
      assert.ok(sounding(start) && !sounding(start - 1), `tone from sample ${start}`);
      let last = stop + 2 * ramp;
      while (!sounding(last)) --last;
      assert.ok(last >= stop + ramp - 2 && last <= stop + ramp, `sound ends at ${last}, stopped at ${stop}`);
    }
    // No gap between the two queued tones.
    const joint = samples.slice(at(schedule[1][0]) - 200, at(schedule[1][0]) + 200);
    let quiet = 0, longest = 0;
    for (const v of joint) {
      quiet = Math.abs(v) < 1e-3 ? quiet + 1 : 0;
      longest = Math.max(longest, quiet);
    }
    assert.ok(longest < 10, `a gap of ${longest} samples between queued tones`);
    await context.close();
  });
});
