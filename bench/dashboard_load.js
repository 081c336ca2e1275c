// Dashboard benchmark beside the gallery's, in one run of Debian's Chromium against one quillet-server
// holding 1,000 stories (half published, half drafts): time from navigation to the last row drawn on
// each page, and on the dashboard the time of a filter click to its rows drawn.
//   node bench/dashboard_load.js [runs]   (QUILLET_SERVER_BIN, QUILLET_CHROMIUM override the defaults)
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const { spawn } = require('node:child_process');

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

async function send(base, method, pathName, body) {
  const res = await fetch(base + pathName, {
    method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${pathName}: ${res.status} ${await res.text()}`);
  return res.json();
}

function story(i) {
  const places = ['Lisboa', 'Porto', 'Roma', 'São Paulo', 'Milano', 'Recife', 'Coimbra'];
  return {
    status: i % 2 ? 'draft' : 'published', userName: `Pessoa ${i}`, storyName: `História ${i}: uma viagem de família`,
    place: places[i % places.length], category: 'Viagem', summary: 'Um resumo curto.',
    startDate: `${1950 + (i % 70)}`, endDate: 'ongoing',
    chapters: [{ key: 'chapter1', label: 'Início', required: true, place: '', startDate: '', endDate: '' }],
    recordings: { chapter1: { url: null, transcript: '<p>Era uma vez.</p>', includeAudio: false, includeTranscript: true, photos: [] } },
  };
}

async function seed(base) {
  await send(base, 'PUT', '/api/admin/settings', { setupCompleted: true, defaultLanguage: 'pt' });
  let next = 0;
  const worker = async () => { while (next < STORIES) await send(base, 'POST', '/api/admin/stories', story(next++)); };
  await Promise.all(Array.from({ length: 8 }, worker));
}

// Milliseconds from navigation start to the end of the frame (style, layout and paint included) that
// follows the moment `count` rows matching `selector` exist (`total`), and from the end of the story list's answer at `listPath` to that frame (`afterList`, the
// page's own work), in a fresh browser context.
async function timeOneLoad(browser, url, selector, count, listPath) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  await context.addInitScript(([rows, n]) => {
    localStorage.setItem('quillet-lang', 'pt');
    new MutationObserver((_, observer) => {
      if (document.querySelectorAll(rows).length < n) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => { window.__lastRowDrawn = performance.now(); }, 0));
    }).observe(document, { childList: true, subtree: true });
  }, [selector, count]);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__lastRowDrawn !== undefined, null, { timeout: 30000 });
  const ms = await page.evaluate((listPath) => {
    const list = performance.getEntriesByType('resource').find((entry) => entry.name.endsWith(listPath));
    return { total: window.__lastRowDrawn, afterList: window.__lastRowDrawn - list.responseEnd };
  }, listPath);
  return { ms, page, context };
}

// Milliseconds from a click on the drafts filter to the end of the frame that draws its rows.
async function timeFilterClick(page) {
  return page.evaluate((n) => new Promise((resolve) => {
    const list = document.getElementById('stories-list');
    const start = performance.now();
    new MutationObserver((_, observer) => {
      if (list.querySelectorAll('.story-row').length !== n) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
    }).observe(list, { childList: true });
    document.querySelector('[data-status-filter="drafts"]').click();
  }), STORIES / 2);
}

function report(label, values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`${label} (${values.length} cold contexts): min ${sorted[0].toFixed(0)} ms, `
    + `median ${pick(0.5).toFixed(0)} ms, p90 ${pick(0.9).toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms`);
}

async function main() {
  const port = await freePort();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-bench-'));
  const server = spawn(SERVER_BIN, [], { stdio: 'ignore', env: { ...process.env, SINGLE_USER_MODE: 'true',
    HOST: '127.0.0.1', PORT: String(port), DATA_DIR: dataDir, PUBLIC_DIR: path.join(REPO, 'resources', 'public') } });
  const base = `http://127.0.0.1:${port}`;
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  try {
    await waitUntilListening(port);
    await seed(base);
    console.log(`seeded ${STORIES} stories (${STORIES / 2} published, ${STORIES / 2} drafts)`);
    const pages = [
      ['gallery, navigation to last of 500 published rows drawn', '/index.html', '#story-grid .story-list-row', STORIES / 2, '/api/stories'],
      [`dashboard, navigation to last of ${STORIES} rows drawn`, '/dashboard.html', '#stories-list .story-row', STORIES, '/api/admin/stories'],
    ];
    const times = pages.map(() => []);
    const filterClicks = [];
    for (const [, ...load] of pages) await (await timeOneLoad(browser, base + load[0], ...load.slice(1))).context.close(); // warm up
    for (let run = 0; run < RUNS; run++) {
      for (const [i, [, address, ...load]] of pages.entries()) {
        const { ms, page, context } = await timeOneLoad(browser, base + address, ...load);
        times[i].push(ms);
        if (address === '/dashboard.html') filterClicks.push(await timeFilterClick(page));
        await context.close();
      }
    }
    pages.forEach(([label], i) => {
      report(label, times[i].map((t) => t.total));
      report('  of which list answer to last row drawn', times[i].map((t) => t.afterList));
    });
    report(`dashboard, drafts filter click to its ${STORIES / 2} rows drawn (list fetched again)`, filterClicks);
  } finally {
    await browser.close();
    server.kill('SIGKILL');
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((err) => { console.error(err); process.exit(1); });
