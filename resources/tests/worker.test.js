// The offline worker (sw.js) in Chromium against the real server, which serves a private copy of the
// interface so a test may change or remove files: install all-or-nothing, network-first answers,
// offline copies, the API and uploads never stored, and old caches dropped on a new cache name.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const base = require('./fixtures');
const { PUBLIC_DIR } = require('./fixtures/server');
const { uploadPhoto } = require('./helpers/media');

const { expect } = base;
const CACHE = 'quillet-shell-v1';
const APP_SHELL = ['/', '/index.html', '/dashboard.html', '/new-story.html', '/story.html', '/common.js',
  '/dashboard.js', '/new-story.js', '/styles.css', '/manifest.json', '/assets/icons/icon-192.png',
  '/assets/icons/icon-512.png', '/assets/icons/apple-touch-icon.png', '/assets/icons/favicon-32.png'];

// A copy of the interface; listed files that do not exist yet get a small stand-in.
function copyOfPublic() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-public-'));
  fs.cpSync(PUBLIC_DIR, dir, { recursive: true });
  for (const name of [...APP_SHELL, '/settings.html']) {
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!fs.existsSync(file)) fs.writeFileSync(file, name.endsWith('.js') ? '// stand-in\n' : '<!DOCTYPE html><title>stand-in</title>\n');
  }
  return dir;
}

const test = base.test.extend({
  publicDir: async ({}, use) => {
    const dir = copyOfPublic();
    await use(dir);
    fs.rmSync(dir, { recursive: true, force: true });
  },
  serverEnv: async ({ publicDir }, use) => { await use({ PUBLIC_DIR: publicDir }); },
});

// Opens the gallery and waits until the worker controls it.
async function openControlled(page) {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/index.html');
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
}

const cachedPaths = (page) => page.evaluate(async (name) => {
  const cache = await caches.open(name);
  return (await cache.keys()).map((request) => {
    const url = new URL(request.url);
    return url.origin === location.origin ? url.pathname + url.search : url.href;
  });
}, CACHE);

const cacheNames = (page) => page.evaluate(() => caches.keys());

// Fetches through the worker; resolves to { status, text } or { failed: true }.
const pageFetch = (page, address, init) => page.evaluate(async ([url, options]) => {
  try {
    const res = await fetch(url, options);
    return { status: res.status, text: await res.text() };
  } catch {
    return { failed: true };
  }
}, [address, init]);

test('installation stores the whole app shell, and online answers come from the network', async ({ page, api, publicDir, server }) => {
  await openControlled(page);
  expect(await cacheNames(page)).toEqual([CACHE]);
  expect(await cachedPaths(page)).toEqual(expect.arrayContaining(APP_SHELL));

  fs.appendFileSync(path.join(publicDir, 'styles.css'), '\n/* second edition */\n');
  expect((await pageFetch(page, '/styles.css')).text).toContain('second edition');
  await expect.poll(() => page.evaluate(async () => (await (await caches.match('/styles.css')).text())))
    .toContain('second edition');

  const photo = await uploadPhoto(api);
  expect((await pageFetch(page, photo)).status).toBe(200);
  expect((await pageFetch(page, '/api/session')).status).toBe(200);
  await pageFetch(page, '/api/stories/none/translate', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"lang":"en"}' });
  await pageFetch(page, `http://localhost:${server.port}/styles.css`, { mode: 'no-cors' });
  await page.waitForTimeout(300);
  const stored = await cachedPaths(page);
  expect(stored.filter((p) => p.startsWith('/api/') || p.startsWith('/uploads/') || p.startsWith('http'))).toEqual([]);
});

test('offline, stored copies answer and everything else fails like the network', async ({ page, server }) => {
  await openControlled(page);
  expect((await pageFetch(page, '/settings.html')).status).toBe(200);
  expect((await pageFetch(page, '/missing-page.html')).status).toBe(404);
  await expect.poll(() => cachedPaths(page)).toEqual(expect.arrayContaining(['/settings.html', '/missing-page.html']));

  await server.stop();
  await page.goto('/index.html');
  await expect(page).toHaveTitle('Quillet');
  await expect(page.locator('body')).toHaveCSS('background-color', 'rgb(28, 23, 19)');

  const cases = [
    ['/styles.css', 200],
    ['/settings.html', 200],
    ['/missing-page.html', 404],
    ['/help.html', 'failed'],
    ['/story.html?id=never-opened', 'failed'],
    ['/api/session', 'failed'],
  ];
  for (const [address, expected] of cases) {
    const answer = await pageFetch(page, address);
    expect(answer.failed ? 'failed' : answer.status, address).toBe(expected);
  }
});

test('a new cache name leaves only the new cache after activation', async ({ page, publicDir }) => {
  await openControlled(page);
  await page.evaluate(() => caches.open('some-older-cache'));
  const worker = path.join(publicDir, 'sw.js');
  fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace(`'${CACHE}'`, "'quillet-shell-v2'"));
  await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
  await expect.poll(() => cacheNames(page), { timeout: 15000 }).toEqual(['quillet-shell-v2']);
});

test('an installation that misses one listed file keeps nothing', async ({ page, publicDir }) => {
  fs.rmSync(path.join(publicDir, 'assets', 'icons', 'apple-touch-icon.png'));
  await page.goto('/index.html');
  const outcome = await page.evaluate(async () => {
    const registration = await navigator.serviceWorker.register('/sw.js');
    const worker = registration.installing || registration.waiting || registration.active;
    const settled = () => worker.state === 'redundant' || worker.state === 'activated';
    if (settled()) return worker.state;
    return new Promise((resolve) => worker.addEventListener('statechange', () => settled() && resolve(worker.state)));
  });
  expect(outcome).toBe('redundant');
  await page.waitForTimeout(500);
  expect(await page.evaluate(() => navigator.serviceWorker.controller)).toBeNull();
  expect(await cachedPaths(page)).toEqual([]);
});
