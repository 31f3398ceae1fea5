// What the browser tests share: the project's own server on 127.0.0.1 and
// Debian's chromium, headless, driven by playwright-core.
import {execFileSync, spawn} from 'node:child_process';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const site = join(root, 'build', 'web', 'site');

// Serves the site folder; resolves with the server and its address.
export function serve() {
  const server = spawn(process.execPath, [join(root, 'src', 'tools', 'serve_site.mjs'), site, '0'],
                       {stdio: ['ignore', 'pipe', 'inherit']});
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.stdout.once('data', (line) => resolve({server, url: String(line).trim()}));
  });
}

// chromium from PATH, or KEYSHOW_CHROMIUM.
export function chromiumPath() {
  if (process.env.KEYSHOW_CHROMIUM) return process.env.KEYSHOW_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).trim();
}

export async function launch() {
  const {chromium} = await import('playwright-core');
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// Waits until the page's trace has an event that `match` accepts, after the
// first `after` events; returns its index.
export async function traceEvent(page, match, after = 0) {
  const handle = await page.waitForFunction(
      ([source, from]) => {
        const accept = new Function('e', 'return (' + source + ')(e)');
        const trace = window.keyshowTrace || [];
        for (let i = from; i < trace.length; ++i) if (accept(trace[i])) return i;
        return false;
      },
      [match.toString(), after], {timeout: 20000});
  return handle.jsonValue();
}

export async function trace(page) {
  return page.evaluate(() => window.keyshowTrace.slice());
}

// The page's start screen, loaded and ready.
export async function openPage(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url + '?trace');
  await page.waitForFunction(() => /Press any key/.test(document.getElementById('status').textContent));
  page.errors = errors;
  return page;
}

// The canvas as RGB words, once the next animation frame has painted.
export async function canvasRgb(page) {
  return page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
    const out = new Array(64000);
    for (let i = 0; i < 64000; ++i) out[i] = (data[i * 4] << 16) | (data[i * 4 + 1] << 8) | data[i * 4 + 2];
    return out;
  });
}
