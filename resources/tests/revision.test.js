// AI revision from the editor through the real server and a stand-in of the AI service: styles,
// refinement, failures, text typed while a revision runs, and undo.
const base = require('./fixtures');
const { startAiStandin } = require('./helpers/editor');

const test = base.test.extend({
  ai: async ({}, use) => {
    const ai = await startAiStandin();
    await use(ai);
    await ai.close();
  },
  serverEnv: async ({ ai }, use) => {
    await use({ QUILLET_GEMINI_URL: ai.url, QUILLET_GEMINI_API_KEY: 'test-key' });
  },
});
const { expect } = base;

async function chapterWithText(page, text) {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/new-story.html');
  const chapter = page.locator('.recorder-block').first();
  await expect(chapter.locator('.ai-revise-row')).toBeHidden();
  await chapter.locator('.transcript-content').click();
  await page.keyboard.type(text);
  await expect(chapter.locator('.ai-revise-row')).toBeVisible();
  await expect(chapter.locator('.refine-row')).toBeVisible();
  return chapter;
}

const html = (locator) => locator.evaluate((node) => node.innerHTML);

test('a revision in a chosen style replaces the text, reduced to transcript markup, and can be undone', async ({ page, ai }) => {
  ai.answerText('<p class="x" onclick="evil()">Clean <b>text</b>.</p><script>window.pwned = 1</script>');
  const chapter = await chapterWithText(page, 'so um clean text');
  const area = chapter.locator('.transcript-content');
  const before = await html(area);
  await chapter.locator('.revise-preset-select').selectOption('formal');
  await chapter.locator('.revise-btn').click();
  await expect.poll(() => html(area)).toBe('<p>Clean <b>text</b>.</p>');
  expect(ai.prompt(0)).toContain('formal and scholarly');
  expect(ai.prompt(0)).toContain('so um clean text');
  await expect(page.locator('#transcribe-toast')).toBeHidden();

  await chapter.locator('.undo-revision-btn').click();
  expect(await html(area)).toBe(before);
  await expect(chapter.locator('.undo-revision-btn')).toBeHidden();

  await chapter.locator('.revise-preset-select').selectOption('');
  await chapter.locator('.revise-btn').click();
  await expect.poll(() => html(area)).toBe('<p>Clean <b>text</b>.</p>');
  expect(ai.prompt(1)).toContain('naturally and warmly'); // the settings' default style
  await area.click();
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await expect(chapter.locator('.undo-revision-btn')).toBeHidden();
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
});

test('a refinement sends the trimmed instruction and empties the field at once; blanks send nothing', async ({ page, ai }) => {
  const chapter = await chapterWithText(page, 'my text');
  await chapter.locator('.refine-input').fill('   ');
  await chapter.locator('.refine-btn').click();
  ai.hold();
  await chapter.locator('.refine-input').fill('  make it shorter ');
  await chapter.locator('.refine-btn').click();
  await expect(chapter.locator('.refine-input')).toHaveValue('');
  await expect(chapter.locator('.revise-btn')).toBeDisabled();
  await expect(page.locator('#transcribe-toast')).toHaveClass(/indeterminate/);
  await expect(page.locator('#transcribe-toast-label')).toHaveText('Revising with AI... — Chapter 1 - How it Started');
  ai.release();
  await expect(chapter.locator('.transcript-content')).toHaveText('Revised.');
  expect(ai.seen).toHaveLength(1);
  expect(ai.prompt(0)).toContain('make it shorter\n');
});

test('a failed revision shows the service\'s message beside the buttons and keeps the text', async ({ page, ai }) => {
  ai.answerError(400, 'API key not valid.');
  const chapter = await chapterWithText(page, 'keep me');
  await chapter.locator('.revise-btn').click();
  await expect(chapter.locator('.revise-error')).toContainText('API key not valid.');
  await expect(chapter.locator('.transcript-content')).toHaveText('keep me');
  await expect(chapter.locator('.revise-btn')).toBeEnabled();
  await expect(chapter.locator('.undo-revision-btn')).toBeHidden();
});

test('text typed while a revision runs is kept, and the page says so', async ({ page, ai }) => {
  const chapter = await chapterWithText(page, 'first part');
  ai.hold();
  await chapter.locator('.revise-btn').click();
  await expect.poll(() => ai.seen.length).toBe(1);
  await chapter.locator('.transcript-content').click();
  await page.keyboard.press('End');
  await page.keyboard.type(' and more');
  ai.release();
  await expect(chapter.locator('.revise-error')).toHaveText(
    'The text changed while it was being revised; your text was kept. Revise again to include the changes.');
  await expect(chapter.locator('.transcript-content')).toHaveText('first part and more');
  await expect(chapter.locator('.revise-btn')).toBeEnabled();
});
