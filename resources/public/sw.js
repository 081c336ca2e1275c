// Offline worker: keeps copies of the interface's static files and answers network-first,
// falling back to a copy only when the network fails. Never touches the API, uploads or other origins.

const CACHE_NAME = 'quillet-shell-v1';

const APP_SHELL = [
  '/',
  '/index.html',
  '/dashboard.html',
  '/new-story.html',
  '/story.html',
  '/common.js',
  '/read-along.js',
  '/speech-model.js',
  '/take-meter.js',
  '/interview-questions.js',
  '/dashboard.js',
  '/new-story.js',
  '/editor-leave.js',
  '/styles.css',
  '/manifest.json',
  '/assets/icons/icon-192.png',
  '/assets/icons/icon-512.png',
  '/assets/icons/apple-touch-icon.png',
  '/assets/icons/favicon-32.png',
];

// Fills the cache with the whole app shell or fails the installation (addAll is all-or-nothing).
function installShell() {
  return caches.open(CACHE_NAME).then((cache) => cache.addAll(APP_SHELL));
}

// Removes every cache of this origin but the current one.
function dropOldCaches() {
  return caches.keys().then((names) =>
    Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name))));
}

// True for the requests this worker answers: same-origin GETs outside /api/ and /uploads/.
function isHandled(request) {
  if (request.method !== 'GET') return false;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return false;
  return !url.pathname.startsWith('/api/') && !url.pathname.startsWith('/uploads/');
}

// Answers from the network and refreshes the stored copy; offline, answers the stored copy.
// Fails like a network error when offline with no copy.
function networkFirst(request) {
  return fetch(request).then((response) => {
    const copy = response.clone();
    caches.open(CACHE_NAME)
      .then((cache) => cache.put(request, copy))
      .catch(() => {});
    return response;
  }, (error) =>
    caches.open(CACHE_NAME)
      .then((cache) => cache.match(request))
      .then((stored) => stored || Promise.reject(error)));
}

self.addEventListener('install', (event) => {
  event.waitUntil(installShell().then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(dropOldCaches().then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  if (!isHandled(event.request)) return;
  event.respondWith(networkFirst(event.request));
});
