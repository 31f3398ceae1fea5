// A first visit to the page from the project's own server, in chromium,
// Firefox ESR and WebKitGTK, each with a fresh profile, counted by a relay
// between the browser and the server (bench/web_wire.mjs): the bytes before
// the first picture stay within their budget (WebKit takes gzip, the others
// brotli), every file that compresses comes compressed, and no file is
// fetched twice (the service worker takes what the page has loaded).
import assert from 'node:assert/strict';
import {cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, describe, test} from 'node:test';

import {defaultSite, measureFirstVisit} from '../../bench/web_wire.mjs';
import {engines, missingEngine, stopShared} from './harness.mjs';

const kBudget = 60 * 1024;
const kEncoding = {chromium: 'br', firefox: 'br', webkit: 'gzip'};
after(stopShared);

for (const engine of engines) {
  describe(engine, {skip: missingEngine(engine) || false, concurrency: 1}, () => {
    test('a first visit: at most 60 KB before the first picture, compressed, nothing fetched twice',
         {timeout: 120000}, async () => {
           const visit = await measureFirstVisit(engine);
           const listing = visit.answers.map((a) => `${a.status} ${a.path} ${a.encoding || '-'} ${a.bytes}`).join('\n');
           assert.deepEqual(visit.twice, [], `fetched twice:\n${listing}`);
           assert.deepEqual(visit.refused, [], 'refused by the content security policy');
           assert.ok(visit.answers.every((a) => a.status === 200), listing);
           for (const answer of visit.answers) {
             if (/(\/|\.html|\.js|\.css|\.wasm|\.webmanifest)$/.test(answer.path)) {
               assert.equal(answer.encoding, kEncoding[engine], `${answer.path} is sent compressed`);
             }
           }
           for (const needed of ['/', '/keyshow.js', '/keyshow.wasm', '/synth.wasm', '/sw.js']) {
             assert.ok(visit.answers.some((a) => a.path === needed), `${needed} was fetched:\n${listing}`);
           }
           assert.ok(visit.beforePicture <= kBudget,
                     `${visit.beforePicture} bytes before the first picture, more than ${kBudget}:\n${listing}`);
         });

    // The first install reads the browser's cache; a later version must
    // not, or it would keep the old files that the browser still holds
    // under the same names.
    test('a new version of the site: the worker keeps the new files, not the browser\'s old copies',
         {timeout: 120000}, async () => {
           const folder = mkdtempSync(join(tmpdir(), 'keyshow-site-'));
           try {
             cpSync(defaultSite, folder, {recursive: true, dereference: true});
             const {after: kept} = await measureFirstVisit(engine, folder, {
               afterVisit: async ({page}) => {
                 const [old] = await page.read(() => caches.keys());
                 // A new build: one script changed, and so the worker's version.
                 const worklet = readFileSync(join(folder, 'synth-worklet.js'), 'utf8') + '\n// the new version\n';
                 writeFileSync(join(folder, 'synth-worklet.js'), worklet);
                 const worker = readFileSync(join(folder, 'sw.js'), 'utf8');
                 const version = old.slice('keyshow-'.length);
                 assert.ok(worker.includes(version), 'the worker names its version');
                 writeFileSync(join(folder, 'sw.js'), worker.split(version).join('0123456789abcdef'));
                 for (const name of ['synth-worklet.js', 'sw.js']) {
                   for (const copy of ['.br', '.gz']) rmSync(join(folder, name + copy), {force: true});
                 }
                 await page.read(async () => {
                   await (await navigator.serviceWorker.getRegistration()).update();
                 });
                 await page.waitFor(() => caches.keys().then((names) => names.join() === 'keyshow-0123456789abcdef'),
                                    [], {what: 'the new version\'s files kept, the old ones gone'});
                 return page.read(() => caches.open('keyshow-0123456789abcdef')
                     .then((cache) => cache.match('synth-worklet.js')).then((r) => r.text()));
               },
             });
             assert.match(kept, /the new version/);
           } finally {
             rmSync(folder, {recursive: true, force: true});
           }
         });
  });
}
