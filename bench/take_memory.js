// Page memory during a long take in Debian's Chromium (desktop edition, the page's WAV recorder):
// with the take sent to the server in parts while it records, against the same recorder keeping
// the whole take in the page (the server's takes refused, so the page falls back to one upload at
// stop, as before takes were sent). A scripted audio graph hands the recorder's own processing
// callback 4096-sample buffers of a tone faster than real time; after each 30 s of audio the page
// is given time to send what it holds.
//   node bench/take_memory.js [minutes, default 60]   (QUILLET_SERVER_BIN, QUILLET_CHROMIUM)
'use strict';
const path = require('node:path');

const REPO = path.resolve(__dirname, '..');
const { chromium } = require(path.join(REPO, 'resources', 'tests', 'node_modules', 'playwright-core'));
const { startServer } = require(path.join(REPO, 'resources', 'tests', 'fixtures', 'server'));
const { installScriptedMicrophone } = require('./lib/scripted_microphone');
const { rendererRssMb, jsHeapMb } = require('./lib/page_memory');
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const MINUTES = Number(process.argv[2] || 60);

// Page-side: the bytes of the running take not yet sent to the server (0 once the take is offline).
function installPendingTakeBytes() {
  window.pendingTakeBytes = () => {
    const state = [...recorders.values()][0];
    return state && state.take && !state.take.offline ? state.take.pendingBytes : 0;
  };
}

async function run(browser, server, sending) {
  const page = await browser.newPage({ baseURL: server.url });
  if (!sending) await page.route('**/api/admin/takes', (route) => route.fulfill({ status: 503, body: '{"error":"off"}' }));
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.addInitScript(installScriptedMicrophone);
  await page.addInitScript(installPendingTakeBytes);
  await page.goto('/new-story.html');
  await page.locator('.record-btn').first().click();
  await page.locator('.rec-status', { hasText: 'Recording' }).first().waitFor();
  const cdp = await page.context().newCDPSession(page);
  const browserCdp = await browser.newBrowserCDPSession();
  const heap = () => jsHeapMb(cdp);
  const rows = [];
  for (let half = 1; half <= MINUTES * 2; half++) {
    await page.evaluate(() => window.feedSeconds(30));
    await page.waitForFunction(() => window.pendingTakeBytes() === 0, null, { timeout: 120000, polling: 200 });
    if (half % 20 === 0) {
      await cdp.send('HeapProfiler.collectGarbage');
      rows.push({ minute: half / 2, rss: await rendererRssMb(browserCdp), heap: await heap() });
    }
  }
  await page.close();
  return rows;
}

async function main() {
  const server = await startServer('single', { QUILLET_MAX_UPLOAD_MB: '1024' });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  try {
    for (const sending of [true, false]) {
      console.log(`\n${sending ? 'take sent in parts' : 'whole take kept in the page'} (renderer resident MB, JS heap MB after GC):`);
      for (const r of await run(browser, server, sending)) {
        console.log(`${String(r.minute).padStart(4)} min  ${r.rss.toFixed(0).padStart(6)}  ${r.heap.toFixed(1).padStart(7)}`);
      }
    }
  } finally {
    await browser.close();
    await server.stop();
  }
}

main().catch((err) => { console.error(err); process.exit(1); });
