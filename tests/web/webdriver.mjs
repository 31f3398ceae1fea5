// A small W3C WebDriver (classic) client over Node's fetch, for WebKitGTK's
// WebKitWebDriver: sessions, navigation, script, actions, windows.
import {spawn} from 'node:child_process';
import {createServer} from 'node:net';

// A port that is free now, for a driver that takes its port on the command line.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const {port} = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(command, value) {
    super(`${command}: ${value.error}: ${value.message}`);
    this.error = value.error;
  }
}

export class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body) {
    const url = `${this.base}/session/${this.id}${path}`;
    const response = await fetch(url, {
      method,
      headers: body === undefined ? {} : {'content-type': 'application/json'},
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const {value} = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${path}`, value);
    return value;
  }

  // Runs `source` (a function body) in the page with `args`; resolves with
  // what the body's promise or value resolves with.
  async execute(source, args = []) {
    return this.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
               Promise.resolve().then(() => (async function () { ${source} }).apply(null,
                   Array.prototype.slice.call(arguments, 0, arguments.length - 1)))
                 .then((v) => done({ok: v === undefined ? null : v}),
                       (e) => done({error: String(e && e.stack || e)}));`,
      args,
    }).then((result) => {
      if (result && 'error' in result) throw new Error(`in the page: ${result.error}`);
      return result.ok;
    });
  }

  actions(actions) {
    return this.command('POST', '/actions', {actions});
  }

  async close() {
    await fetch(`${this.base}/session/${this.id}`, {method: 'DELETE'}).catch(() => {});
  }
}

// Starts `driver` on a free port; resolves with {process, base} once it answers.
export async function startDriver(driver, args = [], env = process.env) {
  const port = await freePort();
  const child = spawn(driver, [`--port=${port}`, ...args],
                      {stdio: ['ignore', 'ignore', 'pipe'], env, detached: true});
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const base = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  for (let tries = 0; tries < 200; ++tries) {
    const state = await Promise.race([
      fetch(`${base}/status`).then((r) => r.json()).catch(() => null),
      exited.then(() => 'exited'),
    ]);
    if (state === 'exited') throw new Error(`${driver} exited: ${stderr}`);
    if (state && state.value && state.value.ready) return {process: child, base};
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill();
  throw new Error(`${driver} did not answer on port ${port}: ${stderr}`);
}

export async function newSession(base, capabilities) {
  const response = await fetch(`${base}/session`, {
    method: 'POST',
    headers: {'content-type': 'application/json'},
    body: JSON.stringify({capabilities: {alwaysMatch: capabilities}}),
  });
  const {value} = await response.json();
  if (!response.ok) throw new WebDriverError('new session', value);
  const session = new WebDriverSession(base, value.sessionId);
  session.capabilities = value.capabilities;
  return session;
}
