// Accessibility of every page in both themes: axe-core finds no serious or critical violation; the
// keyboard reaches and works every control with a visible focus; dialogs take focus and give it back.
const fs = require('node:fs');
const { test, expect } = require('./fixtures');
const { PUBLIC_DIR } = require('./fixtures/server');

const AXE_SOURCE = require.resolve('axe-core/axe.min.js');

async function prepare(page, { theme, lang = 'en', size = 'normal' }) {
  await page.addInitScript(([t, l, s]) => {
    localStorage.setItem('quillet-theme', t);
    localStorage.setItem('quillet-text-size', s);
    if (l) localStorage.setItem('quillet-lang', l);
  }, [theme, lang, size]);
}

// Both themes at the normal text size and at the largest one.
const LOOKS = [['dark', 'normal'], ['light', 'normal'], ['dark', 'larger'], ['light', 'larger']];

// The serious and critical violations axe-core finds in the page as it is now, one line each.
async function seriousViolations(page) {
  await page.addScriptTag({ path: AXE_SOURCE });
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary.split('\n').slice(1).join(' ')}`));
}

async function seedStories(api) {
  const [published] = await api.createStories([{ storyName: 'A summer in Lisbon' },
    { storyName: 'Work notes', status: 'draft' }]);
  return published;
}

// Each page in the states a user meets it: [name, user mode, setup, address, element that shows it is
// ready, options: `lang` stored (null: none), `act` run on the ready page before the check].
const STATES = [
  ['gallery', 'single', async ({ api }) => { await api.putSettings({ setupCompleted: true }); await seedStories(api); },
    () => '/index.html', '.story-list-row'],
  ['gallery with the AI key prompt', 'single', async ({ api }) => { await seedStories(api); },
    () => '/index.html', '#setup-overlay:not([hidden])'],
  ['first-run language picker', 'single', async () => {}, () => '/help.html', '#lang-picker-overlay', { lang: null }],
  ['reader', 'single', async ({ api }) => seedStories(api), (story) => `/story.html?id=${story.id}`, '.story-section'],
  ['help', 'single', async () => {}, () => '/help.html', '.help-feature'],
  ['dashboard', 'single', async ({ api }) => seedStories(api), () => '/dashboard.html', '.story-row',
    { act: (page) => page.evaluate(() => showStatus(document.getElementById('list-status'), 'Falha ao carregar', true)) }],
  ['dashboard login box', 'multi', async () => {}, () => '/dashboard.html?tab=register', '#register-form:not([hidden])'],
  ['settings', 'single', async ({ api }) => api.putSettings({ geminiApiKey: 'k' }), () => '/settings.html', '#settings-gemini-key-remove:not([hidden])',
    { act: (page) => page.evaluate(() => {
      showStatus(document.getElementById('settings-status'), t('settings_saved'), false);
      showStatus(document.getElementById('hosted-status'), 'Falha na requisição.', true);
    }) }],
  ['settings of a non-administrator', 'multi', async ({ api, otherApi }) => {
    await otherApi.register({ username: 'admin', password: 'first account here' });
    await api.register({ username: 'bea', password: 'second account here' });
  }, () => '/settings.html', '#admin-only-note:not([hidden])'],
  ['settings login box', 'multi', async () => {}, () => '/settings.html', '#login-form:not([hidden])'],
];
if (fs.existsSync(`${PUBLIC_DIR}/new-story.html`)) {
  STATES.push(['editor', 'single', async () => {}, () => '/new-story.html', 'main']);
}

for (const [name, mode, setup, address, ready, options = {}] of STATES) {
  test.describe(name, () => {
    test.use({ userMode: mode });

    test(`${name}: no serious or critical axe violation in either theme, at either text size`, async ({ page, api, otherApi }) => {
      const seeded = await setup({ api, otherApi });
      for (const [theme, size] of LOOKS) {
        await prepare(page, { theme, size, lang: 'lang' in options ? options.lang : 'en' });
        await page.goto(address(seeded));
        await expect(page.locator(ready).first()).toBeVisible();
        await page.evaluate(() => document.fonts.ready);
        if (options.act) await options.act(page); // status lines shown, as after a save
        expect(await seriousViolations(page), `${name}, ${theme} theme, ${size} text`).toEqual([]);
      }
    });
  });
}

test.describe('keyboard', () => {
  test('the dashboard is worked from the keyboard, with a visible focus', async ({ page, api }) => {
    await seedStories(api);
    await prepare(page, { theme: 'dark' });
    await page.goto('/dashboard.html');
    await expect(page.locator('.story-row')).toHaveCount(2);
    const reached = [];
    for (let i = 0; i < 40 && !reached.includes('drafts'); i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.dataset.statusFilter || document.activeElement.id || document.activeElement.textContent.trim()));
    }
    expect(reached).toEqual(expect.arrayContaining(['theme-toggle', 'lang-select', 'all', 'published', 'drafts']));
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    expect(outline).not.toBe('none');
    await page.keyboard.press('Enter');
    await expect(page.locator('.story-row')).toHaveCount(1);
    await expect(page.locator('.story-row strong')).toHaveText('Work notes');
  });

  test('the AI key prompt takes the focus and gives it back; Escape skips it', async ({ page, api }) => {
    await prepare(page, { theme: 'light' });
    await page.goto('/index.html');
    await expect(page.locator('#setup-overlay')).toBeVisible();
    await expect(page.locator('#setup-gemini-key')).toBeFocused();
    for (let i = 0; i < 8; i++) await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.getElementById('setup-overlay').contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Escape');
    await expect(page.locator('#setup-overlay')).toBeHidden();
    await expect.poll(async () => (await api.settings()).setupCompleted).toBe(true);
    expect(await page.evaluate(() => document.activeElement !== document.body && document.activeElement !== null)).toBe(true);
  });

  test('the first-run language picker takes the focus; the AI key prompt waits for the choice', async ({ page }) => {
    await prepare(page, { theme: 'dark', lang: null });
    await page.goto('/index.html');
    await expect(page.locator('#lang-picker-overlay button').first()).toBeFocused();
    await page.waitForLoadState('networkidle');
    await expect(page.locator('#setup-overlay')).toBeHidden();
  });
});

test.describe('speech model offer', () => {
  test.use({ serverEnv: { WHISPER_BIN: `${PUBLIC_DIR}/../../server/tests/standins/whisper-cli`, WHISPER_MODEL: '/nowhere/model.bin' } });

  test('the offer: no serious or critical axe violation in either theme, at either text size; Tab stays inside', async ({ page }) => {
    for (const [theme, size] of LOOKS) {
      await prepare(page, { theme, size });
      await page.goto('/index.html');
      await expect(page.locator('#speech-offer-download')).toBeFocused();
      await page.evaluate(() => document.fonts.ready);
      expect(await seriousViolations(page), `offer, ${theme} theme, ${size} text`).toEqual([]);
    }
    for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.getElementById('speech-offer-overlay').contains(document.activeElement))).toBe(true);
  });
});
