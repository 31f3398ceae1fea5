// Puts the page's own files beside the built wasm in the site folder,
// minifies the scripts (Debian's terser, found through NODE_PATH), writes
// the service worker with the list of every file and a version that changes
// whenever any file does, and beside every file that compresses writes its
// compressed copies (NAME.br, NAME.gz), made once here at their best, for a
// server to send to the browsers that accept them.
//   NODE_PATH=/usr/share/nodejs node make_site.mjs SITE_DIR
import {createHash} from 'node:crypto';
import {createRequire} from 'node:module';
import {copyFileSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync} from 'node:fs';
import {dirname, extname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {brotliCompressSync, constants, gzipSync} from 'node:zlib';

const site = process.argv[2];
if (!site) {
  console.error('usage: node make_site.mjs SITE_DIR');
  process.exit(2);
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

const page = join(dirname(fileURLToPath(import.meta.url)), 'page');
for (const name of readdirSync(site)) {
  if (isCopy(name) || hashedName.test(name)) rmSync(join(site, name));  // made again below
}
// The page's input translation is a file of its own so that the tests can
// load it under Node; the site sends it at the head of keyshow-page.js, one
// answer fewer before the first picture.
const kJoined = ['keyshow-input.js', 'keyshow-page.js'];
for (const name of readdirSync(page)) {
  if (name !== 'sw.js' && !kJoined.includes(name)) copyFileSync(join(page, name), join(site, name));
}
rmSync(join(site, kJoined[0]), {force: true});
writeFileSync(join(site, kJoined[1]), kJoined.map((name) => readFileSync(join(page, name), 'utf8')).join('\n'));
for (const needed of ['index.html', 'keyshow.js', 'keyshow.wasm', 'synth.wasm', ...kHashed]) {
  if (!readdirSync(site).includes(needed)) {
    console.error(`make_site: ${needed} is missing from ${site}`);
    process.exit(1);
  }
}
const renames = kHashed.map((name) => {
  const digest = createHash('sha256').update(readFileSync(join(site, name))).digest('hex').slice(0, 10);
  const dot = name.lastIndexOf('.');
  const hashed = `${name.slice(0, dot)}.${digest}${name.slice(dot)}`;
  renameSync(join(site, name), join(site, hashed));
  return [name, hashed];
});
for (const namer of kNamers) {
  let text = readFileSync(join(site, namer), 'utf8');
  for (const [name, hashed] of renames) text = text.split(`"${name}"`).join(`"${hashed}"`);
  writeFileSync(join(site, namer), text);
}
// The scripts, smaller: local names shortened, dead code and spaces gone;
// the names the page, the wasm and the tests use are kept.
let terser;
try {
  terser = createRequire(import.meta.url)('terser');
} catch {
  console.error('make_site: terser is missing (Debian\'s terser package, with NODE_PATH=/usr/share/nodejs)');
  process.exit(1);
}
async function minified(code, name) {
  const result = await terser.minify(code, {compress: true, mangle: true});
  if (!result.code) throw new Error(`make_site: terser could not minify ${name}`);
  return result.code;
}
for (const name of readdirSync(site).filter((n) => extname(n) === '.js' && n !== 'sw.js')) {
  writeFileSync(join(site, name), await minified(readFileSync(join(site, name), 'utf8'), name));
}

// The worker keeps every file; the page itself is kept as ./ (index.html
// is the same file).
const files = readdirSync(site).filter((name) => name !== 'sw.js' && name !== 'index.html').sort();
const hash = createHash('sha256');
for (const name of [...files, 'index.html']) hash.update(name).update(readFileSync(join(site, name)));
const version = hash.digest('hex').slice(0, 16);
const worker = readFileSync(join(page, 'sw.js'), 'utf8')
    .replace('@VERSION@', version)
    .replace('@FILES@', JSON.stringify(['./', ...files]));
writeFileSync(join(site, 'sw.js'), await minified(worker, 'sw.js'));

for (const name of [...files, 'index.html', 'sw.js']) {
  if (!kCompressible.includes(extname(name))) continue;
  const bytes = readFileSync(join(site, name));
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
    '.gz': gzipSync(bytes, {level: 9, memLevel: 9}),
  };
  // A copy no smaller than the file would only cost the server a look.
  for (const [suffix, packed] of Object.entries(copies)) {
    if (packed.length < bytes.length) writeFileSync(join(site, name + suffix), packed);
  }
}
