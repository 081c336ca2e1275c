// "Delete recording" and "Re-record" ask first, naming the chapter, in the page's language; after a
// reset the chapter's status line offers the undo until the next take starts; the file stays on the server.
const { test, expect } = require('./fixtures');
const { fakeMicrophoneArgs } = require('./helpers/editor');
const { uploadRecording } = require('./helpers/media');

test.use({
  launchOptions: {
    executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage', ...fakeMicrophoneArgs()],
  },
});

async function storyWithRecording(api) {
  const url = await uploadRecording(api);
  const story = await api.createStory({
    status: 'published',
    chapters: [{ key: 'chapter1', label: 'The crossing', required: true, place: '', startDate: '', endDate: '' }],
    recordings: { chapter1: { url, transcript: '<p>We sailed.</p>', includeAudio: true, includeTranscript: true, photos: [] } },
  });
  return { story, url };
}

async function openEditor(page, lang, storyId) {
  await page.addInitScript((l) => localStorage.setItem('quillet-lang', l), lang);
  await page.goto(`/new-story.html?id=${storyId}`);
  const chapter = page.locator('.recorder-block').first();
  await expect(chapter.locator('.preview-audio')).toBeVisible();
  return chapter;
}

// Clicks `button` and answers the question it asks, accepted or dismissed; answers the question.
async function clickAndAnswer(page, button, accept) {
  let question = null;
  page.once('dialog', (dialog) => {
    question = dialog.message();
    return accept ? dialog.accept() : dialog.dismiss();
  });
  await button.click();
  await expect.poll(() => question).not.toBeNull();
  return question;
}

const QUESTIONS = [
  ['pt', 'Excluir gravação', 'Excluir a gravação de “The crossing”? O texto e as fotos continuam.',
    'Gravar de novo', 'Gravar de novo “The crossing”? A gravação atual sai deste capítulo; o texto e as fotos continuam.'],
  ['en', 'Delete recording', 'Delete the recording of “The crossing”? Its text and photos stay.',
    'Re-record', 'Re-record “The crossing”? The current recording leaves this chapter; its text and photos stay.'],
  ['it', 'Elimina registrazione', 'Eliminare la registrazione di “The crossing”? Il testo e le foto restano.',
    'Registra di nuovo', 'Registrare di nuovo “The crossing”? La registrazione attuale lascia questo capitolo; il testo e le foto restano.'],
];

for (const [lang, deleteName, deleteQuestion, rerecordName, rerecordQuestion] of QUESTIONS) {
  test(`both resets ask first, naming the chapter (${lang}); a "no" keeps the recording`, async ({ page, api }) => {
    const { story, url } = await storyWithRecording(api);
    const chapter = await openEditor(page, lang, story.id);
    expect(await clickAndAnswer(page, chapter.getByRole('button', { name: deleteName }), false)).toBe(deleteQuestion);
    expect(await clickAndAnswer(page, chapter.getByRole('button', { name: rerecordName }), false)).toBe(rerecordQuestion);
    await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', url);
    await expect(chapter.locator('.undo-reset-btn')).toBeHidden();
  });
}

test('a reset can be undone until the next take starts; the saved story loses the recording but the file stays', async ({ page, api }) => {
  const { story, url } = await storyWithRecording(api);
  const chapter = await openEditor(page, 'en', story.id);
  const undo = chapter.getByRole('button', { name: 'Undo', exact: true });

  await clickAndAnswer(page, chapter.getByRole('button', { name: 'Delete recording' }), true);
  await expect(chapter.locator('.rec-status')).toHaveText('Recording removed from this chapter.');
  await expect(chapter.locator('.preview-audio')).toBeHidden();
  await undo.click();
  await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', url);
  await expect(undo).toBeHidden();
  await expect(chapter.locator('.rec-status')).toHaveText('');

  await clickAndAnswer(page, chapter.getByRole('button', { name: 'Re-record' }), true);
  await expect(undo).toBeVisible();
  await page.getByRole('button', { name: 'Save draft' }).click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  expect((await api.get(`/api/admin/stories/${story.id}`)).recordings.chapter1.url).toBeNull();
  expect((await api.request.get(url)).status()).toBe(200);

  await chapter.getByRole('button', { name: '● Record' }).click();
  await expect(chapter.locator('.rec-status')).toHaveText('● Recording...');
  await expect(undo).toBeHidden();
});
