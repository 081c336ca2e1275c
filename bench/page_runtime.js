// Page runtime costs in Debian's Chromium against the real quillet-server: applying every text of a
// page, looking texts up, and preparing a desktop export for the shell (fetch, bytes to an array of
// numbers, the JSON text the bridge posts). Prints medians; run through bench/page_runtime.sh.
const { chromium } = require('@playwright/test');
const { startServer } = require('../resources/tests/fixtures/server');

const EXPORT_MB = Number(process.env.EXPORT_MB || 10);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function measure(page, exportUrl) {
  return page.evaluate(async ([exportMb, exportUrl]) => {
    const runs = (n, fn) => { const out = []; for (let i = 0; i < n; i++) { const t0 = performance.now(); fn(); out.push(performance.now() - t0); } return out; };
    const keys = Object.keys(TRANSLATIONS);
    const marked = document.querySelectorAll('[data-i18n],[data-i18n-html],[data-i18n-placeholder],[data-i18n-aria-label]').length;
    const apply = runs(50, () => applyI18n());
    const lookups = runs(20, () => { for (let i = 0; i < 100000; i++) t(keys[i % keys.length]); });
    window.desktopBridge = { invoke: (cmd, args) => Promise.resolve(JSON.stringify({ cmd, args }).length) };
    const exportRuns = [];
    let posted = 0;
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      posted = await saveExportThroughShell(exportUrl, 'bench.pdf');
      exportRuns.push(performance.now() - t0);
    }
    const bytes = new Uint8Array(await (await fetch(exportUrl)).arrayBuffer());
    let array = [];
    const fetches = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      await (await fetch(exportUrl)).arrayBuffer();
      fetches.push(performance.now() - t0);
    }
    const toArray = runs(5, () => { array = bytesToNumbers(bytes); });
    const toJson = runs(3, () => JSON.stringify(array));
    return { marked, keys: keys.length, apply, lookups, exportRuns, posted, exportMb, fetches, toArray, toJson };
  }, [EXPORT_MB, exportUrl]);
}

async function main() {
  const server = await startServer('single');
  const browser = await chromium.launch({ executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ baseURL: server.url });
    // A file of the export's size served by the server itself (an upload that passes the image check).
    const body = Buffer.alloc(EXPORT_MB * 1024 * 1024, 0xab);
    Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex').copy(body);
    const res = await page.request.post('/api/admin/upload-photo', { multipart: { file: { name: 'export.png', mimeType: 'image/png', buffer: body } } });
    if (!res.ok()) throw new Error('upload failed: ' + (await res.text()));
    const exportUrl = (await res.json()).url;
    await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
    await page.goto('/help.html');
    const r = await measure(page, exportUrl);
    console.log(`applyI18n on help.html (${r.marked} marked elements): median ${median(r.apply).toFixed(3)} ms`);
    console.log(`t() over ${r.keys} keys: median ${(median(r.lookups) * 10).toFixed(1)} ns per lookup`);
    console.log(`desktop export of ${r.exportMb} MB (fetch, byte array, ${(r.posted / 1048576).toFixed(1)} MB of JSON posted): median ${median(r.exportRuns).toFixed(0)} ms`);
    console.log(`  of which fetch: ${median(r.fetches).toFixed(0)} ms; bytes to array: ${median(r.toArray).toFixed(0)} ms; array to JSON text: ${median(r.toJson).toFixed(0)} ms`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

main().catch((err) => { console.error(err.message); process.exit(1); });
