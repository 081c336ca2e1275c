// Editor take benchmark in Debian's Chromium, desktop edition (the page's WAV recorder):
//  1. time from pressing stop to the transcript shown, for takes of 1 and 10 minutes, split into
//     encoding (the WAV built at stop), upload, and job (start, ffmpeg, whisper-cli stand-in at
//     QUILLET_STANDIN_RTF seconds of work per second of audio, polling, drawing);
//  2. the page's memory while recording 30 minutes (renderer resident memory and JS heap).
// The microphone is replaced by a scripted audio graph that hands the recorder's own processing
// callback 4096-sample buffers of a 220 Hz tone faster than real time; everything after that
// callback (copying, chunk list, encoding, upload, transcription) is the page's real code.
//   node bench/editor_take.js [minutes for the memory run]   (QUILLET_SERVER_BIN, QUILLET_CHROMIUM)
'use strict';
const path = require('node:path');

const REPO = path.resolve(__dirname, '..');
const { chromium } = require(path.join(REPO, 'resources', 'tests', 'node_modules', 'playwright-core'));
const { startServer } = require(path.join(REPO, 'resources', 'tests', 'fixtures', 'server'));
const { transcriptionEnv } = require(path.join(REPO, 'resources', 'tests', 'helpers', 'editor'));
const { installScriptedMicrophone } = require('./lib/scripted_microphone');
const { rendererRssMb, jsHeapMb } = require('./lib/page_memory');
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const RTF = process.env.QUILLET_STANDIN_RTF || '0.1';
const MEMORY_MINUTES = Number(process.argv[2] || 30);

// Page-side: timing marks around the page's real encoder and upload. The recording is in the
// server once its take is finished (takes are sent while they record) or, without a take, once
// the whole file is uploaded: whichever answer comes first after stop marks "uploaded".
function installTimingMarks() {
  window.benchMarks = {};
  const mark = (name) => { window.benchMarks[name] = performance.now(); };
  const sendsTheRecording = /\/api\/admin\/(takes\/[^/]+\/finish|upload)$/;
  const send = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const answer = await send(input, init);
    const url = String(input instanceof Request ? input.url : input);
    if (window.benchMarks.stop !== undefined && sendsTheRecording.test(url.split('?')[0])) window.benchMarks.uploaded ??= performance.now();
    return answer;
  };
  document.addEventListener('DOMContentLoaded', () => {
    const encode = window.encodeWavChunks;
    window.encodeWavChunks = (...args) => { const blob = encode(...args); mark('encoded'); return blob; };
  });
}

async function openEditor(browser, server) {
  const page = await browser.newPage({ baseURL: server.url });
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.addInitScript(installScriptedMicrophone);
  await page.addInitScript(installTimingMarks);
  await page.goto('/new-story.html');
  await page.locator('.recorder-block .record-btn').waitFor();
  return page;
}

async function startTake(page) {
  await page.locator('.record-btn').first().click();
  await page.locator('.rec-status', { hasText: 'Recording' }).first().waitFor();
}

// Records `minutes` of tone, presses stop, and answers the split of stop -> transcript shown.
async function timeTake(browser, server, minutes) {
  const page = await openEditor(browser, server);
  await startTake(page);
  for (let m = 0; m < minutes; m++) await page.evaluate(() => window.feedSeconds(60));
  await page.evaluate(() => {
    const area = document.querySelector('.transcript-content');
    new MutationObserver(() => { if (area.textContent.trim()) window.benchMarks.shown ??= performance.now(); })
      .observe(area, { childList: true, subtree: true, characterData: true });
    window.benchMarks.stop = performance.now();
  });
  await page.locator('.stop-btn').first().click();
  await page.locator('.transcript-content p').first().waitFor({ timeout: 30 * 60000 });
  const m = await page.evaluate(() => window.benchMarks);
  await page.close();
  const s = (a, b) => ((m[b] - m[a]) / 1000).toFixed(2);
  return { minutes, encoding: s('stop', 'encoded'), upload: s('encoded', 'uploaded'), job: s('uploaded', 'shown'), total: s('stop', 'shown') };
}

// Feeds `minutes` of tone into a running take, reading the page's memory after every 5 minutes.
async function memoryRun(browser, server, minutes) {
  const page = await openEditor(browser, server);
  const cdp = await page.context().newCDPSession(page);
  const browserCdp = await browser.newBrowserCDPSession();
  const heapMb = () => jsHeapMb(cdp);
  const rows = [{ minute: 0, rss: await rendererRssMb(browserCdp), heap: await heapMb() }];
  await startTake(page);
  for (let m = 1; m <= minutes; m++) {
    await page.evaluate(() => window.feedSeconds(60));
    if (m % 5 === 0 || m === minutes) rows.push({ minute: m, rss: await rendererRssMb(browserCdp), heap: await heapMb() });
  }
  await page.evaluate(() => { window.benchMarks.stop = performance.now(); });
  await page.locator('.stop-btn').first().click();
  await page.locator('.preview-audio').first().waitFor({ state: 'visible', timeout: 10 * 60000 });
  rows.push({ minute: 'after stop', rss: await rendererRssMb(browserCdp), heap: await heapMb() });
  await page.close();
  return rows;
}

async function main() {
  const env = { ...transcriptionEnv(), QUILLET_STANDIN_RTF: RTF };
  const server = await startServer('single', env);
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  try {
    console.log(`Stop to transcript shown (WAV recorder at 16 kHz, stand-in at ${RTF} s per s of audio), seconds:`);
    console.log('take     encoding  upload  job      total');
    for (const minutes of [1, 10]) {
      const r = await timeTake(browser, server, minutes);
      console.log(`${String(minutes).padStart(2)} min   ${r.encoding.padStart(8)}  ${r.upload.padStart(6)}  ${r.job.padStart(7)}  ${r.total.padStart(7)}`);
    }
    console.log(`\nPage memory while recording ${MEMORY_MINUTES} minutes (renderer resident MB, JS heap MB):`);
    for (const row of await memoryRun(browser, server, MEMORY_MINUTES)) {
      console.log(`${String(row.minute).padStart(10)}  ${row.rss.toFixed(0).padStart(6)}  ${row.heap.toFixed(1).padStart(7)}`);
    }
  } finally {
    await browser.close();
    await server.stop();
  }
}

main().catch((err) => { console.error(err); process.exit(1); });
