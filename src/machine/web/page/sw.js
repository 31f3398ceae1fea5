// Keeps every file of the page, so that it plays with no network after one
// visit and can be installed. The list and the version are filled in when
// the site is built; a new version replaces the kept files whole.
'use strict';

const kVersion = '@VERSION@';
const kFiles = @FILES@;
const kCache = 'keyshow-' + kVersion;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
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
    const key = request.mode === 'navigate' ? './' : request;
    const kept = await cache.match(key, {ignoreSearch: true});
    return kept || fetch(request);
  }));
});
