// The dashboard (dashboard.html) against the real server: the login box and its tabs, the list with its
// order, filters and rows, owners and other accounts, deletion, exports and the hosted upload.
const { test, expect } = require('./fixtures');
const { startServer } = require('./fixtures/server');

async function useLang(page, lang = 'en') {
  await page.addInitScript((value) => localStorage.setItem('quillet-lang', value), lang);
}

// Logins and registrations hash a password on the server: slow on a busy machine.
const AFTER_HASH = { timeout: 30000 };

const rowNames = (page) => page.locator('#stories-list .story-row .info strong');
const rowFor = (page, name) => page.locator('#stories-list .story-row').filter({ has: page.locator('strong', { hasText: name }) });
const buttonTexts = (row) => row.locator('.row-actions button');
const filter = (page, value) => page.locator(`[data-status-filter="${value}"]`);

test.describe('accounts (multi-user mode)', () => {
  test.use({ userMode: 'multi' });
  test.slow(); // several password hashes per test

  test('the tab query chooses the form; the tabs switch by click and by arrow keys', async ({ page }) => {
    await useLang(page);
    const cases = [['', 'login'], ['?tab=login', 'login'], ['?tab=register', 'register'], ['?tab=REGISTER', 'login']];
    for (const [query, shown] of cases) {
      await page.goto('/dashboard.html' + query);
      await expect(page.locator(`#${shown}-form`), query).toBeVisible();
      await expect(page.locator(`#tab-${shown}`)).toHaveClass(/active/);
      await expect(page.locator(`#tab-${shown}`)).toHaveAttribute('aria-selected', 'true');
      await expect(page.locator('#dashboard-shell')).toBeHidden();
    }
    await page.locator('#tab-register').click();
    await expect(page.locator('#register-form')).toBeVisible();
    await expect(page.locator('#login-form')).toBeHidden();
    await page.keyboard.press('ArrowLeft');
    await expect(page.locator('#tab-login')).toBeFocused();
    await expect(page.locator('#login-form')).toBeVisible();
    await expect(page.locator('#tab-register')).not.toHaveClass(/active/);
  });

  test('registration, logout and login show the server messages and switch screens without a reload', async ({ page, otherApi }) => {
    await otherApi.register({ username: 'taken', password: 'secret-enough' });
    await useLang(page);
    await page.goto('/dashboard.html?tab=register');
    await page.evaluate(() => { window.__samePage = true; });

    await page.locator('#register-username').fill('bea');
    await page.locator('#register-password').fill('123');
    await page.locator('#register-password').press('Enter');
    await expect(page.locator('#register-error')).toBeVisible(AFTER_HASH);
    await expect(page.locator('#register-error')).not.toHaveText('');
    await expect(page.locator('#register-username')).toHaveValue('bea');

    await page.locator('#register-password').fill('long enough password');
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect(page.locator('#dashboard-shell')).toBeVisible(AFTER_HASH);
    await expect(page.locator('#auth-screen')).toBeHidden();
    await expect(page.locator('#current-username')).toHaveText('bea');
    await expect(page.locator('#logout-link')).toBeVisible();
    await expect(page.locator('#stories-list .empty-state')).toHaveText('No stories yet. Click "+ New story" to get started.');

    await page.locator('#logout-link').click();
    await expect(page.locator('#auth-screen')).toBeVisible();
    await expect(page.locator('#login-form')).toBeVisible();
    await expect(page.locator('#login-username')).toBeFocused();

    await page.locator('#login-username').fill('bea');
    await page.locator('#login-password').fill('wrong password');
    await page.locator('#login-password').press('Enter');
    await expect(page.locator('#login-error')).toBeVisible(AFTER_HASH);
    const refusal = await page.locator('#login-error').textContent();
    expect(refusal.length).toBeGreaterThan(3);
    await expect(page.locator('#login-password')).toHaveValue('wrong password');

    await page.locator('#login-password').fill('long enough password');
    await page.locator('#login-password').press('Enter');
    await expect(page.locator('#current-username')).toHaveText('bea', AFTER_HASH);
    await expect(page.locator('#login-error')).toBeHidden();
    await expect(page.locator('#dashboard-shell h1')).toBeFocused();
    expect(await page.evaluate(() => window.__samePage)).toBe(true);
  });

  test('owners get every action; other accounts only view and export', async ({ page, api, otherApi }) => {
    await otherApi.register({ username: 'bea', password: 'long enough password' });
    await otherApi.createStories([{ storyName: 'Bea published' }, { storyName: 'Bea draft', status: 'draft' }]);
    await api.register();
    const [mine] = await api.createStories([{ storyName: 'Ana published', place: 'Roma', category: 'Viagem' },
      { storyName: 'Ana draft', status: 'draft' }]);
    await useLang(page);
    await page.goto('/dashboard.html');

    await expect(rowNames(page)).toHaveText(['Ana draft', 'Ana published', 'Bea draft', 'Bea published']);
    const expected = {
      'Ana published': ['Edit', 'View page', 'Download HTML', 'Download PDF', 'Upload to site', 'Delete'],
      'Ana draft': ['Edit', 'Delete'],
      'Bea published': ['View page', 'View page', 'Download HTML', 'Download PDF'],
      'Bea draft': ['View page'],
    };
    for (const [name, texts] of Object.entries(expected)) await expect(buttonTexts(rowFor(page, name)), name).toHaveText(texts);
    await expect(rowFor(page, 'Ana published').locator('.meta')).toHaveText('by ana · Roma · Viagem');
    await expect(rowFor(page, 'Ana published').locator('.status-pill')).toHaveText('Published');
    await expect(rowFor(page, 'Bea draft').locator('.status-pill')).toHaveText('Draft');

    const popup = page.waitForEvent('popup');
    await rowFor(page, 'Ana published').getByRole('button', { name: 'View page' }).click();
    await expect(await popup).toHaveURL(new RegExp(`/story\\.html\\?id=${mine.id}$`));

    await rowFor(page, 'Bea published').getByRole('button', { name: 'View page' }).first().click();
    await expect(page).toHaveURL(/\/new-story\.html\?id=[\w-]+$/);
  });
});

test.describe('the list', () => {
  test('single-user mode hides the account controls; newest edit first; the three filters', async ({ page, api }) => {
    const [first, second] = await api.createStories([{ storyName: 'First', status: 'draft' },
      { storyName: 'Second' }, { storyName: 'Third' }]);
    await api.updateStory(first.id, { storyName: 'First', status: 'draft' });
    await useLang(page);
    await page.goto('/dashboard.html');
    await expect(page.locator('#dashboard-shell')).toBeVisible();
    await expect(page.locator('#current-username')).toBeHidden();
    await expect(page.locator('#logout-link')).toBeHidden();

    await expect(rowNames(page)).toHaveText(['First', 'Third', 'Second']);
    await filter(page, 'published').click();
    await expect(rowNames(page)).toHaveText(['Third', 'Second']);
    await expect(filter(page, 'published')).toHaveAttribute('aria-pressed', 'true');
    await expect(filter(page, 'all')).not.toHaveClass(/active/);
    await filter(page, 'drafts').click();
    await expect(rowNames(page)).toHaveText(['First']);
    await api.send('DELETE', `/api/admin/stories/${first.id}`);
    await filter(page, 'drafts').click();
    await expect(page.locator('#stories-list .empty-state')).toHaveText('No stories yet. Click "+ New story" to get started.');
    await expect(page.locator('#stories-list .story-row')).toHaveCount(0);
    await filter(page, 'all').focus();
    await page.keyboard.press('Space');
    await expect(rowNames(page)).toHaveText(['Third', 'Second']);
    expect(second.id).toBeTruthy();
  });

  test('odd summaries: empty name, no meta, unknown status, no updatedAt; values stay text', async ({ page }) => {
    const payload = '<img src=x onerror="window.__xss=1">';
    const stories = [
      { id: 'undated', status: 'published', storyName: 'Undated', ownerName: 'ana', isOwner: true },
      { id: 'odd', status: 'archived', storyName: '', isOwner: true, updatedAt: '2024-01-02T00:00:00.000Z' },
      { id: 'markup', status: 'published', storyName: payload, ownerName: '<b>x</b>', place: '"Rua"', isOwner: false, updatedAt: '2024-05-01T00:00:00.000Z' },
    ];
    await page.route('**/api/admin/stories', (route) => route.fulfill({ json: stories }));
    await useLang(page);
    await page.goto('/dashboard.html');
    await expect(rowNames(page)).toHaveText([payload, '—', 'Undated']);
    await expect(page.locator('#stories-list .meta')).toHaveText(['by <b>x</b> · "Rua"', '', 'by ana']);
    const odd = page.locator('#stories-list .story-row').nth(1);
    await expect(odd.locator('.status-pill')).toHaveText('Draft');
    await expect(buttonTexts(odd)).toHaveText(['Edit', 'Delete']);
    await filter(page, 'drafts').click();
    await expect(rowNames(page)).toHaveText(['—']);
    await expect(page.locator('#stories-list img, #stories-list b')).toHaveCount(0);
    expect(await page.evaluate(() => window.__xss)).toBeUndefined();
  });

  test('overlapping loads end with the filter chosen last and never fall back to an older answer', async ({ page, api }) => {
    await api.createStories([{ storyName: 'Draft one', status: 'draft' }, { storyName: 'Published one' }]);
    await useLang(page);
    await page.goto('/dashboard.html');
    await expect(rowNames(page)).toHaveCount(2);

    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let calls = 0;
    await page.route('**/api/admin/stories', async (route) => {
      calls += 1;
      if (calls === 1) await held; // the first load answers last
      await route.fallback();
    });
    await filter(page, 'published').click();
    await filter(page, 'drafts').click();
    await expect(rowNames(page)).toHaveText(['Draft one']);
    const lateAnswer = page.waitForEvent('requestfinished', (req) => req.url().endsWith('/api/admin/stories'));
    release();
    await lateAnswer;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await expect(rowNames(page)).toHaveText(['Draft one']);
    expect(calls).toBe(2);
  });

  test('a failed list load says so and keeps the rows', async ({ page, api }) => {
    await api.createStory({ storyName: 'Kept' });
    await useLang(page);
    await page.goto('/dashboard.html');
    await expect(rowNames(page)).toHaveText(['Kept']);
    await page.route('**/api/admin/stories', (route) => route.fulfill({ status: 500, json: { error: 'x' } }));
    await filter(page, 'published').click();
    await expect(page.locator('#list-status')).toHaveText('Falha ao carregar /api/admin/stories');
    await expect(page.locator('#list-status')).toHaveClass('status-msg err');
    await expect(rowNames(page)).toHaveText(['Kept']);
  });

  test('when the session cannot be read neither screen shows', async ({ page }) => {
    await page.route('**/api/session', (route) => route.fulfill({ status: 500, body: 'down' }));
    await useLang(page);
    await page.goto('/dashboard.html');
    await expect(page.locator('.site-footer')).toBeVisible();
    await expect(page.locator('#auth-screen')).toBeHidden();
    await expect(page.locator('#dashboard-shell')).toBeHidden();
  });
});

test.describe('deletion', () => {
  test('declining sends nothing; confirming deletes and reloads the list', async ({ page, api }) => {
    await api.createStories([{ storyName: 'Keep me' }, { storyName: 'Delete me' }]);
    await useLang(page);
    await page.goto('/dashboard.html');
    const deletes = [];
    page.on('request', (req) => { if (req.method() === 'DELETE') deletes.push(req.url()); });

    page.once('dialog', (dialog) => dialog.dismiss());
    await rowFor(page, 'Delete me').getByRole('button', { name: 'Delete' }).click();
    await expect(rowFor(page, 'Delete me').getByRole('button', { name: 'Delete' })).toBeFocused();
    expect(deletes).toEqual([]);

    page.once('dialog', async (dialog) => {
      expect(dialog.message()).toBe("Delete this story and all its recordings? This can't be undone.");
      await dialog.accept();
    });
    await rowFor(page, 'Delete me').getByRole('button', { name: 'Delete' }).click();
    await expect(rowNames(page)).toHaveText(['Keep me']);
    expect(deletes).toHaveLength(1);
    expect((await api.get('/api/admin/stories')).map((s) => s.storyName)).toEqual(['Keep me']);
  });

  test('in the desktop edition the answer arrives as a promise: false sends nothing, true deletes', async ({ page, api }) => {
    await api.createStory({ storyName: 'Desktop story' });
    await page.addInitScript(() => {
      window.desktopBridge = { invoke: () => Promise.reject(new Error('unused')) };
      window.__answers = [false, true];
      window.confirm = () => new Promise((resolve) => setTimeout(() => resolve(window.__answers.shift()), 50));
    });
    await useLang(page);
    await page.goto('/dashboard.html');
    const deleteButton = rowFor(page, 'Desktop story').getByRole('button', { name: 'Delete' });
    const deletes = [];
    page.on('request', (req) => { if (req.method() === 'DELETE') deletes.push(req.url()); });
    await deleteButton.click();
    await expect.poll(() => page.evaluate(() => window.__answers.length)).toBe(1);
    await expect(deleteButton).toBeFocused(); // the declined answer has been handled
    expect(deletes).toEqual([]);
    await deleteButton.click();
    await expect(page.locator('#stories-list .empty-state')).toBeVisible();
    expect(deletes).toHaveLength(1);
  });

  test('in the desktop edition an export is saved by the shell and notified naming the story', async ({ page, api }) => {
    await api.createStory({ storyName: 'Desktop export', status: 'published' });
    await page.addInitScript(() => {
      window.__calls = [];
      window.alert = () => {};
      window.desktopBridge = {
        invoke: (cmd, args) => {
          window.__calls.push({ cmd, title: args.title, body: args.body, filename: args.filename });
          return Promise.resolve(cmd === 'notify' ? true : '/home/ana/Downloads/x.pdf');
        },
      };
    });
    await useLang(page);
    await page.goto('/dashboard.html');
    await rowFor(page, 'Desktop export').getByRole('button', { name: 'Download PDF' }).click();
    await expect.poll(() => page.evaluate(() => window.__calls.map((c) => c.cmd))).toEqual(['download_export', 'notify']);
    const notice = await page.evaluate(() => window.__calls[1]);
    expect(notice).toMatchObject({ title: 'Export saved', body: 'Desktop export' });
  });

  test.describe('multi-user mode', () => {
    test.use({ userMode: 'multi' });

    test('a refused deletion shows the server message and leaves the list', async ({ page, api }) => {
      await api.register();
      const story = await api.createStory({ storyName: 'Mine' });
      await useLang(page);
      await page.goto('/dashboard.html');
      await page.route(`**/api/admin/stories/${story.id}`, (route) => route.fulfill({ status: 403, json: { error: 'Not yours.' } }));
      page.once('dialog', (dialog) => dialog.accept());
      await rowFor(page, 'Mine').getByRole('button', { name: 'Delete' }).click();
      await expect(page.locator('#list-status')).toHaveText('Not yours.');
      await expect(rowNames(page)).toHaveText(['Mine']);
      await expect(rowFor(page, 'Mine').getByRole('button', { name: 'Delete' })).toBeEnabled();
    });
  });
});

test.describe('exports in the browser', () => {
  test('the download buttons save the server\'s attachment', async ({ page, api }) => {
    const story = await api.createStory({ storyName: 'Exported' });
    await useLang(page);
    await page.goto('/dashboard.html');
    for (const [name, extension] of [['Download HTML', '.html'], ['Download PDF', '.pdf']]) {
      const download = page.waitForEvent('download');
      await rowFor(page, 'Exported').getByRole('button', { name }).click();
      const file = await download;
      expect(file.url()).toContain(`/api/admin/stories/${story.id}/export/`);
      expect(file.suggestedFilename()).toMatch(new RegExp(`\\${extension}$`));
      expect(await file.failure()).toBeNull();
    }
  });

  test('the PDF comes in the page size chosen by its label, A4 unless A5 is chosen', async ({ page, api }) => {
    const story = await api.createStory({ storyName: 'Book' });
    await useLang(page);
    await page.goto('/dashboard.html');
    const size = page.getByLabel('PDF page size');
    await expect(size).toHaveValue('a4');
    for (const [choice, query] of [[null, 'pageSize=a4'], ['A5 (book size)', 'pageSize=a5']]) {
      if (choice) await size.selectOption({ label: choice });
      const download = page.waitForEvent('download');
      await rowFor(page, 'Book').getByRole('button', { name: 'Download PDF' }).click();
      const file = await download;
      expect(file.url()).toContain(`/api/admin/stories/${story.id}/export/pdf?${query}`);
      expect(await file.failure()).toBeNull();
    }
  });
});

// A second real server in multi-user mode stands for the hosted edition.
const hostedTest = test.extend({
  hosted: async ({}, use) => {
    const hosted = await startServer('multi');
    try {
      await use(hosted);
    } finally {
      await hosted.stop();
    }
  },
  serverEnv: async ({ hosted }, use) => { await use({ QUILLET_HOSTED_URL: hosted.url }); },
});

hostedTest.describe('hosted upload', () => {
  hostedTest('the button waits while sending; success shows the address, failure the reason', async ({ page, api, hosted, playwright }) => {
    hostedTest.slow(); // two servers, and logins to the hosted one
    const remote = await playwright.request.newContext({ baseURL: hosted.url });
    const account = await remote.post('/api/register', { data: { username: 'remote', password: 'remote password' } });
    expect(account.ok()).toBe(true);
    await remote.dispose();
    await api.putSettings({ hostedUsername: 'remote', hostedPassword: 'remote password' });
    const story = await api.createStory({ storyName: 'To the site' });
    await useLang(page);
    await page.goto('/dashboard.html');

    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/upload-to-hosted', async (route) => { await held; await route.fallback(); });
    const button = rowFor(page, 'To the site').locator('button[data-action="upload"]');
    await button.click();
    await expect(button).toHaveText('Uploading…');
    await expect(button).toBeDisabled();
    release();
    await expect(page.locator('#list-status')).toHaveText(new RegExp(`^Uploaded: ${hosted.url}/story\\.html\\?id=[\\w-]+$`), AFTER_HASH);
    await expect(page.locator('#list-status')).toHaveClass('status-msg ok');
    await expect(button).toHaveText('Upload to site');
    await expect(button).toBeEnabled();
    const address = (await page.locator('#list-status').textContent()).replace('Uploaded: ', '');
    const published = await (await fetch(`${hosted.url}/api/stories/${address.split('=')[1]}`)).json();
    expect(published.storyName).toBe('To the site');

    await api.putSettings({ hostedPassword: 'wrong password' });
    await button.click();
    await expect(page.locator('#list-status')).toHaveClass('status-msg err', AFTER_HASH);
    await expect(page.locator('#list-status')).toContainText('remote');
    await expect(button).toBeEnabled();
    expect(story.id).toBeTruthy();
  });
});
