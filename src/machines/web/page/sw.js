// Keeps every file of the page, so that it plays with no network after one
// visit and can be installed. The list and the version are filled in when
// the site is built; a new version replaces the kept files whole.
'use strict';

const kVersion = '@VERSION@';
const kFiles = @FILES@;
const kCache = 'keyshow-' + kVersion;

// The first install takes the files from the browser's own cache, which
// the page filled a moment ago (it registers the worker once it has loaded):
// nothing is fetched twice. A later version asks the server again, since
// the browser's cache may hold the old files under the same names.
self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const older = (await caches.keys()).some((n) => n.startsWith('keyshow-') && n !== kCache);
    const cache = await caches.open(kCache);
    await cache.addAll(kFiles.map((file) => new Request(file, {cache: older ? 'no-cache' : 'force-cache'})));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
      .then((names) => Promise.all(names.filter((n) => n.startsWith('keyshow-') && n !== kCache)
                                        .map((n) => caches.delete(n))))
      .then(() => self.clients.claim()));
});

// The kept file first (the address's query, such as ?trace, does not
// matter); the network only for what is not kept.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(kCache).then(async (cache) => {
    const page = request.mode === 'navigate' || new URL(request.url).pathname.endsWith('/index.html');
    const key = page ? './' : request;
    const kept = await cache.match(key, {ignoreSearch: true});
    return kept || fetch(request);
  }));
});
