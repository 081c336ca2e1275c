// The speech-to-text section of the settings page against the real server: what is missing, a
// model file chosen on disk (sent in pieces, refused when it is no model), and a download from a
// loopback stand-in of the model host, with its progress, checked against the published checksum;
// and the same download offered at the first run.
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const base = require('./fixtures');

const { expect } = base;

// Bytes that start like a whisper model (magic, a multilingual vocabulary size), 10 MB in all.
function fakeModel() {
  const head = Buffer.alloc(8);
  head.writeUInt32LE(0x67676d6c, 0);
  head.writeInt32LE(51865, 4);
  return Buffer.concat([head, crypto.randomBytes(10 * 1024 * 1024 - 8)]);
}

const MODEL = fakeModel();

// The model host: serves MODEL as ggml-base.bin, slowly enough for the progress to show.
async function startModelHost() {
  const server = http.createServer((req, res) => {
    if (req.url !== '/ggml-base.bin') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Length': MODEL.length, 'Content-Type': 'application/octet-stream' });
    let sent = 0;
    const step = () => {
      if (sent >= MODEL.length) return res.end();
      const next = Math.min(MODEL.length, sent + 512 * 1024);
      res.write(MODEL.subarray(sent, next));
      sent = next;
      setTimeout(step, 80);
    };
    step();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

const test = base.test.extend({
  serverEnv: async ({}, use) => {
    const host = await startModelHost();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-models-'));
    const list = path.join(dir, 'models.md');
    const sha1 = crypto.createHash('sha1').update(MODEL).digest('hex');
    fs.writeFileSync(list, `| Model | Disk | SHA |\n| --- | --- | --- |\n| base | 10 MiB | \`${sha1}\` |\n`
      + '| small | 466 MiB | `55356645c2b361a969dfd0ef2c5a50d530afd8d5` |\n');
    await use({ WHISPER_BIN: path.join(__dirname, '..', '..', 'server', 'tests', 'standins', 'whisper-cli'),
      WHISPER_MODEL: '/nowhere/ggml-base.bin', QUILLET_SPEECH_MODEL_LIST: list,
      QUILLET_SPEECH_MODELS_URL: `http://127.0.0.1:${host.address().port}` });
    host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  },
});

async function openSpeech(page) {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/settings.html');
  await expect(page.locator('#speech-section')).toBeVisible();
}

test('without a model the section says what to do and offers the published models', async ({ page }) => {
  await openSpeech(page);
  await expect(page.locator('#speech-state')).toHaveText(
    'Speech-to-text program found. No speech model is installed: download one or choose a model file to transcribe recordings.');
  await expect(page.locator('#speech-model-select option')).toHaveText(['base (10 MiB) · recommended', 'small (466 MiB)']);
  await expect(page.locator('#speech-model-select')).toHaveValue('base');
  await expect(page.locator('#speech-progress')).toBeHidden();
});

test('a model file chosen on disk is sent in pieces and used; a file that is no model is refused', async ({ page }) => {
  await openSpeech(page);
  await page.locator('#speech-model-file').setInputFiles({ name: 'notes.bin', mimeType: 'application/octet-stream',
    buffer: Buffer.from('just some notes, not a model at all') });
  await expect(page.locator('#speech-status')).toHaveText(/not a whisper\.cpp speech model/);
  await expect(page.locator('#speech-status')).toHaveClass('status-msg err');

  const pieces = [];
  page.on('request', (req) => { if (req.url().includes('/api/admin/speech/model?offset=')) pieces.push(req.url()); });
  await page.locator('#speech-model-file').setInputFiles({ name: 'ggml-small.bin', mimeType: 'application/octet-stream',
    buffer: MODEL });
  await expect(page.locator('#speech-status')).toHaveText('Model installed.');
  await expect(page.locator('#speech-state')).toHaveText('Speech-to-text program found. Model small (10 MB), in your data folder.');
  await expect(page.locator('#speech-model-select')).toHaveValue('small');
  await expect(page.locator('#speech-download-btn')).toHaveText('Installed');
  await expect(page.locator('#speech-download-btn')).toBeDisabled();
  expect(pieces.map((u) => new URL(u).searchParams.get('offset'))).toEqual(['0', String(8 * 1024 * 1024)]);
});

test('the download shows its progress and ends with the checked model in use', async ({ page }) => {
  await openSpeech(page);
  await page.locator('#speech-download-btn').focus();
  await page.keyboard.press('Enter');
  // The progress shows while the host sends (slowly); on a busy machine a poll may miss it.
  await expect(page.locator('#speech-status')).toHaveText(/^Downloading: \d+ MB of (10 MB|\?)$|^Model installed\.$/);
  await expect(page.locator('#speech-status')).toHaveText('Model installed.', { timeout: 30000 });
  await expect(page.locator('#speech-state')).toHaveText('Speech-to-text program found. Model base (10 MB), in your data folder.');
  await expect(page.locator('#speech-progress')).toBeHidden();
  // The model in use cannot be downloaded again; another one still can, and the page says so after a reload.
  const button = page.locator('#speech-download-btn');
  await expect(button).toHaveText('Installed');
  await expect(button).toBeDisabled();
  await page.locator('#speech-model-select').selectOption('small');
  await expect(button).toHaveText('Download');
  await expect(button).toBeEnabled();
  await page.reload();
  await expect(button).toHaveText('Installed');
  await expect(button).toBeDisabled();
});

test.describe('with the model installed with the application', () => {
  test.use({
    serverEnv: async ({}, use) => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-app-model-'));
      fs.writeFileSync(path.join(dir, 'ggml-small.bin'), MODEL);
      await use({ WHISPER_BIN: path.join(__dirname, '..', '..', 'server', 'tests', 'standins', 'whisper-cli'),
        WHISPER_MODEL: path.join(dir, 'ggml-small.bin') });
      fs.rmSync(dir, { recursive: true, force: true });
    },
  });

  test('the list starts on it and it cannot be downloaded again', async ({ page }) => {
    await openSpeech(page);
    await expect(page.locator('#speech-model-select')).toHaveValue('small');
    await expect(page.locator('#speech-download-btn')).toHaveText('Installed');
    await expect(page.locator('#speech-download-btn')).toBeDisabled();
  });
});

test.describe('without the speech-to-text program', () => {
  test.use({ serverEnv: { WHISPER_BIN: '/nowhere/whisper-cli', WHISPER_MODEL: '/nowhere/ggml-base.bin' } });

  test('the section says the program is missing', async ({ page }) => {
    await openSpeech(page);
    await expect(page.locator('#speech-state')).toHaveText('The speech-to-text program is not installed.');
  });
});

test('the first run offers the recommended model; its download shows progress and leads to the AI key', async ({ page, api }) => {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/');
  const download = page.locator('#speech-offer-download');
  await expect(download).toHaveText('Install the speech model (10 MiB)');
  await download.click();
  await expect(page.locator('#speech-offer-status')).toHaveText(/^(Starting the download…|Downloading: \d+ MB of (10 MB|\?)|Model installed\.)$/);
  await expect(page.locator('#speech-offer-overlay')).toHaveCount(0, { timeout: 30000 });
  await expect(page.locator('#setup-overlay')).toBeVisible();
  const speech = await api.get('/api/admin/speech');
  expect([speech.modelFound, speech.modelName]).toEqual([true, 'base']);
});
