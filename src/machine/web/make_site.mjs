// Puts the page's own files beside the built wasm in the site folder and
// writes the service worker with the list of every file and a version
// that changes whenever any file does.
//   node make_site.mjs SITE_DIR
import {createHash} from 'node:crypto';
import {copyFileSync, readFileSync, readdirSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const site = process.argv[2];
if (!site) {
  console.error('usage: node make_site.mjs SITE_DIR');
  process.exit(2);
}
const page = join(dirname(fileURLToPath(import.meta.url)), 'page');
for (const name of readdirSync(page)) {
  if (name !== 'sw.js') copyFileSync(join(page, name), join(site, name));
}
const files = readdirSync(site).filter((name) => name !== 'sw.js').sort();
for (const needed of ['index.html', 'keyshow.js', 'keyshow.wasm', 'synth.wasm', 'icon-192.png', 'icon-512.png']) {
  if (!files.includes(needed)) {
    console.error(`make_site: ${needed} is missing from ${site}`);
    process.exit(1);
  }
}
const hash = createHash('sha256');
for (const name of files) hash.update(name).update(readFileSync(join(site, name)));
const version = hash.digest('hex').slice(0, 16);
const worker = readFileSync(join(page, 'sw.js'), 'utf8')
    .replace('@VERSION@', version)
    .replace('@FILES@', JSON.stringify(['./', ...files]));
writeFileSync(join(site, 'sw.js'), worker);
