// What the browser tests share: the project's own server on 127.0.0.1, an X
// display of their own, and one page interface over three engines from
// Debian's packages: chromium (puppeteer-core over CDP), Firefox ESR
// (puppeteer-core over WebDriver BiDi) and WebKitGTK's MiniBrowser (plain W3C
// WebDriver through WebKitWebDriver).
//
// Every read of the page runs without a user activation (CDP userGesture
// false, BiDi userActivation false; WebKit's WebDriver scripts carry none),
// so that the key, click or tap a test sends is the page's only gesture.
import {execFileSync, spawn} from 'node:child_process';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {newSession, startDriver} from './webdriver.mjs';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const site = join(root, 'build', 'web', 'site');
export const engines = ['chromium', 'firefox', 'webkit'];
export const asRoot = process.getuid?.() === 0;

// ---- Processes: whatever a test starts is ended however the test ends ----
const children = new Set();
function own(child) {
  children.add(child);
  // A group's other processes may outlive its leader: the group stays.
  child.once('exit', () => child.detachedGroup || children.delete(child));
  return child;
}
// A child started with `detached` leads a process group of its own; ending
// the group also ends what it started (WebKitWebDriver's MiniBrowser).
function end(child, signal = 'SIGTERM') {
  if (!child.detachedGroup && (child.exitCode !== null || child.signalCode !== null)) return;
  try {
    process.kill(child.detachedGroup ? -child.pid : child.pid, signal);
  } catch {
    // already gone
  }
}
process.once('exit', () => {
  for (const child of children) end(child, 'SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    for (const child of children) end(child, 'SIGKILL');
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGTERM' ? 15 : 1));
  });
}
function spawnGroup(command, args, options) {
  const child = spawn(command, args, {...options, detached: true});
  child.detachedGroup = true;
  return own(child);
}
export function stop(child) {
  if (!child) return Promise.resolve();
  if (child.exitCode !== null || child.signalCode !== null) {
    end(child, 'SIGKILL');  // what is left of its group
    return Promise.resolve();
  }
  const exited = new Promise((r) => child.once('exit', r));
  end(child);
  const kill = setTimeout(() => end(child, 'SIGKILL'), 5000);
  return exited.finally(() => clearTimeout(kill));
}

// Serves the site folder (or another); resolves with the server and its address.
export function serve(folder = site) {
  const server = own(spawn(process.execPath, [join(root, 'src', 'tools', 'serve_site.mjs'), folder, '0'],
                           {stdio: ['ignore', 'pipe', 'inherit']}));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.once('exit', (code) => reject(new Error(`serve_site.mjs exited with ${code}`)));
    server.stdout.once('data', (line) => resolve({server, url: String(line).trim(), stop: () => stop(server)}));
  });
}

function onPath(name) {
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim() || null;
  } catch {
    return null;
  }
}
const kMiniBrowsers = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
                       '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
                       '/usr/libexec/webkit2gtk-4.1/MiniBrowser'];
// Where each engine's browser is (KEYSHOW_CHROMIUM, KEYSHOW_FIREFOX,
// KEYSHOW_MINIBROWSER override); null when it is not installed.
export function browserPath(engine) {
  if (engine === 'chromium') return process.env.KEYSHOW_CHROMIUM || onPath('chromium');
  if (engine === 'firefox') return process.env.KEYSHOW_FIREFOX || onPath('firefox-esr') || onPath('firefox');
  if (!onPath('WebKitWebDriver')) return null;
  return process.env.KEYSHOW_MINIBROWSER || kMiniBrowsers.find((path) => existsSync(path)) || null;
}
// Why an engine cannot run here, or null. On CI every engine must run
// (scripts/install-deps installs them), so there a missing one fails.
export function missingEngine(engine) {
  if (process.env.CI) return null;
  return browserPath(engine) ? null : `${engine} is not installed (scripts/install-deps test installs it)`;
}

// ---- An X display of their own, for Firefox and for WebKitGTK ----
// One for each engine, so that one browser's windows never take another's
// focus.
const displays = new Map();  // engine -> promise of {name, processes}
function xDisplay(engine) {
  if (!displays.has(engine)) displays.set(engine, startDisplay());
  return displays.get(engine);
}
async function startDisplay() {
  const xvfb = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                          {stdio: ['ignore', 'ignore', 'pipe', 'pipe']});
  let log = '';
  xvfb.stderr.on('data', (chunk) => (log += chunk));
  const number = await new Promise((resolve, reject) => {
    xvfb.once('error', reject);
    xvfb.once('exit', () => reject(new Error(`Xvfb did not start: ${log}`)));
    xvfb.stdio[3].once('data', (data) => resolve(String(data).trim()));
  });
  const display = {name: `:${number}`, processes: [xvfb]};
  // A window manager, so that a window can be minimized as on a desktop.
  if (onPath('openbox')) {
    display.processes.push(spawnGroup('openbox', [], {stdio: 'ignore', env: {...process.env, DISPLAY: display.name}}));
  }
  return display;
}
async function stopDisplays() {
  const all = [...displays.values()];
  displays.clear();
  await Promise.all(all.map(async (starting) => {
    const display = await starting.catch(() => null);
    if (display) await Promise.all(display.processes.reverse().map(stop));
  }));
}

// ---- A sound server of our own, for Firefox and WebKitGTK ----
// PulseAudio with a null sink: the browsers' audio contexts run as on a
// desktop, and nothing is heard. (Headless chromium has an output of its own.)
let sound = null;
let soundStarting = null;
function soundServer() {
  soundStarting ??= startSoundServer();
  return soundStarting;
}
async function startSoundServer() {
  const folder = mkdtempSync(join(tmpdir(), 'keyshow-pulse-'));
  const socket = join(folder, 'native');
  const server = spawnGroup('pulseaudio', [
    '--system=false', '--daemonize=no', '--exit-idle-time=-1', '-n', '--disable-shm=yes',
    '--load=module-null-sink sink_name=keyshow rate=48000 channels=1',
    `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`, '--log-target=stderr',
  ], {stdio: ['ignore', 'ignore', 'pipe'],
      env: {...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, PULSE_RUNTIME_PATH: folder}});
  let log = '';
  server.stderr.on('data', (chunk) => (log += chunk));
  const exited = new Promise((resolve) => server.once('exit', resolve));
  for (let tries = 0; !existsSync(socket); ++tries) {
    if (tries > 400 || server.exitCode !== null) {
      await stop(server);
      throw new Error(`the PulseAudio server did not start: ${log.split('\n').slice(-4).join(' ')}`);
    }
    await Promise.race([exited, new Promise((r) => setTimeout(r, 25))]);
  }
  sound = {server, folder, env: {PULSE_SERVER: `unix:${socket}`}};
  return sound;
}
async function stopSoundServer() {
  await soundStarting?.catch(() => {});
  soundStarting = null;
  if (!sound) return;
  const {server, folder} = sound;
  sound = null;
  await stop(server);
  rmSync(folder, {recursive: true, force: true});
}

// Ends the display and the sound server, once every browser has closed.
export async function stopShared() {
  await Promise.all([stopDisplays(), stopSoundServer()]);
}

// ---- Reading the page ----
// The expression that runs `fn(...args)` in the page and gives its result
// as JSON text (so that every protocol returns it the same way).
function call(fn, args) {
  return `Promise.resolve().then(() => (${fn})(...${JSON.stringify(args)}))` +
         '.then((v) => JSON.stringify(v === undefined ? null : v))';
}

const kPollMs = 25;
// A page of any engine. Subclasses give read(), the input and hide/show.
class Page {
  constructor() {
    this.warnings = [];  // console warnings and errors, uncaught page errors
  }

  // Polls `fn(...args)` in the page until it gives a truthy value, which it
  // returns; fails after `timeout` ms with `what`.
  async waitFor(fn, args = [], {timeout = 20000, what = String(fn)} = {}) {
    const until = Date.now() + timeout;
    for (;;) {
      const value = await this.read(fn, ...args);
      if (value) return value;
      if (Date.now() > until) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
      await new Promise((r) => setTimeout(r, kPollMs));
    }
  }

  // What the console said so far (warnings, errors, uncaught errors), and
  // every full screen the page asked for and was refused.
  async consoleWarnings() {
    return [...this.warnings, ...await this.read(() => window.keyshowTestWarnings || [])];
  }

  async press(key) {
    await this.keyDown(key);
    await this.keyUp(key);
  }
}

// ---- chromium and Firefox, through puppeteer-core ----
class PuppeteerPage extends Page {
  constructor(engine, browser, context, page) {
    super();
    this.engine = engine;
    this.browser = browser;
    this.context = context;
    this.page = page;
    page.on('console', (message) => {
      if (message.type() === 'warn' || message.type() === 'error') this.warnings.push(message.text());
    });
    page.on('pageerror', (error) => this.warnings.push(String(error.message || error)));
  }

  static async open(engine, browser, {width = 800, height = 600, touch = false} = {}) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const self = new PuppeteerPage(engine, browser, context, page);
    if (engine === 'chromium') {
      self.cdp = await page.createCDPSession();
      await self.cdp.send('Runtime.enable');
      if (touch) {
        // A tablet: touch only, no mouse, a page of the tablet's size.
        await self.cdp.send('Emulation.setTouchEmulationEnabled', {enabled: true, maxTouchPoints: 5});
        await self.cdp.send('Emulation.setEmitTouchEventsForMouse', {enabled: false});
      }
    }
    await page.setViewport({width, height, hasTouch: touch, isMobile: touch});
    return self;
  }

  async read(fn, ...args) {
    const expression = call(fn, args);
    if (this.engine === 'chromium') {
      const {result, exceptionDetails} = await this.cdp.send('Runtime.evaluate', {
        expression, awaitPromise: true, returnByValue: true, userGesture: false,
      });
      if (exceptionDetails) {
        throw new Error(`in the page: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
      }
      return JSON.parse(result.value);
    }
    const {result} = await this.browser.connection.send('script.evaluate', {
      expression, target: {context: this.page.mainFrame()._id}, awaitPromise: true,
      resultOwnership: 'none', userActivation: false,
    });
    if (result.type === 'exception') throw new Error(`in the page: ${result.exceptionDetails.text}`);
    return JSON.parse(result.result.value);
  }

  goto(url) {
    return this.page.goto(url, {waitUntil: 'load'});
  }
  reload() {
    return this.page.reload({waitUntil: 'load'});
  }
  keyDown(key) {
    return this.page.keyboard.down(key);
  }
  keyUp(key) {
    return this.page.keyboard.up(key);
  }
  click(x, y) {
    return this.page.mouse.click(x, y);
  }
  async touchDown(x, y) {
    this.touch = await this.page.touchscreen.touchStart(x, y);
  }
  touchMove(x, y) {
    return this.page.touchscreen.touchMove(x, y);
  }
  touchUp() {
    return this.page.touchscreen.touchEnd();
  }
  async tap(x, y) {
    await this.touchDown(x, y);
    await this.touchUp();
  }
  mouseDown(x, y) {
    return this.page.mouse.move(x, y).then(() => this.page.mouse.down());
  }
  mouseUp() {
    return this.page.mouse.up();
  }
  // A pen on the screen: CDP's mouse events of a pen, BiDi's pen pointer.
  penDown(x, y) {
    this.penAt = [x, y];
    return this.#pen('mousePressed', {type: 'pointerDown', button: 0}, x, y);
  }
  penUp() {
    return this.#pen('mouseReleased', {type: 'pointerUp', button: 0}, ...this.penAt);
  }
  #pen(cdpType, action, x, y) {
    if (this.engine === 'chromium') {
      return this.cdp.send('Input.dispatchMouseEvent',
                           {type: cdpType, x, y, button: 'left', clickCount: 1, pointerType: 'pen'});
    }
    return this.browser.connection.send('input.performActions', {
      context: this.page.mainFrame()._id,
      actions: [{type: 'pointer', id: 'pen', parameters: {pointerType: 'pen'},
                 actions: [{type: 'pointerMove', x: Math.round(x), y: Math.round(y)}, action]}],
    });
  }

  // Hides the page for real: another tab in front of it.
  async hide() {
    this.cover = await this.context.newPage();
    await this.cover.bringToFront();
  }
  async show() {
    await this.page.bringToFront();
    await this.cover?.close();
    this.cover = null;
  }

  async close() {
    await this.context.close().catch(() => {});
  }
}

class PuppeteerBrowser {
  constructor(engine, browser, profile) {
    this.engine = engine;
    this.browser = browser;
    this.profile = profile;
  }

  static async launch(engine) {
    const puppeteer = (await import('puppeteer-core')).default;
    const profile = mkdtempSync(join(tmpdir(), `keyshow-${engine}-`));
    let browser;
    if (engine === 'chromium') {
      const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                    '--disable-component-update', '--disable-sync', // Sound only after a gesture, as a desktop chromium has it: headless
                    // and automation relax it otherwise.
                    '--autoplay-policy=document-user-activation-required'];
      if (asRoot) args.push('--no-sandbox');  // chromium does not start as root with its sandbox
      browser = await puppeteer.launch({
        browser: 'chrome', executablePath: browserPath(engine), headless: true, userDataDir: profile, args,
        protocolTimeout: 30000,
      });
    } else {
      const [{name}, {env}] = await Promise.all([xDisplay(engine), soundServer()]);
      browser = await puppeteer.launch({
        browser: 'firefox', executablePath: browserPath(engine), headless: false, userDataDir: profile,
        protocol: 'webDriverBiDi', protocolTimeout: 30000,
        env: {...process.env, ...env, DISPLAY: name, MOZ_ENABLE_WAYLAND: '0', WAYLAND_DISPLAY: ''},
        extraPrefsFirefox: {
          // Sound only after a gesture, as a user's Firefox has it.
          'media.autoplay.default': 1,
          'media.autoplay.blocking_policy': 0,
          'full-screen-api.transition-duration.enter': '0 0',
          'full-screen-api.transition-duration.leave': '0 0',
          'full-screen-api.warning.timeout': 0,
          'browser.tabs.warnOnClose': false,
        },
      });
    }
    const self = new PuppeteerBrowser(engine, browser, profile);
    self.version = (await browser.version()).replace(/^[^/]*\//, '');
    return self;
  }

  newPage(options) {
    return PuppeteerPage.open(this.engine, this.browser, options);
  }

  async close() {
    await this.browser.close().catch(() => {});
    rmSync(this.profile, {recursive: true, force: true});
  }
}

// ---- WebKitGTK, through WebKitWebDriver ----
// Key names as puppeteer has them, to WebDriver's key values.
const kWebDriverKeys = {
  Control: '\uE009', Shift: '\uE008', Alt: '\uE00A', Pause: '\uE00B', Enter: '\uE007',
  Escape: '\uE00C', Backspace: '\uE003', Tab: '\uE004', Space: ' ',
};
const webDriverKey = (key) => kWebDriverKeys[key] || (/^Key[A-Z]$/.test(key) ? key[3].toLowerCase() : key);

class WebKitPage extends Page {
  constructor(session) {
    super();
    this.session = session;
    this.pointer = {type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}};
  }

  static async open(driver, {width = 800, height = 600, touch = false} = {}) {
    const session = await newSession(driver.base, WebKitPage.capabilities());
    const page = new WebKitPage(session);
    if (touch) page.pointer = {type: 'pointer', id: 'finger', parameters: {pointerType: 'touch'}};
    // The window's size gives the page's: a little is the window's own.
    await session.command('POST', '/window/rect', {x: 0, y: 0, width, height});
    const inner = await page.read(() => [innerWidth, innerHeight]);
    await session.command('POST', '/window/rect', {width: 2 * width - inner[0], height: 2 * height - inner[1]});
    return page;
  }

  static capabilities() {
    return {
      'browserName': 'MiniBrowser',
      'webkitgtk:browserOptions': {binary: browserPath('webkit'), args: ['--automation']},
    };
  }

  async read(fn, ...args) {
    return JSON.parse(await this.session.execute(`return ${call(fn, args)};`));
  }

  async goto(url) {
    await this.session.command('POST', '/url', {url});
    await this.watchConsole();
  }
  async reload() {
    await this.session.command('POST', '/refresh', {});
    await this.watchConsole();
  }
  // WebDriver classic has no console: the page's own warnings and errors
  // from here on are kept in the page and read back with each wait.
  async watchConsole() {
    await this.read(() => {
      window.keyshowTestWarnings ??= [];
      const keep = (text) => window.keyshowTestWarnings.push(text);
      for (const level of ['warn', 'error']) {
        const original = console[level].bind(console);
        console[level] = (...parts) => {
          keep(parts.join(' '));
          original(...parts);
        };
      }
      window.addEventListener('error', (event) => keep(event.message));
      window.addEventListener('unhandledrejection', (event) => keep(String(event.reason)));
    });
  }

  keyDown(key) {
    return this.session.actions([{type: 'key', id: 'keys', actions: [{type: 'keyDown', value: webDriverKey(key)}]}]);
  }
  keyUp(key) {
    return this.session.actions([{type: 'key', id: 'keys', actions: [{type: 'keyUp', value: webDriverKey(key)}]}]);
  }
  #pointer(actions, pointer = this.pointer) {
    return this.session.actions([{...pointer, actions}]);
  }
  click(x, y) {
    return this.#pointer([{type: 'pointerMove', x, y, origin: 'viewport'}, {type: 'pointerDown', button: 0},
                          {type: 'pointerUp', button: 0}],
                         {type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}});
  }
  touchDown(x, y) {
    return this.#pointer([{type: 'pointerMove', x, y, origin: 'viewport'}, {type: 'pointerDown', button: 0}]);
  }
  touchMove(x, y) {
    return this.#pointer([{type: 'pointerMove', x, y, origin: 'viewport', duration: 50}]);
  }
  touchUp() {
    return this.#pointer([{type: 'pointerUp', button: 0}]);
  }
  tap(x, y) {
    return this.#pointer([{type: 'pointerMove', x, y, origin: 'viewport'}, {type: 'pointerDown', button: 0},
                          {type: 'pointerUp', button: 0}]);
  }
  mouseDown(x, y) {
    return this.#pointer([{type: 'pointerMove', x, y, origin: 'viewport'}, {type: 'pointerDown', button: 0}],
                         {type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}});
  }
  mouseUp() {
    return this.#pointer([{type: 'pointerUp', button: 0}],
                         {type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}});
  }

  // Hides the page for real: its window minimized.
  async hide() {
    await this.session.command('POST', '/window/minimize', {});
  }
  async show() {
    await this.session.command('POST', '/window/maximize', {});
  }

  close() {
    return this.session.close();
  }
}

class WebKitBrowser {
  static async launch() {
    const [{name}, {env}] = await Promise.all([xDisplay('webkit'), soundServer()]);
    const self = new WebKitBrowser();
    self.driver = await startDriver('WebKitWebDriver', [],
                                    {...process.env, ...env, DISPLAY: name, WAYLAND_DISPLAY: ''});
    self.driver.process.detachedGroup = true;
    own(self.driver.process);
    const first = await newSession(self.driver.base, WebKitPage.capabilities());
    self.version = first.capabilities.browserVersion;
    await first.close();
    return self;
  }
  newPage(options) {
    return WebKitPage.open(this.driver, options);
  }
  async close() {
    await stop(this.driver.process);
  }
}

// The engine's browser, started.
export async function launch(engine) {
  if (!browserPath(engine)) throw new Error(`${engine}: the browser is not installed (scripts/install-deps test)`);
  return engine === 'webkit' ? WebKitBrowser.launch() : PuppeteerBrowser.launch(engine);
}

// ---- The show's page ----
// Waits until the page's trace has an event that `match` accepts, after the
// first `after` events; returns its index.
export function traceEvent(page, match, after = 0, timeout = 20000) {
  // The matcher goes into the page as source: its policy runs no eval.
  return page.waitFor(`(from) => {
    const accept = (${match});
    const trace = window.keyshowTrace || [];
    for (let i = from; i < trace.length; ++i) if (accept(trace[i])) return i + 1;
    return 0;
  }`, [after], {timeout, what: `a trace event ${match}`}).then((i) => i - 1, async (error) => {
    const last = await trace(page).then((events) => events.slice(-6), () => []);
    throw new Error(`${error.message}; the trace ends ${JSON.stringify(last)}`);
  });
}

export function trace(page) {
  return page.read(() => window.keyshowTrace.slice());
}

export const startScreenReady = () => /Press any key/.test(document.getElementById('status').textContent);

// The page's start screen, loaded and ready.
export async function openPage(browser, url, options = {}) {
  const page = await browser.newPage(options);
  await page.goto(url + (options.query ?? '?trace'));
  await page.waitFor(startScreenReady, [], {what: 'the start screen'});
  // Every state the audio context goes through from here: it may stop
  // again by itself when the show is quiet.
  await page.read(() => {
    window.keyshowTestWarnings ??= [];
    document.addEventListener('fullscreenerror', () => window.keyshowTestWarnings.push('fullscreenerror'));
    const audio = window.keyshowAudioContext;
    if (!audio) return;
    window.keyshowTestAudio = [audio.state];
    audio.addEventListener('statechange', () => window.keyshowTestAudio.push(audio.state));
  });
  return page;
}

// The canvas as RGB words, once the next animation frame has painted.
export function canvasRgb(page) {
  return page.read(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
    const out = new Array(64000);
    for (let i = 0; i < 64000; ++i) out[i] = (data[i * 4] << 16) | (data[i * 4 + 1] << 8) | data[i * 4 + 2];
    return out;
  });
}
