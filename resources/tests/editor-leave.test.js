// Leaving the editor in any way (its Close button, the header's links, the language menu, the desktop
// window's close, a browser tab) saves first what changed since the last save, under autosave's
// rules; nothing is asked or sent when nothing changed; a save that fails keeps the page and says why.
const { test, expect } = require('./fixtures');
const { transcriptionEnv, fakeMicrophoneArgs, STANDIN_TEXT } = require('./helpers/editor');

test.describe.configure({ timeout: 90000 });

test.use({
  serverEnv: transcriptionEnv(),
  launchOptions: {
    executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage', ...fakeMicrophoneArgs()],
  },
});

async function openEditor(page, query = '') {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/new-story.html' + query);
  await expect(page.locator('.recorder-block').first()).toBeVisible();
}

// The ways out of the editor; each resolves once the page is on its way out (or gone).
const WAYS = [
  ['its Close button', (page) => page.getByRole('button', { name: 'Close', exact: true }).click()],
  ['the back link', (page) => page.getByRole('link', { name: '← Dashboard' }).click()],
  ['the brand link', (page) => page.locator('.site-nav a.brand').click()],
];

for (const [way, leave] of WAYS) {
  test(`leaving through ${way} saves the sentence just typed, then goes`, async ({ page, api }) => {
    const story = await api.createStory({ status: 'draft' });
    await openEditor(page, `?id=${story.id}`);
    await page.locator('.transcript-content').first().click();
    await page.keyboard.press('End');
    await page.keyboard.type(' And then we sailed home.');
    await leave(page);
    await expect(page).toHaveURL(/dashboard\.html$/);
    const saved = await api.get(`/api/admin/stories/${story.id}`);
    expect(saved.recordings.chapter1.transcript).toContain('And then we sailed home.');
    expect(saved.status).toBe('draft');
  });
}

test('the language menu saves what was typed before it reloads the page, without asking', async ({ page, api }) => {
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.dismiss(); });
  const story = await api.createStory({ status: 'draft' });
  await openEditor(page, `?id=${story.id}`);
  await page.locator('#f-summary').fill('Typed before the language changed.');
  const reloaded = page.waitForEvent('load');
  await page.locator('#lang-select').selectOption('it');
  await reloaded;
  expect(dialogs).toEqual([]);
  expect((await api.get(`/api/admin/stories/${story.id}`)).summary).toBe('Typed before the language changed.');
});

test('the desktop window asks the page first: it saves a new story and lets the window close', async ({ page, api }) => {
  await openEditor(page);
  await page.locator('#f-storyName').fill('Closed by the window');
  expect(await page.evaluate(() => window.desktopBeforeClose())).toBe(true);
  const stories = await api.get('/api/admin/stories');
  expect(stories.map((s) => s.storyName)).toEqual(['Closed by the window']);
  expect(await page.evaluate(() => window.desktopBeforeClose())).toBe(true); // saved: nothing more is sent
  expect(await api.get('/api/admin/stories')).toHaveLength(1);
});

test('a tab closed after typing sends the change on its way out', async ({ page, api }) => {
  const story = await api.createStory({ status: 'published' });
  await openEditor(page, `?id=${story.id}`);
  await page.locator('#f-summary').fill('A summary typed just before the tab closed.');
  page.on('dialog', (dialog) => dialog.accept());
  await page.close({ runBeforeUnload: true });
  await expect.poll(async () => (await api.get(`/api/admin/stories/${story.id}`)).summary)
    .toBe('A summary typed just before the tab closed.');
  expect((await api.get(`/api/admin/stories/${story.id}`)).status).toBe('published');
});

test('nothing changed, or a blank new story: nothing is asked or sent, and the page goes', async ({ page, api }) => {
  const writes = [];
  page.on('request', (req) => { if (req.url().includes('/api/admin/stories') && req.method() !== 'GET') writes.push(req.url()); });
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.accept(); });
  const story = await api.createStory({ status: 'draft' });
  await openEditor(page, `?id=${story.id}`);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page).toHaveURL(/dashboard\.html$/);

  await openEditor(page);
  await page.locator('#f-storyName').fill('   ');
  expect(await page.evaluate(() => window.desktopBeforeClose())).toBe(true);
  await page.getByRole('link', { name: '← Dashboard' }).click();
  await expect(page).toHaveURL(/dashboard\.html$/);
  await openEditor(page, `?id=${story.id}`);
  await page.close({ runBeforeUnload: true });
  expect(writes).toEqual([]);
  expect(dialogs).toEqual([]);
  expect(await api.get('/api/admin/stories')).toHaveLength(1);
});

test('a save that fails at the leave keeps the page and says why; leaving again goes without it', async ({ page, api }) => {
  const story = await api.createStory({ status: 'draft', summary: 'Before.' });
  await openEditor(page, `?id=${story.id}`);
  await page.route(`**/api/admin/stories/${story.id}`, (route) => (route.request().method() === 'PUT'
    ? route.fulfill({ status: 507, json: { error: 'The disk is full.' } }) : route.continue()));
  await page.locator('#f-summary').fill('After.');
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.locator('#form-status')).toHaveText(
    'Could not save before leaving: The disk is full. Your changes are still on this page. To leave without them, leave again.');
  await expect(page.locator('#form-status')).toHaveClass(/err/);
  expect(await page.evaluate(() => window.desktopBeforeClose())).toBe(true); // told once: the second try goes
  await page.locator('#f-summary').fill('After, changed again.');
  expect(await page.evaluate(() => window.desktopBeforeClose())).toBe(false); // a new change: saved again first
  await page.unroute(`**/api/admin/stories/${story.id}`);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page).toHaveURL(/dashboard\.html$/);
  expect((await api.get(`/api/admin/stories/${story.id}`)).summary).toBe('After, changed again.');
});

test('a transcript that arrived just before the Close is saved with its take', async ({ page, api }) => {
  await openEditor(page);
  const chapter = page.locator('.recorder-block').first();
  await chapter.locator('.record-btn').click();
  await expect(chapter.locator('.rec-status')).toHaveText('● Recording...');
  await page.waitForTimeout(1500);
  await chapter.locator('.stop-btn').click();
  await expect(chapter.locator('.transcript-content')).toContainText(STANDIN_TEXT, { timeout: 60000 });
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page).toHaveURL(/dashboard\.html$/);
  const [listed] = await api.get('/api/admin/stories');
  const saved = await api.get(`/api/admin/stories/${listed.id}`);
  expect(saved.recordings.chapter1.transcript).toContain(STANDIN_TEXT);
  expect(saved.recordings.chapter1.url).toMatch(/^\/uploads\//);
});
