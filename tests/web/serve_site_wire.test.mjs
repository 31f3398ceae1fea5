// A first visit to the page from the project's own server, counted by a
// proxy between chromium and the server (bench/web_wire.mjs): the bytes
// before the first picture stay within their budget, every file that
// compresses comes compressed, and no file is fetched twice (the service
// worker takes what the page has loaded).
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {measureFirstVisit} from '../../bench/web_wire.mjs';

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
