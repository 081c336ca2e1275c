// Dashboard benchmark beside the gallery's, in one run of Debian's Chromium against one quillet-server
// holding 1,000 stories (half published, half drafts): time from navigation to the last row drawn on
// each page, and on the dashboard the time of a filter click to its rows drawn.
//   node bench/dashboard_load.js [runs]   (QUILLET_SERVER_BIN, QUILLET_CHROMIUM override the defaults)
'use strict';
const path = require('node:path');

const { startBenchServer, benchStory, seedStories, REPO } = require('./lib/story_server');
const { reportTimes } = require('./lib/summary');
const { chromium } = require(path.join(REPO, 'resources', 'tests', 'node_modules', 'playwright-core'));
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const STORIES = 1000;
const RUNS = Number(process.argv[2] || 15);

// Half published, half drafts.
const story = (i) => benchStory(i, { status: i % 2 ? 'draft' : 'published' });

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

async function main() {
  const server = await startBenchServer();
  const base = server.url;
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  try {
    await seedStories(base, STORIES, story);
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
      reportTimes(label, times[i].map((t) => t.total));
      reportTimes('  of which list answer to last row drawn', times[i].map((t) => t.afterList));
    });
    reportTimes(`dashboard, drafts filter click to its ${STORIES / 2} rows drawn (list fetched again)`, filterClicks);
  } finally {
    await browser.close();
    await server.stop();
  }
}

main().catch((err) => { console.error(err); process.exit(1); });
