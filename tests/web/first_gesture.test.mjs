// The first gesture on the page, in chromium: a finger or a pen starts the
// show as it lifts, a mouse button as it goes down, each with a running
// audio clock and full screen, and a tablet's first tap leaves no console
// warning. Every read of the page goes through CDP's Runtime.evaluate with
// no user activation, so that the tap, the pen or the click is the only
// gesture the page gets.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {launch, serve} from './harness.mjs';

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

// A page at its start screen, with reads and input through CDP only.
async function openBare(options) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const warnings = [];
  page.on('console', (message) => {
    if (message.type() === 'warning' || message.type() === 'error') warnings.push(message.text());
  });
  page.on('pageerror', (error) => warnings.push(error.message));
  const cdp = await context.newCDPSession(page);
  const read = async (expression) => {
    const answer = await cdp.send('Runtime.evaluate',
                                  {expression, userGesture: false, returnByValue: true});
    if (answer.exceptionDetails) throw new Error(`${expression}: ${answer.exceptionDetails.text}`);
    return answer.result.value;
  };
  const until = async (expression, what) => {
    for (const end = Date.now() + 20000; Date.now() < end;) {
      if (await read(expression)) return;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  await page.goto(served.url + '?trace');
  await until("/Press any key/.test(document.getElementById('status').textContent)", 'the start screen');
  // Each resolves once the page has handled the event.
  const finger = (type, x, y) => cdp.send('Input.dispatchTouchEvent',
                                          {type, touchPoints: type === 'touchEnd' ? [] : [{x, y}]});
  const pen = (type, x, y) => cdp.send('Input.dispatchMouseEvent',
                                       {type, x, y, button: 'left', clickCount: 1, pointerType: 'pen'});
  const down = {touch: (x, y) => finger('touchStart', x, y), pen: (x, y) => pen('mousePressed', x, y)};
  const up = {touch: (x, y) => finger('touchEnd', x, y), pen: (x, y) => pen('mouseReleased', x, y)};
  return {context, page, cdp, read, until, warnings, down, up};
}

const traceHas = (ev, from = 0) => `(window.keyshowTrace || []).slice(${from}).some((e) => e.ev === '${ev}')`;
const traceLength = '(window.keyshowTrace || []).length';
const keyCount = "window.keyshowTrace.filter((e) => e.ev === 'key').length";
const started = "document.getElementById('start').hidden";
const sounding = "window.keyshowAudioContext.state === 'running'";
const fullScreen = 'document.fullscreenElement === document.documentElement';

describe('the first gesture', () => {
  for (const {kind, viewport} of [
    {kind: 'touch', viewport: {width: 820, height: 1180}},
    {kind: 'touch', viewport: {width: 1180, height: 820}},
    {kind: 'pen', viewport: {width: 820, height: 1180}},
  ]) {
    test(`${kind}, ${viewport.width} x ${viewport.height}: the show starts as it lifts, with sound and full screen, and each later tap is one key`, async () => {
      const tablet = await openBare({viewport, hasTouch: kind === 'touch', isMobile: kind === 'touch'});
      const {read, until, down, up} = tablet;
      const [x, y] = [viewport.width / 2, viewport.height / 2];
      await down[kind](x, y);
      assert.equal(await read(started), false, 'nothing starts while it is down');
      assert.equal(await read(traceLength), 0);
      await up[kind](x, y);
      assert.equal(await read(started), true, 'the show starts as it lifts');
      await until(traceHas('wait'), 'the first key wait');
      await until(sounding, 'a running audio clock');
      await until(fullScreen, 'full screen');
      for (let taps = 1; taps <= 2; ++taps) {
        const from = await read(traceLength);
        await down[kind](x, y);
        await up[kind](x, y);
        await until(traceHas('wait', from), 'the next key wait');
        assert.equal(await read(keyCount), taps, 'one key a tap');
      }
      assert.deepEqual(tablet.warnings, []);
      await tablet.context.close();
    });
  }

  test('the tap that answers the last question does not start a new run as it lifts; the next tap does', async () => {
    const tablet = await openBare({viewport: {width: 1180, height: 820}, hasTouch: true, isMobile: true});
    const {page, read, until, down, up} = tablet;
    await down.touch(600, 400);
    await up.touch(600, 400);
    await until(traceHas('wait'), 'the first key wait');
    await page.keyboard.press('Control+Pause');
    await until("keyshowTrace.some((e) => e.ev === 'wait' && e.by === 'prompt')", 'the last question');
    await down.touch(600, 400);
    await until(traceHas('end'), 'the end of the run');
    assert.equal(await read(started), false, 'the start screen is back');
    await up.touch(600, 400);
    assert.equal(await read(started), false, 'the lift starts nothing');
    await down.touch(600, 400);
    await up.touch(600, 400);
    assert.equal(await read(started), true, 'a new tap starts the show again');
    await until(traceHas('wait'), 'the new run\'s first key wait');
    assert.deepEqual(tablet.warnings, []);
    await tablet.context.close();
  });

  test('a start the browser gave no activation (Escape) gets its sound and full screen at the next tap, with no warning', async () => {
    const tablet = await openBare({viewport: {width: 1180, height: 820}, hasTouch: true, isMobile: true});
    const {page, read, until, down, up} = tablet;
    await page.keyboard.press('Escape');
    await until(traceHas('wait'), 'the first key wait');
    assert.equal(await read(sounding), false, 'no sound without an activation');
    assert.equal(await read('document.fullscreenElement'), null);
    const from = await read(traceLength);
    await down.touch(600, 400);
    await up.touch(600, 400);
    await until(sounding, 'a running audio clock after the tap');
    await until(fullScreen, 'full screen after the tap');
    await until(traceHas('wait', from), 'the next key wait');
    assert.equal(await read(keyCount), 1, 'the tap is one key');
    assert.deepEqual(tablet.warnings, []);
    await tablet.context.close();
  });

  test('a tap on the help\'s heading opens the help and starts nothing', async () => {
    const tablet = await openBare({viewport: {width: 820, height: 1180}, hasTouch: true, isMobile: true});
    const {read, until, down, up} = tablet;
    const box = await read("(() => { const r = document.querySelector('summary').getBoundingClientRect(); return [r.left + 20, r.top + r.height / 2]; })()");
    await down.touch(...box);
    await up.touch(...box);
    await until("document.querySelector('details').open", 'the help to open');
    assert.equal(await read(started), false);
    assert.equal(await read(traceLength), 0);
    await tablet.context.close();
  });

  test('a mouse button starts the show as it goes down, with sound and full screen', async () => {
    const desk = await openBare({viewport: {width: 1024, height: 768}});
    const {page, read, until} = desk;
    await page.mouse.move(500, 400);
    await page.mouse.down();
    assert.equal(await read(started), true);
    await page.mouse.up();
    await until(traceHas('wait'), 'the first key wait');
    await until(sounding, 'a running audio clock');
    await until(fullScreen, 'full screen');
    assert.equal(await read(keyCount), 0, 'the starting click is no key');
    assert.deepEqual(desk.warnings, []);
    await desk.context.close();
  });
});
