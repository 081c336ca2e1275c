// The header's text-size button: normal, large, larger and back, kept in local storage and honoured
// by every page, whose layout stays whole at 1280×720 at the largest size.
const { test, expect } = require('./fixtures');

test.use({ viewport: { width: 1280, height: 720 } });

test('the button steps through the sizes, names them, and the choice outlives a reload', async ({ page }) => {
  await page.addInitScript(() => { if (!localStorage.getItem('quillet-lang')) localStorage.setItem('quillet-lang', 'pt'); });
  await page.goto('/help.html');
  const button = page.locator('#text-size-toggle');
  const rootSize = () => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);
  const steps = [
    ['normal', '16px', 'Tamanho do texto: normal → grande'],
    ['large', '19px', 'Tamanho do texto: grande → maior'],
    ['larger', '22px', 'Tamanho do texto: maior → normal'],
  ];
  for (const [i, [size, px, label]] of steps.entries()) {
    if (i > 0) await button.press('Enter');
    await expect(button).toHaveAttribute('aria-label', label);
    expect([await page.evaluate(() => document.documentElement.dataset.textSize), await rootSize()]).toEqual([size, px]);
  }
  await page.reload();
  expect(await rootSize()).toBe('22px');
  await page.locator('#text-size-toggle').click();
  expect([await rootSize(), await page.evaluate(() => localStorage.getItem('quillet-text-size'))]).toEqual(['16px', 'normal']);
});

test('every page at the larger size fits 1280×720 without sideways scrolling or cut-off controls',
  async ({ page, api }) => {
    await api.putSettings({ setupCompleted: true });
    const story = await api.createStory({ storyName: 'Uma viagem muito longa de barco a Lisboa com meu pai e minha mãe' });
    await page.addInitScript(() => {
      localStorage.setItem('quillet-lang', 'pt');
      localStorage.setItem('quillet-text-size', 'larger');
    });
    for (const address of ['/index.html', '/dashboard.html', '/new-story.html', '/settings.html', '/help.html', `/story.html?id=${story.id}`]) {
      await page.goto(address);
      await page.waitForLoadState('networkidle');
      const outside = await page.evaluate(() => [...document.querySelectorAll('body *')]
        .filter((e) => { const r = e.getBoundingClientRect(); return r.width > 0 && (r.right > innerWidth + 1 || r.left < -1); })
        .map((e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className ? '.' + String(e.className).split(' ')[0] : '')));
      expect({ address, outside }).toEqual({ address, outside: [] });
      expect(await page.evaluate(() => document.documentElement.scrollWidth), address).toBeLessThanOrEqual(1280);
    }
  });
