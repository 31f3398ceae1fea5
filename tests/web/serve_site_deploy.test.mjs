// The site rebuilt while it is served: make_site.mjs puts each build in a
// folder of its own and switches the site's link at once, and serve_site.mjs
// answers each request from the folder the link led to when it came. Eight
// clients visit the page over and over while the site is rebuilt: every
// answer is a whole file of the old build or of the new one, and a page of
// the old build still finds its hashed icons.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync,
        writeFileSync} from 'node:fs';
import {request} from 'node:http';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {deflateSync} from 'node:zlib';

import {root, serve} from './harness.mjs';
import {crc32} from './png.mjs';

const kMakeSite = join(root, 'src', 'machines', 'web', 'make_site.mjs');
const kClients = 8;

// A PNG of one colour, so that each build's icons have bytes (and so
// hashed names) of their own.
function png(size, rgb) {
  const chunk = (name, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length);
    head.write(name, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])) >>> 0);
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(size * 3).fill(Buffer.from(rgb))]);
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
                        chunk('IDAT', deflateSync(Buffer.concat(Array(size).fill(row)))), chunk('IEND', Buffer.alloc(0))]);
}

// What the show's build would leave for make_site: version `n` differs in
// every file it builds.
function builtShow(folder, n) {
  mkdirSync(folder, {recursive: true});
  writeFileSync(join(folder, 'keyshow.js'), `var version = ${n};\n` + 'function f(x) { return x + 1; }\n'.repeat(2000));
  const wasm = Buffer.alloc(60000);
  for (let i = 0; i < wasm.length; ++i) wasm[i] = (i * 7 + n * 13) % 251;
  writeFileSync(join(folder, 'keyshow.wasm'), wasm);
  writeFileSync(join(folder, 'synth.wasm'), wasm.subarray(0, 20000));
  writeFileSync(join(folder, 'icon-192.png'), png(16, [n * 40, 0, 0]));
  writeFileSync(join(folder, 'icon-512.png'), png(32, [0, n * 40, 0]));
}

function makeSite(built, site) {
  const child = spawn(process.execPath, [kMakeSite, built, site],
                      {env: {...process.env, NODE_PATH: '/usr/share/nodejs'}, stdio: ['ignore', 'ignore', 'pipe']});
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  return once(child, 'exit').then(([code]) => ({code, log}));
}

// Every file of a site folder, by its path on the server.
function filesOf(site) {
  const files = new Map();
  for (const name of readdirSync(site)) files.set('/' + name, readFileSync(join(site, name)));
  return files;
}

function get(port, path, encoding) {
  return new Promise((resolve, reject) => {
    const req = request({host: '127.0.0.1', port, path, headers: encoding ? {'Accept-Encoding': encoding} : {}},
                        (response) => {
                          const chunks = [];
                          response.on('data', (chunk) => chunks.push(chunk));
                          response.on('end', () => resolve({status: response.statusCode, headers: response.headers,
                                                            body: Buffer.concat(chunks)}));
                          response.on('error', reject);
                        });
    req.on('error', reject);
    req.end();
  });
}

describe('a site rebuilt while eight clients visit it', () => {
  let base;
  let versions;  // the files of each build, made on their own
  before(async () => {
    base = mkdtempSync(join(tmpdir(), 'keyshow-deploy-'));
    versions = [];
    for (const n of [1, 2]) {
      builtShow(join(base, `built-${n}`), n);
      const made = await makeSite(join(base, `built-${n}`), join(base, `alone-${n}`, 'site'));
      assert.equal(made.code, 0, made.log);
      versions.push(filesOf(join(base, `alone-${n}`, 'site')));
    }
  });
  after(() => rmSync(base, {recursive: true, force: true}));

  test('every answer is the old file or the new one, and no hashed icon is missing', {timeout: 120000}, async () => {
    const site = join(base, 'live', 'site');
    assert.equal((await makeSite(join(base, 'built-1'), site)).code, 0);
    const served = await serve(site);
    const port = Number(new URL(served.url).port);
    const wrong = [];
    const seen = [0, 0];  // answers from each build
    let answers = 0;
    let visiting = true;
    // Whether the answer is a whole file of one build, as encoded; which
    // build (its index), or -1, kept in `wrong`.
    function check(path, encoding, answer) {
      ++answers;
      const name = (path === '/' ? '/index.html' : path) +
                   ({br: '.br', gzip: '.gz'}[answer.headers['content-encoding']] || '');
      const which = answer.status === 200 ? versions.findIndex((files) => files.get(name)?.equals(answer.body)) : -1;
      if (which < 0) wrong.push(`${answer.status} ${path} (${encoding || 'no encoding'}): ${answer.body.length} bytes`);
      else ++seen[which];
      return which;
    }
    // A visit as a browser makes it: the page, the icons it names, the rest.
    async function visit(client) {
      for (let round = 0; visiting; ++round) {
        const encoding = ['br', 'gzip', ''][(client + round) % 3];
        const which = check('/', encoding, await get(port, '/', encoding));
        const paths = ['/style.css', '/keyshow-page.js', '/keyshow.js', '/keyshow.wasm', '/synth.wasm',
                       '/synth-worklet.js', '/manifest.webmanifest', '/sw.js'];
        if (which >= 0) {
          const html = String(versions[which].get('/index.html'));
          paths.unshift(...[...html.matchAll(/"(icon-\d+\.[0-9a-f]+\.png)"/g)].map((m) => '/' + m[1]));
        }
        for (const path of paths) check(path, encoding, await get(port, path, encoding));
      }
    }
    const clients = Array.from({length: kClients}, (_, client) => visit(client));
    for (const n of [2, 1, 2]) {
      const made = await makeSite(join(base, `built-${n}`), site);
      assert.equal(made.code, 0, made.log);
    }
    visiting = false;
    await Promise.all(clients);
    // Once the last build is in place, it is what the server sends.
    for (const path of ['/', '/keyshow.js', '/sw.js']) {
      assert.equal(check(path, 'gzip', await get(port, path, 'gzip')), 1, path);
    }
    await served.stop();
    assert.deepEqual(wrong, [], `${wrong.length} of ${answers} answers were torn or missing:\n${wrong.slice(0, 20).join('\n')}`);
    assert.ok(seen[0] > 100 && seen[1] > 100, `answers from each build: ${seen.join(', ')}`);
    // Only the site and the one it replaced are left.
    assert.equal(readdirSync(`${site}.builds`).length, 2);
  });

  test('a build that fails leaves the site as it was, and nothing of itself', {timeout: 60000}, async () => {
    const site = join(base, 'failing', 'site');
    assert.equal((await makeSite(join(base, 'built-1'), site)).code, 0);
    const before = readlinkSync(site);
    const folders = readdirSync(`${site}.builds`);
    const broken = join(base, 'built-broken');
    builtShow(broken, 3);
    writeFileSync(join(broken, 'icon-512.png'), 'not a picture');  // found out halfway through
    const made = await makeSite(broken, site);
    assert.equal(made.code, 1);
    assert.match(made.log, /zopflipng/);
    assert.equal(readlinkSync(site), before);
    assert.deepEqual(readdirSync(`${site}.builds`), folders);
    assert.ok(existsSync(join(realpathSync(site), 'index.html')));
  });
});
