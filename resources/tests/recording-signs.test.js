// The signs of a running take, for both recorders: elapsed time, the input level, and the warning
// while the microphone stays silent. Chromium's fake microphone plays nine seconds of silence, then
// speech, over and over.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, expect } = require('./fixtures');
const { transcriptionEnv } = require('./helpers/editor');

test.describe.configure({ timeout: 120000 });

// Nine seconds of digital silence, then espeak-ng speech, as a 48 kHz mono WAV.
function silenceThenSpeech() {
  const dir = path.join(os.tmpdir(), `quillet-signs-${process.pid}`);
  const file = path.join(dir, 'silence-then-speech.wav');
  if (fs.existsSync(file)) return file;
  fs.mkdirSync(dir, { recursive: true });
  const speech = path.join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'Once upon a time I crossed the ocean on a small boat with my father.']);
  execFileSync('sox', [speech, '-r', '48000', '-c', '1', '-b', '16', file, 'pad', '9', '0']);
  return file;
}

test.use({
  serverEnv: transcriptionEnv(),
  launchOptions: {
    executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${silenceThenSpeech()}`],
  },
});

const RECORDERS = [
  ['the browser recorder', null],
  ["the page's WAV recorder", () => { delete window.MediaRecorder; }],
];

for (const [name, init] of RECORDERS) {
  test(`with ${name}: silence warns while the take goes on, speech clears the warning and moves the level`,
    async ({ page }) => {
      await page.addInitScript(() => localStorage.setItem('quillet-lang', 'pt'));
      if (init) await page.addInitScript(init);
      await page.goto('/new-story.html');
      const chapter = page.locator('.recorder-block').first();
      const warning = chapter.locator('.rec-silence-warning');
      const level = () => chapter.locator('.rec-level').getAttribute('aria-valuenow').then(Number);
      await expect(warning).toBeHidden();
      await chapter.locator('.record-btn').click();
      await expect(chapter.locator('.rec-elapsed')).toBeVisible();

      await expect(warning).toBeVisible({ timeout: 8000 });
      await expect(warning).toHaveText('Não conseguimos ouvir você — verifique o microfone.');
      await expect(chapter.locator('.rec-status')).toHaveText('● Gravando...');
      await expect(chapter.locator('.stop-btn')).toBeEnabled();
      expect(await level()).toBe(0);

      await expect(warning).toBeHidden({ timeout: 10000 });
      await expect.poll(level, { timeout: 5000 }).toBeGreaterThan(20);
      await expect(chapter.locator('.rec-elapsed')).toHaveText(/^0:(09|[1-5]\d)$/);
      await chapter.locator('.stop-btn').click();
      await expect(chapter.locator('.take-meter')).toBeHidden();
      await expect(chapter.locator('.preview-audio')).toBeVisible({ timeout: 20000 });
    });
}
