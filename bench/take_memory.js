// Page memory during a long take in Debian's Chromium (desktop edition, the page's WAV recorder):
// with the take sent to the server in parts while it records, against the same recorder keeping
// the whole take in the page (the server's takes refused, so the page falls back to one upload at
// stop, as before takes were sent). A scripted audio graph hands the recorder's own processing
// callback 4096-sample buffers of a tone faster than real time; after each 30 s of audio the page
// is given time to send what it holds.
//   node bench/take_memory.js [minutes, default 60]   (QUILLET_SERVER_BIN, QUILLET_CHROMIUM)
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..');
const { chromium } = require(path.join(REPO, 'resources', 'tests', 'node_modules', 'playwright-core'));
const { startServer } = require(path.join(REPO, 'resources', 'tests', 'fixtures', 'server'));
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const MINUTES = Number(process.argv[2] || 60);

function installScriptedMicrophone() {
  window.desktopBridge = { invoke: async () => null };
  let processor = null;
  const node = () => ({ connect() {}, disconnect() {} });
  window.AudioContext = class {
    constructor() { this.sampleRate = 16000; this.state = 'running'; this.destination = node(); }
    createMediaStreamSource() { return node(); }
    createScriptProcessor() { processor = { ...node(), onaudioprocess: null }; return processor; }
    createGain() { return { ...node(), gain: { value: 1 } }; }
    resume() { return Promise.resolve(); }
    close() { return Promise.resolve(); }
  };
  navigator.mediaDevices.getUserMedia = async () => ({ getTracks: () => [] });
  const tone = new Float32Array(4096);
  for (let i = 0; i < tone.length; i++) tone[i] = 0.2 * Math.sin((2 * Math.PI * 220 * i) / 16000);
  const event = { inputBuffer: { getChannelData: () => tone } };
  window.feedSeconds = (seconds) => {
    for (let i = 0; i < Math.ceil((seconds * 16000) / 4096); i++) processor.onaudioprocess(event);
  };
  window.pendingTakeBytes = () => {
    const state = [...recorders.values()][0];
    return state && state.take && !state.take.offline ? state.take.pendingBytes : 0;
  };
}

async function rendererRssMb(browserCdp) {
  const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
  let largest = 0;
  for (const info of processInfo.filter((p) => p.type === 'renderer')) {
    const status = fs.readFileSync(`/proc/${info.id}/status`, 'utf8');
    largest = Math.max(largest, Number(/VmRSS:\s+(\d+)/.exec(status)[1]));
  }
  return largest / 1024;
}

async function run(browser, server, sending) {
  const page = await browser.newPage({ baseURL: server.url });
  if (!sending) await page.route('**/api/admin/takes', (route) => route.fulfill({ status: 503, body: '{"error":"off"}' }));
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.addInitScript(installScriptedMicrophone);
  await page.goto('/new-story.html');
  await page.locator('.record-btn').first().click();
  await page.locator('.rec-status', { hasText: 'Recording' }).first().waitFor();
  const cdp = await page.context().newCDPSession(page);
  const browserCdp = await browser.newBrowserCDPSession();
  const heap = async () => (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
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
