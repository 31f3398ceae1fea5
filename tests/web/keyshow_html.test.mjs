// The page opened from a file, as a parent who saved it and double-clicks
// it does, in chromium, Firefox ESR and WebKitGTK: keyshow.html, saved
// alone in a folder, plays with its sound from itself; the site's own
// index.html opened from the disk says in one line what to open instead,
// and blames nothing.
import assert from 'node:assert/strict';
import {copyFileSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, before, describe, test} from 'node:test';

import {engines, launch, missingEngine, site, startScreenReady, stopShared, traceEvent} from './harness.mjs';

const kTestMs = 120000;
let folder;
before(() => {
  folder = mkdtempSync(join(tmpdir(), 'keyshow-saved-'));
  copyFileSync(join(site, 'keyshow.html'), join(folder, 'keyshow.html'));
});
after(async () => {
  rmSync(folder, {recursive: true, force: true});
  await stopShared();
});

const soundLine = () => document.getElementById('sound').textContent;

for (const engine of engines) {
  describe(engine, {skip: missingEngine(engine) || false, concurrency: 1}, () => {
    let browser;
    before(async () => {
      browser = await launch(engine);
    });
    after(() => browser?.close());

    test('keyshow.html saved alone and opened from the disk plays, with sound', {timeout: kTestMs}, async () => {
      const page = await browser.newPage();
      try {
        await page.goto(pathToFileURL(join(folder, 'keyshow.html')).href + '?trace');
        await page.waitFor(startScreenReady, [], {what: 'the start screen'});
        await page.read(() => {
          window.keyshowPaints = [];
        });
        await page.press('a');
        await page.waitFor(() => window.keyshowPaints.length > 0, [], {what: 'the first picture'});
        await traceEvent(page, (e) => e.ev === 'speaker' && e.hz > 0);
        await page.waitFor(() => window.keyshowAudioContext.state === 'running', [],
                           {what: 'the audio clock running'});
        assert.doesNotMatch(await page.read(soundLine), /without sound/);
        // The worklet and the synthesizer it runs came from the page: they
        // render a tone.
        const peak = await page.read(async () => {
          const samples = await window.keyshowRenderOffline([[1000, 440], [60000, 0]], 0.05, 48000);
          return samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
        });
        assert.ok(peak > 0.2, `the tone's peak: ${peak}`);
        // Nothing was fetched: the folder holds nothing else to fetch.
        const fetched = await page.read(() => performance.getEntriesByType('resource').map((e) => e.name)
            .filter((name) => !/^(data|blob):/.test(name)));
        assert.deepEqual(fetched, []);
        assert.deepEqual(await page.consoleWarnings(), []);
      } finally {
        await page.close();
      }
    });

    test('the site\'s index.html opened from the disk says in one line what to open, and blames nothing',
         {timeout: kTestMs}, async () => {
           const page = await browser.newPage();
           try {
             await page.goto(pathToFileURL(join(site, 'index.html')).href);
             const status = await page.waitFor(() => {
               const text = document.getElementById('status').textContent;
               return /web server/.test(text) && text;
             }, [], {what: 'the line that says how to open the page'});
             assert.match(status, /keyshow\.html/);
             const shown = await page.read(() => ({
               sound: document.getElementById('sound').hidden ? '' : document.getElementById('sound').textContent,
               error: document.getElementById('error').hidden ? '' : document.getElementById('error').textContent,
             }));
             assert.deepEqual(shown, {sound: '', error: ''});
             // A key does not start a show that cannot load.
             await page.press('a');
             assert.equal(await page.read(() => document.getElementById('screen').hidden), true);
           } finally {
             await page.close();
           }
         });
  });
}
