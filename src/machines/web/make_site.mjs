// Puts the site together from the built show (keyshow.js, keyshow.wasm,
// synth.wasm and the icons, in BUILD_DIR) and the page's own files, in a
// new folder, and then makes SITE (a link) lead to it in one step, so that
// a server of SITE answers from the old site or the new one, never a mix.
// The folders live beside SITE, in SITE.builds/; the one replaced is kept
// until the next build, for requests that were already on their way, and
// the new site keeps the old one's hashed icons, for pages loaded before.
//
// In the new folder: the scripts minified (Debian's terser, found through
// NODE_PATH); the service worker with the list of every file and a version
// that changes whenever any file does; beside every file that compresses,
// its compressed copies (NAME.br at brotli's best, NAME.gz by zopfli), for
// a server to send to the browsers that accept them; and keyshow.html, the
// page with everything inside it, which plays from its own file.
//   NODE_PATH=/usr/share/nodejs node make_site.mjs BUILD_DIR SITE
import {spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {createRequire} from 'node:module';
import {chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync,
        renameSync, rmSync, statSync, symlinkSync, utimesSync, writeFileSync} from 'node:fs';
import {basename, dirname, extname, join, relative, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {brotliCompressSync, constants} from 'node:zlib';

const [built, siteArg] = process.argv.slice(2);
if (!built || !siteArg || process.argv.length > 4) {
  console.error('usage: node make_site.mjs BUILD_DIR SITE');
  process.exit(2);
}
function fail(text) {
  console.error(`make_site: ${text}`);
  process.exit(1);
}

const kCopies = ['.br', '.gz'];
const isCopy = (name) => kCopies.includes(extname(name));
// Pictures are compressed already.
const kCompressible = ['.html', '.js', '.css', '.wasm', '.webmanifest', '.json', '.svg', '.txt'];
// The icons, named only by the page and the manifest, get their content's
// hash in their names, so that a server may let browsers keep them for good
// (the browser asks for the page's icon more than once); the rest keep the
// names that the scripts, the wasm, the tests and the benchmarks ask for.
const kHashed = ['icon-192.png', 'icon-512.png'];
const kNamers = ['index.html', 'manifest.webmanifest'];
const hashedName = /\.[0-9a-f]{8,}\.[a-z0-9]+$/;
const kBuilt = ['keyshow.js', 'keyshow.wasm', 'synth.wasm', ...kHashed];
// The page that carries everything; not part of what the worker keeps.
const kCarrier = 'keyshow.html';

const page = join(dirname(fileURLToPath(import.meta.url)), 'page');
for (const needed of kBuilt) {
  if (!existsSync(join(built, needed))) fail(`${needed} is missing from ${built}`);
}
let terser;
try {
  terser = createRequire(import.meta.url)('terser');
} catch {
  fail('terser is missing (Debian\'s terser package, with NODE_PATH=/usr/share/nodejs)');
}
function run(command, args) {
  const result = spawnSync(command, args, {maxBuffer: 1 << 30});
  if (result.error?.code === 'ENOENT') fail(`${command} is missing (Debian's ${command} package)`);
  if (result.status !== 0) fail(`${command} ${args.join(' ')}: ${String(result.stderr).trim()}`);
  return result.stdout;
}

// ---- The folders ----
const site = resolve(siteArg);
mkdirSync(`${site}.builds`, {recursive: true});
const builds = realpathSync(`${site}.builds`);
// What SITE leads to now, if anything (a folder of an older layout is moved
// in among the builds, once).
let previous = null;
if (existsSync(site)) {
  if (lstatSync(site).isSymbolicLink()) {
    previous = realpathSync(site);
  } else {
    previous = join(builds, `before-${Date.now().toString(36)}`);
    renameSync(site, previous);
  }
}
const folder = mkdtempSync(join(builds, `${new Date().toISOString().replace(/[-:.]/g, '')}-`));
chmodSync(folder, 0o755);  // as a folder made the usual way: any server may read it
let swapped = false;
process.on('exit', () => {
  if (!swapped) rmSync(folder, {recursive: true, force: true});  // a build that failed leaves nothing
});
const at = (name) => join(folder, name);

// ---- The files ----
for (const name of kBuilt) copyFileSync(join(built, name), at(name));
// The page's input translation is a file of its own so that the tests can
// load it under Node; the site sends it at the head of keyshow-page.js, one
// answer fewer before the first picture.
const kJoined = ['keyshow-input.js', 'keyshow-page.js'];
for (const name of readdirSync(page)) {
  if (name !== 'sw.js' && !kJoined.includes(name)) copyFileSync(join(page, name), at(name));
}
writeFileSync(at(kJoined[1]), kJoined.map((name) => readFileSync(join(page, name), 'utf8')).join('\n'));

// The icons, losslessly as small as zopflipng makes them, then named by
// their content.
const renames = kHashed.map((name) => {
  const smaller = at(`smaller-${name}`);
  run('zopflipng', ['-y', at(name), smaller]);
  if (statSync(smaller).size < statSync(at(name)).size) renameSync(smaller, at(name));
  else rmSync(smaller);
  const digest = createHash('sha256').update(readFileSync(at(name))).digest('hex').slice(0, 10);
  const dot = name.lastIndexOf('.');
  const hashed = `${name.slice(0, dot)}.${digest}${name.slice(dot)}`;
  renameSync(at(name), at(hashed));
  return [name, hashed];
});
for (const namer of kNamers) {
  let text = readFileSync(at(namer), 'utf8');
  for (const [name, hashed] of renames) text = text.split(`"${name}"`).join(`"${hashed}"`);
  writeFileSync(at(namer), text);
}

// The scripts, smaller: local names shortened, dead code and spaces gone;
// the names the page, the wasm and the tests use are kept.
async function minified(code, name) {
  const result = await terser.minify(code, {compress: true, mangle: true});
  if (!result.code) fail(`terser could not minify ${name}`);
  return result.code;
}
for (const name of readdirSync(folder).filter((n) => extname(n) === '.js')) {
  writeFileSync(at(name), await minified(readFileSync(at(name), 'utf8'), name));
}

// The worker keeps every file; the page itself is kept as ./ (index.html
// is the same file).
const files = readdirSync(folder).filter((name) => name !== 'sw.js' && name !== 'index.html').sort();
const hash = createHash('sha256');
for (const name of [...files, 'index.html']) hash.update(name).update(readFileSync(at(name)));
const version = hash.digest('hex').slice(0, 16);
const worker = readFileSync(join(page, 'sw.js'), 'utf8')
    .replace('@VERSION@', version)
    .replace('@FILES@', JSON.stringify(['./', ...files]));
writeFileSync(at('sw.js'), await minified(worker, 'sw.js'));

// ---- The page that plays from its own file ----
// The page's style, scripts, icon, worklet and both wasm modules inside one
// HTML file: opened from a disk, where a browser fetches nothing, it loads
// all it needs from itself (see keyshow-page.js).
function inlineScript(code, name) {
  // Inside <script>, nothing may close the element or open a comment.
  if (/<\/script|<!--/i.test(code)) fail(`${name} holds text that cannot go inside a <script> element`);
  return `<script>${code}</script>`;
}
{
  let html = readFileSync(at('index.html'), 'utf8');
  const replace = (from, to) => {
    if (!html.includes(from)) fail(`index.html no longer has ${from}`);
    html = html.split(from).join(to);
  };
  const base64 = (name) => readFileSync(at(name)).toString('base64');
  const icon = renames.find(([name]) => name === 'icon-192.png')[1];
  replace(`"${icon}"`, `"data:image/png;base64,${base64(icon)}"`);
  replace('<link rel="stylesheet" href="style.css">', `<style>${readFileSync(at('style.css'), 'utf8')}</style>`);
  const carried = {worklet: base64('synth-worklet.js'), synth: base64('synth.wasm'), show: base64('keyshow.wasm')};
  replace('<script src="keyshow-page.js"></script>',
          inlineScript(`window.keyshowFiles=${JSON.stringify(carried)}`, 'the carried files') +
          inlineScript(readFileSync(at('keyshow-page.js'), 'utf8'), 'keyshow-page.js') +
          inlineScript(readFileSync(at('keyshow.js'), 'utf8'), 'keyshow.js'));
  writeFileSync(at(kCarrier), html);
}

// ---- Compressed copies ----
for (const name of readdirSync(folder)) {
  if (!kCompressible.includes(extname(name))) continue;
  const bytes = readFileSync(at(name));
  const copies = {
    '.br': brotliCompressSync(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
        [constants.BROTLI_PARAM_LGWIN]: constants.BROTLI_MAX_WINDOW_BITS,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
        [constants.BROTLI_PARAM_MODE]: extname(name) === '.wasm' ? constants.BROTLI_MODE_GENERIC
                                                                  : constants.BROTLI_MODE_TEXT,
      },
    }),
    // Browsers that offer no brotli (WebKit over http) take gzip: zopfli's
    // is about 5% smaller than zlib's best.
    '.gz': run('zopfli', ['--gzip', '--i15', '-c', at(name)]),
  };
  // A copy no smaller than the file would only cost the server a look.
  for (const [suffix, packed] of Object.entries(copies)) {
    if (packed.length < bytes.length) writeFileSync(at(name + suffix), packed);
  }
}

// ---- In place ----
if (previous) {
  for (const name of readdirSync(folder)) {
    // A file the last build had with the same bytes keeps its time, and so
    // its tag: a browser that asks again gets a 304.
    const before = join(previous, name);
    if (existsSync(before) && readFileSync(before).equals(readFileSync(at(name)))) {
      const {atime, mtime} = statSync(before);
      utimesSync(at(name), atime, mtime);
    }
  }
  // The old site's own hashed files (those its page and manifest name),
  // for a page loaded from it that asks for them after the change.
  for (const namer of kNamers) {
    const text = existsSync(join(previous, namer)) ? readFileSync(join(previous, namer), 'utf8') : '';
    for (const [, name] of text.matchAll(/"([^"/]+)"/g)) {
      if (hashedName.test(name) && !existsSync(at(name)) && existsSync(join(previous, name))) {
        copyFileSync(join(previous, name), at(name));
        const {atime, mtime} = statSync(join(previous, name));
        utimesSync(at(name), atime, mtime);
      }
    }
  }
}
// The switch: a new link renamed over the old one, which replaces it in one
// step. The link is relative, so that the tree can move.
const link = `${site}.new-${process.pid}`;
rmSync(link, {force: true});
symlinkSync(relative(dirname(site), folder), link);
renameSync(link, site);
swapped = true;
// Only the new site and the one it replaced stay.
for (const name of readdirSync(builds)) {
  const other = join(builds, name);
  if (other !== folder && other !== previous) rmSync(other, {recursive: true, force: true});
}
console.error(`make_site: ${basename(site)} is now ${relative(dirname(site), folder)}`);
