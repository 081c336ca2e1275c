// The style sheet in a real page: palette choice by attribute and system preference, fixed chrome,
// theme icons, the hidden attribute, disabled buttons, the narrow layout and the toast above the footer.
const { test, expect } = require('./fixtures');

const LIGHT_PAPER = 'rgb(251, 244, 233)';
const DARK_PAPER = 'rgb(28, 23, 19)';
const CHROME = 'rgb(43, 36, 32)';
const WHITE = 'rgb(255, 255, 255)';

// Opens the help page with the theme attribute given ('none' removes it) and the system preference.
async function openThemed(page, theme, systemScheme) {
  await page.emulateMedia({ colorScheme: systemScheme });
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/help.html');
  await page.evaluate((value) => {
    if (value === 'none') document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', value);
    showTranscribeToast('Working', false);
    document.body.insertAdjacentHTML('beforeend', '<span id="pill" class="status-pill published">Published</span>');
  }, theme);
}

const style = (page, selector, property) =>
  page.locator(selector).first().evaluate((node, name) => getComputedStyle(node)[name], property);

const themes = [
  // [attribute, system preference, page paper, published pill text, icon shown]
  ['light', 'dark', LIGHT_PAPER, 'rgb(46, 95, 59)', '.icon-moon'],
  ['dark', 'light', DARK_PAPER, 'rgb(169, 224, 184)', '.icon-sun'],
  ['none', 'dark', DARK_PAPER, 'rgb(169, 224, 184)', '.icon-moon'],
  ['none', 'light', LIGHT_PAPER, 'rgb(46, 95, 59)', '.icon-moon'],
];
for (const [theme, system, paper, pill, icon] of themes) {
  test(`theme ${theme} on a ${system} system: palette, fixed chrome and the right icon`, async ({ page }) => {
    await openThemed(page, theme, system);
    expect(await style(page, 'body', 'backgroundColor')).toBe(paper);
    expect(await style(page, '#pill', 'color')).toBe(pill);
    for (const chrome of ['header.site-nav', '.site-footer', '#transcribe-toast']) {
      expect(await style(page, chrome, 'backgroundColor'), chrome).toBe(CHROME);
    }
    expect(await style(page, '#transcribe-toast', 'color')).toBe(WHITE);
    expect(await style(page, '#lang-select', 'color')).toBe(WHITE);
    await expect(page.locator(`#theme-toggle ${icon}`)).toBeVisible();
    await expect(page.locator('#theme-toggle svg:visible')).toHaveCount(1);
  });
}

test('the hidden attribute beats any display, and disabled buttons fade without a pointer', async ({ page }) => {
  await openThemed(page, 'light', 'light');
  await page.evaluate(() => document.body.insertAdjacentHTML('beforeend',
    '<div id="flex" class="side-filter-options" hidden>x</div><button id="off" disabled>Off</button>'
    + '<button id="off2" class="secondary small" disabled>Off</button>'));
  await expect(page.locator('#flex')).toBeHidden();
  for (const [id, fill] of [['#off', 'rgb(181, 84, 42)'], ['#off2', 'rgba(0, 0, 0, 0)']]) {
    await page.locator(id).hover({ force: true });
    expect(await style(page, id, 'opacity')).toBe('0.45');
    expect(await style(page, id, 'cursor')).toBe('not-allowed');
    expect(await style(page, id, 'backgroundColor'), `${id} ignores hover`).toBe(fill);
  }
});

test('component buttons keep their own text colour on hover', async ({ page }) => {
  await openThemed(page, 'light', 'light');
  await page.evaluate(() => document.querySelector('main').insertAdjacentHTML('afterbegin',
    '<div class="side-filters" style="position:static"><button class="side-filter-toggle">Toggle</button>'
    + '<div class="side-filter-options"><button>Option</button></div><button class="side-filter-clear">Clear</button></div>'
    + '<div class="auth-tabs"><button class="auth-tab">Tab</button></div>'
    + '<div class="transcript-toolbar"><button>B</button></div>'));
  for (const selector of ['.side-filter-toggle', '.side-filter-options button', '.side-filter-clear', '.auth-tab', '.transcript-toolbar button']) {
    await page.locator(selector).hover();
    expect(await style(page, selector, 'color'), selector).toBe('rgb(43, 36, 32)');
  }
});

const widths = [
  // [window width, content inset, toast distance from the bottom]
  [641, '24px', 76],
  [640, '16px', 68],
];
for (const [width, inset, toastGap] of widths) {
  test(`at ${width} pixels the layout is ${width <= 640 ? 'narrow' : 'wide'} and the toast floats above the footer`, async ({ page }) => {
    await page.setViewportSize({ width, height: 700 });
    await openThemed(page, 'dark', 'dark');
    expect(await style(page, '.wrap', 'paddingLeft')).toBe(inset);
    const [toast, footer] = await page.evaluate(() => ['#transcribe-toast', '.site-footer']
      .map((selector) => document.querySelector(selector).getBoundingClientRect().toJSON()));
    expect(700 - toast.bottom).toBe(toastGap);
    expect(toast.bottom).toBeLessThan(footer.top);
  });
}

test('the pages take their three font families from their own origin and ask no other site', async ({ page, api, server }) => {
  const story = await api.createStory({ storyName: 'Fonts' });
  await api.putSettings({ setupCompleted: true });
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  const elsewhere = [];
  page.on('request', (request) => { if (!request.url().startsWith(server.url)) elsewhere.push(request.url()); });
  for (const address of ['/', `/story.html?id=${story.id}`, '/help.html']) {
    await page.goto(address);
    await page.waitForLoadState('networkidle');
  }
  await page.goto('/');
  await expect(page.locator('#story-grid .date-block')).not.toHaveText('');
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    return ['400 1rem Archivo', '700 1rem "Source Serif 4"', '400 1rem "Space Mono"']
      .map((font) => [...document.fonts].some((face) => face.status === 'loaded' && font.includes(face.family)));
  });
  expect(loaded).toEqual([true, true, true]);
  expect(elsewhere).toEqual([]);
});
