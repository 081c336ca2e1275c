// Restores a backup file from the settings page in Debian's Chromium, as a person would: chooses
// the file in "Restore from a backup" and waits for the report in the status line. Prints the
// seconds from choosing the file to the report, the share of them spent sending the parts (until
// the finish is asked for), then the report.
//   node bench/backup_restore_page.js PORT FILE   (QUILLET_CHROMIUM)
'use strict';
const path = require('node:path');

const REPO = path.resolve(__dirname, '..');
const { chromium } = require(path.join(REPO, 'resources', 'tests', 'node_modules', 'playwright-core'));
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';

async function main() {
  const [port, file] = process.argv.slice(2);
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/settings.html`);
    await page.locator('#restore-file').waitFor({ state: 'attached' });
    let finishAsked = 0;
    page.on('request', (request) => {
      if (request.url().endsWith('/finish')) finishAsked = Date.now();
    });
    const started = Date.now();
    await page.locator('#restore-file').setInputFiles(file);
    await page.waitForFunction(() => {
      const status = document.getElementById('library-status');
      return status && status.textContent.trim() !== '';
    }, null, { timeout: 600000, polling: 50 });
    const seconds = (Date.now() - started) / 1000;
    const sending = (finishAsked - started) / 1000;
    console.log(`${seconds.toFixed(2)} s (sending ${sending.toFixed(2)} s, finish ${(seconds - sending).toFixed(2)} s) ` +
      `${await page.locator('#library-status').textContent()}`);
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
