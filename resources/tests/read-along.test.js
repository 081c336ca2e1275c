// Read-along in the reader: the alignment of a text's words with the recording's timed words
// (a table of edits and revisions), and, with a real spoken recording transcribed by the server
// (whisper-cli stand-in), the spoken word marked while it plays and click or Enter to play from a word.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, expect } = require('./fixtures');
const { uploadRecording } = require('./helpers/media');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-read-along-'));
const MODEL = path.join(WORK, 'model.bin');
fs.writeFileSync(MODEL, 'lmgg-weights');
const SPOKEN = 'one two three four five six';
const STANDIN = path.resolve(__dirname, '..', '..', 'server', 'tests', 'standins', 'whisper-cli');

test.use({ serverEnv: { FFMPEG_BIN: '/usr/bin/ffmpeg', WHISPER_BIN: STANDIN, WHISPER_MODEL: MODEL, QUILLET_STANDIN_TEXT: 'One, two three four five six.' } });

// Each case: the text's words now, the recording's timed words, and which timed word each text
// word keeps (-1: none).
const ALIGNMENTS = [
  { name: 'text as transcribed', text: 'One, two three.', timed: 'One, two three.', match: [0, 1, 2] },
  { name: 'a word removed', text: 'one three', timed: 'one two three', match: [0, 2] },
  { name: 'words added', text: 'so one and two', timed: 'one two', match: [-1, 0, -1, 1] },
  { name: 'a word replaced', text: 'one too three', timed: 'one two three', match: [0, -1, 2] },
  { name: 'a revision changes case, accents and punctuation', text: 'Minha avó, enfim!', timed: 'minha avo enfim', match: [0, 1, 2] },
  { name: 'a sentence moved keeps the longer run', text: 'c d e a b', timed: 'a b c d e', match: [2, 3, 4, -1, -1] },
  { name: 'repeated words keep their order', text: 'la la la', timed: 'la x la', match: [0, -1, 2] },
  { name: 'punctuation alone never matches', text: '— one —', timed: '— one', match: [-1, 1, -1] },
  { name: 'text appended twice matches once', text: 'a b a b', timed: 'a b', match: [0, 1, -1, -1] },
  { name: 'no timings', text: 'a b', timed: '', match: [-1, -1] },
  { name: 'no text', text: '', timed: 'a b', match: [] },
];

test('timings follow the words that remain after an edit or a revision', async ({ page }) => {
  await page.goto('/story.html');
  const results = await page.evaluate((cases) => cases.map((c) => {
    const keys = (s) => s.split(/\s+/).filter(Boolean).map(readAlongKey);
    return Array.from(readAlongAlign(keys(c.text), keys(c.timed)));
  }), ALIGNMENTS);
  ALIGNMENTS.forEach((c, i) => expect(results[i], c.name).toEqual(c.match));

  // Beyond the exact alignment's size the matching stays greedy, bounded and in order.
  const long = await page.evaluate(() => {
    const words = Array.from({ length: 5000 }, (_, i) => `w${i}`);
    const edited = words.filter((_, i) => i % 100 !== 7);
    edited.splice(10, 0, 'new');
    const match = readAlongAlign(edited, words);
    let last = -1;
    let ordered = true;
    for (const m of match) if (m >= 0) { ordered = ordered && m > last; last = m; }
    return { matched: match.filter((m) => m >= 0).length, ordered };
  });
  expect(long).toEqual({ matched: 4950, ordered: true });
});

// Uploads the spoken recording, transcribes it on the server and answers its /uploads/ address.
async function transcribedRecording(api) {
  const wav = path.join(WORK, 'speech.wav');
  execFileSync('espeak-ng', ['-w', wav, SPOKEN]);
  const res = await api.request.post('/api/admin/upload', {
    multipart: { file: { name: 'recording.wav', mimeType: 'audio/wav', buffer: fs.readFileSync(wav) } },
  });
  const { url } = await res.json();
  const { jobId } = await api.send('POST', '/api/admin/transcribe/start', { url });
  const status = () => api.get(`/api/admin/transcribe/${jobId}/status`);
  await expect.poll(async () => (await status()).done, { timeout: 60000 }).toBe(true);
  expect((await status()).error).toBeUndefined();
  return url;
}

test('the spoken word is marked while the recording plays; click or Enter plays from a word', async ({ page, api }) => {
  const url = await transcribedRecording(api);
  const story = await api.createStory({
    recordings: { chapter1: { url, transcript: '<p>One, two <b>three</b> added four five six.</p>', includeAudio: true, includeTranscript: true, photos: [] } },
  });
  const timings = story.recordings.chapter1.wordTimings;
  expect(timings.map((w) => w[2])).toEqual(['One,', 'two', 'three', 'four', 'five', 'six.']);
  const startOf = (i) => timings[i][0] / 1000;

  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto(`/story.html?id=${story.id}`);
  const words = page.locator('.transcript .ra-timed');
  await expect(words).toHaveText(['One,', 'two', 'three', 'four', 'five', 'six.']);
  await expect(page.locator('.transcript .ra-word', { hasText: 'added' })).not.toHaveClass(/ra-timed/);
  await expect(page.locator('.transcript b .ra-word')).toHaveText('three');
  await expect(page.locator('.read-along-hint')).toContainText('the word being spoken is underlined');
  await expect(page.locator('.transcript')).toHaveAttribute('aria-describedby', /read-along-hint-/);
  await expect(page.locator('.ra-current')).toHaveCount(0);
  const audio = page.locator('.story-section audio');

  // The mark follows the recording's position, also while paused.
  await audio.evaluate((a, t) => { a.currentTime = t; }, startOf(3) + 0.01);
  await expect(page.locator('.ra-current')).toHaveText('four');

  // A click plays from the word (where each play began is noted, however soon the recording ends).
  await audio.evaluate((a) => { window.playedFrom = []; a.addEventListener('play', () => window.playedFrom.push(a.currentTime)); });
  const playedFrom = () => page.evaluate(() => window.playedFrom);
  await words.nth(1).click();
  await expect.poll(async () => (await playedFrom()).length).toBe(1);
  expect((await playedFrom())[0]).toBeGreaterThanOrEqual(startOf(1) - 0.01);
  expect((await playedFrom())[0]).toBeLessThan(startOf(2));
  await audio.evaluate((a) => { a.pause(); a.currentTime = 0; });

  // One tab stop in the text; the arrow keys choose a word and Enter plays from it.
  await expect(page.locator('.transcript [tabindex="0"]')).toHaveText('two');
  await words.nth(1).focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expect(words.nth(3)).toBeFocused();
  await page.keyboard.press('ArrowLeft');
  await expect(words.nth(2)).toBeFocused();
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await playedFrom()).length).toBe(2);
  expect((await playedFrom())[1]).toBeGreaterThanOrEqual(startOf(2) - 0.01);
  expect((await playedFrom())[1]).toBeLessThan(startOf(3));
  await expect(page.locator('.transcript [tabindex="0"]')).toHaveText('three');
  await audio.evaluate((a) => a.pause());
});

test("the editor's preview reads along with the stored recording", async ({ page, api }) => {
  const url = await transcribedRecording(api);
  const story = await api.createStory({
    recordings: { chapter1: { url, transcript: '<p>One, two three four five six.</p>', includeAudio: true, includeTranscript: true, photos: [] } },
  });
  const fourAt = story.recordings.chapter1.wordTimings[3][0] / 1000;
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto(`/new-story.html?id=${story.id}`);
  await page.locator('#preview-btn').click();
  const preview = page.locator('#preview-body');
  await expect(preview.locator('.ra-timed')).toHaveText(['One,', 'two', 'three', 'four', 'five', 'six.']);
  await preview.locator('audio').evaluate((a, t) => { a.currentTime = t; }, fourAt + 0.01);
  await expect(preview.locator('.ra-current')).toHaveText('four');
});

test('stories without timings read as before', async ({ page, api }) => {
  const url = await uploadRecording(api);
  const story = await api.createStory({
    recordings: { chapter1: { url, transcript: '<p>No times here.</p>', includeAudio: true, includeTranscript: true, photos: [] } },
  });
  await page.goto(`/story.html?id=${story.id}`);
  await expect(page.locator('.transcript')).toContainText('No times here.');
  await expect(page.locator('.transcript .ra-word, .read-along-hint')).toHaveCount(0);
});

test('the HTML export reads along by itself, without fetches, under its strict content policy', async ({ page, api }) => {
  const url = await transcribedRecording(api);
  const story = await api.createStory({
    recordings: { chapter1: { url, transcript: '<p>One, two three four five six.</p>', includeAudio: true, includeTranscript: true, photos: [] } },
  });
  const fourAt = story.recordings.chapter1.wordTimings[3][0] / 1000;
  const res = await api.request.get(`/api/admin/stories/${story.id}/export/html?lang=en`);
  expect(res.ok()).toBe(true);
  const file = path.join(WORK, 'export.html');
  fs.writeFileSync(file, await res.body());

  const refused = [];
  page.on('console', (msg) => { if (/Content Security Policy/i.test(msg.text())) refused.push(msg.text()); });
  const fetched = [];
  page.on('request', (req) => { if (!req.url().startsWith('data:') && req.url() !== `file://${file}`) fetched.push(req.url()); });
  await page.goto(`file://${file}`);
  const words = page.locator('.transcript .ra-timed');
  await expect(words).toHaveText(['One,', 'two', 'three', 'four', 'five', 'six.']);
  await expect(page.locator('.read-along-hint')).toContainText('the word being spoken is underlined');
  const audio = page.locator('audio');
  await audio.evaluate((a, t) => { a.currentTime = t; }, fourAt + 0.01);
  await expect(page.locator('.ra-current')).toHaveText('four');
  await audio.evaluate((a) => { window.played = 0; a.addEventListener('play', () => { window.played += 1; }); });
  await words.nth(1).click();
  await expect.poll(() => page.evaluate(() => window.played)).toBe(1);
  await audio.evaluate((a) => a.pause());
  expect(refused).toEqual([]);
  expect(fetched).toEqual([]);
});
