// Bytes on the wire in a first visit to the page, in chromium, Firefox ESR
// and WebKitGTK (the browser tests' drivers, tests/web/harness.mjs), each
// with a fresh profile. The browser reaches the project's own server
// (serve_site.mjs) through a counting relay on 127.0.0.1 that passes bytes
// both ways unchanged and reads the HTTP exchanges on each connection:
// every answer's path, status, encoding and bytes as they came from the
// server (status line, headers and body, compressed as sent), and when each
// byte came. The page's first painted picture (after one key, pressed once
// the start screen is ready) divides the bytes before it from the rest; the
// visit ends once the service worker controls the page and nothing is on
// its way.
//   node bench/web_wire.mjs [--rows] [SITE_DIR]    prints a Markdown table (--rows: its rows only)
// measureFirstVisit() is also used by tests/web/serve_site_wire.test.mjs.
import {once} from 'node:events';
import {mkdtempSync, rmSync} from 'node:fs';
import {connect, createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';

import {engines, launch, root, serve, site, startScreenReady, stopShared} from '../tests/web/harness.mjs';

export const defaultSite = site;
// WebKitGTK's MiniBrowser keeps no cache under automation (a private
// session): there the worker's install and the icon's second request reach
// the server again, as in no user's browser. WebKit's first visit is made
// in a WebKitGTK browser that keeps a profile on disk, as GNOME Web does,
// fresh for each visit; chromium's and Firefox's profiles are fresh too.
const kWebKitWithProfile = join(root, 'tests', 'web', 'webkit_profile_browser.py');
const now = () => performance.timeOrigin + performance.now();

// Reads the requests on one connection (their method and target, in order).
class RequestReader {
  constructor() {
    this.buffer = Buffer.alloc(0);
    this.requests = [];
    this.body = 0;  // bytes of a request body still to skip
  }
  push(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      if (this.body > 0) {
        const skip = Math.min(this.body, this.buffer.length);
        this.body -= skip;
        this.buffer = this.buffer.subarray(skip);
        if (this.body > 0) return;
      }
      const end = this.buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      const [line, ...fields] = this.buffer.subarray(0, end).toString('latin1').split('\r\n');
      this.buffer = this.buffer.subarray(end + 4);
      const [method, target] = line.split(' ');
      this.requests.push({method, path: target});
      const length = fields.find((f) => /^content-length:/i.test(f));
      this.body = length ? Number(length.split(':')[1]) : 0;
    }
  }
}

// Reads the answers on one connection: each one's status, encoding and
// bytes, matched in order with the requests. Bodies are framed by
// Content-Length or chunked; a 304, a HEAD's answer and a 1xx have none.
class AnswerReader {
  constructor(requests, answers) {
    this.requests = requests;
    this.answers = answers;
    this.buffer = Buffer.alloc(0);
    this.current = null;  // the answer being read
    this.body = 0;        // its body's bytes still to come
    this.chunked = false;
    this.taken = 0;       // requests answered so far
  }
  push(chunk, at) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    let used = 0;
    const use = (bytes) => {
      used += bytes;
      this.current.bytes += bytes;
      this.buffer = this.buffer.subarray(bytes);
    };
    for (;;) {
      if (!this.current) {
        const end = this.buffer.indexOf('\r\n\r\n');
        if (end < 0) break;
        const [line, ...fields] = this.buffer.subarray(0, end).toString('latin1').split('\r\n');
        const status = Number(line.split(' ')[1]);
        const header = (name) => {
          const field = fields.find((f) => f.toLowerCase().startsWith(name + ':'));
          return field ? field.slice(name.length + 1).trim() : null;
        };
        const request = status >= 200 ? this.requests[this.taken++] || {method: '?', path: '?'} : null;
        this.current = {path: request?.path, method: request?.method, status, encoding: header('content-encoding'),
                        headers: fields, bytes: 0, start: at, end: at, informational: status < 200};
        const bodiless = status < 200 || status === 204 || status === 304 || request?.method === 'HEAD';
        this.chunked = !bodiless && /chunked/i.test(header('transfer-encoding') || '');
        this.body = bodiless || this.chunked ? 0 : Number(header('content-length') || 0);
        use(end + 4);
      }
      if (this.chunked) {
        const end = this.buffer.indexOf('\r\n');
        if (end < 0) break;
        const size = parseInt(this.buffer.subarray(0, end).toString('latin1'), 16);
        // The chunk, its line's end, and for the last one the empty trailer.
        const whole = end + 2 + size + 2;
        if (this.buffer.length < whole) break;
        use(whole);
        if (size > 0) continue;
      } else if (this.body > 0) {
        const part = Math.min(this.body, this.buffer.length);
        this.body -= part;
        use(part);
        if (this.body > 0) break;
      }
      this.current.end = at;
      if (!this.current.informational) this.answers.push(this.current);
      this.current = null;
    }
    return used;
  }
}

// A relay on 127.0.0.1 to the server at `target` (a URL): each connection
// is passed on to a connection of its own to the server.
async function countingRelay(target) {
  const answers = [];
  const chunks = [];  // [time, bytes] as they came from the server
  const open = new Set();
  const readers = [];
  const relay = createServer((client) => {
    const upstream = connect(Number(target.port), target.hostname);
    open.add(client);
    const requests = new RequestReader();
    const reader = new AnswerReader(requests.requests, answers);
    readers.push(reader);
    client.on('data', (chunk) => {
      requests.push(chunk);
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      const at = now();
      chunks.push([at, chunk.length]);
      reader.push(chunk, at);
      client.write(chunk);
    });
    const close = () => {
      client.destroy();
      upstream.destroy();
      open.delete(client);
    };
    for (const side of [client, upstream]) {
      side.on('error', close);
      side.on('close', close);
    }
  });
  relay.listen(0, '127.0.0.1');
  await once(relay, 'listening');
  // Whether every request seen so far has had its whole answer.
  const answered = () => readers.every((reader) => reader.taken === reader.requests.length && !reader.current);
  return {relay, answers, chunks, url: `http://127.0.0.1:${relay.address().port}/`, open, answered};
}

// One first visit in `engine`; resolves with {answers, beforePicture, whole,
// twice, version}. `afterVisit({page})`, when given, runs in the same page
// once the visit is over; what it resolves with comes back as `after`.
export async function measureFirstVisit(engine, folder = defaultSite, {afterVisit} = {}) {
  const served = await serve(folder);
  const counting = await countingRelay(new URL(served.url));
  let browser;
  let page;
  let profile = null;
  const environment = {...process.env};
  try {
    if (engine === 'webkit') {
      profile = mkdtempSync(join(tmpdir(), 'keyshow-webkit-profile-'));
      process.env.KEYSHOW_WEBKIT_PROFILE = profile;
      process.env.KEYSHOW_MINIBROWSER = kWebKitWithProfile;
    }
    browser = await launch(engine);
    page = await browser.newPage();
    await page.goto(counting.url);
    await page.waitFor(startScreenReady, [], {what: 'the start screen'});
    // What the site's policy refused from here on (the manifest, the
    // worker, the show): nothing, or the page lacks it.
    await page.read(() => {
      window.keyshowPaints = [];
      window.keyshowRefused = [];
      document.addEventListener('securitypolicyviolation',
                                (e) => window.keyshowRefused.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    await page.press('a');
    const painted = await page.waitFor(() => window.keyshowPaints.length > 0 &&
                                             performance.timeOrigin + window.keyshowPaints[0],
                                       [], {what: 'the first picture'});
    // The visit is over once the worker controls the page and the browser
    // has nothing more on its way.
    await page.waitFor(() => navigator.serviceWorker && navigator.serviceWorker.controller !== null,
                       [], {what: 'the service worker'});
    await page.waitFor(() => navigator.serviceWorker.ready.then(async (registration) =>
      registration.active && registration.active.state === 'activated'), [], {what: 'the worker active'});
    while (!counting.answered()) await new Promise((r) => setTimeout(r, 10));
    const answers = counting.answers.map(({path, method, status, encoding, bytes, headers}) =>
      ({path, method, status, encoding, bytes, headers}));
    const counts = new Map();
    for (const {path} of answers) counts.set(path, (counts.get(path) || 0) + 1);
    const refused = await page.read(() => window.keyshowRefused);
    const after = afterVisit && await afterVisit({page});
    return {
      after,
      answers,
      refused,
      version: browser.version,
      beforePicture: counting.chunks.filter(([t]) => t <= painted).reduce((sum, [, n]) => sum + n, 0),
      whole: counting.chunks.reduce((sum, [, n]) => sum + n, 0),
      twice: [...counts].filter(([, n]) => n > 1).map(([path]) => path),
    };
  } finally {
    await page?.close().catch(() => {});
    await browser?.close();
    await served.stop();
    counting.relay.close();
    for (const socket of counting.open) socket.destroy();
    if (profile) rmSync(profile, {recursive: true, force: true});
    for (const name of ['KEYSHOW_WEBKIT_PROFILE', 'KEYSHOW_MINIBROWSER']) {
      if (name in environment) process.env[name] = environment[name];
      else delete process.env[name];
    }
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const rowsOnly = process.argv[2] === '--rows';
  const folder = resolve(process.argv[rowsOnly ? 3 : 2] || defaultSite);
  const visits = {};
  try {
    for (const engine of engines) visits[engine] = await measureFirstVisit(engine, folder);
  } finally {
    await stopShared();
  }
  const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
  const row = (figure, cell, goal) => `| ${figure} | ${engines.map((e) => cell(visits[e])).join(' | ')} | ${goal} |`;
  if (!rowsOnly) {
    console.log(`| figure | ${engines.join(' | ')} | goal |`);
    console.log(`|---|${engines.map(() => '---|').join('')}---|`);
  }
  console.log(row('bytes on the wire before the first picture, first visit, counted by a relay',
                  (v) => `${kb(v.beforePicture)} (${v.answers.find((a) => a.encoding)?.encoding || 'none'})`,
                  '60 KB or less'));
  console.log(row('bytes on the wire in the whole first visit, until the service worker controls the page',
                  (v) => `${kb(v.whole)} (${v.answers.length} answers)`, ''));
  console.log(row('files fetched twice in the first visit', (v) => v.twice.length ? v.twice.join(', ') : 'none',
                  'none'));
  if (process.env.KEYSHOW_WIRE_DETAIL) {
    for (const engine of engines) {
      for (const a of visits[engine].answers) console.error(`${engine} ${a.status} ${a.method} ${a.path} ${a.encoding || '-'} ${a.bytes}`);
    }
  }
}
