// The page in real browsers: Debian's chromium, Firefox ESR and WebKitGTK,
// on the project's own server. The trace (?trace) tells what the show did;
// the canvas is read back pixel for pixel. No read of the page carries a
// user activation: the key, click or tap a test sends is the only gesture.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {cpSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {canvasRgb, engines, launch, missingEngine, openPage, root, serve, site, startScreenReady, stopShared,
        trace, traceEvent} from './harness.mjs';
import {readIndexedPng} from './png.mjs';

const kScenes = [null, 'squares', 'discs', 'scribble', 'triangle', 'face_rising', 'blinking_face',
                 'staircase', 'four_discs'];
// What each engine's driver cannot do, and why: WebKitGTK's WebDriver sends
// a touch's or a pen's pointer actions as a mouse's, Firefox's has no pen.
const kCannot = {
  chromium: {},
  firefox: {pen: 'Firefox\'s WebDriver has no pen pointer ("Unimplemented pointerMove for pointerType pen")'},
  webkit: {touch: 'WebKitGTK\'s WebDriver sends touch actions as a mouse\'s',
           pen: 'WebKitGTK\'s WebDriver sends pen actions as a mouse\'s'},
};// Every browser test's time limit: a hung browser fails its test, and
// the after() hooks still end it.
const kTestMs = 120000;
// Engines tested at the same time (each runs its tests one after another).
const kEnginesAtOnce = Number(process.env.KEYSHOW_WEB_ENGINES_AT_ONCE || engines.length);

let served;
before(async () => {
  served = await serve();
});
after(async () => {
  await served?.stop();
  await stopShared();
});

const count = (events, ev) => events.filter((e) => e.ev === ev).length;
// A wait in the page as long as the page's own timers of `ms`: timers set
// earlier with no longer a delay have fired when it ends, however slow the
// machine.
const pageTimers = (page, ms) => page.read((delay) => new Promise((r) => setTimeout(r, delay)), ms);

// The native program's picture at the ending prompt of a run that started
// at the page's first clock reading and had Ctrl+Break in its first key
// wait (from the page's trace of that run): what the page must show then.
// Null where the page's clock read otherwise at the scene's reseeds (a busy
// page passed a hundredth of a second before a reseed that the native run
// reads at once).
function nativePromptFrame(pageEvents) {
  const clock = pageEvents[0].clock;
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
  const reseeds = (events) => events.slice(0, events.findIndex((e) => e.ev === 'wait'))
                                    .filter((e) => e.ev === 'reseed').map((e) => e.x);
  if (JSON.stringify(reseeds(pageEvents)) !== JSON.stringify(reseeds(first))) return null;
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

function differences(canvas, golden) {
  let n = 0;
  for (let i = 0; i < 64000; ++i) if (canvas[i] !== golden.palette[golden.pixels[i]]) ++n;
  return n;
}

// The pixels of the canvas that differ from a frame, once the page has
// presented it: a loaded machine may paint the picture a few frames after
// the trace says it was drawn.
async function differencesOnceShown(page, golden, limitMs = 10000) {
  const until = Date.now() + limitMs;
  let n = differences(await canvasRgb(page), golden);
  while (n !== 0 && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100));
    n = differences(await canvasRgb(page), golden);
  }
  return n;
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
    await page.press('b');
    await traceEvent(page, (e) => e.ev === 'wait', before_);
  }
  throw new Error('no scene with golden frames came up');
}

// What a page shows of the start, the sound and full screen.
const pageState = () => ({
  startShown: !document.getElementById('start').hidden,
  screenShown: !document.getElementById('screen').hidden,
  fullScreen: document.fullscreenElement === document.documentElement,
  audio: window.keyshowAudioContext ? window.keyshowAudioContext.state : 'none',
  audioRan: (window.keyshowTestAudio || []).includes('running'),
  activated: navigator.userActivation ? navigator.userActivation.hasBeenActive : null,
  events: (window.keyshowTrace || []).length,
});

// Waits for the sound to have run and the page to be in full screen; gives the
// page's state, or fails with it.
async function runningFullScreen(page, timeout = 20000) {
  try {
    return await page.waitFor(`() => {
      const s = (${pageState})();
      return s.audioRan && s.fullScreen ? s : null;
    }`, [], {timeout, what: 'a running audio context and full screen'});
  } catch (error) {
    throw new Error(`${error.message}: ${JSON.stringify(await page.read(pageState))}`);
  }
}

// The site's page, loaded in place of the current document after `prelude`
// (a function) ran in its window: how a test takes a browser's feature away.
async function openChanged(browser, url, prelude) {
  const page = await browser.newPage();
  await page.goto(url + '?trace');
  await page.waitFor(startScreenReady);
  await page.read(`async () => {
    const html = await (await fetch('index.html')).text();
    (${prelude})();
    document.open();
    document.write(html);
    document.close();
  }`);
  return page;
}

describe('the page', {concurrency: kEnginesAtOnce}, () => {
  for (const engine of engines) {
    describe(engine, {skip: missingEngine(engine) || false, concurrency: 1}, () => {
      const cannot = kCannot[engine];
      let browser;
      before(async () => {
        browser = await launch(engine);
      });
      after(async () => {
        await browser?.close();
      });
      const pages = [];
      // A new page, closed when its test ends however it ends.
      const open = async (options) => {
        const page = await openPage(browser, options?.url ?? served.url, options);
        pages.push(page);
        return page;
      };
      const closePages = async () => {
        await Promise.all(pages.splice(0).map((page) => page.close()));
      };
      const pageTest = (name, fn) => test(name, {timeout: kTestMs}, async (t) => {
        try {
          await fn(t);
        } finally {
          await closePages();
        }
      });
      // A page whose show a key press started.
      const started = async (options) => {
        const page = await open(options);
        await page.press('a');
        await traceEvent(page, (e) => e.ev === 'wait');
        return page;
      };

      pageTest('the start screen waits for a gesture: no show, no sound, no full screen', async () => {
        const page = await open();
        const state = await page.read(pageState);
        assert.deepEqual(state, {startShown: true, screenShown: false, fullScreen: false,
                                 audio: 'suspended', audioRan: false, activated: state.activated === null ? null : false,
                                 events: 0});
        assert.match(await page.read(() => document.getElementById('status').textContent),
                     /^Press any key or tap to start$/);
        // The tests' hooks are there only with ?trace. (WebKitWebDriver
        // holds one page at a time.)
        await closePages();
        const plain = await open({query: ''});
        assert.deepEqual(await plain.read(() => ['keyshowTrace', 'keyshowRenderOffline', 'keyshowSound', 'keyshowRun',
                                                 'keyshowAudioContext'].filter((name) => name in window)), []);
      });

      pageTest('a key starts the show at once, with sound, in full screen; a crisp 4:3 picture of the golden frame, the page around it the background', async () => {
        const page = await open();
        await page.press('a');
        await traceEvent(page, (e) => e.ev === 'wait');
        const now = await runningFullScreen(page);
        assert.equal(now.startShown, false, 'the start screen goes');
        assert.equal(now.screenShown, true);
        const events = await trace(page);
        assert.equal(events[0].ev, 'start');
        assert.ok(count(events, 'round') >= 1 && count(events, 'mode') === 1);

        const name = await untilGoldenScene(page);
        const golden = readIndexedPng(join(root, 'tests', 'data', 'golden', `${name}_1.png`));
        assert.equal(await differencesOnceShown(page, golden), 0, `${name}: pixels that differ from the golden frame`);
        const look = await page.read(() => {
          const box = document.getElementById('screen').getBoundingClientRect();
          return {width: box.width, height: box.height, innerWidth, innerHeight,
                  rendering: getComputedStyle(document.getElementById('screen')).imageRendering,
                  body: getComputedStyle(document.body).backgroundColor,
                  html: getComputedStyle(document.documentElement).backgroundColor};
        });
        assert.ok(Math.abs(look.width / look.height - 4 / 3) < 0.01, `a 4:3 picture: ${JSON.stringify(look)}`);
        assert.ok(Math.abs(look.width - look.innerWidth) < 1 || Math.abs(look.height - look.innerHeight) < 1,
                  `as large as the page allows: ${JSON.stringify(look)}`);
        assert.match(look.rendering, /^(pixelated|crisp-edges|-webkit-optimize-contrast)$/, 'every pixel a crisp block');
        const rgb = golden.palette[0];
        const background = `rgb(${rgb >> 16}, ${(rgb >> 8) & 255}, ${rgb & 255})`;
        assert.equal(look.body, background, 'the border is the background colour');
        assert.equal(look.html, background);
        assert.deepEqual(await page.consoleWarnings(), []);
      });

      pageTest('keys, taps and clicks drive rounds; Pause or Shift alone is no key; a held key is one press', async () => {
        const page = await started({touch: !cannot.touch});
        const keys = async () => count(await trace(page), 'key');
        const press = async (how) => {
          const before_ = (await trace(page)).length;
          const keysBefore = await keys();
          await how();
          await traceEvent(page, (e) => e.ev === 'key', before_);
          await traceEvent(page, (e) => e.ev === 'wait', before_);
          return (await keys()) - keysBefore;
        };
        assert.equal(await press(() => page.press('c')), 1);
        // Pause alone and Shift alone are no key. A key's record is read
        // as its handler wakes the show, so a key would be in the trace by
        // the time the page's next timer runs.
        const beforeAlone = await keys();
        await page.press('Pause');
        await page.press('Shift');
        await pageTimers(page, 50);
        assert.equal(await keys(), beforeAlone, 'no key from Pause or Shift alone');
        assert.equal(await press(() => page.tap(400, 300)), 1, 'a tap');
        assert.equal(await press(() => page.click(200, 200)), 1, 'a click');
        // A held key: the browser's repeated presses are not keys.
        assert.equal(await press(async () => {
          for (let i = 0; i < 8; ++i) await page.keyDown('d');
        }), 1);
        const held = await keys();
        await pageTimers(page, 300);
        await page.keyUp('d');
        await pageTimers(page, 50);
        assert.equal(await keys(), held, 'the repeats were not keys');
        let events = await trace(page);
        // Keys go on driving the rounds.
        const rounds = count(events, 'round');
        for (let presses = 0; presses < 30 && count(events, 'round') < rounds + 2; ++presses) {
          assert.equal(await press(() => page.press('Enter')), 1);
          events = await trace(page);
        }
        assert.ok(count(events, 'round') >= rounds + 2, 'two more rounds');
        // Leaving full screen is not the end of the run.
        await page.read(() => document.fullscreenElement && document.exitFullscreen());
        await page.waitFor(() => !document.fullscreenElement);
        assert.equal(await press(() => page.press('Enter')), 1);
      });

      pageTest('Ctrl+Break writes its texts on the picture; one key ends the run and the start screen comes back', async () => {
        const page = await open();
        const startScreen = () => !document.getElementById('start').hidden;
        // The two lines of text are on the picture, pixel for pixel as the
        // native program draws them: in a run whose scene read the clock
        // as the native one does (on a busy machine, another run).
        let expected = null;
        for (let runs = 0; expected === null; ++runs) {
          assert.ok(runs < 5, 'in five runs, a scene never read the clock as the native run does');
          if (runs > 0) {
            await page.press('e');
            await page.waitFor(startScreen, [], {what: 'the start screen'});
          }
          await page.press('a');
          await traceEvent(page, (e) => e.ev === 'wait');
          await page.keyDown('Control');
          await page.press('Pause');
          await page.keyUp('Control');
          await traceEvent(page, (e) => e.ev === 'wait' && e.by === 'prompt');
          const events = await trace(page);
          const texts = events.filter((e) => e.ev === 'text').map((e) => e.text);
          assert.deepEqual(texts, ['*Break*', 'Hit any key to return to system']);
          expected = nativePromptFrame(events);
        }
        assert.equal(await differencesOnceShown(page, expected), 0,
                     'pixels that differ from the native picture at the prompt');

        await page.press('e');
        await traceEvent(page, (e) => e.ev === 'end');
        await page.waitFor(startScreen, [], {what: 'the start screen'});
        const state = await page.read(() => ({
          screenShown: !document.getElementById('screen').hidden,
          status: document.getElementById('status').textContent,
          fullScreen: document.fullscreenElement !== null,
        }));
        assert.equal(state.screenShown, false);
        assert.match(state.status, /start again/);
        await page.waitFor(() => document.fullscreenElement === null, [], {what: 'full screen to end'});
        // Ready for another run.
        await page.press('f');
        await traceEvent(page, (e) => e.ev === 'round');
      });

      pageTest('holding Ctrl+Shift+Q for 3 s ends the run', async () => {
        const page = await started();
        await page.keyDown('Control');
        await page.keyDown('Shift');
        await page.keyDown('KeyQ');
        await traceEvent(page, (e) => e.ev === 'text' && e.text === '*Break*', 0, 30000);
        await page.keyUp('KeyQ');
        await page.keyUp('Shift');
        await page.keyUp('Control');
      });

      pageTest('a finger held still on the top-left corner for 3 s ends the run; a tap or a sliding finger does not', async () => {
        const page = await started({touch: !cannot.touch});
        await page.tap(10, 10);
        // A finger that slides away from the corner does not end it either.
        await page.touchDown(10, 10);
        await page.touchMove(120, 90);
        await pageTimers(page, 3300);
        await page.touchUp();
        assert.equal((await trace(page)).filter((e) => e.ev === 'text').length, 0,
                     'a tap on the corner and a finger that slides are keys');
        await page.touchDown(10, 10);
        await traceEvent(page, (e) => e.ev === 'text' && e.text === '*Break*', 0, 30000);
        await page.touchUp();
      });

      pageTest('a hidden tab pauses the show, which goes on where it was when the tab comes back', async () => {
        const page = await started();
        // Hidden while a scene plays: on a slow machine the scene may have
        // come to its key wait first, and the next scene is tried.
        for (let scenes = 0; scenes < 6; ++scenes) {
          const from = (await trace(page)).length;
          await page.press('h');
          await traceEvent(page, (e) => e.ev === 'speaker' && e.hz > 0, from);
          const hiddenFrom = Date.now();
          await page.hide();
          await page.waitFor(() => document.hidden, [], {what: 'the page to be hidden'});
          assert.equal(await page.read(() => document.visibilityState), 'hidden');
          const events = await trace(page);
          const hiddenAt = events.length;
          // Still playing: the scene has not come to its key wait (the
          // speaker may go off just after the wait began).
          const playing = !events.slice(from).some((e) => e.ev === 'wait');
          // Timers in a hidden page may run late, but they run.
          await pageTimers(page, 1500);
          const whileHidden = (await trace(page)).slice(hiddenAt);
          assert.ok(whileHidden.length <= 2, `events while hidden: ${JSON.stringify(whileHidden)}`);
          await page.show();
          await page.waitFor(() => !document.hidden, [], {what: 'the page to be shown'});
          const hiddenMs = Date.now() - hiddenFrom;
          if (!playing) continue;
          await traceEvent(page, (e) => e.ev === 'wait', hiddenAt);
          // The show's clock stood still: no event of the scene comes after
          // the one before it by as much of the show's time as the tab was
          // hidden (1.5 s or more); the limit is that less half a second for
          // the page to be told, and 1 s at least.
          const limit = Math.max(1, hiddenMs / 1000 - 0.5) * 1193182;
          const scene = (await trace(page)).slice(from);
          for (let i = 1; i < scene.length; ++i) {
            assert.ok(scene[i].t - scene[i - 1].t < limit,
                      `a jump in the show's time at ${JSON.stringify(scene[i])} (hidden ${hiddenMs} ms)`);
          }
          return;
        }
        assert.fail('no scene was still playing when the tab was hidden');
      });

      pageTest('after one visit the page plays with no network, also with ?trace', async () => {
        const own = await serve();
        try {
          const page = await browser.newPage();
          pages.push(page);
          await page.goto(own.url + '?trace');
          await page.waitFor(startScreenReady);
          await page.waitFor(async () => {
            await navigator.serviceWorker.ready;
            return navigator.serviceWorker.controller !== null;
          }, [], {what: 'the service worker to control the page'});
          await own.stop();
          await page.reload();
          await page.waitFor(startScreenReady, [], {what: 'the start screen, offline'});
          await page.press('g');
          await traceEvent(page, (e) => e.ev === 'round');
        } finally {
          await own.stop();
        }
      });

      pageTest('a browser without WebAssembly gets a clear message on the start screen', async () => {
        const page = await openChanged(browser, served.url, () => delete window.WebAssembly);
        pages.push(page);
        const error = await page.waitFor(() => {
          const line = document.getElementById('error');
          return line && !line.hidden && line.textContent;
        }, [], {what: 'the error line'});
        assert.match(error, /cannot play the show: it has no WebAssembly/);
      });

      pageTest('when the sound cannot start, the show plays silently and says so in one line', async () => {
        // The site without its synthesizer, on a server of its own.
        const folder = mkdtempSync(join(tmpdir(), 'keyshow-site-'));
        cpSync(site, folder, {recursive: true, dereference: true});
        rmSync(join(folder, 'synth.wasm'));
        const own = await serve(folder);
        try {
          const page = await open({url: own.url});
          const line = await page.waitFor(() => {
            const text = document.getElementById('sound').textContent;
            return /without sound/.test(text) && text;
          }, [], {what: 'the line that says the show plays without sound'});
          assert.match(line, /^The show will play without sound: the sound could not start \(.*\)\.$/);
          await page.press('a');
          await traceEvent(page, (e) => e.ev === 'speaker' && e.hz > 0);
          await traceEvent(page, (e) => e.ev === 'wait');
        } finally {
          await own.stop();
          rmSync(folder, {recursive: true, force: true});
        }
      });

      pageTest('the speaker schedule through the worklet: pitch, exact lengths, silences and level', async () => {
        const page = await open();
        const kRate = 48000;
        const kUnits = 1193182;
        const period = 2048;
        // 440 Hz for 32 periods, straight on to 880 Hz for 16, silence for 16,
        // 20000 Hz (silent) for 16, 1000 Hz for 32, then off.
        const schedule = [[1000, 440], [1000 + 32 * period, 880], [1000 + 48 * period, 0],
                          [1000 + 64 * period, 20000], [1000 + 80 * period, 1000],
                          [1000 + 112 * period, 0]];
        const samples = await page.read((changes, rate) => window.keyshowRenderOffline(changes, 0.25, rate),
                                        schedule, kRate);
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
      });

      // A tablet, touch only, in both orientations, and a pen: the show
      // starts as the finger or the pen lifts, where the browser gives the
      // page its activation, with sound and full screen and no warning in
      // the console; each later tap is one key.
      for (const {kind, width, height} of [{kind: 'touch', width: 820, height: 1180},
                                           {kind: 'touch', width: 1180, height: 820},
                                           {kind: 'pen', width: 820, height: 1180}]) {
        pageTest(`${kind}, ${width} x ${height}: the show starts as it lifts, with sound in full screen, and each later tap is one key`, async (t) => {
          if (cannot[kind]) return t.skip(cannot[kind]);
          const page = await open({width, height, touch: kind === 'touch'});
          await page.read(() => {
            window.keyshowTestPointers = [];
            addEventListener('pointerdown', (e) => window.keyshowTestPointers.push(e.pointerType), true);
          });
          const [x, y] = [width / 2, height / 2];
          const down = () => (kind === 'touch' ? page.touchDown(x, y) : page.penDown(x, y));
          const up = () => (kind === 'touch' ? page.touchUp() : page.penUp());
          await down();
          const whileDown = await page.read(pageState);
          assert.equal(whileDown.startShown, true, 'nothing starts while it is down');
          assert.equal(whileDown.events, 0);
          await up();
          await traceEvent(page, (e) => e.ev === 'wait');
          const state = await runningFullScreen(page);
          assert.equal(state.screenShown, true);
          for (let taps = 1; taps <= 2; ++taps) {
            const from = (await trace(page)).length;
            await down();
            await up();
            await traceEvent(page, (e) => e.ev === 'wait', from);
            assert.equal(count(await trace(page), 'key'), taps, 'one key a tap');
          }
          assert.deepEqual(await page.read(() => window.keyshowTestPointers), [kind, kind, kind], `a real ${kind}`);
          assert.deepEqual(await page.consoleWarnings(), [], 'no warning in the console');
        });
      }

      pageTest('the tap that answers the last question does not start a new run as it lifts; the next tap does', async (t) => {
        if (cannot.touch) return t.skip(cannot.touch);
        const page = await open({width: 1180, height: 820, touch: true});
        await page.tap(600, 400);
        await traceEvent(page, (e) => e.ev === 'wait');
        await page.keyDown('Control');
        await page.press('Pause');
        await page.keyUp('Control');
        await traceEvent(page, (e) => e.ev === 'wait' && e.by === 'prompt');
        await page.touchDown(600, 400);
        await traceEvent(page, (e) => e.ev === 'end');
        await page.waitFor(() => !document.getElementById('start').hidden, [], {what: 'the start screen'});
        await page.touchUp();
        await pageTimers(page, 0);
        assert.equal((await page.read(pageState)).startShown, true, 'the lift starts nothing');
        await page.tap(600, 400);
        await page.waitFor(() => document.getElementById('start').hidden, [], {what: 'a new run'});
        await traceEvent(page, (e) => e.ev === 'wait');
        assert.deepEqual(await page.consoleWarnings(), []);
      });

      // Where the driver has no touch, a click stands for the tap.
      const tapOrClick = (page, x, y) => (cannot.touch ? page.click(x, y) : page.tap(x, y));

      pageTest('a start the browser gave no activation (Escape) gets its sound and full screen at the next tap, with no warning', async () => {
        const page = await open({width: 1180, height: 820, touch: !cannot.touch});
        await page.press('Escape');
        await traceEvent(page, (e) => e.ev === 'wait');
        const before_ = await page.read(pageState);
        assert.equal(before_.audioRan, false, 'no sound without an activation');
        assert.equal(before_.fullScreen, false);
        const from = (await trace(page)).length;
        await tapOrClick(page, 600, 400);
        await runningFullScreen(page);
        await traceEvent(page, (e) => e.ev === 'wait', from);
        assert.equal(count(await trace(page), 'key'), 1, 'the tap is one key');
        assert.deepEqual(await page.consoleWarnings(), []);
      });

      pageTest('a tap on the help\'s heading opens the help and starts nothing', async () => {
        const page = await open({width: 820, height: 1180, touch: !cannot.touch});
        const [x, y] = await page.read(() => {
          const r = document.querySelector('summary').getBoundingClientRect();
          return [r.left + 20, r.top + r.height / 2];
        });
        await tapOrClick(page, x, y);
        await page.waitFor(() => document.querySelector('details').open, [], {what: 'the help to open'});
        await pageTimers(page, 0);
        const state = await page.read(pageState);
        assert.equal(state.startShown, true);
        assert.equal(state.events, 0);
      });

      pageTest('a mouse button starts the show as it goes down, with sound and full screen', async () => {
        const page = await open({width: 1024, height: 768});
        await page.mouseDown(500, 400);
        await page.waitFor(() => document.getElementById('start').hidden, [], {what: 'the show to start'});
        await page.mouseUp();
        await traceEvent(page, (e) => e.ev === 'wait');
        await runningFullScreen(page);
        assert.equal(count(await trace(page), 'key'), 0, 'the starting click is no key');
        assert.deepEqual(await page.consoleWarnings(), []);
      });
    });
  }
});
