// Gallery benchmark: time from navigation to the last of 1,000 story rows drawn in Chromium, and the
// bytes a cold load of the gallery transfers. Starts its own quillet-server on a free loopback port.
//   node bench/gallery_load.js [runs]   (QUILLET_SERVER_BIN, QUILLET_CHROMIUM, QUILLET_PUBLIC_DIR override the defaults)
'use strict';
const path = require('node:path');

const { startBenchServer, benchStory, seedStories, REPO } = require('./lib/story_server');
const { reportTimes } = require('./lib/summary');
const { chromium } = require(path.join(REPO, 'resources', 'tests', 'node_modules', 'playwright-core'));
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const STORIES = 1000;
const RUNS = Number(process.argv[2] || 15);

// All published, in five categories, with a month in the start date.
function story(i) {
  const categories = ['Viagem', 'Trabalho', 'Família', 'Casamento', 'Conquista'];
  return benchStory(i, { category: categories[i % categories.length],
    startDate: `${String(1 + (i % 12)).padStart(2, '0')}/${1950 + (i % 70)}` });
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

async function main() {
  const server = await startBenchServer(process.env.QUILLET_PUBLIC_DIR);
  const base = server.url;
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  try {
    const seedStart = Date.now();
    await seedStories(base, STORIES, story);
    console.log(`seeded ${STORIES} published stories in ${Date.now() - seedStart} ms`);
    const url = `${base}/index.html`;
    await timeOneLoad(browser, url); // warm the server's page cache and Chromium's process
    const times = [];
    for (let i = 0; i < RUNS; i++) times.push(await timeOneLoad(browser, url));
    reportTimes(`gallery, navigation to last of ${STORIES} rows drawn`, times.map((t) => t.total));
    reportTimes('  of which list answer to last row drawn', times.map((t) => t.afterList));
    const bytes = await coldLoadBytes(browser, url);
    const total = Object.values(bytes).reduce((a, b) => a + b, 0);
    const parts = Object.entries(bytes).sort((a, b) => b[1] - a[1])
      .map(([type, n]) => `${type} ${(n / 1024).toFixed(1)} KiB`).join(', ');
    console.log(`cold load bytes transferred: ${(total / 1024).toFixed(1)} KiB (${parts})`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

main().catch((err) => { console.error(err); process.exit(1); });
