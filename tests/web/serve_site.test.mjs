// The project's static server (src/tools/serve_site.mjs) against what a
// hostile but fair client or a changing folder can do: read errors,
// links and paths that lead out, files changed while sent, too many
// connections, and a stop with connections still open. Plain Node clients;
// every wait is for an event, within the test's time limit.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {once} from 'node:events';
import {chmodSync, copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync, symlinkSync, truncateSync, unlinkSync, utimesSync,
        writeFileSync} from 'node:fs';
import {request} from 'node:http';
import {connect} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {after, before, describe, test} from 'node:test';
import {brotliCompressSync, gzipSync} from 'node:zlib';

const kServer = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'tools', 'serve_site.mjs');
const kLimit = {timeout: 20000};
// Root reads any file whatever its mode: the server then runs as nobody, so
// that an unreadable file is unreadable to it.
const asRoot = process.getuid?.() === 0;

// A site folder under a fresh base folder, with `outside/` beside it.
function makeSite() {
  const base = mkdtempSync(join(tmpdir(), 'keyshow-serve-'));
  chmodSync(base, 0o755);
  const site = join(base, 'site');
  mkdirSync(site);
  mkdirSync(join(base, 'outside'));
  mkdirSync(join(base, 'site-evil'));
  writeFileSync(join(site, 'index.html'), '<!doctype html><title>site</title>\n');
  writeFileSync(join(base, 'outside', 'secret.txt'), 'SECRET outside the site\n');
  writeFileSync(join(base, 'site-evil', 'secret.txt'), 'SECRET beside the site\n');
  return {base, site, remove: () => rmSync(base, {recursive: true, force: true})};
}

// The server on a free port; resolves once it prints its address. Its
// error lines are kept in `log`; `logged(re)` waits for a line.
function startServer(site, {nofile} = {}) {
  // A copy beside the site, which nobody can read wherever the checkout is.
  const base = dirname(site);
  copyFileSync(kServer, join(base, 'serve_site.mjs'));
  let command = [process.execPath, join(base, 'serve_site.mjs'), site, '0'];
  if (asRoot) command = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '--', ...command];
  if (nofile) command = ['prlimit', `--nofile=${nofile}:${nofile}`, '--', ...command];
  const child = spawn(command[0], command.slice(1), {cwd: base, stdio: ['ignore', 'pipe', 'pipe']});
  const server = {child, log: [], waiters: [], exited: once(child, 'exit')};
  let partial = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    const lines = (partial + text).split('\n');
    partial = lines.pop();
    server.log.push(...lines);
    server.waiters = server.waiters.filter(({re, resolve}) => !(lines.some((l) => re.test(l)) && (resolve(), true)));
  });
  server.logged = (re) => server.log.some((l) => re.test(l)) ? Promise.resolve()
                                                              : new Promise((resolve) => server.waiters.push({re, resolve}));
  server.stop = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    return server.exited;
  };
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the server ended (${code}): ${server.log.join('\n')}`)));
    child.stdout.once('data', (line) => {
      server.port = Number(new URL(String(line).trim()).port);
      resolve(server);
    });
  });
}

// One request; resolves with the status, headers and whole body.
function get(port, path, headers = {}, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = request({host: '127.0.0.1', port, path, method, headers, agent: false}, (response) => {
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

// A request written as given (any bytes in its path); resolves with the
// status line's code and the text after the headers.
function rawGet(port, target) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('connect', () => socket.write(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => {
      const text = Buffer.concat(chunks).toString('latin1');
      resolve({status: Number(text.split(' ')[1]), body: text.slice(text.indexOf('\r\n\r\n') + 4)});
    });
  });
}

// A response whose headers have come and whose body is not read on: the
// server is left halfway through sending it.
function pausedResponse(port, path) {
  return new Promise((resolve, reject) => {
    const req = request({host: '127.0.0.1', port, path, agent: false}, (response) => {
      response.pause();
      resolve(response);
    });
    req.on('error', reject);
    req.end();
  });
}
function readRest(response) {
  return new Promise((resolve) => {
    let bytes = 0;
    response.on('data', (chunk) => {
      bytes += chunk.length;
    });
    response.on('end', () => resolve({bytes, complete: response.complete}));
    response.on('aborted', () => resolve({bytes, complete: false}));
    response.on('error', () => resolve({bytes, complete: false}));
    response.resume();
  });
}

describe('serve_site answers every read error and goes on', () => {
  let folder;
  let server;
  before(async () => {
    folder = makeSite();
    const {site} = folder;
    writeFileSync(join(site, 'locked.txt'), 'locked\n');
    chmodSync(join(site, 'locked.txt'), 0o000);
    mkdirSync(join(site, 'locked-folder'));
    writeFileSync(join(site, 'locked-folder', 'inside.txt'), 'inside\n');
    chmodSync(join(site, 'locked-folder'), 0o000);
    mkdirSync(join(site, 'folder'));
    writeFileSync(join(site, '.hidden'), 'hidden\n');
    assert.equal(spawnSync('mkfifo', [join(site, 'pipe.txt')]).status, 0, 'mkfifo');
    server = await startServer(site);
  });
  after(async () => {
    await server?.stop();
    if (folder) chmodSync(join(folder.site, 'locked-folder'), 0o755);
    folder?.remove();
  });

  const cases = [
    ['a file it may not read', '/locked.txt', 403, /EACCES/],
    ['a file in a folder it may not enter', '/locked-folder/inside.txt', 403, /EACCES/],
    ['a FIFO, which must not hold the request', '/pipe.txt', 403, /not a regular file/],
    ['a folder', '/folder', 404, /a folder/],
    ['a folder with no index.html', '/folder/', 404, /ENOENT/],
    ['a missing file', '/missing.js', 404, /ENOENT/],
    ['a hidden name', '/.hidden', 404, /not a path inside the site/],
  ];
  for (const [what, path, status, why] of cases) {
    test(`${what}: ${status}, logged in one line`, kLimit, async () => {
      const response = await get(server.port, path);
      assert.equal(response.status, status);
      const line = new RegExp(`^serve_site: ${status} GET "${path.replace(/[.]/g, '\\.')}": `);
      await server.logged(line);
      assert.match(server.log.find((l) => line.test(l)), why);
    });
  }
  test('a method other than GET and HEAD: 405', kLimit, async () => {
    assert.equal((await get(server.port, '/index.html', {}, 'DELETE')).status, 405);
  });
  test('the server still serves after them all', kLimit, async () => {
    const response = await get(server.port, '/');
    assert.equal(response.status, 200);
    assert.match(String(response.body), /<title>site<\/title>/);
    assert.equal(server.child.exitCode, null);
  });
});

describe('serve_site never leads outside the site', () => {
  let folder;
  let server;
  before(async () => {
    folder = makeSite();
    const {base, site} = folder;
    symlinkSync(join(base, 'outside'), join(site, 'out'));
    symlinkSync('/etc', join(site, 'etc-link'));
    symlinkSync(join(base, 'outside', 'secret.txt'), join(site, 'secret-link.txt'));
    // A name that begins with the site's own path but is not inside it.
    symlinkSync('../site-evil/secret.txt', join(site, 'beside.txt'));
    // Links that stay inside are followed.
    mkdirSync(join(site, 'sub'));
    symlinkSync('../index.html', join(site, 'sub', 'home.html'));
    server = await startServer(site);
  });
  after(async () => {
    await server?.stop();
    folder?.remove();
  });

  test('links that lead out are refused (403), links inside are followed', kLimit, async () => {
    for (const path of ['/out/secret.txt', '/etc-link/passwd', '/secret-link.txt', '/beside.txt']) {
      const response = await get(server.port, path);
      assert.equal(response.status, 403, path);
      assert.doesNotMatch(String(response.body), /SECRET|root:/, path);
    }
    await server.logged(/^serve_site: 403 GET "\/etc-link\/passwd": a link that leads out of the site$/);
    const inside = await get(server.port, '/sub/home.html');
    assert.equal(inside.status, 200);
    assert.match(String(inside.body), /<title>site<\/title>/);
  });

  test('no spelling of a path climbs out', kLimit, async () => {
    const targets = [
      '/../outside/secret.txt', '/../../../../etc/passwd', '/%2e%2e/outside/secret.txt',
      '/%2E%2E%2Foutside%2Fsecret.txt', '/.%2e/outside/secret.txt', '/%2e./%2e./etc/passwd',
      '/sub/../../outside/secret.txt', '/sub/%2e%2e/%2e%2e/outside/secret.txt', '//etc/passwd',
      '/..%5coutside%5csecret.txt', '/%252e%252e/outside/secret.txt', '/index.html%00.txt', '/%00',
      '/%zz', '/%', 'outside/secret.txt', '*', 'http://127.0.0.1/../outside/secret.txt',
      '/out%2fsecret.txt', '/etc-link%2fpasswd',
    ];
    for (const target of targets) {
      const response = await rawGet(server.port, target);
      assert.ok([400, 403, 404].includes(response.status), `${target}: ${response.status}`);
      assert.doesNotMatch(response.body, /SECRET|root:/, target);
    }
    assert.equal((await get(server.port, '/')).status, 200);
  });
});

describe('serve_site sends compressed copies and fitting cache headers', () => {
  let folder;
  let server;
  const script = 'const x = 1;\n'.repeat(200);
  before(async () => {
    folder = makeSite();
    const {site} = folder;
    writeFileSync(join(site, 'app.js'), script);
    writeFileSync(join(site, 'app.js.br'), brotliCompressSync(script));
    writeFileSync(join(site, 'app.js.gz'), gzipSync(script));
    writeFileSync(join(site, 'app.0123abcd.js'), script);
    writeFileSync(join(site, 'icon.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
    // A copy older than its file was not made from it: never sent.
    writeFileSync(join(site, 'old.css'), 'body {}\n');
    writeFileSync(join(site, 'old.css.gz'), gzipSync('stale {}\n'));
    utimesSync(join(site, 'old.css.gz'), new Date(2000, 0, 1), new Date(2000, 0, 1));
    server = await startServer(site);
  });
  after(async () => {
    await server?.stop();
    folder?.remove();
  });

  test('the encoding follows Accept-Encoding', kLimit, async () => {
    // RFC 9110, 12.5.3: a coding's own q-value, else that of `*`; identity
    // unless refused; the coding wanted most, brotli first when equal.
    const cases = [
      ['gzip, deflate, br', 'br'], ['br;q=1.0, gzip;q=0.8', 'br'], ['gzip', 'gzip'],
      ['br;q=0, gzip', 'gzip'], ['identity', undefined], ['', undefined], ['*', 'br'],
      ['br;q=0, *;q=1', 'gzip'], ['*;q=0.5, br;q=0', 'gzip'], ['br;q=0.000, gzip;q=1.0', 'gzip'],
      ['gzip;q=0.8, br;q=0.5', 'gzip'], ['gzip ; q=0.8 , BR ; Q=0.9', 'br'], ['GZIP', 'gzip'],
      ['gzip;q=0.5, identity;q=1', undefined], ['identity;q=0, gzip;q=0.1', 'gzip'],
      ['br;q=2, gzip;q=0.5', 'gzip'], ['br;q=0.5x, gzip;q=0.1', 'gzip'], ['*;q=0', undefined],
    ];
    for (const [accept, encoding] of cases) {
      const response = await get(server.port, '/app.js', {'Accept-Encoding': accept});
      assert.equal(response.status, 200, accept);
      assert.equal(response.headers['content-encoding'], encoding, accept);
      assert.equal(response.headers.vary, 'Accept-Encoding', accept);
      assert.equal(Number(response.headers['content-length']), response.body.length, accept);
      const decoded = encoding === 'br' ? (await import('node:zlib')).brotliDecompressSync(response.body)
                    : encoding === 'gzip' ? (await import('node:zlib')).gunzipSync(response.body)
                    : response.body;
      assert.equal(String(decoded), script, accept);
    }
    const stale = await get(server.port, '/old.css', {'Accept-Encoding': 'gzip'});
    assert.equal(stale.headers['content-encoding'], undefined);
    assert.equal(String(stale.body), 'body {}\n');
    const picture = await get(server.port, '/icon.png', {'Accept-Encoding': 'gzip, br'});
    assert.equal(picture.headers['content-encoding'], undefined);
    assert.equal(picture.headers.vary, undefined);
    assert.equal(picture.headers['content-type'], 'image/png');
  });

  test('hashed names are kept for good, others revalidated; a match is a 304', kLimit, async () => {
    const hashed = await get(server.port, '/app.0123abcd.js');
    assert.match(hashed.headers['cache-control'], /max-age=31536000.*immutable/);
    const page = await get(server.port, '/', {'Accept-Encoding': 'br'});
    assert.equal(page.headers['cache-control'], 'no-cache');
    const br = await get(server.port, '/app.js', {'Accept-Encoding': 'br'});
    const gz = await get(server.port, '/app.js', {'Accept-Encoding': 'gzip'});
    assert.notEqual(br.headers.etag, gz.headers.etag, 'each encoding has its own tag');
    // RFC 9110, 13.1.2: `*` names any current file; tags compare weakly.
    const tag = br.headers.etag;
    const matches = [
      [tag, 304], [`W/${tag}`, 304], ['*', 304], [`"x", ${tag}`, 304], [` W/"x" ,W/${tag} `, 304],
      ['"x"', 200], [`W/"x"`, 200], ['', 200], [gz.headers.etag, 200], [tag.slice(1, -1), 200],
    ];
    for (const [ifNoneMatch, status] of matches) {
      const again = await get(server.port, '/app.js', {'Accept-Encoding': 'br', 'If-None-Match': ifNoneMatch});
      assert.equal(again.status, status, `If-None-Match: ${ifNoneMatch}`);
      if (status === 304) {
        assert.equal(again.body.length, 0);
        assert.equal(again.headers.etag, tag);
      }
    }
    assert.equal((await get(server.port, '/missing.js', {'If-None-Match': '*'})).status, 404);
    const head = await get(server.port, '/app.js', {'Accept-Encoding': 'br'}, 'HEAD');
    assert.equal(head.status, 200);
    assert.equal(head.headers['content-length'], br.headers['content-length']);
  });
});

describe('serve_site sends the same safe headers with every answer', () => {
  let folder;
  let server;
  before(async () => {
    folder = makeSite();
    writeFileSync(join(folder.site, 'keyshow.html'), '<!doctype html><script>1</script>\n');
    writeFileSync(join(folder.site, 'locked.txt'), 'locked\n');
    chmodSync(join(folder.site, 'locked.txt'), 0o000);
    server = await startServer(folder.site);
  });
  after(async () => {
    await server?.stop();
    folder?.remove();
  });

  test('the page, its files, 304, 403, 404, 405 and a request that cannot be read', kLimit, async () => {
    const page = await get(server.port, '/');
    const answers = [
      ['200 page', page],
      ['304', await get(server.port, '/', {'If-None-Match': page.headers.etag})],
      ['HEAD', await get(server.port, '/index.html', {}, 'HEAD')],
      ['403', await get(server.port, '/locked.txt')],
      ['404', await get(server.port, '/missing.png')],
      ['404 hidden', await get(server.port, '/.git/config')],
      ['405', await get(server.port, '/', {}, 'POST')],
    ];
    for (const [what, {headers}] of answers) {
      const policy = headers['content-security-policy'] || '';
      assert.match(policy, /frame-ancestors 'none'/, what);
      assert.match(policy, /default-src 'none'/, what);
      assert.match(policy, /script-src 'self' 'wasm-unsafe-eval'(;|$)/, what);
      assert.equal(headers['x-frame-options'], 'DENY', what);
      assert.equal(headers['x-content-type-options'], 'nosniff', what);
    }
    assert.equal(answers[3][1].status, 403);
    // Node's own answer to a request it cannot parse carries them too.
    const raw = await new Promise((resolve) => {
      const socket = connect(server.port, '127.0.0.1');
      const chunks = [];
      socket.on('connect', () => socket.write('GET / HTTP/1.1\r\nHost: x\r\nNot a header\r\n\r\n'));
      socket.on('data', (chunk) => chunks.push(chunk));
      socket.on('error', () => {});
      socket.on('close', () => resolve(Buffer.concat(chunks).toString('latin1')));
    });
    assert.match(raw, /^HTTP\/1\.1 400 /);
    assert.match(raw, /\r\nX-Frame-Options: DENY\r\n/);
    assert.match(raw, /\r\nContent-Security-Policy: [^\r]*frame-ancestors 'none'/);
  });

  test('the page that plays from its own file is sent to be kept, not shown', kLimit, async () => {
    const response = await get(server.port, '/keyshow.html');
    assert.equal(response.status, 200);
    assert.equal(response.headers['content-disposition'], 'attachment; filename="keyshow.html"');
    assert.equal((await get(server.port, '/index.html')).headers['content-disposition'], undefined);
  });
});

describe('serve_site and files that change while they are sent', () => {
  let folder;
  let server;
  const kBig = 32 << 20;  // sent as it is read, more than the sockets' buffers hold
  before(async () => {
    folder = makeSite();
    server = await startServer(folder.site);
  });
  after(async () => {
    await server?.stop();
    folder?.remove();
  });

  test('a file replaced and removed over and over: each answer whole, or 404', kLimit, async () => {
    const {site, base} = folder;
    const versions = ['A'.repeat(50000), 'B'.repeat(70000)];
    let swaps = 0;
    let fetching = true;
    const swapper = (async () => {
      while (fetching) {
        const version = versions[swaps % 2];
        writeFileSync(join(base, 'next.txt'), version);
        renameSync(join(base, 'next.txt'), join(site, 'changing.txt'));
        await new Promise((r) => setImmediate(r));
        if (swaps % 3 === 0) unlinkSync(join(site, 'changing.txt'));
        ++swaps;
        await new Promise((r) => setImmediate(r));
      }
    })();
    const answers = await Promise.all(Array.from({length: 300}, () => get(server.port, '/changing.txt')));
    fetching = false;
    await swapper;
    for (const {status, body} of answers) {
      if (status === 404) continue;
      assert.equal(status, 200);
      assert.ok(versions.includes(String(body)), `a body of ${body.length} bytes is neither version`);
    }
    assert.ok(answers.some((a) => a.status === 200));
    assert.equal(server.child.exitCode, null);
  });

  test('a large file removed while sent still arrives whole', kLimit, async () => {
    writeFileSync(join(folder.site, 'big.bin'), Buffer.alloc(kBig, 7));
    const response = await pausedResponse(server.port, '/big.bin');
    unlinkSync(join(folder.site, 'big.bin'));
    const {bytes, complete} = await readRest(response);
    assert.equal(bytes, kBig);
    assert.ok(complete);
  });

  test('a large file cut short while sent ends the connection, never a short answer taken as whole', kLimit,
       async () => {
         writeFileSync(join(folder.site, 'big.bin'), Buffer.alloc(kBig, 7));
         const response = await pausedResponse(server.port, '/big.bin');
         assert.equal(Number(response.headers['content-length']), kBig);
         truncateSync(join(folder.site, 'big.bin'), 0);
         const {bytes, complete} = await readRest(response);
         assert.ok(bytes < kBig);
         assert.equal(complete, false);
         await server.logged(/^serve_site: 500 GET "\/big\.bin": the file was cut short while sent/);
         assert.equal((await get(server.port, '/')).status, 200);
       });
});

describe('serve_site keeps its descriptors within the limit', () => {
  let folder;
  let server;
  before(async () => {
    folder = makeSite();
    server = await startServer(folder.site, {nofile: 64});
  });
  after(async () => {
    await server?.stop();
    folder?.remove();
  });

  test('300 connections at once under a 64-descriptor limit: each answered (200, 503) or closed, none a crash', kLimit,
       async () => {
         const sockets = Array.from({length: 300}, () => connect(server.port, '127.0.0.1'));
         const outcomes = await Promise.all(sockets.map((socket) => new Promise((resolve) => {
           socket.on('connect', () => socket.write('GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n'));
           socket.once('data', (chunk) => resolve(String(chunk).split(' ')[1]));
           socket.once('close', () => resolve('closed'));
           socket.on('error', () => {});
         })));
         assert.ok(outcomes.some((o) => o !== 'closed'), 'some were answered');
         assert.ok(outcomes.every((o) => ['200', '503', 'closed'].includes(o)), outcomes.join(' '));
         for (const socket of sockets) socket.destroy();
         await Promise.all(sockets.map((socket) => socket.closed ? null : once(socket, 'close')));
         assert.equal(server.child.exitCode, null);
         // The server sees those connections close a moment later; until
         // then a new one may be closed at once, as over the limit.
         for (;;) {
           const answer = await get(server.port, '/').catch(() => null);
           if (answer) {
             assert.equal(answer.status, 200);
             break;
           }
           await new Promise((r) => setTimeout(r, 10));
         }
       });
});

describe('serve_site stops at once on SIGTERM and SIGINT', () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} with an idle connection, a half-sent request and a half-sent answer`, kLimit, async () => {
      const folder = makeSite();
      const server = await startServer(folder.site);
      try {
        writeFileSync(join(folder.site, 'big.bin'), Buffer.alloc(32 << 20, 1));
        const open = [];
        // Idle: one answer taken, the connection kept.
        const idle = connect(server.port, '127.0.0.1');
        idle.write('GET / HTTP/1.1\r\nHost: x\r\n\r\n');
        await once(idle, 'data');
        open.push(idle);
        // A request that never ends its headers.
        const half = connect(server.port, '127.0.0.1');
        await once(half, 'connect');
        half.write('GET /index.html HTTP/1.1\r\nHost: x\r\nX-Slow: ');
        open.push(half);
        // An answer that the client does not read.
        const paused = await pausedResponse(server.port, '/big.bin');
        open.push(paused.socket);
        const closed = open.map((socket) => socket.destroyed ? null : once(socket, 'close'));
        for (const socket of open) socket.on('error', () => {});

        server.child.kill(signal);
        const [code, killedBy] = await server.exited;
        assert.equal(killedBy, null);
        assert.equal(code, 0);
        // Every connection was closed: the unread answer ends short.
        paused.resume();
        await Promise.all(closed);
      } finally {
        await server.stop();
        folder.remove();
      }
    });
  }
});
