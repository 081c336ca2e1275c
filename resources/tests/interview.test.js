// The guided interview: the question library in three languages, a new story started from an
// interview plan, a chapter's question chosen, kept and shown by the reader, and a person's own
// questions (added, reworded, hidden) offered by the editor.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { test, expect } = require('./fixtures');
const { PUBLIC_DIR } = require('./fixtures/server');

const LANGS = ['pt', 'en', 'it'];

// The library and its helpers, evaluated without a page.
function loadLibrary() {
  const source = fs.readFileSync(path.join(PUBLIC_DIR, 'interview-questions.js'), 'utf8');
  const context = vm.createContext({});
  vm.runInContext(source + '\n;this.lib = { INTERVIEW_THEMES, INTERVIEW_LIFE_PLAN, interviewCatalog, interviewPlan };', context);
  return context.lib;
}

test('the question library is complete in three languages', () => {
  const { INTERVIEW_THEMES, INTERVIEW_LIFE_PLAN } = loadLibrary();
  const problems = [];
  const keys = new Set();
  expect(INTERVIEW_THEMES.map((theme) => theme.id)).toEqual(
    ['childhood', 'school', 'youth', 'work', 'love', 'places', 'traditions', 'food', 'hardtimes', 'grandchildren']);
  for (const theme of INTERVIEW_THEMES) {
    for (const lang of LANGS) if (!String(theme.title[lang] || '').trim()) problems.push(`${theme.id}: no ${lang} title`);
    if (theme.questions.length < 10 || theme.questions.length > 15) problems.push(`${theme.id}: ${theme.questions.length} questions`);
    for (const q of theme.questions) {
      if (!new RegExp(`^${theme.id}-\\d{2}$`).test(q.key)) problems.push(`${q.key}: not a key of ${theme.id}`);
      if (keys.has(q.key)) problems.push(`${q.key}: twice`);
      keys.add(q.key);
      for (const lang of LANGS) {
        const text = q[lang];
        if (typeof text !== 'string' || !text.trim()) problems.push(`${q.key}: no ${lang} text`);
        else if (text !== text.trim() || text.length > 500) problems.push(`${q.key}: ${lang} text untidy or too long`);
      }
      if (new Set(LANGS.map((lang) => q[lang])).size !== LANGS.length) problems.push(`${q.key}: a text is not translated`);
      const extra = Object.keys(q).filter((k) => k !== 'key' && !LANGS.includes(k));
      if (extra.length) problems.push(`${q.key}: unknown fields ${extra}`);
    }
  }
  for (const key of INTERVIEW_LIFE_PLAN) if (!keys.has(key)) problems.push(`life plan: ${key} does not exist`);
  expect(problems).toEqual([]);
});

test('own questions, rewordings and hidden marks merge into the catalogue and the plans', () => {
  const { interviewCatalog, interviewPlan } = loadLibrary();
  const entries = [
    { key: 'food-01', text: '', hidden: true },
    { key: 'food-02', text: 'Quem mandava na cozinha?', hidden: false },
    { key: 'own-abc', theme: 'food', text: 'Qual era o bolo da vó?', hidden: false },
    { key: 'own-gone', theme: 'nosuchtheme', text: 'Lost', hidden: false },
    null, 'junk', { text: 'no key' },
  ];
  const food = interviewCatalog('pt', entries).find((theme) => theme.id === 'food');
  expect(food.questions[0]).toMatchObject({ key: 'food-01', hidden: true, edited: false });
  expect(food.questions[1]).toMatchObject({ key: 'food-02', text: 'Quem mandava na cozinha?', edited: true });
  expect(food.questions.at(-1)).toMatchObject({ key: 'own-abc', own: true, text: 'Qual era o bolo da vó?' });
  const plan = interviewPlan('food', 'pt', entries, 3);
  expect(plan).toEqual(['Quem mandava na cozinha?', food.questions[2].text, food.questions[3].text]);
  expect(interviewPlan('life', 'en', [], 2)).toEqual(['What is the earliest thing you can remember?', 'Describe the house you grew up in: the rooms, the smells, the sounds.']);
  expect(interviewPlan('nosuchplan', 'en', [], 5)).toEqual([]);
});

async function openEditor(page, query = '') {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/new-story.html' + query);
  await expect(page.locator('#editor-shell')).toBeVisible();
  await expect(page.locator('.recorder-block').first()).toBeVisible();
}

test('a new story starts from an interview plan; a question is chosen, kept, reopened and read', async ({ page, api }) => {
  await api.putSettings({ maxChapters: 4 });
  await openEditor(page);
  await expect(page.locator('#interview-start')).toBeVisible();
  await page.locator('#interview-plan').selectOption({ label: 'Food and recipes' });
  await page.locator('#interview-start-btn').click();
  await expect(page.locator('#interview-start')).toBeHidden();

  // A plan of five questions fills the four chapters the settings allow.
  const blocks = page.locator('.recorder-block');
  await expect(blocks).toHaveCount(4);
  const first = blocks.nth(0);
  await expect(first.locator('.chapter-question')).toHaveText('Which dish smelled most like home?');
  await expect(first.locator('.recorder-label-input')).toHaveValue('Which dish smelled most like home?');
  await expect(first.locator('.record-btn')).toBeFocused();
  await expect(blocks.nth(3).locator('.chapter-question')).toHaveText('What did you eat on an ordinary day, and what on a feast day?');
  await expect(page.locator('#add-chapter-btn')).toBeHidden();

  // Another question for the second chapter, chosen from the keyboard; the third loses its own.
  const second = blocks.nth(1);
  await second.locator('.choose-question-btn').click();
  await expect(page.locator('#question-picker')).toBeVisible();
  await expect(page.locator('#question-theme')).toBeFocused();
  await page.locator('#question-theme').selectOption('school');
  await page.keyboard.press('Tab');
  await expect(page.locator('.question-option').first()).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.locator('#question-picker')).toBeHidden();
  await expect(second.locator('.chapter-question')).toHaveText('What was your first school like, and how did you get there each day?');
  await expect(second.locator('.choose-question-btn')).toBeFocused();
  await second.locator('.recorder-label-input').fill('The road to school');
  await blocks.nth(2).locator('.clear-question-btn').click();
  await expect(blocks.nth(2).locator('.chapter-question')).toBeHidden();

  await first.locator('.transcript-content').click();
  await page.keyboard.type('Bean stew on Saturdays.');
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  const id = new URL(page.url()).searchParams.get('id');
  const stored = await api.get(`/api/admin/stories/${id}`);
  expect(stored.chapters.map((c) => [c.label, c.question])).toEqual([
    ['Which dish smelled most like home?', 'Which dish smelled most like home?'],
    ['The road to school', 'What was your first school like, and how did you get there each day?'],
    ['Talk me through a family recipe, step by step.', undefined],
    ['What did you eat on an ordinary day, and what on a feast day?', 'What did you eat on an ordinary day, and what on a feast day?'],
  ]);

  // Reopened, the questions stand where they were, and no start choice is offered.
  await page.reload();
  await expect(blocks.nth(1).locator('.chapter-question')).toHaveText('What was your first school like, and how did you get there each day?');
  await expect(blocks.nth(1).locator('.recorder-label-input')).toHaveValue('The road to school');
  await expect(page.locator('#interview-start')).toBeHidden();

  // The reader shows a question above a title that differs from it, and never twice.
  const text = { url: null, transcript: '<p>Text.</p>', includeAudio: false, includeTranscript: true, photos: [] };
  await api.updateStory(id, { chapters: stored.chapters, recordings: { [stored.chapters[0].key]: text, [stored.chapters[1].key]: text } });
  await page.goto(`/story.html?id=${id}`);
  const sections = page.locator('.story-section');
  await expect(sections).toHaveCount(2);
  await expect(sections.nth(0).locator('.section-question')).toHaveCount(0);
  await expect(sections.nth(0).locator('h2')).toHaveText('Which dish smelled most like home?');
  await expect(sections.nth(1).locator('.section-question')).toHaveText('What was your first school like, and how did you get there each day?');
  await expect(sections.nth(1).locator('h2')).toHaveText('The road to school');
});

test('a blank page starts as before, and a story that is not blank keeps its first chapter', async ({ page }) => {
  await openEditor(page);
  await page.locator('#blank-start-btn').click();
  await expect(page.locator('#interview-start')).toBeHidden();
  await expect(page.locator('.recorder-block')).toHaveCount(1);
  await expect(page.locator('.chapter-question')).toBeHidden();

  await page.reload();
  const first = page.locator('.recorder-block').first();
  await first.locator('.transcript-content').click();
  await page.keyboard.type('Already told.');
  await page.locator('#interview-start-btn').click();
  await expect(first.locator('.recorder-label-input')).toHaveValue('Chapter 1 - How it Started');
  await expect(page.locator('.recorder-block')).toHaveCount(8);
  await expect(page.locator('.recorder-block').nth(1).locator('.chapter-question')).toHaveText('What is the earliest thing you can remember?');
});

test('own questions added, reworded and hidden in the settings are what the editor offers', async ({ page }) => {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/settings.html');
  const list = page.locator('#questions-list li');
  await expect(list.first()).toContainText('What is the earliest thing you can remember?');

  await page.locator('#questions-theme').selectOption({ label: 'Food and recipes' });
  await page.locator('#question-new-text').fill('   ');
  await page.getByRole('button', { name: 'Add question' }).click();
  await expect(page.locator('#questions-status')).toHaveText('Write the question before saving it.');
  await page.locator('#question-new-text').fill('What was in Grandma’s cake tin?');
  await page.getByRole('button', { name: 'Add question' }).click();
  await expect(page.locator('#questions-status')).toHaveText('Question saved.');
  await expect(page.locator('#questions-theme')).toHaveValue('food');
  await expect(list.last()).toContainText('What was in Grandma’s cake tin?yours');

  // Hide the first food question; reword the second, Enter saving.
  await list.nth(0).getByRole('button', { name: 'Hide' }).click();
  await expect(list.nth(0)).toHaveClass(/is-hidden/);
  await expect(list.nth(0).getByRole('button', { name: 'Show again' })).toBeVisible();
  await list.nth(1).getByRole('button', { name: 'Reword' }).click();
  await page.getByRole('textbox', { name: 'Question text' }).fill('Who ruled the kitchen?');
  await page.keyboard.press('Enter');
  await expect(list.nth(1)).toContainText('Who ruled the kitchen?reworded');

  await page.goto('/new-story.html');
  await page.locator('.choose-question-btn').first().click();
  await page.locator('#question-theme').selectOption('food');
  const options = page.locator('.question-option');
  await expect(options.first()).toHaveText('Who ruled the kitchen?');
  await expect(options.last()).toHaveText('What was in Grandma’s cake tin?');
  await expect(page.locator('#question-list')).not.toContainText('Which dish smelled most like home?');
  await page.keyboard.press('Escape');
  await expect(page.locator('#question-picker')).toBeHidden();

  // Restoring the wording and deleting the own question go back to the library.
  await page.goto('/settings.html');
  await page.locator('#questions-theme').selectOption('food');
  await list.nth(1).getByRole('button', { name: 'Restore the original wording' }).click();
  await expect(list.nth(1)).toContainText('Who did the cooking in your family');
  page.once('dialog', (dialog) => dialog.accept());
  await list.last().getByRole('button', { name: 'Delete' }).click();
  await expect(list.last()).not.toContainText('cake tin');
});
