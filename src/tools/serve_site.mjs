// A small static file server for the web page, on 127.0.0.1 only.
//   node serve_site.mjs SITE_DIR [PORT]    (PORT 0 or none: a free port)
// Prints the page's address once it listens. Serves regular files under
// SITE_DIR and nothing else: no listing, no hidden names, and no path that
// leads outside the folder, through `..` or through a symbolic link. SITE_DIR
// may be a link that a new build of the site replaces at once: each request
// is answered from the folder it led to when the request came, so that a
// visit during a rebuild sees the old site or the new one, never a mix. A
// file with a compressed copy beside it (NAME.br, NAME.gz, made when the
// site is built) is sent compressed to a client that accepts it. Every
// answer carries the headers that keep the page out of other sites' frames
// and its files from being read as another type. Every failure is answered
// (403, 404, 500, 503) and logged in one line; descriptors are kept within
// the process's limit; SIGTERM and SIGINT end it at once, closing every open
// connection.
import {constants, readFileSync, realpathSync} from 'node:fs';
import {open, readlink, realpath} from 'node:fs/promises';
import {createServer} from 'node:http';
import {extname, posix, sep} from 'node:path';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
};
// Compressed copies, best first, as the build makes them.
const kEncodings = [['br', '.br'], ['gzip', '.gz']];
// A name that carries its content's hash (name.0123abcd.ext) never changes
// its bytes: it may be kept for a year. Every other name is revalidated,
// which costs a 304 when nothing changed.
const kHashedName = /\.[0-9a-f]{8,}\.[a-z0-9]+$/;
const kForever = 'public, max-age=31536000, immutable';
const kRevalidate = 'no-cache';
// What the page may load, and from where: its own scripts, worker, worklet
// and wasm (compiling wasm needs 'wasm-unsafe-eval'), style, icons and
// manifest from the site itself, nothing else; no other site may frame it.
const kSecurityHeaders = {
  'Content-Security-Policy': "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; " +
      "connect-src 'self'; img-src 'self'; style-src 'self'; manifest-src 'self'; base-uri 'none'; " +
      "form-action 'none'; frame-ancestors 'none'",
  'X-Frame-Options': 'DENY',
  'X-Content-Type-Options': 'nosniff',
};
// The page that plays from its own file, with its scripts inline (which the
// policy above forbids): sent as a file to keep, never shown from here.
const kDownloads = new Set(['/keyshow.html']);

const args = process.argv.slice(2);
const siteArg = args[0] || '.';
try {
  realpathSync(siteArg);
} catch (error) {
  console.error(`serve_site: the site folder ${args[0] || '.'} cannot be used: ${error.message}`);
  process.exit(2);
}
const port = Number(args[1] || 0);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('serve_site: the port must be a number from 0 to 65535');
  process.exit(2);
}

// ---- Descriptors ----
// The soft limit on open files; connections and open files share it, with
// room left for Node's own.
function openFileLimit() {
  try {
    const line = readFileSync('/proc/self/limits', 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
    const soft = Number(line.split(/\s+/)[3]);
    if (Number.isFinite(soft) && soft > 0) return soft;
  } catch {
    // not Linux: assume the usual limit
  }
  return 1024;
}
const fileLimit = Math.min(openFileLimit(), 1 << 20);
const kNodeOwn = 32;
// A request being answered holds at most two files (the file and its
// compressed copy) while it looks, and reads a site's file whole before it
// answers, so that a slow client holds no file open; only a file larger
// than kWholeLimit is sent as it is read, holding one of a few stream
// slots. More requests wait their turn. The rest of the limit is for the
// connections: beyond it a new connection is closed at once.
const fileSlots = Math.max(1, Math.min(32, Math.floor(fileLimit / 8)));
const streamSlots = Math.max(1, Math.min(64, Math.floor(fileLimit / 16)));
const maxConnections = Math.max(4, fileLimit - kNodeOwn - 2 * fileSlots - streamSlots);
// Near the limit a request is answered 503 and its connection closed, so
// that a client learns why before the limit closes new ones unanswered.
const busyConnections = Math.max(2, Math.floor(maxConnections * 0.9));
const kWholeLimit = 1 << 20;
// Files read whole are kept, up to this many bytes, by what identifies
// their content (file, size, times): many clients of one file share one
// copy in memory, however slowly they read.
const kKeptBytes = 16 << 20;

class Slots {
  constructor(count) {
    this.free = count;
    this.queue = [];
  }
  take() {
    if (this.free > 0) {
      --this.free;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.queue.push(resolve));
  }
  give() {
    const next = this.queue.shift();
    if (next) next();
    else ++this.free;
  }
}
const openSlots = new Slots(fileSlots);
const sendSlots = new Slots(streamSlots);

// ---- Paths ----
// The site's folder for one request: where SITE_DIR leads now.
async function currentRoot() {
  try {
    return await realpath(siteArg);
  } catch (error) {
    // Between two builds a link may be missing for a moment.
    throw error.code === 'ENOENT' ? new Refusal(503, 'the site folder is missing (being rebuilt?)') : error;
  }
}

// The request's path inside the site, or null when it cannot name a file
// there. `..` cannot climb above the site's top (as in a URL), and no part
// may be hidden (a leading dot) or hold a NUL.
function sitePath(url) {
  if (typeof url !== 'string' || !url.startsWith('/')) return null;
  let path = url.split(/[?#]/, 1)[0];
  try {
    path = decodeURIComponent(path);
  } catch {
    return null;
  }
  if (path.includes('\0')) return null;
  path = posix.normalize(path);
  if (path.endsWith('/')) path += 'index.html';
  if (path.split('/').some((part) => part.startsWith('.'))) return null;
  return path;
}

function inside(file, root) {
  return file.startsWith(root + sep);
}

class Refusal extends Error {
  constructor(status, why) {
    super(why);
    this.status = status;
  }
}

// The status that answers a failed open or read.
function statusOf(error) {
  if (error instanceof Refusal) return error.status;
  switch (error.code) {
    case 'ENOENT': case 'ENOTDIR': case 'ENAMETOOLONG': case 'ELOOP': return 404;
    case 'EACCES': case 'EPERM': return 403;
    case 'EMFILE': case 'ENFILE': case 'EAGAIN': case 'ENOMEM': return 503;
    default: return 500;
  }
}

const kProcFd = (() => {
  try {
    return readlink('/proc/self/fd/0').then(() => true, () => false);
  } catch {
    return Promise.resolve(false);
  }
})();

// Opens a regular file of the site at `root`: where the opened file really
// lies is checked after the open (through /proc where there is one), so that
// a link swapped in meanwhile cannot lead out. Resolves with {handle, stat}.
async function openInSite(file, root) {
  if (!(await kProcFd)) {
    const real = await realpath(file);
    if (!inside(real, root)) throw new Refusal(403, 'a link that leads out of the site');
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const handle = await open(file, constants.O_RDONLY | constants.O_NONBLOCK);
  try {
    if (await kProcFd) {
      const real = await readlink(`/proc/self/fd/${handle.fd}`);
      if (!inside(real, root)) throw new Refusal(403, 'a link that leads out of the site');
    }
    const stat = await handle.stat();
    if (stat.isDirectory()) throw new Refusal(404, 'a folder');
    if (!stat.isFile()) throw new Refusal(403, 'not a regular file');
    return {handle, stat};
  } catch (error) {
    await handle.close().catch(() => {});
    throw error;
  }
}

// How much the client wants each coding, by Accept-Encoding (RFC 9110,
// 12.5.3): a coding's own q-value, else that of `*`, else none; the file
// itself (identity) likewise, else wanted least. An item whose q is not a
// q-value is left out. No header: the file itself.
function encodingWeight(header) {
  if (header === undefined) return (name) => (name === 'identity' ? 1 : 0);
  const weights = new Map();
  for (const item of String(header).split(',')) {
    const [name, ...params] = item.split(';').map((part) => part.trim().toLowerCase());
    if (!name || weights.has(name)) continue;
    let q = 1;
    const qParam = params.find((p) => /^q\s*=/.test(p));
    if (qParam !== undefined) {
      const value = qParam.replace(/^q\s*=\s*/, '');
      if (!/^(0(\.\d{0,3})?|1(\.0{0,3})?)$/.test(value)) continue;
      q = Number(value);
    }
    weights.set(name, q);
  }
  return (name) => weights.get(name) ?? weights.get('*') ?? 0;
}

// The file to send: the compressed copy the client wants most (brotli
// before gzip when it wants both as much, either before the file itself),
// when there is one at least as new as the file, or the file.
async function chooseFile(file, root, acceptEncoding) {
  const plain = await openInSite(file, root);
  const type = kTypes[extname(file)];
  if (!type || type === 'image/png') return {...plain, type: type || 'application/octet-stream', encoding: null, vary: false};
  const weight = encodingWeight(acceptEncoding);
  const wanted = kEncodings.filter(([encoding]) => weight(encoding) > 0 && weight(encoding) >= weight('identity'))
      .sort(([a], [b]) => weight(b) - weight(a));
  for (const [encoding, suffix] of wanted) {
    let packed;
    try {
      packed = await openInSite(file + suffix, root);
    } catch (error) {
      if (statusOf(error) === 503) {
        await plain.handle.close().catch(() => {});
        throw error;
      }
      continue;  // no copy here: try the next
    }
    if (packed.stat.mtimeMs >= plain.stat.mtimeMs) {
      await plain.handle.close().catch(() => {});
      return {...packed, type, encoding, vary: true};
    }
    await packed.handle.close().catch(() => {});
  }
  return {...plain, type, encoding: null, vary: true};
}

function logLine(status, request, why) {
  const url = JSON.stringify(String(request.url).slice(0, 200));
  console.error(`serve_site: ${status} ${request.method} ${url}: ${why}`);
}

const kReasons = {403: 'forbidden', 404: 'not found', 405: 'method not allowed', 500: 'cannot read the file',
                  503: 'busy, try again'};
function answer(request, response, status, why) {
  logLine(status, request, why);
  if (response.headersSent) {
    response.destroy();
    return;
  }
  const headers = {'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store', ...kSecurityHeaders};
  if (status === 405) headers.Allow = 'GET, HEAD';
  if (status === 503) headers['Retry-After'] = '1';
  response.writeHead(status, headers).end(`${kReasons[status]}\n`);
}

class Changed extends Error {
  constructor() {
    super('the file changed while it was read');
    this.status = 503;
  }
}

// The whole file, or Changed when it is shorter than it was when opened.
async function readWhole(handle, size) {
  const body = Buffer.allocUnsafe(size);
  let got = 0;
  while (got < size) {
    const {bytesRead} = await handle.read(body, got, size - got, got);
    if (bytesRead === 0) throw new Changed();
    got += bytesRead;
  }
  return body;
}

const kept = new Map();  // oldest use first
let keptBytes = 0;
async function keptRead(handle, stat) {
  const key = `${stat.dev}:${stat.ino}:${stat.size}:${stat.mtimeMs}:${stat.ctimeMs}`;
  let body = kept.get(key);
  if (!body) {
    body = await readWhole(handle, stat.size);
    // Another request may have read it meanwhile: one copy is kept.
    body = kept.get(key) || body;
  }
  if (kept.has(key)) kept.delete(key);
  else keptBytes += body.length;
  kept.set(key, body);
  while (keptBytes > kKeptBytes) {
    const [oldest, bytes] = kept.entries().next().value;
    kept.delete(oldest);
    keptBytes -= bytes.length;
  }
  return body;
}

// Whether If-None-Match names the representation tagged `etag` (RFC 9110,
// 13.1.2): `*` names any, and tags compare weakly (W/"x" is "x").
function noneMatch(header, etag) {
  if (header === undefined) return false;
  const text = String(header).trim();
  if (text === '*') return true;
  const opaque = etag.replace(/^W\//, '');
  const tags = /\s*(?:W\/)?("[^"]*")\s*(?:,|$)/gy;
  let match;
  while ((match = tags.exec(text)) !== null && match[0] !== '') {
    if (match[1] === opaque) return true;
  }
  return false;
}

async function serveFile(request, response) {
  const path = sitePath(request.url);
  if (!path) {
    answer(request, response, 404, 'not a path inside the site');
    return;
  }
  await openSlots.take();
  let chosen;
  try {
    // The folder is found once: every file of this answer comes from it.
    const root = await currentRoot();
    chosen = await chooseFile(root + path, root, request.headers['accept-encoding']);
  } catch (error) {
    openSlots.give();
    answer(request, response, statusOf(error), error.code || error.message);
    return;
  }
  const {handle, stat, type, encoding, vary} = chosen;
  const etag = `"${stat.size.toString(36)}-${Math.floor(stat.mtimeMs).toString(36)}${encoding ? '-' + encoding : ''}"`;
  const headers = {
    'Content-Type': type,
    'Cache-Control': kHashedName.test(path) ? kForever : kRevalidate,
    'ETag': etag,
    ...kSecurityHeaders,
  };
  if (vary) headers.Vary = 'Accept-Encoding';
  if (encoding) headers['Content-Encoding'] = encoding;
  if (kDownloads.has(path)) headers['Content-Disposition'] = `attachment; filename="${posix.basename(path)}"`;
  const notModified = noneMatch(request.headers['if-none-match'], etag);
  if (notModified || request.method === 'HEAD' || stat.size <= kWholeLimit) {
    let body = null;
    try {
      if (!notModified && request.method !== 'HEAD') body = await keptRead(handle, stat);
    } catch (error) {
      answer(request, response, statusOf(error), error.code || error.message);
      return;
    } finally {
      await handle.close().catch(() => {});
      openSlots.give();
    }
    if (notModified) {
      response.writeHead(304, headers).end();
    } else {
      response.writeHead(200, {...headers, 'Content-Length': stat.size}).end(body);
    }
    return;
  }

  // A large file, sent as it is read. The length was promised: a file cut
  // short meanwhile ends the connection, so that the client cannot take a
  // part for the whole.
  await sendSlots.take();
  openSlots.give();
  response.writeHead(200, {...headers, 'Content-Length': stat.size});
  let sent = 0;
  const stream = handle.createReadStream({start: 0, end: stat.size - 1, autoClose: true});
  stream.on('data', (chunk) => {
    sent += chunk.length;
  });
  stream.once('close', () => sendSlots.give());
  stream.once('error', (error) => {
    logLine(statusOf(error), request, `${error.code || error.message} while sending`);
    response.destroy();
  });
  stream.once('end', () => {
    if (sent === stat.size) {
      response.end();
    } else {
      logLine(500, request, `the file was cut short while sent (${sent} of ${stat.size} bytes)`);
      response.destroy();
    }
  });
  response.once('close', () => stream.destroy());
  stream.pipe(response, {end: false});
}

const server = createServer((request, response) => {
  if (sockets.size > busyConnections) {
    response.shouldKeepAlive = false;
    answer(request, response, 503, `${sockets.size} connections open`);
    return;
  }
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    answer(request, response, 405, 'only GET and HEAD');
    return;
  }
  serveFile(request, response).catch((error) => answer(request, response, 500, error.message));
});
server.maxConnections = maxConnections;

// A request that cannot be read (bad syntax, headers too large, too slow)
// is answered as Node answers it, with the site's headers too.
const kClientErrors = {HPE_HEADER_OVERFLOW: [431, 'Request Header Fields Too Large'],
                       HPE_CHUNK_EXTENSIONS_OVERFLOW: [413, 'Payload Too Large'],
                       ERR_HTTP_REQUEST_TIMEOUT: [408, 'Request Timeout']};
const kSecurityLines = Object.entries(kSecurityHeaders).map(([name, value]) => `${name}: ${value}\r\n`).join('');
server.on('clientError', (error, socket) => {
  // Nothing is written where an answer has begun: that would corrupt it.
  if (socket.writable && !socket._httpMessage?.headersSent && error.code !== 'ECONNRESET') {
    const [status, reason] = kClientErrors[error.code] || [400, 'Bad Request'];
    socket.write(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n${kSecurityLines}\r\n`);
  }
  socket.destroy(error);
});

const sockets = new Set();
server.on('connection', (socket) => {
  sockets.add(socket);
  socket.once('close', () => sockets.delete(socket));
});

let listening = false;
server.on('error', (error) => {
  if (!listening) {
    console.error(error.code === 'EADDRINUSE'
      ? `serve_site: port ${port} is in use; choose another with PORT=N`
      : `serve_site: ${error.message}`);
    process.exit(1);
  }
  // After the start (such as EMFILE when a connection is accepted): the
  // connection is lost, the server goes on.
  console.error(`serve_site: ${error.code || error.message} (a connection was refused)`);
});
server.listen(port, '127.0.0.1', () => {
  listening = true;
  console.log(`http://127.0.0.1:${server.address().port}/`);
});

// Ends at once: no new connections, and every open one, idle or halfway
// through a request or a reply, is closed.
function stop() {
  server.close();
  for (const socket of sockets) socket.destroy();
  process.exit(0);
}
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, stop);
