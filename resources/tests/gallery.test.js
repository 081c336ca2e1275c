// The gallery (index.html) against the real server: header in both modes, landing texts, the side
// filters with their sorting and panels, the list and its empty states, exports and the AI key prompt.
const { test, expect } = require('./fixtures');

// Stores the interface language before any page script runs, so the first-run picker stays away.
async function useLang(page, lang = 'en') {
  await page.addInitScript((value) => localStorage.setItem('quillet-lang', value), lang);
}

// Marks the AI key prompt as answered, so it does not cover the page.
async function completeSetup(api) {
  await api.putSettings({ setupCompleted: true });
}

const rowTitles = (page) => page.locator('#story-grid .story-list-row h3');
const optionTexts = (page, group) => page.locator(`#side-${group}-options button`);

test.describe('header and landing texts', () => {
  test('single-user mode shows the account links without user name or logout', async ({ page, api }) => {
    await useLang(page);
    await completeSetup(api);
    await page.goto('/');
    for (const id of ['nav-my-stories-link', 'nav-settings-link', 'nav-new-story-link']) {
      await expect(page.locator(`#${id}`)).toBeVisible();
    }
    for (const id of ['current-username', 'logout-link', 'nav-login-link', 'nav-register-link']) {
      await expect(page.locator(`#${id}`)).toBeHidden();
    }
  });

  test.describe('multi-user mode', () => {
    test.use({ userMode: 'multi' });

    test('a visitor gets login and registration; a user gets name, links and a working logout', async ({ page, api }) => {
      await useLang(page);
      await page.goto('/');
      await expect(page.locator('#nav-login-link')).toHaveAttribute('href', 'dashboard.html?tab=login');
      await expect(page.locator('#nav-register-link')).toHaveAttribute('href', 'dashboard.html?tab=register');
      await expect(page.locator('#nav-register-link')).toBeVisible();
      for (const id of ['current-username', 'logout-link', 'nav-my-stories-link', 'nav-settings-link', 'nav-new-story-link']) {
        await expect(page.locator(`#${id}`)).toBeHidden();
      }

      await api.register();
      await completeSetup(api);
      await page.reload();
      await expect(page.locator('#current-username')).toHaveText('ana');
      await expect(page.locator('#logout-link')).toBeVisible();
      await expect(page.locator('#nav-my-stories-link')).toBeVisible();
      await expect(page.locator('#nav-login-link')).toBeHidden();
      await expect(page.locator('#nav-register-link')).toBeHidden();

      await page.locator('#logout-link').click();
      await expect(page.locator('#nav-login-link')).toBeVisible();
      await expect(page.locator('#current-username')).toBeHidden();
      expect((await api.session()).loggedIn).toBe(false);
    });
  });

  test('landing texts show when set, each one alone', async ({ page, api }) => {
    await useLang(page);
    await api.putSettings({ setupCompleted: true, landingEyebrow: '', landingHeading: 'Our family', landingSubtitle: 'Told <b>aloud</b>' });
    await page.goto('/');
    await expect(page.locator('#landing-header')).toBeVisible();
    await expect(page.locator('#landing-heading')).toHaveText('Our family');
    await expect(page.locator('#landing-subtitle')).toHaveText('Told <b>aloud</b>');
    await expect(page.locator('#landing-eyebrow')).toBeHidden();
  });
});

test.describe('list, sorting and filters', () => {
  test('without published stories the side menu stays hidden and the list says so', async ({ page, api }) => {
    await useLang(page);
    await completeSetup(api);
    await api.createStory({ storyName: 'Only a draft', status: 'draft' });
    await page.goto('/');
    await expect(page.locator('#story-grid .empty-state')).toHaveText('No stories published yet.');
    await expect(page.locator('#side-filters')).toBeHidden();
    await expect(page.locator('#landing-header')).toBeHidden();
  });

  test('stories sort newest first; options sort by character codes and years newest first; filters combine',
    async ({ page, api }) => {
      await useLang(page);
      await completeSetup(api);
      const [oldest, , , newest] = await api.createStories([
        { storyName: 'Oldest', category: 'viagem', place: 'Roma', startDate: '03/1998' },
        { storyName: 'Second', category: 'Viagem', place: 'Lisboa', startDate: '1998' },
        { storyName: 'Third', category: 'Ébano', place: 'Águeda', startDate: '' },
        { storyName: 'Newest', category: 'Trabalho', place: 'Lisboa', startDate: '12/2005' },
        { storyName: 'Unpublished', category: 'Hidden', place: 'Nowhere', startDate: '1970', status: 'draft' },
      ]);
      await page.goto('/');

      await expect(rowTitles(page)).toHaveText(['Newest', 'Third', 'Second', 'Oldest']);
      await expect(page.locator('#story-grid .title-block').first())
        .toHaveAttribute('href', `story.html?id=${encodeURIComponent(newest.id)}`);
      await expect(page.locator('#story-grid .meta').first()).toHaveText('Maria Silva · Lisboa');
      await expect(page.locator('#story-grid .date-block').last()).not.toHaveText('');
      await expect(optionTexts(page, 'category')).toHaveText(['— All —', 'Trabalho', 'Viagem', 'viagem', 'Ébano']);
      await expect(optionTexts(page, 'place')).toHaveText(['— All —', 'Lisboa', 'Roma', 'Águeda']);
      await expect(optionTexts(page, 'year')).toHaveText(['— All —', '2005', '1998']);
      await expect(page.locator('#filter-clear-btn')).toBeHidden();

      const choose = async (group, value) => {
        await page.locator(`.side-filter-toggle[data-filter="${group}"]`).click();
        await optionTexts(page, group).filter({ hasText: new RegExp(`^${value}$`) }).click();
      };

      await choose('category', 'viagem');
      await expect(rowTitles(page)).toHaveText(['Oldest']);
      await expect(page.locator('.side-filter-toggle[data-filter="category"]')).toHaveClass(/active/);
      await expect(page.locator('#side-category-options button.active')).toHaveText('viagem');
      await expect(page.locator('#filter-clear-btn')).toBeVisible();
      await expect(page.locator('#side-category-options')).toBeHidden();

      await choose('year', '2005');
      await expect(page.locator('#story-grid .empty-state')).toHaveText('No stories match these filters.');
      await expect(page.locator('#filter-clear-btn')).toBeVisible();

      await page.locator('#filter-clear-btn').click();
      await expect(rowTitles(page)).toHaveCount(4);
      await expect(page.locator('#filter-clear-btn')).toBeHidden();
      await expect(page.locator('.side-filter-toggle.active')).toHaveCount(0);

      await choose('year', '1998');
      await expect(rowTitles(page)).toHaveText(['Second', 'Oldest']);
      await choose('place', 'Roma');
      await expect(rowTitles(page)).toHaveText(['Oldest']);
      expect(oldest.id).toBeTruthy();
    });

  test('at most one panel is open; toggles, Escape and outside clicks close them', async ({ page, api }) => {
    await useLang(page);
    await completeSetup(api);
    await api.createStory({ storyName: 'One' });
    await page.goto('/');
    const toggle = (group) => page.locator(`.side-filter-toggle[data-filter="${group}"]`);
    const panel = (group) => page.locator(`#side-${group}-options`);

    await toggle('category').click();
    await expect(panel('category')).toBeVisible();
    await expect(toggle('category')).toHaveAttribute('aria-expanded', 'true');
    await toggle('place').click();
    await expect(panel('category')).toBeHidden();
    await expect(toggle('category')).toHaveAttribute('aria-expanded', 'false');
    await expect(panel('place')).toBeVisible();
    await toggle('place').click();
    await expect(panel('place')).toBeHidden();

    await toggle('year').click();
    await page.keyboard.press('Escape');
    await expect(panel('year')).toBeHidden();
    await toggle('year').click();
    await page.locator('.side-filters-title').click();
    await expect(panel('year')).toBeHidden();
    await expect(toggle('year')).toHaveAttribute('aria-expanded', 'false');
  });

  test('a story without a publication date sorts last and shows no date', async ({ page, api }) => {
    await useLang(page);
    await completeSetup(api);
    await api.createStories([{ storyName: 'Dated one' }, { storyName: 'Dated two' }]);
    await page.route('**/api/stories', async (route) => {
      const stories = await (await route.fetch()).json();
      stories.unshift({ id: 'undated', storyName: 'Undated', userName: 'X', place: 'Y', category: 'Z', startDate: '2000' });
      await route.fulfill({ json: stories });
    });
    await page.goto('/');
    await expect(rowTitles(page)).toHaveText(['Dated two', 'Dated one', 'Undated']);
    await expect(page.locator('#story-grid .date-block').last()).toHaveText('');
  });

  test('story values are shown as text, never as markup', async ({ page, api }) => {
    await useLang(page);
    await completeSetup(api);
    const payload = '<img src=x onerror="window.__xss=1">';
    await api.createStory({ storyName: payload, userName: '<b>Ana</b>', place: '"Rua"', category: payload });
    await page.goto('/');
    await expect(rowTitles(page)).toHaveText([payload]);
    await expect(page.locator('#story-grid .meta')).toHaveText('<b>Ana</b> · "Rua"');
    await expect(optionTexts(page, 'category').nth(1)).toHaveText(payload);
    await expect(page.locator('#story-grid img, #side-filters img, #story-grid b')).toHaveCount(0);
    expect(await page.evaluate(() => window.__xss)).toBeUndefined();
  });

  test.describe('multi-user mode', () => {
    test.use({ userMode: 'multi' });

    test('a visitor sees the export buttons, which ask for the export of that story', async ({ page, otherApi }) => {
      await otherApi.register();
      const story = await otherApi.createStory({ storyName: 'Shared' });
      await useLang(page);
      await page.goto('/');
      await expect(rowTitles(page)).toHaveText(['Shared']);
      for (const kind of ['html', 'pdf']) {
        const asked = page.waitForRequest(`**/api/admin/stories/${story.id}/export/${kind}`);
        await page.locator(`#story-grid button[data-export="${kind}"]`).click();
        await asked;
        await page.goto('/');
      }
      await expect(page.locator('#story-grid button[data-export="pdf"]')).toHaveText('Download PDF');
    });
  });
});

test('a server language adopted after the list is drawn also turns the list and filter texts', async ({ page, api }) => {
  await api.putSettings({ setupCompleted: true, defaultLanguage: 'en' });
  await api.createStory({ storyName: 'One' });
  let drawn;
  const listDrawn = new Promise((resolve) => { drawn = resolve; });
  await page.route('**/api/admin/settings', async (route) => { await listDrawn; await route.fallback(); });
  await page.goto('/');
  await expect(page.locator('#story-grid button[data-export="html"]')).toHaveText('Baixar HTML');
  drawn();
  await expect(page.locator('#lang-select')).toHaveValue('en');
  await expect(page.locator('#story-grid button[data-export="html"]')).toHaveText('Download HTML');
  await expect(optionTexts(page, 'category').first()).toHaveText('— All —');
});

test.describe('first-run AI key prompt', () => {
  const putSettings = (page) => page.waitForRequest((req) => req.method() === 'PUT' && req.url().endsWith('/api/admin/settings'));

  const answers = [
    { name: 'save with a key', key: '  my-key  ', button: '#setup-save-btn', body: { geminiApiKey: 'my-key', setupCompleted: true }, configured: true },
    { name: 'save with an empty key', key: '', button: '#setup-save-btn', body: { geminiApiKey: '', setupCompleted: true }, configured: false },
    { name: 'skip', key: 'typed but skipped', button: '#setup-skip-btn', body: { setupCompleted: true }, configured: false },
  ];
  for (const answer of answers) {
    test(`${answer.name} completes the setup for good`, async ({ page, api }) => {
      await useLang(page);
      await page.goto('/');
      await expect(page.locator('#setup-overlay')).toBeVisible();
      await page.locator('#setup-gemini-key').fill(answer.key);
      const sent = putSettings(page);
      await page.locator(answer.button).click();
      expect((await sent).postDataJSON()).toEqual(answer.body);
      await expect(page.locator('#setup-overlay')).toBeHidden();

      await expect.poll(async () => (await api.settings()).setupCompleted).toBe(true);
      const settings = await api.settings();
      expect(settings.geminiConfigured).toBe(answer.configured);
      expect(settings.geminiApiKey || '').toBe('');
      await page.reload();
      await page.waitForLoadState('networkidle');
      await expect(page.locator('#setup-overlay')).toBeHidden();
    });
  }

  test('a refused save shows the server message and keeps the prompt', async ({ page }) => {
    await useLang(page);
    await page.route('**/api/admin/settings', (route) => (route.request().method() === 'PUT'
      ? route.fulfill({ status: 400, json: { error: 'That key was refused.' } })
      : route.fallback()));
    await page.goto('/');
    await page.locator('#setup-gemini-key').fill('bad');
    await page.locator('#setup-save-btn').click();
    await expect(page.locator('#setup-status')).toHaveText('That key was refused.');
    await expect(page.locator('#setup-status')).toHaveClass('status-msg err');
    await expect(page.locator('#setup-overlay')).toBeVisible();
    await expect(page.locator('#setup-save-btn')).toBeEnabled();
  });

  test.describe('with a key in the server configuration', () => {
    test.use({ serverEnv: { QUILLET_GEMINI_API_KEY: 'server-side-key' } });

    test('the prompt never shows', async ({ page }) => {
      await useLang(page);
      const checked = page.waitForResponse('**/api/admin/settings');
      await page.goto('/');
      expect((await (await checked).json()).geminiConfigured).toBe(true);
      await page.waitForLoadState('networkidle');
      await expect(page.locator('#setup-overlay')).toBeHidden();
    });
  });

  test('on the very first start the language picker comes alone, and the prompt follows the choice',
    async ({ page }) => {
      await page.goto('/');
      const picker = page.locator('#lang-picker-overlay');
      await expect(picker).toBeVisible();
      await page.waitForLoadState('networkidle');
      await expect(page.locator('#setup-overlay')).toBeHidden();

      await Promise.all([page.waitForNavigation(), picker.getByRole('button', { name: 'English' }).click()]);
      await expect(page.locator('#setup-overlay')).toBeVisible();
      await expect(page.locator('#setup-overlay h1')).toHaveText('First-time setup');
      await expect(page.locator('#lang-picker-overlay')).toHaveCount(0);
    });
});
