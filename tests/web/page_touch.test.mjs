// WebKitGTK with real touches: Xorg with the dummy video driver and the X
// server's inputtest driver as a touch screen, fed XI2 touches through its
// socket. WebKitGTK sends touch events while a finger is down and a
// mouse's pointer events only after the lift: the show starts as the first
// finger lifts, each later tap is one key, and a finger held still on the
// top-left corner for 3 s ends the run, through the show's own rule.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {launch, missingEngine, openPage, serve, startTouchScreen, stopShared, touchScreenMissing, trace,
        traceEvent} from './harness.mjs';

const kTestMs = 120000;
const count = (events, ev) => events.filter((e) => e.ev === ev).length;

describe('WebKitGTK with real touches', {skip: missingEngine('webkit') || touchScreenMissing() || false}, () => {
  let served;
  let screen;
  let browser;
  before(async () => {
    served = await serve();
    screen = await startTouchScreen();
    browser = await launch('webkit', {display: screen});
  });
  after(async () => {
    await browser?.close();
    await screen?.stop();
    await served?.stop();
    await stopShared();
  });

  test('the show starts as the finger lifts, each tap is one key, and a finger held on the corner ends the run',
       {timeout: kTestMs}, async () => {
    const page = await openPage(browser, served.url, {width: 1024, height: 768});
    try {
      await page.read(() => {
        window.keyshowTestInput = [];
        for (const type of ['touchstart', 'touchend', 'pointerdown']) {
          addEventListener(type, (e) => window.keyshowTestInput.push(type === 'pointerdown' ? e.pointerType : type),
                           true);
        }
      });
      // Where the page's top-left corner is on the screen: the window is at
      // the screen's top-left, the page below its toolbar.
      const origin = await page.read(() => [screenX + (outerWidth - innerWidth) / 2,
                                            screenY + outerHeight - innerHeight]);
      const [w, h] = await page.read(() => [innerWidth, innerHeight]);
      let id = 0;
      const at = (x, y) => [origin[0] + x, origin[1] + y];
      const tap = async (x, y) => {
        await screen.down(++id, ...at(x, y));
        await screen.up(id, ...at(x, y));
      };

      await screen.down(++id, ...at(w / 2, h / 2));
      await page.waitFor(() => window.keyshowTestInput.includes('touchstart'), [], {what: 'the touch to land'});
      assert.equal(await page.read(() => document.getElementById('start').hidden), false, 'nothing starts while it is down');
      await screen.up(id, ...at(w / 2, h / 2));
      await traceEvent(page, (e) => e.ev === 'wait');
      assert.equal(count(await trace(page), 'key'), 0, 'the starting tap is no key');

      for (let taps = 1; taps <= 3; ++taps) {
        const from = (await trace(page)).length;
        await tap(w / 2 + 40 * taps, h / 2);
        await traceEvent(page, (e) => e.ev === 'key', from);
        await traceEvent(page, (e) => e.ev === 'wait', from);
        assert.equal(count(await trace(page), 'key'), taps, 'one key a tap');
      }
      assert.ok(!(await page.read(() => window.keyshowTestInput)).includes('touch'),
                'the engine sends no pointer events of a touch');

      // The finger stays on the corner until the run ends.
      const from = (await trace(page)).length;
      const downAt = await page.read(() => window.keyshowRun.nowMs());
      await screen.down(++id, ...at(10, 10));
      const broke = await traceEvent(page, (e) => e.ev === 'text' && e.text === '*Break*', from, 30000);
      await screen.up(id, ...at(10, 10));
      const heldMs = (await trace(page))[broke].t * 1000 / 1193182 - downAt;
      assert.ok(heldMs >= 2900, `the run ended ${heldMs.toFixed(0)} ms after the finger landed`);
    } finally {
      await page.close();
    }
  });
});
