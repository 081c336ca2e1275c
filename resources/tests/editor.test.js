// The story editor from start to end: typing, recording from Chromium's fake microphone, the
// server's transcription (whisper-cli stand-in), photos, saving, publishing, reopening, chapters.
const path = require('node:path');
const { test, expect } = require('./fixtures');
const { PUBLIC_DIR } = require('./fixtures/server');
const { uploadTakesWhole, spyOnUploads, transcriptionEnv, fakeMicrophoneArgs, STANDIN_TEXT } = require('./helpers/editor');

// A transcription runs ffmpeg and the stand-in: give it room on a busy machine.
const TRANSCRIPT_WAIT = { timeout: 45000 };

// Recording, ffmpeg and the stand-in make these longer than most page tests.
test.describe.configure({ timeout: 150000 });

test.use({
  serverEnv: transcriptionEnv(),
  launchOptions: {
    executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage', ...fakeMicrophoneArgs()],
  },
});

const PHOTO = path.join(PUBLIC_DIR, 'assets', 'icons', 'favicon-32.png');

async function openEditor(page, query = '') {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/new-story.html' + query);
  await expect(page.locator('#editor-shell')).toBeVisible();
  await expect(page.locator('.recorder-block').first()).toBeVisible();
}

// Records a short take in the chapter and waits until it is shown as recorded.
async function recordTake(page, chapter) {
  await chapter.locator('.record-btn').click();
  await expect(chapter.locator('.rec-status')).toHaveText('● Recording...');
  await page.waitForTimeout(1500); // let the fake microphone speak
  await chapter.locator('.stop-btn').click();
  await expect(chapter.locator('.preview-audio')).toBeVisible();
}

async function fillStory(page, fields) {
  for (const [name, value] of Object.entries(fields)) await page.locator(`#f-${name}`).fill(value);
}

test('a story is typed, recorded, transcribed, illustrated, saved, published, reopened and re-chaptered', async ({ page, api }) => {
  const uploads = await spyOnUploads(page);
  await openEditor(page);
  const chapter = page.locator('.recorder-block').first();
  await expect(chapter.locator('.recorder-label-input')).toHaveValue('Chapter 1 - How it Started');
  await expect(chapter.locator('.remove-chapter-btn')).toHaveCount(0);

  await chapter.locator('.transcript-content').click();
  await page.keyboard.type('Typed before recording.');
  await expect(chapter.locator('.ai-revise-row')).toBeVisible();
  await recordTake(page, chapter);
  await expect(chapter.locator('.transcript-content p').last()).toHaveText(STANDIN_TEXT, TRANSCRIPT_WAIT);
  await expect(chapter.locator('.transcript-content')).toContainText('Typed before recording.');
  await expect(chapter.locator('.rec-status')).toHaveText('');

  await chapter.locator('.photo-file-input').setInputFiles(PHOTO);
  await expect(chapter.locator('.photo-thumb img')).toHaveAttribute('src', /^\/uploads\//);

  await page.locator('#f-storyName').fill('The crossing');
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  await expect(page).toHaveURL(/\/new-story\.html\?id=[A-Za-z0-9_-]+$/);
  const id = new URL(page.url()).searchParams.get('id');

  await page.locator('#publish-btn').click();
  await expect(page.locator('#form-status')).toHaveText(
    'Please fill in before publishing: Your name, Place, Category, Summary, Start.');
  await expect(page.locator('#form-status')).toHaveClass('status-msg err');
  await fillStory(page, { userName: 'Ana', place: 'Lisbon', category: 'Travel', summary: 'Across the sea.', startDate: ' 07/2020 ' });
  await page.locator('#publish-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Story published!');
  await expect(page.locator('#unpublish-btn')).toBeVisible();

  const stored = await api.get(`/api/admin/stories/${id}`);
  expect(stored).toMatchObject({ status: 'published', storyName: 'The crossing', startDate: '07/2020', endDate: 'ongoing' });
  expect(stored.recordings.chapter1.url).toMatch(/^\/uploads\//);
  expect(stored.recordings.chapter1.photos).toHaveLength(1);
  expect(stored.recordings.chapter1.transcript).toContain(`<p>${STANDIN_TEXT}</p>`);
  expect(await uploads(), 'the take is uploaded once for its transcription and every save')
    .toEqual(['recording.webm', 'favicon-32.png']);

  await page.reload();
  await expect(page.locator('#editor-title')).toHaveText('Edit story');
  await expect(page.locator('#f-storyName')).toHaveValue('The crossing');
  await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', stored.recordings.chapter1.url);
  await expect(chapter.locator('.record-btn')).toBeHidden();
  await expect(chapter.locator('.transcript-content')).toContainText(STANDIN_TEXT);
  await expect(chapter.locator('.photo-thumb')).toHaveCount(1);

  await page.locator('#add-chapter-btn').click();
  const added = page.locator('.recorder-block').nth(1);
  await expect(added.locator('.recorder-label-input')).toHaveValue('Chapter-2');
  await expect(added.locator('.opt-tag')).toHaveText('optional');
  page.once('dialog', (dialog) => dialog.dismiss());
  await added.locator('.remove-chapter-btn').click();
  await expect(page.locator('.recorder-block')).toHaveCount(2);
  page.once('dialog', (dialog) => dialog.accept());
  await added.locator('.remove-chapter-btn').click();
  await expect(page.locator('.recorder-block')).toHaveCount(1);

  await page.locator('#unpublish-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  await expect(page.locator('#unpublish-btn')).toBeHidden();
  expect((await api.get(`/api/admin/stories/${id}`)).status).toBe('draft');
});

test('a refused upload keeps the take: transcription and save say why, and the next try uploads it once', async ({ page, api }) => {
  const uploads = await spyOnUploads(page);
  await uploadTakesWhole(page);
  await page.route('**/api/admin/upload', (route) =>
    route.fulfill({ status: 413, json: { error: 'The file is larger than the upload limit.' } }));
  await openEditor(page);
  const chapter = page.locator('.recorder-block').first();
  await recordTake(page, chapter);
  await expect(chapter.locator('.rec-status')).toHaveText('The file is larger than the upload limit.', TRANSCRIPT_WAIT);
  await expect(chapter.locator('.rec-status')).toHaveClass('rec-status recording');
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('The file is larger than the upload limit.');
  await expect(page.locator('#form-status')).toHaveClass('status-msg err');
  await expect(page).toHaveURL(/new-story\.html$/);

  await page.unroute('**/api/admin/upload');
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  await chapter.locator('.transcribe-btn').click();
  await expect(chapter.locator('.transcript-content p')).toHaveText(STANDIN_TEXT, TRANSCRIPT_WAIT);
  expect(await uploads()).toEqual(['recording.webm', 'recording.webm', 'recording.webm']);
  const id = new URL(page.url()).searchParams.get('id');
  expect((await api.get(`/api/admin/stories/${id}`)).recordings.chapter1.url).toMatch(/^\/uploads\//);
});

test('a save that starts while the transcription uploads the take shares that one upload', async ({ page, api }) => {
  const uploads = await spyOnUploads(page);
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  await uploadTakesWhole(page);
  await page.route('**/api/admin/upload', async (route) => { await gate; await route.continue(); });
  await openEditor(page);
  const chapter = page.locator('.recorder-block').first();
  await recordTake(page, chapter);
  await expect.poll(uploads).toEqual(['recording.webm']);
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Saving...');
  release();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  await expect(chapter.locator('.transcript-content p')).toHaveText(STANDIN_TEXT, TRANSCRIPT_WAIT);
  expect(await uploads()).toEqual(['recording.webm']);
  const id = new URL(page.url()).searchParams.get('id');
  expect((await api.get(`/api/admin/stories/${id}`)).recordings.chapter1.url).toMatch(/^\/uploads\//);
});

test('the book cover\'s photo is chosen among the story\'s photos, kept, and can be none', async ({ page, api }) => {
  const first = await api.uploadPhoto(PHOTO);
  const second = await api.uploadPhoto(path.join(PUBLIC_DIR, 'assets', 'icons', 'icon-192.png'));
  const story = await api.createStory({
    status: 'draft',
    chapters: [
      { key: 'chapter1', label: 'One', required: true, place: '', startDate: '', endDate: '' },
      { key: 'chapter-2', label: 'Two', required: false, place: '', startDate: '', endDate: '' },
    ],
    recordings: {
      chapter1: { url: null, transcript: '<p>One.</p>', includeAudio: false, includeTranscript: true, photos: [first] },
      'chapter-2': { url: null, transcript: '<p>Two.</p>', includeAudio: false, includeTranscript: true, photos: [second] },
    },
  });
  await openEditor(page, `?id=${story.id}`);
  const cover = page.getByLabel('Book cover photo');
  await expect(cover.locator('option')).toHaveText(
    ['The story\'s first photo', 'No photo on the cover', 'Chapter 1, photo 1', 'Chapter 2, photo 1']);
  await expect(page.locator('#cover-photo-preview')).toHaveAttribute('src', first);
  const saved = async (choice) => {
    await cover.selectOption({ label: choice });
    const put = page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().includes(story.id));
    await page.locator('#save-draft-btn').click();
    expect((await put).ok()).toBe(true);
    return (await api.get(`/api/admin/stories/${story.id}`)).coverPhoto;
  };
  expect(await saved('Chapter 2, photo 1')).toBe(second);
  await expect(page.locator('#cover-photo-preview')).toHaveAttribute('src', second);
  await page.reload();
  await expect(cover).toHaveValue(second);
  expect(await saved('No photo on the cover')).toBe('');
  await expect(page.locator('#cover-photo-preview')).toBeHidden();
  expect(await saved('The story\'s first photo')).toBeUndefined();
});
