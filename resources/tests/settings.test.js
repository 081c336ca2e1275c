// The settings page (settings.html) against the real server: loading and saving the application
// settings, the chapter bounds, the logo, the write-only secrets, the password change, the language
// select, and what single-user mode and accounts without administration see.
const path = require('node:path');
const { test, expect } = require('./fixtures');
const { PUBLIC_DIR } = require('./fixtures/server');

const LOGO = path.join(PUBLIC_DIR, 'assets', 'icons', 'icon-192.png');

// Stores the language before the first page script runs, unless the page stored another one itself.
async function useLang(page, lang = 'en') {
  await page.addInitScript((value) => {
    if (!localStorage.getItem('quillet-lang')) localStorage.setItem('quillet-lang', value);
  }, lang);
}

async function openSettings(page) {
  await useLang(page);
  await page.goto('/settings.html');
  await expect(page.locator('#settings-shell')).toBeVisible();
}

// Resolves to the JSON body of the next PUT of the settings.
function nextSettingsPut(page) {
  return page.waitForRequest((req) => req.method() === 'PUT' && req.url().endsWith('/api/admin/settings'))
    .then((req) => req.postDataJSON());
}

// Logins, registrations and password changes hash a password on the server: slow on a busy machine.
const AFTER_HASH = { timeout: 30000 };

const saveApp = (page) => page.locator('#settings-form button[type="submit"]').click();
const saveHosted = (page) => page.locator('#hosted-form button[type="submit"]').click();

test.describe('single-user mode', () => {
  test('defaults load; the account controls are hidden; a save sends its fields and keeps the others', async ({ page, api }) => {
    test.slow(); // three page loads and two saves
    await api.putSettings({ defaultLanguage: 'it', setupCompleted: true, hostedUsername: 'kept' });
    await openSettings(page);
    for (const id of ['account-section', 'current-username', 'logout-link', 'auth-screen', 'admin-only-note']) {
      await expect(page.locator(`#${id}`), id).toBeHidden();
    }
    await expect(page.locator('#settings-max-chapters')).toHaveValue('10');
    await expect(page.locator('input[name="ai-preset"][value="natural"]')).toBeChecked();
    await expect(page.locator('#settings-default-lang')).toHaveValue('en');
    await expect(page.locator('#hosted-username')).toHaveValue('kept');
    await expect(page).toHaveTitle('App settings');

    await page.locator('#settings-app-name').fill('Casa <b>das</b> Histórias');
    await page.locator('#settings-app-tagline').fill('Memórias');
    await page.locator('#settings-max-chapters').fill('7');
    await page.locator('#settings-landing-eyebrow').fill('Eyebrow');
    await page.locator('#settings-landing-heading').fill('Heading');
    await page.locator('#settings-landing-subtitle').fill('Line one\nLine two');
    await page.locator('input[name="ai-preset"][value="formal"]').check();
    const sent = nextSettingsPut(page);
    await saveApp(page);
    expect(await sent).toEqual({ appName: 'Casa <b>das</b> Histórias', appTagline: 'Memórias', appLogoUrl: '',
      maxChapters: 7, landingEyebrow: 'Eyebrow', landingHeading: 'Heading', landingSubtitle: 'Line one\nLine two',
      aiPromptPreset: 'formal' });
    await expect(page.locator('#settings-status')).toHaveText('Settings saved!');
    await expect(page.locator('#settings-status')).toHaveClass('status-msg ok');
    await expect(page.locator('.site-nav .brand-name')).toHaveText('Casa <b>das</b> Histórias');
    await expect(page.locator('.site-nav .app-custom-tagline')).toHaveText('Memórias');

    const stored = await api.settings();
    expect(stored).toMatchObject({ appName: 'Casa <b>das</b> Histórias', maxChapters: 7, aiPromptPreset: 'formal',
      defaultLanguage: 'it', setupCompleted: true, hostedUsername: 'kept' });

    await page.reload();
    await expect(page.locator('#settings-landing-subtitle')).toHaveValue('Line one\nLine two');
    await expect(page.locator('input[name="ai-preset"][value="formal"]')).toBeChecked();
    await page.locator('input[name="ai-preset"][value="executive"]').check();
    await page.reload();
    await expect(page.locator('input[name="ai-preset"][value="formal"]')).toBeChecked();
  });

  test('the chapter maximum keeps the browser\'s bounds; an empty one is sent as null', async ({ page }) => {
    await openSettings(page);
    const puts = [];
    page.on('request', (req) => { if (req.method() === 'PUT') puts.push(req.postDataJSON()); });
    for (const value of ['0', '51', '2.5']) {
      await page.locator('#settings-max-chapters').fill(value);
      await saveApp(page);
      expect(await page.locator('#settings-max-chapters').evaluate((input) => input.validity.valid), value).toBe(false);
    }
    expect(puts).toEqual([]);
    await page.locator('#settings-max-chapters').fill('');
    const sent = nextSettingsPut(page);
    await saveApp(page);
    expect((await sent).maxChapters).toBeNull();
    await expect(page.locator('#settings-status')).toHaveText('Settings saved!');
    await expect(page.locator('#settings-max-chapters')).toHaveValue('10');
  });

  test('a chosen logo shows at once, reaches the header on save, and can be removed', async ({ page, api }) => {
    await openSettings(page);
    const chooser = page.waitForEvent('filechooser');
    await page.locator('#settings-logo-pick-btn').click();
    await (await chooser).setFiles(LOGO);
    const preview = page.locator('#settings-logo-preview');
    await expect(preview).toBeVisible();
    await expect(preview).toHaveAttribute('src', /^\/uploads\//);
    await expect(page.locator('#settings-logo-remove-btn')).toBeVisible();
    await expect(page.locator('.site-nav .brand-logo')).toHaveCount(0);
    expect((await api.settings()).appLogoUrl).toBe('');

    await saveApp(page);
    await expect(page.locator('.site-nav .brand-logo')).toHaveAttribute('src', await preview.getAttribute('src'));
    expect((await api.settings()).appLogoUrl).toBe(await preview.getAttribute('src'));

    await page.locator('#settings-logo-remove-btn').click();
    await expect(preview).toBeHidden();
    await expect(page.locator('#settings-logo-remove-btn')).toBeHidden();
    await expect(page.locator('#settings-logo-pick-btn')).toBeFocused();
    await saveApp(page);
    await expect(page.locator('.site-nav .brand-logo')).toHaveCount(0);
    expect((await api.settings()).appLogoUrl).toBe('');

    await page.locator('#settings-logo-file').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not an image') });
    await expect(page.locator('#settings-status')).toHaveClass('status-msg err');
    await expect(preview).toBeHidden();
  });

  test('secrets are write-only: empty fields, a placeholder when one is stored, sent only when changed', async ({ page, api }) => {
    await api.putSettings({ geminiApiKey: 'stored-key-123', hostedUsername: 'remote', hostedPassword: 'stored-pass-456' });
    // A server that still answered the secrets must not get them shown either.
    await page.route('**/api/admin/settings', async (route) => {
      if (route.request().method() !== 'GET') return route.fallback();
      const answer = await (await route.fetch()).json();
      return route.fulfill({ json: { ...answer, geminiApiKey: 'stored-key-123', hostedPassword: 'stored-pass-456' } });
    });
    await openSettings(page);
    const key = page.locator('#settings-gemini-key');
    const password = page.locator('#hosted-password');
    await expect(key).toHaveAttribute('placeholder', 'A key is saved — type a new one to replace it');
    await expect(password).toHaveAttribute('placeholder', 'A password is saved — type a new one to replace it');
    await expect(key).toHaveValue('');
    await expect(password).toHaveValue('');
    expect(await page.content()).not.toMatch(/stored-key-123|stored-pass-456/);

    const cases = [
      // [what the user does, the form, the field, expected in the body (undefined: not sent), stored afterwards]
      ['nothing', 'app', 'geminiApiKey', undefined, true],
      ['types a new one', 'app', 'geminiApiKey', 'new-key', true],
      ['types and erases', 'app', 'geminiApiKey', '', false],
      ['nothing', 'hosted', 'hostedPassword', undefined, true],
      ['presses remove', 'hosted', 'hostedPassword', '', false],
    ];
    for (const [action, form, field, expected, storedAfter] of cases) {
      const input = form === 'app' ? key : password;
      if (action === 'types a new one') await input.fill('new-key');
      if (action === 'types and erases') { await input.fill('x'); await input.fill(''); }
      if (action === 'presses remove') {
        await page.locator('#hosted-password-remove').click();
        await expect(password).toHaveAttribute('placeholder', 'Will be removed when you save');
        await expect(password).toBeFocused();
      }
      const sent = nextSettingsPut(page);
      // The status line may still say "Settings saved!" from the case before: wait for this answer.
      const answered = page.waitForResponse((res) => res.request().method() === 'PUT' && res.url().endsWith('/api/admin/settings'));
      await (form === 'app' ? saveApp(page) : saveHosted(page));
      expect((await sent)[field], `${field}: ${action}`).toBe(expected);
      await answered;
      await expect(page.locator(form === 'app' ? '#settings-status' : '#hosted-status')).toHaveText('Settings saved!');
      await expect(input).toHaveValue('');
      expect((await api.settings())[`${field}Set`], `${field}: ${action}`).toBe(storedAfter);
    }
    await expect(key).toHaveAttribute('placeholder', 'Paste your key here');
    await expect(password).not.toHaveAttribute('placeholder', /./);
    expect((await api.settings()).hostedUsername).toBe('remote');
  });

  test('the language select stores the language and reloads without writing to the server', async ({ page }) => {
    await openSettings(page);
    const writes = [];
    page.on('request', (req) => { if (req.method() !== 'GET') writes.push(`${req.method()} ${req.url()}`); });
    const reloaded = page.waitForEvent('load');
    await page.locator('#settings-default-lang').selectOption('it');
    await reloaded;
    await expect(page.locator('#settings-shell h1')).toHaveText("Impostazioni dell'app");
    await expect(page.locator('#settings-default-lang')).toHaveValue('it');
    expect(await page.evaluate(() => localStorage.getItem('quillet-lang'))).toBe('it');
    expect(writes).toEqual([]);
  });
});

test.describe('multi-user mode', () => {
  test.use({ userMode: 'multi' });
  test.slow(); // several password hashes per test

  test('a visitor gets the login box (the tab query is not read); logging in shows the page', async ({ page, api }) => {
    await api.register();
    await api.logout();
    await useLang(page);
    await page.goto('/settings.html?tab=register');
    await expect(page.locator('#auth-screen')).toBeVisible();
    await expect(page.locator('#login-form')).toBeVisible();
    await expect(page.locator('#settings-shell')).toBeHidden();
    await page.locator('#login-username').fill('ana');
    await page.locator('#login-password').fill('a long enough password');
    await page.locator('#login-password').press('Enter');
    await expect(page.locator('#settings-shell')).toBeVisible(AFTER_HASH);
    await expect(page.locator('#current-username')).toHaveText('ana');
    await expect(page.locator('#account-section')).toBeVisible();
    await page.locator('#logout-link').click();
    await expect(page.locator('#auth-screen')).toBeVisible();
  });

  test('password change: the server\'s refusals, then success empties the form', async ({ page, api, otherApi }) => {
    await api.register();
    await openSettings(page);
    const cases = [['wrong current password', 'another good one', 'err'], ['a long enough password', '123', 'err'],
      ['a long enough password', 'the new password', 'ok']];
    for (const [current, next, outcome] of cases) {
      await page.locator('#pw-current').fill(current);
      await page.locator('#pw-new').fill(next);
      const answered = page.waitForResponse('**/api/account/change-password', AFTER_HASH);
      await page.locator('#password-form button[type="submit"]').click();
      await answered;
      await expect(page.locator('#pw-status')).toHaveClass(`status-msg ${outcome}`);
      if (outcome === 'err') await expect(page.locator('#pw-current')).toHaveValue(current);
    }
    await expect(page.locator('#pw-status')).toHaveText('Password changed!');
    await expect(page.locator('#pw-current')).toHaveValue('');
    await expect(page.locator('#pw-new')).toHaveValue('');
    await otherApi.login({ username: 'ana', password: 'the new password' });
  });

  test('an account that does not administer keeps its password and language, not the application forms', async ({ page, api, otherApi }) => {
    await otherApi.register({ username: 'admin', password: 'first account here' });
    await api.register({ username: 'bea', password: 'second account here' });
    const reads = [];
    page.on('request', (req) => { if (req.url().endsWith('/api/admin/settings')) reads.push(req.method()); });
    await openSettings(page);
    await expect(page.locator('#account-section')).toBeVisible();
    await expect(page.locator('#general-section')).toBeVisible();
    await expect(page.locator('#manage-section')).toBeVisible();
    await expect(page.locator('#admin-only-note')).toBeVisible();
    for (const id of ['ai-section', 'app-section', 'hosted-section']) await expect(page.locator(`#${id}`), id).toBeHidden();
    expect(reads).toEqual([]);
  });
});
