// Gallery benchmark: time from navigation to the last of 1,000 story rows drawn in Chromium, and the
// bytes a cold load of the gallery transfers. Starts its own quillet-server on a free loopback port.
//   node bench/gallery_load.js [runs]   (QUILLET_SERVER_BIN, QUILLET_CHROMIUM, QUILLET_PUBLIC_DIR override the defaults)
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawn } = require('node:child_process');
const net = require('node:net');

const REPO = path.resolve(__dirname, '..');
const { chromium } = require(path.join(REPO, 'resources', 'tests', 'node_modules', 'playwright-core'));
const SERVER_BIN = process.env.QUILLET_SERVER_BIN || path.join(REPO, 'binaries', 'quillet-server');
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const STORIES = 1000;
const RUNS = Number(process.argv[2] || 15);

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitUntilListening(port) {
  for (let i = 0; i < 400; i++) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('quillet-server did not start');
}

async function post(base, pathName, body) {
  const res = await fetch(base + pathName, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${pathName}: ${res.status} ${await res.text()}`);
  return res.json();
}

function story(i) {
  const categories = ['Viagem', 'Trabalho', 'Família', 'Casamento', 'Conquista'];
  const places = ['Lisboa', 'Porto', 'Roma', 'São Paulo', 'Milano', 'Recife', 'Coimbra'];
  return {
    status: 'published', userName: `Pessoa ${i}`, storyName: `História ${i}: uma viagem de família`,
    place: places[i % places.length], category: categories[i % categories.length],
    summary: 'Um resumo curto.', startDate: `${String(1 + (i % 12)).padStart(2, '0')}/${1950 + (i % 70)}`,
    endDate: 'ongoing',
    chapters: [{ key: 'chapter1', label: 'Início', required: true, place: '', startDate: '', endDate: '' }],
    recordings: { chapter1: { url: null, transcript: '<p>Era uma vez.</p>', includeAudio: false, includeTranscript: true, photos: [] } },
  };
}

async function seed(base) {
  await fetch(base + '/api/admin/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ setupCompleted: true, defaultLanguage: 'pt' }) });
  let next = 0;
  const worker = async () => { while (next < STORIES) await post(base, '/api/admin/stories', story(next++)); };
  await Promise.all(Array.from({ length: 8 }, worker));
}

// Milliseconds from navigation start to the frame after the last row exists (`total`), and from the
// end of the story list's answer to that frame (`afterList`, the page's own work), in a fresh context.
async function timeOneLoad(browser, url) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  await context.addInitScript((count) => {
    localStorage.setItem('quillet-lang', 'pt');
    new MutationObserver((_, observer) => {
      if (document.querySelectorAll('#story-grid .story-list-row').length < count) return;
      observer.disconnect();
      requestAnimationFrame(() => { window.__lastRowDrawn = performance.now(); });
    }).observe(document, { childList: true, subtree: true });
  }, STORIES);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__lastRowDrawn !== undefined, null, { timeout: 30000 });
  const ms = await page.evaluate(() => {
    const list = performance.getEntriesByType('resource').find((entry) => entry.name.endsWith('/api/stories'));
    return { total: window.__lastRowDrawn, afterList: window.__lastRowDrawn - list.responseEnd };
  });
  await context.close();
  return ms;
}

// Bytes on the wire (headers and bodies) for a cold load of the gallery, by resource type.
async function coldLoadBytes(browser, url) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  await context.addInitScript(() => localStorage.setItem('quillet-lang', 'pt'));
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const types = new Map();
  const byType = {};
  cdp.on('Network.responseReceived', (e) => types.set(e.requestId, { type: e.type, url: e.response.url }));
  cdp.on('Network.loadingFinished', (e) => {
    const { type = 'Other' } = types.get(e.requestId) || {};
    byType[type] = (byType[type] || 0) + e.encodedDataLength;
  });
  await page.goto(url, { waitUntil: 'networkidle' });
  await page.waitForFunction((n) => document.querySelectorAll('#story-grid .story-list-row').length === n, STORIES);
  await context.close();
  return byType;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { min: sorted[0], median: pick(0.5), p90: pick(0.9), max: sorted[sorted.length - 1] };
}

async function main() {
  const port = await freePort();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-bench-'));
  const server = spawn(SERVER_BIN, [], { stdio: 'ignore', env: { ...process.env, SINGLE_USER_MODE: 'true',
    HOST: '127.0.0.1', PORT: String(port), DATA_DIR: dataDir, PUBLIC_DIR: process.env.QUILLET_PUBLIC_DIR || path.join(REPO, 'resources', 'public') } });
  const base = `http://127.0.0.1:${port}`;
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  try {
    await waitUntilListening(port);
    const seedStart = Date.now();
    await seed(base);
    console.log(`seeded ${STORIES} published stories in ${Date.now() - seedStart} ms`);
    const url = `${base}/index.html`;
    await timeOneLoad(browser, url); // warm the server's page cache and Chromium's process
    const times = [];
    for (let i = 0; i < RUNS; i++) times.push(await timeOneLoad(browser, url));
    const report = (label, values) => {
      const s = summary(values);
      console.log(`${label} (${RUNS} cold contexts): min ${s.min.toFixed(0)} ms, median ${s.median.toFixed(0)} ms, `
        + `p90 ${s.p90.toFixed(0)} ms, max ${s.max.toFixed(0)} ms`);
    };
    report(`gallery, navigation to last of ${STORIES} rows drawn`, times.map((t) => t.total));
    report('  of which list answer to last row drawn', times.map((t) => t.afterList));
    const bytes = await coldLoadBytes(browser, url);
    const total = Object.values(bytes).reduce((a, b) => a + b, 0);
    const parts = Object.entries(bytes).sort((a, b) => b[1] - a[1])
      .map(([type, n]) => `${type} ${(n / 1024).toFixed(1)} KiB`).join(', ');
    console.log(`cold load bytes transferred: ${(total / 1024).toFixed(1)} KiB (${parts})`);
  } finally {
    await browser.close();
    server.kill('SIGKILL');
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((err) => { console.error(err); process.exit(1); });
