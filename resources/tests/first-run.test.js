// A new user's first run against a server that has the speech program but no speech model: the
// language, then the speech model offered (skipped, or installed from a file on disk), then the
// optional AI key; and a take recorded without a model, kept and transcribed once it is installed.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, expect } = require('./fixtures');
const { REPO } = require('./fixtures/server');
const { transcriptionEnv, fakeMicrophoneArgs, STANDIN_TEXT } = require('./helpers/editor');

test.describe.configure({ timeout: 120000 });

// A tiny real whisper model (the stand-in only checks its magic; the real program loads it).
function tinyModel() {
  const file = path.join(os.tmpdir(), `quillet-first-run-${process.pid}`, 'ggml-tiny-test.bin');
  if (!fs.existsSync(file)) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    execFileSync('python3', [path.join(REPO, 'server', 'tests', 'support', 'make_tiny_model.py'), file]);
  }
  return file;
}

test.use({
  serverEnv: { ...transcriptionEnv(), WHISPER_MODEL: '/nowhere/ggml-base.bin' },
  launchOptions: {
    executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage', ...fakeMicrophoneArgs()],
  },
});

const offer = (page) => page.locator('#speech-offer-overlay');

// The very first start: the language picker alone; after Portuguese, the speech model offer.
async function chooseFirstLanguage(page) {
  await page.goto('/');
  const picker = page.locator('#lang-picker-overlay');
  await expect(picker).toBeVisible();
  await expect(offer(page)).toHaveCount(0);
  await expect(page.locator('#setup-overlay')).toBeHidden();
  await Promise.all([page.waitForNavigation(), picker.getByRole('button', { name: 'Português' }).click()]);
  await expect(offer(page)).toBeVisible();
  await expect(offer(page).locator('h1')).toHaveText('Para transformar sua voz em texto');
  await expect(page.locator('#speech-offer-download')).toBeFocused();
  await expect(page.locator('#setup-overlay')).toBeHidden();
}

test('first run: the model is offered after the language; skipping it leads to the optional AI key',
  async ({ page, api }) => {
    await chooseFirstLanguage(page);
    await page.keyboard.press('Escape');
    await expect(offer(page)).toHaveCount(0);
    await expect(page.locator('#setup-overlay')).toBeVisible();
    expect((await api.get('/api/admin/speech')).modelFound).toBe(false);
    await page.locator('#setup-skip-btn').click();
    await page.reload();
    await page.waitForLoadState('networkidle');
    await expect(offer(page)).toHaveCount(0);
    await expect(page.locator('#setup-overlay')).toBeHidden();
  });

test('first run: a model file from disk is installed, and the AI key comes next', async ({ page, api }) => {
  await chooseFirstLanguage(page);
  await page.locator('#speech-offer-input').setInputFiles(tinyModel());
  await expect(offer(page)).toHaveCount(0);
  await expect(page.locator('#setup-overlay')).toBeVisible();
  const speech = await api.get('/api/admin/speech');
  expect([speech.modelFound, speech.modelSource, speech.modelName]).toEqual([true, 'user', 'tiny-test']);
});

test('a file that is no model is refused in the dialog, which stays open for another choice', async ({ page }) => {
  await chooseFirstLanguage(page);
  await page.locator('#speech-offer-input').setInputFiles({ name: 'notes.bin', mimeType: 'application/octet-stream',
    buffer: Buffer.from('these are not the weights you are looking for') });
  await expect(page.locator('#speech-offer-status')).toHaveClass(/err/);
  await expect(page.locator('#speech-offer-status')).not.toBeEmpty();
  await expect(page.locator('#speech-offer-download')).toBeEnabled();
  await expect(offer(page)).toBeVisible();
});

test('a take without a model is kept, says what is missing, and is transcribed after the install',
  async ({ page, api }) => {
    await api.putSettings({ setupCompleted: true });
    await page.addInitScript(() => localStorage.setItem('quillet-lang', 'pt'));
    await page.goto('/new-story.html');
    const chapter = page.locator('.recorder-block').first();
    await chapter.locator('.record-btn').click();
    await expect(chapter.locator('.rec-elapsed')).toBeVisible();
    await page.waitForTimeout(2500);
    await chapter.locator('.stop-btn').click();

    await expect(chapter.locator('.rec-status')).toHaveText(
      'Sua gravação está guardada, mas ainda não pode virar texto: falta instalar o modelo de fala.');
    await expect(chapter.locator('.preview-audio')).toBeVisible();
    await expect(chapter.locator('.transcript-content')).toHaveText('');
    const install = chapter.getByRole('button', { name: 'Instalar o modelo e transcrever' });
    await install.click();
    await expect(offer(page)).toBeVisible();
    await expect(page.locator('#speech-offer-text')).toContainText('Sua gravação está guardada');
    await page.locator('#speech-offer-input').setInputFiles(tinyModel());
    await expect(offer(page)).toHaveCount(0);
    await expect(chapter.locator('.transcript-content p')).toHaveText(STANDIN_TEXT, { timeout: 45000 });
    await expect(install).toBeHidden();
    await expect(chapter.locator('.rec-status')).toHaveText('');
  });
