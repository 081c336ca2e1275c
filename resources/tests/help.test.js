// The help page (help.html): its texts in the chosen language, the key page link, the language
// switch, the first-run picker, and no worker registration of its own.
const { test, expect } = require('./fixtures');

test('in English the page reads as a guide with five features and three key steps', async ({ page }) => {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/help.html');
  await expect(page).toHaveTitle('Help');
  await expect(page.locator('.page-header .eyebrow')).toHaveText('Guide');
  await expect(page.locator('.page-header h1')).toHaveText('Overview');
  await expect(page.locator('main > h2').first()).toHaveText('Key functions');
  await expect(page.locator('.help-feature h3')).toHaveText([
    'Dictation and transcription', '4 styles of AI revision', 'Multiple sections or chapters', 'Photos',
    'Saving and sharing your story']);
  await expect(page.locator('.setup-steps-list li')).toHaveCount(3);
  await expect(page.locator('.setup-steps-list li').nth(2)).toContainText('"Gemini API key" field in Settings');

  const keyLink = page.locator('.setup-steps-list li').first().locator('a');
  await expect(keyLink).toHaveAttribute('target', '_blank');
  await expect(keyLink).toHaveAttribute('rel', /noopener/);
  const address = await keyLink.getAttribute('href');
  await expect(keyLink).toHaveText(address.replace(/^https?:\/\//, ''));

  await page.waitForLoadState('networkidle');
  expect(await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()) === undefined)).toBe(true);
});

test('changing the language in the header reloads the page in that language', async ({ page }) => {
  await page.addInitScript(() => { if (!localStorage.getItem('quillet-lang')) localStorage.setItem('quillet-lang', 'en'); });
  await page.goto('/help.html');
  await expect(page.locator('#lang-select')).toHaveValue('en');
  await Promise.all([page.waitForNavigation(), page.locator('#lang-select').selectOption('it')]);
  await expect(page).toHaveTitle('Aiuto');
  await expect(page.locator('.page-header h1')).toHaveText('Panoramica');
  await expect(page.locator('#lang-select')).toHaveValue('it');
});

test('with no language anywhere the picker covers the page until one is chosen', async ({ page }) => {
  await page.goto('/help.html');
  const picker = page.locator('#lang-picker-overlay');
  await expect(picker).toBeVisible();
  const covered = await page.evaluate(() => {
    const heading = document.querySelector('.page-header h1').getBoundingClientRect();
    return document.elementFromPoint(heading.left + 5, heading.top + 5).closest('#lang-picker-overlay') !== null;
  });
  expect(covered).toBe(true);
  await Promise.all([page.waitForNavigation(), picker.getByRole('button', { name: 'Italiano' }).click()]);
  await expect(page).toHaveTitle('Aiuto');
  await expect(picker).toHaveCount(0);
});
