// Takes sent while they record: a page closed in the middle of a take leaves on the server
// everything acknowledged, which the editor then offers to keep (it plays) or discard; takes of
// no story are offered on the dashboard.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, expect } = require('./fixtures');
const { startServer } = require('./fixtures/server');
const { fakeMicrophoneArgs } = require('./helpers/editor');

test.describe.configure({ timeout: 120000 });

test.use({
  launchOptions: {
    executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage', ...fakeMicrophoneArgs()],
  },
});

// What ffprobe reads in `bytes`: the audio packets it decodes and the duration (NaN when unknown).
function probe(bytes, ext) {
  const file = path.join(os.tmpdir(), `quillet-take-${process.pid}-${Date.now()}.${ext}`);
  fs.writeFileSync(file, bytes);
  try {
    const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-count_packets',
      '-show_entries', 'stream=nb_read_packets:format=duration', '-of', 'json', file], { encoding: 'utf8' });
    const info = JSON.parse(out);
    return { packets: Number(info.streams[0].nb_read_packets), seconds: Number(info.format.duration) };
  } finally {
    fs.rmSync(file, { force: true });
  }
}

async function openEditor(page, query = '') {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/new-story.html' + query);
  await expect(page.locator('.recorder-block')).toHaveCount(1);
  return page.locator('.recorder-block').first();
}

// Starts a take and closes the page once `parts` parts were acknowledged; answers the bytes the
// server acknowledged.
async function recordThenClose(page, chapter, parts) {
  let acknowledged = 0;
  const enough = new Promise((resolve) => {
    page.on('response', async (res) => {
      if (!/\/chunks\/\d+/.test(res.url()) || !res.ok()) return;
      acknowledged = Math.max(acknowledged, (await res.json()).bytes);
      if (/\/chunks\/(\d+)/.exec(res.url())[1] >= parts - 1) resolve();
    });
  });
  await chapter.locator('.record-btn').click();
  await enough;
  await page.close();
  return acknowledged;
}

// Opens the story's editor on `page`, keeps its one unfinished take in the first chapter, and checks
// that the kept recording holds at least the `acknowledged` bytes and plays as WAV.
async function keepTheTake(page, request, storyId, acknowledged) {
  const chapter = await openEditor(page, `?id=${storyId}`);
  const takes = page.locator('#unfinished-takes-list li');
  await expect(takes).toHaveCount(1);
  await takes.first().getByRole('button', { name: 'Keep in this chapter' }).click();
  await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', /^\/uploads\/.+\.wav$/);
  const bytes = await (await request.get(await chapter.locator('.preview-audio').getAttribute('src'))).body();
  expect(bytes.length).toBeGreaterThanOrEqual(acknowledged);
  const audio = probe(bytes, 'wav');
  expect(audio.packets).toBeGreaterThan(0);
  expect(audio.seconds).toBeCloseTo((bytes.length - 44) / (2 * bytes.readUInt32LE(24)), 2);
}

// Records with the WAV recorder in a browser of its own until two parts were acknowledged; answers
// the bytes acknowledged and the browser's server (for the kill).
async function recordInOwnBrowser(playwright, baseURL, storyId) {
  const browserServer = await playwright.chromium.launchServer({
    executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage', ...fakeMicrophoneArgs()],
  });
  const browser = await playwright.chromium.connect(browserServer.wsEndpoint());
  const page = await (await browser.newContext({ baseURL })).newPage();
  await page.addInitScript(() => { delete window.MediaRecorder; });
  let acknowledged = 0;
  const enough = new Promise((resolve) => {
    page.on('response', async (res) => {
      if (!/\/chunks\/\d+/.test(res.url()) || !res.ok()) return;
      acknowledged = Math.max(acknowledged, (await res.json().catch(() => ({ bytes: 0 }))).bytes);
      if (/\/chunks\/(\d+)/.exec(res.url())[1] >= 1) resolve();
    });
  });
  await (await openEditor(page, `?id=${storyId}`)).locator('.record-btn').click();
  await enough;
  return { acknowledged, browserServer, browser };
}

// A crash of the whole browser, or of the server, in the middle of a take: what was acknowledged
// before it is on disk and becomes the chapter's recording.
for (const [name, crash] of [
  ['the whole browser is killed', async ({ browserServer, browser }, server) => {
    browserServer.process().kill('SIGKILL');
    await new Promise((resolve) => browser.isConnected() ? browser.once('disconnected', resolve) : resolve());
    return server;
  }],
  ['the server is killed and started again', async ({ browserServer }, server) => {
    await server.kill();
    const again = await startServer('single', {}, server.dataDir);
    await browserServer.close();
    return again;
  }],
]) {
  test(`when ${name} during a take, everything acknowledged is recovered and plays`, async ({ playwright, server, api }) => {
    const story = await api.createStory({ status: 'draft', storyName: 'Crash test' });
    const recording = await recordInOwnBrowser(playwright, server.url, story.id);
    expect(recording.acknowledged).toBeGreaterThan(0);
    const after = await crash(recording, server);
    const request = await playwright.request.newContext({ baseURL: after.url });
    const browser = await playwright.chromium.launch({ executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-dev-shm-usage'] });
    try {
      const page = await (await browser.newContext({ baseURL: after.url })).newPage();
      await keepTheTake(page, request, story.id, recording.acknowledged);
    } finally {
      await browser.close();
      await request.dispose();
      if (after !== server) await after.kill();
    }
  });
}

for (const [name, init, ext] of [
  ['the WAV recorder', () => { delete window.MediaRecorder; }, 'wav'],
  ['the browser recorder', null, 'webm'],
]) {
  test(`a page closed during a take with ${name} keeps everything acknowledged, and the take is recovered`, async ({ context, server, api }) => {
    const story = await api.createStory({ status: 'draft', storyName: 'Crash test' });
    const first = await context.newPage();
    if (init) await first.addInitScript(init);
    const acknowledged = await recordThenClose(first, await openEditor(first, `?id=${story.id}`), 2);
    expect(acknowledged).toBeGreaterThan(0);

    const page = await context.newPage();
    const chapter = await openEditor(page, `?id=${story.id}`);
    const takes = page.locator('#unfinished-takes-list li');
    await expect(takes).toHaveCount(1);
    await expect(takes.first()).toContainText('Início');
    await takes.first().getByRole('button', { name: 'Keep in this chapter' }).click();
    await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', /^\/uploads\/.+\.(wav|webm)$/);
    await expect(page.locator('#unfinished-takes')).toBeHidden();

    const url = await chapter.locator('.preview-audio').getAttribute('src');
    const bytes = await (await api.request.get(url)).body();
    expect(bytes.length).toBeGreaterThanOrEqual(acknowledged);
    const audio = probe(bytes, ext);
    expect(audio.packets).toBeGreaterThan(0);
    if (ext === 'wav') expect(audio.seconds).toBeCloseTo((bytes.length - 44) / (2 * bytes.readUInt32LE(24)), 2);
    expect(await api.get('/api/admin/takes')).toEqual([]);
  });
}

test('a finished take becomes the chapter recording without a second upload', async ({ page }) => {
  const uploads = [];
  page.on('request', (req) => { if (req.url().endsWith('/api/admin/upload')) uploads.push(req.url()); });
  const chapter = await openEditor(page);
  await chapter.locator('.record-btn').click();
  await page.waitForResponse((res) => /\/chunks\/1(\?|$)/.test(res.url()));
  await chapter.locator('.stop-btn').click();
  await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', /^\/uploads\//);
  expect(uploads).toEqual([]);
});

test('the dashboard offers the takes of no story and discards one after confirmation', async ({ page, api }) => {
  const take = await api.send('POST', '/api/admin/takes', { format: 'wav', sampleRate: 16000 });
  await api.request.post(`/api/admin/takes/${take.id}/chunks/0`, {
    headers: { 'Content-Type': 'application/octet-stream' }, data: Buffer.alloc(32000) });
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/dashboard.html');
  const row = page.locator('#unfinished-takes-list li');
  await expect(row).toHaveCount(1);
  await expect(row).toContainText('0:01');
  await expect(row.getByRole('link', { name: 'Keep in a new story' })).toHaveAttribute('href', 'new-story.html');
  page.once('dialog', (dialog) => dialog.accept());
  await row.getByRole('button', { name: 'Discard' }).click();
  await expect(page.locator('#unfinished-takes')).toBeHidden();
  expect(await api.get('/api/admin/takes')).toEqual([]);
});

test('a take whose finish the server refuses is offered in the same page, and kept there', async ({ page, api }) => {
  const chapter = await openEditor(page);
  await page.route('**/api/admin/takes/*/finish', (route) => route.fulfill({ status: 422, json: { error: 'Finishing is refused.' } }));
  await chapter.locator('.record-btn').click();
  await page.waitForResponse((res) => /\/chunks\/1(\?|$)/.test(res.url()));
  await chapter.locator('.stop-btn').click();
  await expect(chapter.locator('.rec-status')).toContainText('Finishing is refused.');
  const takes = page.locator('#unfinished-takes-list li');
  await expect(takes).toHaveCount(1);

  await page.unroute('**/api/admin/takes/*/finish');
  await takes.first().getByRole('button', { name: 'Keep in this chapter' }).click();
  await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', /^\/uploads\/.+\.webm$/);
  await expect(page.locator('#unfinished-takes')).toBeHidden();
  expect(await api.get('/api/admin/takes')).toEqual([]);
});

test('a take whose every part the server refuses stays whole in the page and is sent once the server accepts', async ({ page, api }) => {
  const refusal = 'Recording is not allowed right now.';
  const parts = [];
  await page.route('**/api/admin/takes/*/chunks/*', (route) => {
    parts.push(route.request().url());
    return route.fulfill({ status: 403, json: { error: refusal } });
  });
  await page.addInitScript(() => { delete window.MediaRecorder; });
  const chapter = await openEditor(page);
  await chapter.locator('.record-btn').click();
  await expect(chapter.locator('.rec-status')).toContainText(refusal, { timeout: 10000 });
  await page.getByRole('button', { name: 'Close', exact: true }).click(); // the page does not go with it
  await expect(page.locator('#form-status')).toHaveText(
    'A recording the server refused exists only on this page: stop it and save before leaving. To leave without it, leave again.');
  await page.waitForTimeout(5000); // two more send periods: part 0 is not tried again meanwhile
  await expect(page).toHaveURL(/new-story\.html$/);
  await chapter.locator('.stop-btn').click();
  await expect(chapter.locator('.rec-status')).toHaveText(
    `The server refused the recording: ${refusal} It stays whole on this page and is sent when you save and the server accepts it.`);
  await expect(chapter.locator('.preview-audio')).toHaveAttribute('src', /^blob:/);
  expect(parts).toHaveLength(1);
  await expect.poll(() => api.get('/api/admin/takes')).toEqual([]); // the empty server take is gone

  await page.unroute('**/api/admin/takes/*/chunks/*');
  await page.getByRole('button', { name: 'Save draft' }).click();
  await expect(page.locator('#form-status')).toHaveText('Draft saved!');
  const [listed] = await api.get('/api/admin/stories');
  const url = (await api.get(`/api/admin/stories/${listed.id}`)).recordings.chapter1.url;
  const bytes = await (await api.request.get(url)).body();
  const seconds = (bytes.length - 44) / (2 * bytes.readUInt32LE(24));
  expect(seconds).toBeGreaterThan(6); // the whole take, from its first second
  expect(probe(bytes, 'wav').packets).toBeGreaterThan(0);
});
