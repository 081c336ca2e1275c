// The reader (story.html) against the real server: sections and their inclusion rules, legacy stories,
// date ranges, the translate button (its endpoint intercepted) and inert rendering of hostile content.
const { test, expect } = require('./fixtures');
const { uploadRecording, uploadPhoto } = require('./helpers/media');

async function useLang(page, lang = 'en') {
  await page.addInitScript((value) => localStorage.setItem('quillet-lang', value), lang);
}

const sectionTitles = (page) => page.locator('#story-root .story-section h2');
const section = (page, title) => page.locator('#story-root .story-section').filter({
  has: page.locator('h2', { hasText: new RegExp(`^${title}$`) }),
});

test('sections follow the inclusion rules and show their places and date ranges', async ({ page, api }) => {
  const audio = await uploadRecording(api);
  const photo = await uploadPhoto(api);
  const story = await api.createStory({
    storyName: 'Roads', summary: 'Line one\nLine two', startDate: '05/1990', endDate: 'ONGOING',
    chapters: [
      { key: 'chapter1', label: 'Full', required: true, place: 'Roma', startDate: '1990', endDate: '' },
      { key: 'chapter-photos', label: 'Photos only', required: false, place: '', startDate: '', endDate: '1995' },
      { key: 'chapter-hidden', label: 'Hidden both', required: false, place: 'P', startDate: '', endDate: '' },
      { key: 'chapter-noaudio', label: 'Audio off', required: false, place: '', startDate: '', endDate: '' },
      { key: 'chapter-null', label: 'Null entry', required: false, place: '', startDate: '', endDate: '' },
      { key: 'chapter-empty', label: 'Empty entry', required: false, place: '', startDate: '', endDate: '' },
    ],
    recordings: {
      chapter1: { url: audio, transcript: '<p>First <b>bold</b></p>', photos: [photo] },
      'chapter-photos': { url: audio, transcript: 'text', includeAudio: false, includeTranscript: false, photos: [photo, photo] },
      'chapter-hidden': { url: audio, transcript: 'secret', includeAudio: false, includeTranscript: false, photos: [] },
      'chapter-noaudio': { url: audio, transcript: 'Plain\ntext', includeAudio: false, includeTranscript: true, photos: [] },
      'chapter-null': null,
      'chapter-empty': { url: null, transcript: '', photos: [] },
    },
  });
  await useLang(page);
  await page.goto(`/story.html?id=${story.id}`);

  await expect(page).toHaveTitle('Roads — Quillet');
  await expect(page.locator('.story-meta-block h1')).toHaveText('Roads');
  await expect(page.locator('.category-tag')).toHaveText('Viagem');
  await expect(page.locator('.byline')).toHaveText(/^Maria Silva · Lisboa · \S.+\d{4}$/);
  await expect(page.locator('.date-range')).toHaveText('05/1990 – On-going');
  await expect(page.locator('.summary')).toHaveJSProperty('innerHTML', 'Line one<br>Line two');
  await expect(sectionTitles(page)).toHaveText(['Full', 'Photos only', 'Audio off']);

  const full = section(page, 'Full');
  await expect(full.locator('.section-meta')).toHaveText('Roma · 1990 – On-going');
  await expect(full.locator('audio')).toHaveAttribute('src', audio);
  await expect(full.locator('.section-photos img')).toHaveCount(1);
  await expect(full.locator('.transcript .transcript-label')).toHaveText('Transcript');
  await expect(full.locator('.transcript b')).toHaveText('bold');

  const photosOnly = section(page, 'Photos only');
  await expect(photosOnly.locator('.section-meta')).toHaveText('— – 1995');
  await expect(photosOnly.locator('.section-photos img')).toHaveCount(2);
  await expect(photosOnly.locator('audio, .transcript')).toHaveCount(0);

  const audioOff = section(page, 'Audio off');
  await expect(audioOff.locator('audio, .section-meta')).toHaveCount(0);
  await expect(audioOff.locator('.transcript')).toHaveText('TranscriptPlain\ntext');
});

test.describe('legacy stories', () => {
  const legacyRecordings = {
    howItStarted: { url: null, transcript: 'a' },
    whatHappened: { url: null, transcript: 'b' },
    howItTurnedOut: { url: null, transcript: 'c' },
    lessonsLearned: { url: null, transcript: 'd' },
  };
  for (const [name, chapters] of [['an empty chapter list', []], ['no chapter list', null]]) {
    test(`a story with ${name} shows the four legacy sections with custom titles`, async ({ page, api }) => {
      const story = await api.createStory({ chapters, recordings: legacyRecordings, recordingLabels: { whatHappened: 'The crash' } });
      await useLang(page);
      await page.goto(`/story.html?id=${story.id}`);
      await expect(sectionTitles(page)).toHaveText(['How it started', 'The crash', 'How it turned out', 'Lessons learned']);
      await expect(page.locator('.story-section .transcript')).toHaveText(['Transcripta', 'Transcriptb', 'Transcriptc', 'Transcriptd']);
    });
  }
});

test('a server language adopted after the story is drawn also turns its texts', async ({ page, api }) => {
  await api.putSettings({ defaultLanguage: 'it' });
  const story = await api.createStory({ chapters: [], recordings: { howItStarted: { url: null, transcript: 'a' } } });
  let drawn;
  const storyDrawn = new Promise((resolve) => { drawn = resolve; });
  await page.route('**/api/admin/settings', async (route) => { await storyDrawn; await route.fallback(); });
  await page.goto(`/story.html?id=${story.id}`);
  await expect(sectionTitles(page)).toHaveText(['Como começou']);
  drawn();
  await expect(sectionTitles(page)).toHaveText(['Come è iniziata']);
  await expect(page.locator('#translate-btn')).toHaveText('Traduci');
});

// The printed book's QR codes open the reader at one chapter; an unknown or malformed key changes nothing.
test('an address with #chapter= opens the reader at that chapter with its player focused', async ({ page, api }) => {
  await page.setViewportSize({ width: 900, height: 600 });
  const audio = await uploadRecording(api);
  const long = '<p>' + 'Many words about the harbour. '.repeat(120) + '</p>';
  const chapters = ['chapter1', 'chapter-two', 'chapter-três'].map((key, i) => ({
    key, label: `Part ${i + 1}`, required: i === 0, place: '', startDate: '', endDate: '',
  }));
  const recordings = Object.fromEntries(chapters.map(({ key }) => [key, { url: audio, transcript: long, photos: [] }]));
  const story = await api.createStory({ chapters, recordings });
  await useLang(page);
  await page.goto(`/story.html?id=${story.id}#chapter=${encodeURIComponent('chapter-três')}`);
  const target = section(page, 'Part 3');
  await expect(target.locator('audio')).toBeFocused();
  await expect(target.locator('h2')).toBeInViewport();
  await expect(section(page, 'Part 1').locator('h2')).not.toBeInViewport();
  for (const [n, hash] of ['#chapter=nothing', '#chapter=%E0%A4%A', '#chapter='].entries()) {
    await page.goto(`/story.html?id=${story.id}&load=${n}${hash}`); // a new load each time
    await expect(sectionTitles(page)).toHaveText(['Part 1', 'Part 2', 'Part 3']);
    await expect(section(page, 'Part 1').locator('h2')).toBeInViewport();
  }
});

test('a missing id, an unknown story and a draft all read "not found"', async ({ page, api }) => {
  const draft = await api.createStory({ storyName: 'Secret draft', status: 'draft' });
  await useLang(page);
  for (const query of ['', '?id=', '?id=no-such-story', `?id=${draft.id}`]) {
    await page.goto(`/story.html${query}`);
    await expect(page.locator('#story-root')).toHaveText('Story not found or not yet published.');
    await expect(page).toHaveTitle('História — Quillet');
    await expect(page.locator('#translate-btn')).toHaveCount(0);
  }
});

test.describe('translation', () => {
  const chapters = [
    { key: 'chapter1', label: 'One', required: true, place: '', startDate: '', endDate: '' },
    { key: 'chapter-2', label: 'Two', required: false, place: '', startDate: '', endDate: '' },
  ];
  const recordings = {
    chapter1: { url: null, transcript: '<p>Olá</p>', includeAudio: false },
    'chapter-2': { url: null, transcript: 'Tchau', includeAudio: false },
  };

  // Answers the translate endpoint with `answers` in turn; resolves to the bodies it received.
  async function interceptTranslate(page, answers) {
    const bodies = [];
    await page.route('**/api/stories/*/translate', (route) => {
      bodies.push(route.request().postDataJSON());
      const answer = answers[Math.min(bodies.length, answers.length) - 1];
      return route.fulfill({ status: answer.status || 200, json: answer.json });
    });
    return bodies;
  }

  const cases = [
    { name: 'a full answer', json: { summary: 'A summary.', chapters: { chapter1: 'Hello\nworld' } }, summary: 'A summary.', one: 'Helloworld', breaks: 1 },
    { name: 'an answer without chapters', json: { summary: 'A summary.' }, summary: 'A summary.', one: 'Olá', breaks: 0 },
    { name: 'an answer without summary', json: { chapters: { chapter1: 'Hello' } }, summary: 'Um resumo.', one: 'Hello', breaks: 0 },
  ];
  for (const c of cases) {
    test(`${c.name}: asked once, then the button only switches`, async ({ page, api }) => {
      const story = await api.createStory({ chapters, recordings });
      await useLang(page, 'it');
      const bodies = await interceptTranslate(page, [{ json: c.json }]);
      await page.goto(`/story.html?id=${story.id}`);
      const button = page.locator('#translate-btn');
      const one = section(page, 'One').locator('.transcript');
      const two = section(page, 'Two').locator('.transcript');
      await expect(button).toHaveText('Traduci');

      for (let round = 0; round < 2; round++) {
        await button.click();
        await expect(button).toHaveText('Mostra originale');
        await expect(page.locator('.summary')).toHaveText(c.summary);
        await expect(one).toHaveText(`Trascrizione${c.one}`);
        await expect(one.locator('br')).toHaveCount(c.breaks);
        await expect(two).toHaveText('TrascrizioneTchau');
        await button.click();
        await expect(button).toHaveText('Traduci');
        await expect(page.locator('.summary')).toHaveText('Um resumo.');
        await expect(one).toHaveText('TrascrizioneOlá');
      }
      expect(bodies).toEqual([{ lang: 'it' }]);
    });
  }

  test('a failed translation shows the error and the button asks again', async ({ page, api }) => {
    const story = await api.createStory({ chapters, recordings });
    await useLang(page);
    const bodies = await interceptTranslate(page, [
      { status: 502, json: { error: 'Translator unavailable.' } },
      { json: { summary: 'Second try.' } },
    ]);
    await page.goto(`/story.html?id=${story.id}`);
    await page.locator('#translate-btn').click();
    await expect(page.locator('#translate-status')).toHaveText('Translator unavailable.');
    await expect(page.locator('#translate-status')).toHaveClass('status-msg err');
    await expect(page.locator('#translate-btn')).toBeEnabled();
    await expect(page.locator('.summary')).toHaveText('Um resumo.');

    await page.locator('#translate-btn').click();
    await expect(page.locator('.summary')).toHaveText('Second try.');
    await expect(page.locator('#translate-status')).toHaveText('');
    expect(bodies).toHaveLength(2);
  });
});

test('a story whose every text carries hostile markup renders inert', async ({ page, api }) => {
  const hostile = '<img src=x onerror="window.__xss=1"><script>window.__xss=1</script>';
  const transcript = '<p onclick="window.__xss=1" style="color:red">Safe <b class="x">bold</b> <u>under</u></p>'
    + '<img src=x onerror="window.__xss=1"><script>window.__xss=1</script><style>body{display:none}</style>'
    + '<iframe srcdoc="<script>parent.__xss=1</script>"></iframe><svg onload="window.__xss=1"><text>svg</text></svg>'
    + '<a href="javascript:window.__xss=1">link</a><ul><li onmouseover="window.__xss=1">item</li></ul>';
  const story = await api.createStory({
    storyName: hostile, userName: hostile, place: hostile, category: hostile, summary: hostile,
    startDate: hostile, endDate: hostile,
    chapters: [{ key: 'chapter1', label: hostile, required: true, place: hostile, startDate: hostile, endDate: '' }],
    recordings: { chapter1: { url: null, transcript, includeAudio: false } },
  });
  // The stored text reaches the page exactly as written, whatever the server does on saving.
  await page.route(`**/api/stories/${story.id}`, async (route) => {
    const record = await (await route.fetch()).json();
    record.recordings.chapter1.transcript = transcript;
    await route.fulfill({ json: record });
  });
  await page.route('**/api/stories/*/translate', (route) =>
    route.fulfill({ json: { summary: hostile, chapters: { chapter1: hostile } } }));
  page.on('dialog', (dialog) => { throw new Error(`unexpected dialog: ${dialog.message()}`); });
  await useLang(page);
  await page.goto(`/story.html?id=${story.id}`);

  const root = page.locator('#story-root');
  await expect(page.locator('.story-meta-block h1')).toHaveText(hostile);
  await expect(page).toHaveTitle(`${hostile} — Quillet`);
  await expect(page.locator('.category-tag')).toHaveText(hostile);
  await expect(page.locator('.summary')).toHaveText(hostile);
  await expect(sectionTitles(page)).toHaveText([hostile]);
  await expect(page.locator('.transcript')).toHaveText('TranscriptSafe bold undersvglinkitem');
  await expect(page.locator('.transcript b')).toHaveText('bold');
  await expect(page.locator('.transcript li')).toHaveText('item');
  await expect(root.locator('img, script, style, iframe, svg, a')).toHaveCount(0);
  const attributes = await page.locator('.transcript *:not(.transcript-label)')
    .evaluateAll((nodes) => nodes.reduce((sum, node) => sum + node.attributes.length, 0));
  expect(attributes).toBe(0);

  await page.locator('#translate-btn').click();
  await expect(page.locator('.summary')).toHaveText(hostile);
  await expect(page.locator('.transcript')).toHaveText(`Transcript${hostile}`);
  await expect(root.locator('img, script')).toHaveCount(0);
  await page.waitForTimeout(200);
  expect(await page.evaluate(() => window.__xss)).toBeUndefined();
});
