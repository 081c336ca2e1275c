// The editor's rules without a microphone: autosave, the chapter maximum, the publish date check,
// legacy and oversized stories, read-only mode for other accounts, login, and hostile story texts.
const { test, expect } = require('./fixtures');
const { uploadPhoto } = require('./helpers/media');

const labels = (page) => page.locator('.recorder-label-input').evaluateAll((nodes) => nodes.map((n) => n.value));

async function openEditor(page, query = '') {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/new-story.html' + query);
  await expect(page.locator('#editor-shell')).toBeVisible();
  await expect(page.locator('.recorder-block').first()).toBeVisible();
}

test('autosave: a blank story sends nothing; one typed character creates it and rewrites the address', async ({ page }) => {
  const saves = [];
  page.on('request', (req) => { if (/\/api\/admin\/stories/.test(req.url()) && req.method() !== 'GET') saves.push(req.method()); });
  await page.clock.install();
  await openEditor(page);
  await page.clock.runFor(95000);
  expect(saves).toEqual([]);

  await page.locator('#f-place').pressSequentially('x');
  await page.clock.runFor(30000);
  await expect(page.locator('#form-status')).toHaveText('Saved automatically');
  await expect(page).toHaveURL(/\?id=/);
  await page.clock.runFor(30000);
  await expect.poll(() => saves).toEqual(['POST', 'PUT']);
});

test('the chapter maximum comes from the settings, within 1 to 50, and the hint names it', async ({ page }) => {
  test.slow(); // six page loads
  const cases = [
    // [maxChapters in the public settings, limit in force]
    [undefined, 10], [0, 10], [-3, 10], ['7', 10], [3, 3], [80, 50],
  ];
  let setting;
  await page.route('**/api/settings', async (route) => {
    const settings = await (await route.fetch()).json();
    if (setting === undefined) delete settings.maxChapters;
    else settings.maxChapters = setting;
    await route.fulfill({ json: settings });
  });
  for (const [value, limit] of cases) {
    setting = value;
    await openEditor(page);
    expect(await page.evaluate(() => MAX_CHAPTERS), JSON.stringify(value)).toBe(limit);
  }
  // With the limit of 3 in force (the fifth case), the list grows to three and the hint names 3.
  setting = 3;
  await openEditor(page);
  await page.locator('#add-chapter-btn').click();
  await page.evaluate(() => { for (let i = 0; i < 5; i++) document.getElementById('add-chapter-btn').click(); });
  await expect(page.locator('.recorder-block')).toHaveCount(3);
  await expect(page.locator('#add-chapter-btn')).toBeHidden();
  await expect(page.locator('#chapter-limit-hint')).toHaveText('Maximum of 3 chapters reached.');
  expect(await labels(page)).toEqual(['Chapter 1 - How it Started', 'Chapter-2', 'Chapter-3']);
});

test('publishing checks the story dates and names each missing item in order', async ({ page }) => {
  await openEditor(page);
  const dates = [
    // [start, end (null: ongoing box ticked), message items after the five story fields]
    ['07/2020', null, []], [' 2020 ', '1999', []], ['', 'ONGOING', ['Start']],
    ['7/2020', '13/2020', ['Start (use MM/YYYY or YYYY)', 'End (use MM/YYYY or YYYY)']],
    ['00/2020', '07/20', ['Start (use MM/YYYY or YYYY)', 'End (use MM/YYYY or YYYY)']],
    ['20201', '', ['Start (use MM/YYYY or YYYY)', 'End']],
  ];
  for (const [start, end, items] of dates) {
    await page.locator('#f-startDate').fill(start);
    if ((end === null) !== (await page.locator('#f-endOngoing').isChecked())) await page.locator('#f-endOngoing').click();
    if (end !== null) await page.locator('#f-endDate').fill(end);
    await page.locator('#publish-btn').click();
    const expected = ['Your name', 'Story name', 'Place', 'Category', 'Summary', ...items, 'Chapter 1 - How it Started'];
    await expect(page.locator('#form-status'), `${start} / ${end}`)
      .toHaveText(`Please fill in before publishing: ${expected.join(', ')}.`);
  }
});

test('a legacy story opens as four chapters and is saved with them; the first 50 of 60 chapters are kept', async ({ page, api }) => {
  const legacy = await api.createStory({
    chapters: null, status: 'draft', recordingLabels: { whatHappened: 'The storm' },
    recordings: { howItStarted: { url: null, transcript: 'Plain old text', photos: [] }, lessonsLearned: null },
  });
  await openEditor(page, `?id=${legacy.id}`);
  expect(await labels(page)).toEqual(['Chapter 1 - How it Started', 'The storm', 'How it turned out', 'Lessons learned']);
  await expect(page.locator('.req-tag')).toHaveCount(1);
  await expect(page.locator('.transcript-content').first()).toHaveText('Plain old text');
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  const saved = await api.get(`/api/admin/stories/${legacy.id}`);
  expect(saved.chapters.map((c) => c.key)).toEqual(['howItStarted', 'whatHappened', 'howItTurnedOut', 'lessonsLearned']);
  expect(saved.recordings.whatHappened).toBeNull();

  const many = Array.from({ length: 60 }, (_, i) => ({ key: `c${i}`, label: `Part ${i}`, required: i === 0, place: '', startDate: '', endDate: '' }));
  const big = await api.createStory({ chapters: many, recordings: {}, status: 'draft' });
  await page.goto(`/new-story.html?id=${big.id}`);
  await expect(page.locator('.recorder-block')).toHaveCount(50);
  await expect(page.locator('#add-chapter-btn')).toBeHidden();
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  expect((await api.get(`/api/admin/stories/${big.id}`)).chapters).toHaveLength(50);
});

test('stored options: ongoing ends, six photo addresses shown as four, text-only chapters keep their text', async ({ page, api }) => {
  const story = await api.createStory({ endDate: '', status: 'draft',
    chapters: [{ key: 'chapter1', label: 'One', required: true, place: 'Porto', startDate: '1990', endDate: '' }],
    recordings: { chapter1: { url: null, transcript: '<p>Only text</p>', includeAudio: false, includeTranscript: false, photos: [] } } });
  const photo = await uploadPhoto(api);
  await page.route(`**/api/admin/stories/${story.id}`, async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    const record = await (await route.fetch()).json();
    record.recordings.chapter1.photos = Array(6).fill(photo);
    await route.fulfill({ json: record });
  });
  await openEditor(page, `?id=${story.id}`);
  await expect(page.locator('#f-endOngoing')).toBeChecked();
  await expect(page.locator('.chapter-end-ongoing')).not.toBeChecked();
  await expect(page.locator('.photo-thumb')).toHaveCount(4);
  await expect(page.locator('.photo-add-btn')).toBeHidden();
  await expect(page.locator('.photo-limit-hint')).toBeVisible();
  await expect(page.locator('.include-transcript-check')).not.toBeChecked();

  await page.locator('#preview-btn').click();
  await expect(page.locator('#preview-body .story-section')).toHaveCount(1); // photos keep the chapter
  await page.locator('#preview-close-btn').click();
  await page.locator('#save-draft-btn').click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  const saved = (await api.get(`/api/admin/stories/${story.id}`)).recordings.chapter1;
  expect(saved).toMatchObject({ url: null, includeAudio: false, includeTranscript: true, transcript: '<p>Only text</p>' });
  expect(saved.photos).toHaveLength(4);
});

test.describe('with accounts', () => {
  test.use({ userMode: 'multi' });

  test('a visitor logs in through the editor\'s own box', async ({ page, api }) => {
    await api.register();
    await api.logout();
    await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
    await page.goto('/new-story.html');
    await expect(page.locator('#login-screen')).toBeVisible();
    await expect(page.locator('#editor-shell')).toBeHidden();
    await page.locator('#login-username').fill('ana');
    await page.locator('#login-password').fill('wrong password');
    await page.locator('#login-form button[type=submit]').click();
    await expect(page.locator('#login-error')).toBeVisible();
    await page.locator('#login-password').fill('a long enough password');
    await page.locator('#login-form button[type=submit]').click();
    await expect(page.locator('#editor-shell')).toBeVisible();
    await expect(page.locator('#login-screen')).toBeHidden();
    await expect(page.locator('#login-error')).toBeHidden();
    await expect(page.locator('.recorder-block')).toHaveCount(1);
  });

  test('another account\'s story opens read-only and is never saved', async ({ page, api, otherApi }) => {
    await otherApi.register({ username: 'bia', password: 'another long password' });
    const theirs = await otherApi.createStory({ storyName: 'Not yours' });
    await api.register();
    const writes = [];
    page.on('request', (req) => { if (req.method() !== 'GET') writes.push(req.url()); });
    await page.clock.install();
    await openEditor(page, `?id=${theirs.id}`);
    await expect(page.locator('#view-only-banner')).toBeVisible();
    await expect(page.locator('#f-storyName')).toHaveValue('Not yours');
    await expect(page.locator('#story-form button:visible')).toHaveCount(0);
    expect(await page.locator('#story-form input:enabled, #story-form textarea:enabled, #story-form select:enabled').count()).toBe(0);
    await expect(page.locator('.transcript-content')).toHaveAttribute('contenteditable', 'false');
    await page.clock.runFor(65000);
    expect(writes.filter((url) => url.includes('/api/admin/stories'))).toEqual([]);
  });
});

test('a payload in every story text stays inert in the editor and the preview', async ({ page, api }) => {
  const x = '<img src=x onerror="window.pwned=1"><script>window.pwned=1</script>"\'>';
  const story = await api.createStory({ status: 'draft', userName: x, storyName: x, place: x, category: x, summary: x,
    startDate: x, endDate: x,
    chapters: [{ key: 'chapter1', label: x, required: true, place: x, startDate: x, endDate: x }],
    recordings: { chapter1: { url: null, transcript: `<p onclick="x">A</p>${x}<a href="javascript:window.pwned=1">link</a>`, photos: [] } } });
  await page.route('**/api/categories', (route) => route.fulfill({ json: [x] }));
  await openEditor(page, `?id=${story.id}`);
  await expect(page.locator('#f-storyName')).toHaveValue(x);
  await expect(page.locator('.recorder-label-input')).toHaveValue(x);
  await expect(page.locator('.chapter-place-input')).toHaveValue(x);
  const area = page.locator('.transcript-content');
  expect(await area.evaluate((node) => node.innerHTML)).toBe('<p>A</p>"\'&gt;link');
  await page.locator('#preview-btn').click();
  await expect(page.locator('#preview-body h1')).toHaveText(x);
  await expect(page.locator('#preview-body .story-section h2')).toHaveText(x);
  expect(await page.locator('#preview-body').evaluate((node) =>
    node.querySelectorAll('img, script, a, [onclick], [onerror]').length)).toBe(0);
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
});

test('the desktop edition waits for the promised answer before removing a chapter', async ({ page }) => {
  await page.addInitScript(() => {
    window.desktopBridge = { invoke: async () => null };
    window.confirmAnswers = [false, true];
    window.confirm = () => new Promise((resolve) => setTimeout(() => resolve(window.confirmAnswers.shift()), 50));
  });
  await openEditor(page);
  await page.locator('#add-chapter-btn').click();
  await page.locator('#add-chapter-btn').click();
  await page.locator('.remove-chapter-btn').first().click();
  await expect.poll(() => page.evaluate(() => window.confirmAnswers.length)).toBe(1);
  await expect(page.locator('.recorder-block')).toHaveCount(3);
  await page.locator('.remove-chapter-btn').first().click();
  await expect(page.locator('.recorder-block')).toHaveCount(2);
  await page.locator('#add-chapter-btn').click();
  expect(await labels(page)).toEqual(['Chapter 1 - How it Started', 'Chapter-3', 'Chapter-3']);
});

test('malformed stored stories open as far as they can, without a script error', async ({ page, api }) => {
  test.slow(); // four page loads
  const story = await api.createStory({ status: 'draft' });
  const deep = '<b>'.repeat(20000) + 'deep' + '</b>'.repeat(20000);
  const legacy = ['Chapter 1 - How it Started', 'What happened', 'How it turned out', 'Lessons learned'];
  const cases = [
    // [name, JSON members that replace the stored ones, chapter titles shown, first chapter's text]
    ['no lists or maps', '"chapters":"x","recordings":"x","recordingLabels":7', legacy, ''],
    ['odd chapter entries', '"chapters":[null,5,{"key":7},{"key":"a","label":9},{"key":"a","label":"dup"}],'
      + '"recordings":{"a":{"url":5,"transcript":5,"photos":"x","includeAudio":"no"}}', [''], ''],
    ['odd recording entries', '"chapters":[{"key":"a","label":"A"}],"recordings":{"a":{"transcript":'
      + JSON.stringify(deep) + ',"photos":[5,null,{}]}}', ['A'], 'deep'],
    ['a key named like a prototype', '"chapters":[{"key":"__proto__","label":"P"}],'
      + '"recordings":{"__proto__":{"transcript":"<p>own text</p>"}}', ['P'], 'own text'],
  ];
  let members = '';
  await page.route(`**/api/admin/stories/${story.id}`, async (route) => {
    const text = await (await route.fetch()).text();
    await route.fulfill({ contentType: 'application/json', body: text.replace(/}\s*$/, `,${members}}`) });
  });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  for (const [name, json, titles, text] of cases) {
    members = json;
    await openEditor(page, `?id=${story.id}`);
    expect(await labels(page), name).toEqual(titles);
    await expect(page.locator('.transcript-content').first(), name).toHaveText(text);
    await expect(page.locator('.photo-thumb'), name).toHaveCount(0);
  }
  await page.locator('#save-draft-btn').click(); // the last case: a key named like a prototype
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  const saved = await api.get(`/api/admin/stories/${story.id}`);
  expect(Object.getOwnPropertyDescriptor(saved.recordings, '__proto__').value.transcript).toBe('<p>own text</p>');
  expect(errors).toEqual([]);
});
