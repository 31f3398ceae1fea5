// A first visit to the page from the project's own server, counted by a
// proxy between chromium and the server (bench/web_wire.mjs): the bytes
// before the first picture stay within their budget, every file that
// compresses comes compressed, and no file is fetched twice (the service
// worker takes what the page has loaded).
import assert from 'node:assert/strict';
import {cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {test} from 'node:test';

import {defaultSite, measureFirstVisit} from '../../bench/web_wire.mjs';

const kBudget = 60 * 1024;

test('a first visit: at most 60 KB before the first picture, compressed, nothing fetched twice', {timeout: 90000},
     async () => {
       const visit = await measureFirstVisit();
       const listing = visit.answers.map((a) => `${a.status} ${a.path} ${a.encoding || '-'} ${a.bytes}`).join('\n');
       assert.deepEqual(visit.twice, [], `fetched twice:\n${listing}`);
       assert.ok(visit.answers.every((a) => a.status === 200), listing);
       for (const answer of visit.answers) {
         if (/(\/|\.html|\.js|\.css|\.wasm|\.webmanifest)$/.test(answer.path)) {
           assert.equal(answer.encoding, 'br', `${answer.path} is sent compressed`);
         }
       }
       for (const needed of ['/', '/keyshow.js', '/keyshow.wasm', '/synth.wasm', '/sw.js']) {
         assert.ok(visit.answers.some((a) => a.path === needed), `${needed} was fetched:\n${listing}`);
       }
       assert.ok(visit.beforePicture <= kBudget,
                 `${visit.beforePicture} bytes before the first picture, more than ${kBudget}:\n${listing}`);
     });

// The first install reads the browser's cache; a later version must not, or
// it would keep the old files that the browser still holds under the same
// names.
test('a new version of the site: the worker keeps the new files, not the browser\'s old copies', {timeout: 90000},
     async () => {
       const folder = mkdtempSync(join(tmpdir(), 'keyshow-site-'));
       try {
         cpSync(defaultSite, folder, {recursive: true});
         const {after} = await measureFirstVisit(folder, {
           afterVisit: async ({page, read}) => {
             const [old] = await read('caches.keys()');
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
             page.on('dialog', (dialog) => dialog.accept());  // the running show asks before it goes
             await page.reload();
             await read(`(async () => {
               await (await navigator.serviceWorker.getRegistration()).update();
               while ((await caches.keys()).join() !== 'keyshow-0123456789abcdef') {
                 await new Promise((r) => setTimeout(r, 10));
               }
             })()`);
             return read(`caches.open('keyshow-0123456789abcdef')
                              .then((cache) => cache.match('synth-worklet.js')).then((r) => r.text())`);
           },
         });
         assert.match(after, /the new version/);
       } finally {
         rmSync(folder, {recursive: true, force: true});
       }
     });
