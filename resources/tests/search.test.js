// The gallery's search field against the real server: results replace the list as the user types,
// snippets mark the words, filters still apply, drafts stay out, and clearing brings the list back.
const { test, expect } = require('./fixtures');

const rowTitles = (page) => page.locator('#story-grid .story-list-row h3');

async function openGallery(page, api) {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await api.putSettings({ setupCompleted: true });
  await page.goto('/');
}

function chapterText(html) {
  return { chapter1: { url: null, transcript: html, includeAudio: false, includeTranscript: true, photos: [] } };
}

test('typed words replace the list with ranked matches; filters apply; clearing restores the list', async ({ page, api }) => {
  await api.createStories([
    { storyName: 'Harbour', category: 'Family', recordings: chapterText('<p>We sailed from São João at dawn.</p>') },
    { storyName: 'Festa de São João', category: 'Feasts', recordings: chapterText('<p>Música na praça.</p>') },
    { storyName: 'Unrelated', category: 'Family', recordings: chapterText('<p>Nothing of the kind.</p>') },
    { storyName: 'Draft of São João', status: 'draft' },
  ]);
  await openGallery(page, api);
  await expect(rowTitles(page)).toHaveCount(3);

  const field = page.getByRole('searchbox', { name: 'Search the stories' });
  await field.fill('sao joao');
  await expect(rowTitles(page)).toHaveText(['Festa de São João', 'Harbour']);
  await expect(page.locator('#search-status')).toHaveText('Stories found: 2');
  await expect(page.locator('#story-grid .search-snippet mark').first()).toBeVisible();
  await expect(page.locator('#story-grid .story-list-row').nth(1).locator('.search-snippet'))
    .toHaveText('We sailed from São João at dawn.');
  await expect(page.locator('#story-grid .story-list-row').nth(1).locator('mark')).toHaveText(['São', 'João']);

  await page.locator('.side-filter-toggle[data-filter="category"]').click();
  await page.locator('#side-category-options button', { hasText: /^Family$/ }).click();
  await expect(rowTitles(page)).toHaveText(['Harbour']);

  await field.fill('praca');
  await expect(page.locator('#story-grid .empty-state')).toHaveText('No stories match these filters.');
  await page.locator('#filter-clear-btn').click();
  await expect(rowTitles(page)).toHaveText(['Festa de São João']);

  await field.fill('lisboa nowhere');
  await expect(page.locator('#story-grid .empty-state')).toHaveText('No story holds these words.');

  await field.fill('');
  await expect(rowTitles(page)).toHaveCount(3);
  await expect(page.locator('#search-status')).toHaveText('');
  await expect(page.locator('#story-grid .search-snippet')).toHaveCount(0);
});

test('a failed search says why in the error colour, and the next answer shows its count as before', async ({ page, api }) => {
  await api.createStory({ storyName: 'Lighthouse' });
  await openGallery(page, api);
  await page.route('**/api/search?**', (route) =>
    route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"The server is busy."}' }), { times: 1 });
  const field = page.getByRole('searchbox');
  const status = page.locator('#search-status');
  await field.fill('lighthouse');
  await expect(status).toContainText('/api/search');
  await expect(status).toHaveClass(/\berr\b/);
  await field.fill('lighthouses');
  await field.fill('lighthouse');
  await expect(status).toHaveText('Stories found: 1');
  await expect(status).toHaveClass('search-status');
});

test('a snippet shows story text as text, never as markup', async ({ page, api }) => {
  await api.createStory({ storyName: 'Tags', summary: '<img src=x onerror="window.hacked=1"> lighthouse <b>keeper</b>' });
  await openGallery(page, api);
  await page.getByRole('searchbox').fill('lighthouse');
  await expect(page.locator('#story-grid .search-snippet')).toContainText('onerror="window.hacked=1"> lighthouse <b>keeper</b>');
  await expect(page.locator('#story-grid .search-snippet img, #story-grid .search-snippet b')).toHaveCount(0);
  expect(await page.evaluate(() => window.hacked)).toBeUndefined();
});

test.describe('dashboard', () => {
  const dashRows = (page) => page.locator('#stories-list .story-row .info strong');
  const statusFilter = (page, value) => page.locator(`[data-status-filter="${value}"]`);

  async function openDashboard(page) {
    await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
    await page.goto('/dashboard.html');
  }

  test('typed words replace the list, drafts included, with snippets; the status filter applies; clearing restores the list', async ({ page, api }) => {
    await api.createStories([
      { storyName: 'Harbour', recordings: chapterText('<p>We sailed from São João at dawn.</p>') },
      { storyName: 'Draft of São João', status: 'draft' },
      { storyName: 'Unrelated', recordings: chapterText('<p>Nothing of the kind.</p>') },
    ]);
    await openDashboard(page);
    await expect(dashRows(page)).toHaveCount(3);

    const field = page.getByRole('searchbox', { name: 'Search the stories' });
    await field.focus();
    await page.keyboard.type('sao joao');
    await expect(dashRows(page)).toHaveText(['Draft of São João', 'Harbour']);
    await expect(page.locator('#dashboard-search-status')).toHaveText('Stories found: 2');
    await expect(page.locator('#stories-list .story-row').nth(1).locator('.search-snippet'))
      .toHaveText('We sailed from São João at dawn.');
    await expect(page.locator('#stories-list .story-row').nth(1).locator('mark')).toHaveText(['São', 'João']);

    await statusFilter(page, 'drafts').click();
    await expect(dashRows(page)).toHaveText(['Draft of São João']);
    await statusFilter(page, 'all').click();
    await expect(dashRows(page)).toHaveText(['Draft of São João', 'Harbour']);

    page.once('dialog', (dialog) => dialog.accept());
    await page.locator('#stories-list .story-row').nth(0).locator('[data-action="delete"]').click();
    await expect(dashRows(page)).toHaveText(['Harbour']);

    await field.fill('nowhereland');
    await expect(page.locator('#stories-list .empty-state')).toHaveText('No story holds these words.');

    await field.focus();
    await page.keyboard.press('Escape');
    await expect(field).toHaveValue('');
    await expect(dashRows(page)).toHaveText(['Unrelated', 'Harbour']);
    await expect(page.locator('#dashboard-search-status')).toHaveText('');
    await expect(page.locator('#stories-list .search-snippet')).toHaveCount(0);
  });

  test('overlapping searches end with the words typed last', async ({ page, api }) => {
    await api.createStories([{ storyName: 'Lighthouse' }, { storyName: 'Orchard' }]);
    await openDashboard(page);
    await expect(dashRows(page)).toHaveCount(2);

    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/search?*', async (route) => {
      if (new URL(route.request().url()).searchParams.get('q') === 'lighthouse') await held;
      await route.fallback();
    });
    const field = page.getByRole('searchbox');
    await field.fill('lighthouse');
    await field.press('Enter');
    await field.fill('orchard');
    await field.press('Enter');
    await expect(dashRows(page)).toHaveText(['Orchard']);
    const lateAnswer = page.waitForEvent('requestfinished', (req) => req.url().includes('q=lighthouse'));
    release();
    await lateAnswer;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await expect(dashRows(page)).toHaveText(['Orchard']);
  });
});
