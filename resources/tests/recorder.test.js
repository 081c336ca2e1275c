// Recording in the page: the browser's recorder and the WAV recorder that replaces it however it
// fails, the desktop edition's WAV takes, empty takes, a refused microphone, live dictation, and
// the WAV encoder's header and sample rules. Chromium's fake microphone plays espeak-ng speech.
const { test, expect } = require('./fixtures');
const { spyOnUploads, transcriptionEnv, fakeMicrophoneArgs, STANDIN_TEXT } = require('./helpers/editor');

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

async function openEditor(page, initScript) {
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  if (initScript) await page.addInitScript(initScript);
  await page.goto('/new-story.html');
  await expect(page.locator('.recorder-block')).toHaveCount(1);
  return page.locator('.recorder-block').first();
}

async function record(page, chapter, ms = 1500) {
  await chapter.locator('.record-btn').click();
  await expect(chapter.locator('.rec-status')).toHaveText('● Recording...');
  await page.waitForTimeout(ms); // let the fake microphone speak
  await chapter.locator('.stop-btn').click();
}

// The format fields of a WAV header.
function wavHeader(bytes) {
  return { riff: bytes.toString('ascii', 0, 4), size: bytes.readUInt32LE(4), wave: bytes.toString('ascii', 8, 16),
    format: bytes.readUInt16LE(20), channels: bytes.readUInt16LE(22), rate: bytes.readUInt32LE(24),
    byteRate: bytes.readUInt32LE(28), align: bytes.readUInt16LE(32), bits: bytes.readUInt16LE(34),
    data: bytes.toString('ascii', 36, 40), dataSize: bytes.readUInt32LE(40) };
}

const recorderCases = [
  // [case, init script, uploaded file name, sample rate of a WAV take (0: the engine's default)]
  ['no MediaRecorder at all', () => { delete window.MediaRecorder; }, 'recording.wav', 16000],
  ['a MediaRecorder that throws at start', () => {
    window.MediaRecorder = class extends MediaRecorder { start() { throw new Error('cannot start'); } };
  }, 'recording.wav', 16000],
  ['a MediaRecorder that fails after starting', () => {
    window.MediaRecorder = class extends MediaRecorder {
      start(...args) { super.start(...args); setTimeout(() => this.onerror({ error: { message: 'device lost' } }), 300); }
    };
  }, 'recording.wav', 16000],
  ['the desktop edition, whose native takes come out empty', () => {
    window.desktopBridge = { invoke: async () => null };
  }, 'recording.wav', 16000],
  ['an engine that refuses the 16000 Hz request', () => {
    delete window.MediaRecorder;
    const Native = window.AudioContext;
    window.AudioContext = function (options) {
      if (options && options.sampleRate) throw new Error('rate not supported');
      return new Native();
    };
  }, 'recording.wav', 0],
  ['a MediaRecorder that reports no type', () => {
    window.MediaRecorder = class extends MediaRecorder { get mimeType() { return ''; } };
  }, 'recording.webm', null],
];

for (const [name, init, fileName, rate] of recorderCases) {
  test(`recording with ${name} gives a take uploaded as ${fileName} and transcribed`, async ({ page, api }) => {
    const uploads = await spyOnUploads(page);
    const chapter = await openEditor(page, init);
    const uploaded = page.waitForResponse((res) => /\/api\/admin\/(upload|takes\/[^/]+\/finish)$/.test(res.url()));
    await record(page, chapter, 2500);
    await expect(chapter.locator('.transcript-content p')).toHaveText(STANDIN_TEXT, TRANSCRIPT_WAIT);
    expect(await uploads()).toEqual([fileName]);
    if (rate === null) return;
    const { url } = await (await uploaded).json();
    const bytes = await (await api.request.get(url)).body();
    const expectedRate = rate || (await page.evaluate(() => new AudioContext().sampleRate));
    const header = wavHeader(bytes);
    expect(header).toEqual({ riff: 'RIFF', size: bytes.length - 8, wave: 'WAVEfmt ', format: 1, channels: 1,
      rate: expectedRate, byteRate: 2 * expectedRate, align: 2, bits: 16, data: 'data', dataSize: bytes.length - 44 });
    expect(header.dataSize).toBeGreaterThan(2 * expectedRate * 0.5);
  });
}

test('an empty take is never shown as recorded and never uploaded', async ({ page }) => {
  const uploads = await spyOnUploads(page);
  const chapter = await openEditor(page, () => {
    window.MediaRecorder = class {
      constructor() { this.mimeType = 'audio/mp4'; this.state = 'inactive'; }
      static isTypeSupported(type) { return type === 'audio/mp4'; }
      start() { this.state = 'recording'; }
      stop() {
        this.state = 'inactive';
        setTimeout(() => { this.ondataavailable({ data: new Blob([], { type: 'audio/mp4' }) }); this.onstop(); }, 10);
      }
    };
  });
  await record(page, chapter, 100);
  await expect(chapter.locator('.rec-status')).toHaveText(
    'Failed to start recording: nothing was captured from the microphone; check the microphone and record again.');
  await expect(chapter.locator('.record-btn')).toBeEnabled();
  await expect(chapter.locator('.preview-audio')).toBeHidden();
  await expect(chapter.locator('.transcribe-btn')).toBeHidden();
  expect(await uploads()).toEqual([]);
});

test('a refused microphone shows its message and leaves the record button usable', async ({ page }) => {
  const chapter = await openEditor(page, () => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await chapter.locator('.record-btn').click();
  await expect(chapter.locator('.rec-status')).toHaveText('Could not access the microphone.');
  await expect(chapter.locator('.rec-status')).toHaveClass('rec-status recording');
  await expect(chapter.locator('.record-btn')).toBeEnabled();
  await expect(chapter.locator('.stop-btn')).toBeDisabled();
});

test('live dictation fills the text during the take, replaces the automatic transcription, and re-recording keeps it', async ({ page }) => {
  const starts = [];
  page.on('request', (req) => { if (req.url().endsWith('/api/admin/transcribe/start')) starts.push(req.url()); });
  const chapter = await openEditor(page, () => {
    window.SpeechRecognition = class {
      start() {
        window.dictationLang = this.lang;
        const result = Object.assign([{ transcript: 'spoken live' }], { isFinal: true });
        setTimeout(() => this.onresult({ resultIndex: 0, results: [result] }), 100);
      }
      stop() {}
    };
  });
  await chapter.locator('.transcript-content').click();
  await page.keyboard.type('Before.');
  await chapter.locator('.transcribe-toggle').check();
  await record(page, chapter, 800);
  await expect(chapter.locator('.preview-audio')).toBeVisible();
  await expect(chapter.locator('.transcript-content p')).toHaveText(['spoken live']);
  await expect(chapter.locator('.transcript-content')).toContainText('Before.');
  expect(await page.evaluate(() => window.dictationLang)).toBe('en-US');
  expect(starts).toEqual([]);

  await chapter.locator('.transcribe-btn').click();
  await expect(chapter.locator('.transcript-content p')).toHaveText(['spoken live', STANDIN_TEXT], TRANSCRIPT_WAIT);
  await chapter.locator('.include-audio-check').uncheck();
  page.once('dialog', (dialog) => dialog.accept());
  await chapter.locator('.rerecord-btn').click();
  await expect(chapter.locator('.record-btn')).toBeVisible();
  await expect(chapter.locator('.publish-include-row')).toBeHidden();
  await expect(chapter.locator('.transcript-content p')).toHaveText(['spoken live', STANDIN_TEXT]);
  await expect(chapter.locator('.include-audio-check')).toBeChecked();
});

test('the WAV encoder writes the header and samples by the rules', async ({ page }) => {
  await openEditor(page);
  const encoded = await page.evaluate(async () => {
    const read = async (blob) => ({ type: blob.type, bytes: Array.from(new Uint8Array(await blob.arrayBuffer())) });
    return [await read(encodeWav([-1, -0.5, 0, 0.5, 1, 2, NaN, -3], 16000)), await read(encodeWav(new Float32Array(0), 22050))];
  });
  const [samples, empty] = encoded.map(({ type, bytes }) => ({ type, buf: Buffer.from(bytes) }));
  expect(samples.type).toBe('audio/wav');
  expect(wavHeader(samples.buf)).toEqual({ riff: 'RIFF', size: 36 + 16, wave: 'WAVEfmt ', format: 1, channels: 1,
    rate: 16000, byteRate: 32000, align: 2, bits: 16, data: 'data', dataSize: 16 });
  const values = [];
  for (let i = 44; i < samples.buf.length; i += 2) values.push(samples.buf.readInt16LE(i));
  expect(values).toEqual([-32768, -16384, 0, 16383, 32767, 32767, 0, -32768]);
  expect(empty.buf.length).toBe(44);
  expect(wavHeader(empty.buf)).toMatchObject({ size: 36, rate: 22050, byteRate: 44100, dataSize: 0 });
});
