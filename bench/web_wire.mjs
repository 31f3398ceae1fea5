// Bytes on the wire in a first visit to the page: Debian's chromium, headless,
// with a fresh profile, reaches the project's own server (serve_site.mjs)
// through a small counting proxy on 127.0.0.1, which records every answer:
// its path, status and bytes as they came from the server (status line,
// headers and body, compressed as sent), and when each byte came. The page's
// first painted picture (after one key) divides the bytes before it from the
// rest; the visit ends once the service worker is active.
//   node bench/web_wire.mjs [--rows] [SITE_DIR]    prints a Markdown table (--rows: its rows only)
// measureFirstVisit() is also used by tests/web/serve_site_wire.test.mjs.
import {spawn} from 'node:child_process';
import {createRequire} from 'node:module';
import {once} from 'node:events';
import {createServer, request} from 'node:http';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const defaultSite = join(root, 'build', 'web', 'site');

const now = () => performance.timeOrigin + performance.now();

// A forward proxy for plain http. Each request goes to the server on a
// connection of its own, so that the connection's bytes are its answer's.
function countingProxy(site) {
  const answers = [];
  const chunks = [];  // [time, bytes] as they came from the server
  let inFlight = 0;
  const proxy = createServer((req, res) => {
    let target;
    try {
      target = new URL(req.url);
    } catch {
      res.writeHead(400).end();
      return;
    }
    const headers = {...req.headers};
    for (const hop of ['proxy-connection', 'connection', 'keep-alive']) delete headers[hop];
    if (target.host !== site.host) {  // the browser's own, not the page's
      res.writeHead(502).end();
      return;
    }
    const answer = {path: target.pathname + target.search, method: req.method, status: 0, bytes: 0, start: now(),
                    end: 0};
    answers.push(answer);
    ++inFlight;
    const up = request({host: target.hostname, port: target.port, path: answer.path, method: req.method, headers,
                        agent: false}, (upRes) => {
      answer.status = upRes.statusCode;
      answer.encoding = upRes.headers['content-encoding'] || null;
      const back = {...upRes.headers};
      for (const hop of ['connection', 'keep-alive']) delete back[hop];
      res.writeHead(upRes.statusCode, back);
      upRes.pipe(res);
    });
    up.on('socket', (socket) => {
      socket.on('data', (chunk) => chunks.push([now(), chunk.length]));
      socket.once('close', () => {
        answer.bytes = socket.bytesRead;
        answer.end = now();
        --inFlight;
      });
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
  });
  return {proxy, answers, chunks, inFlight: () => inFlight};
}

function startServer(site) {
  const child = spawn(process.execPath, [join(root, 'src', 'tools', 'serve_site.mjs'), site, '0'],
                      {stdio: ['ignore', 'pipe', 'inherit']});
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`serve_site ended (${code})`)));
    child.stdout.once('data', (line) => resolve({child, url: String(line).trim()}));
  });
}

function chromiumPath() {
  return process.env.KEYSHOW_CHROMIUM || '/usr/bin/chromium';
}

// A page read that carries no user activation: the key is the only gesture.
async function evaluate(cdp, expression) {
  const {result, exceptionDetails} = await cdp.send('Runtime.evaluate', {
    expression, awaitPromise: true, returnByValue: true, userGesture: false});
  if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
  return result.value;
}
// Waits in the page until `condition` (an expression) is true.
function waitInPage(cdp, condition, what, ms = 20000) {
  return evaluate(cdp, `new Promise((resolve, reject) => {
    const end = performance.now() + ${ms};
    const look = () => {
      if (${condition}) resolve(true);
      else if (performance.now() > end) reject(new Error(${JSON.stringify('timed out waiting for ' + what)}));
      else setTimeout(look, 5);
    };
    look();
  })`);
}

// One first visit; resolves with {answers, beforePicture, whole, twice}.
// `afterVisit({page, read, waitFor})`, when given, runs in the same browser
// once the visit is over; what it resolves with comes back as `after`.
export async function measureFirstVisit(site = defaultSite, {afterVisit} = {}) {
  // The browser's driver is the web tests' package.
  const driver = createRequire(join(root, 'tests', 'web', 'package.json')).resolve('puppeteer-core');
  const {default: puppeteer} = await import(pathToFileURL(driver).href);
  const server = await startServer(site);
  const counting = countingProxy(new URL(server.url));
  counting.proxy.listen(0, '127.0.0.1');
  await once(counting.proxy, 'listening');
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: chromiumPath(),
      headless: true,
      args: [`--proxy-server=http://127.0.0.1:${counting.proxy.address().port}`, '--proxy-bypass-list=<-loopback>',
             '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync',
             // chromium's sandbox cannot run as root (containers, CI)
             ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
    });
    const page = await browser.newPage();
    const cdp = await page.createCDPSession();
    await page.evaluateOnNewDocument(() => {
      window.keyshowPaints = [];
      window.keyshowStarted = 0;
    });
    await page.goto(server.url);
    await waitInPage(cdp, `/Press any key/.test(document.getElementById('status').textContent)`, 'the start screen');
    await page.keyboard.press('a');
    await waitInPage(cdp, 'window.keyshowPaints.length > 0', 'the first picture');
    const picture = await evaluate(cdp, 'performance.timeOrigin + window.keyshowPaints[0]');
    // The visit is over once the worker keeps every file and nothing is
    // on its way.
    await evaluate(cdp, 'navigator.serviceWorker.ready.then(() => true)');
    await waitInPage(cdp, 'navigator.serviceWorker.controller !== null', 'the service worker');
    while (counting.inFlight() > 0) await new Promise((r) => setTimeout(r, 5));
    const answers = counting.answers.map(({path, method, status, encoding, bytes}) => ({path, method, status, encoding,
                                                                                        bytes}));
    const counts = new Map();
    for (const {path} of answers) counts.set(path, (counts.get(path) || 0) + 1);
    const after = afterVisit && await afterVisit({
      page, read: (expression) => evaluate(cdp, expression),
      waitFor: (condition, what) => waitInPage(cdp, condition, what)});
    return {
      after,
      answers,
      beforePicture: counting.chunks.filter(([t]) => t <= picture).reduce((sum, [, n]) => sum + n, 0),
      whole: counting.chunks.reduce((sum, [, n]) => sum + n, 0),
      twice: [...counts].filter(([, n]) => n > 1).map(([path]) => path),
    };
  } finally {
    await browser?.close();
    server.child.kill();
    counting.proxy.close();
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const rowsOnly = process.argv[2] === '--rows';
  const site = resolve(process.argv[rowsOnly ? 3 : 2] || defaultSite);
  const visit = await measureFirstVisit(site);
  const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
  if (!rowsOnly) {
    console.log('| figure | measured | goal |');
    console.log('|---|---|---|');
  }
  console.log(`| bytes on the wire before the first picture, first visit, counted by a proxy | ${kb(visit.beforePicture)} | 60 KB or less |`);
  console.log(`| bytes on the wire in the whole first visit (${visit.answers.length} answers, until the service worker is active) | ${kb(visit.whole)} | |`);
  console.log(`| files fetched twice in the first visit | ${visit.twice.length ? visit.twice.join(', ') : 'none'} | none |`);
  if (process.env.KEYSHOW_WIRE_DETAIL) {
    for (const a of visit.answers) console.error(`${a.status} ${a.method} ${a.path} ${a.bytes}`);
  }
}
