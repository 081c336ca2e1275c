// What the editor's tests need beside the real server: the whisper-cli stand-in with a model file,
// spoken audio for Chromium's fake microphone, and a stand-in of the AI service on loopback.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { REPO } = require('../fixtures/server');

const WHISPER_STANDIN = path.join(REPO, 'server', 'tests', 'standins', 'whisper-cli');
const STANDIN_TEXT = 'This is the story of my life.';
const WORK_DIR = path.join(os.tmpdir(), `quillet-editor-tests-${process.pid}`);

function workFile(name) {
  fs.mkdirSync(WORK_DIR, { recursive: true });
  return path.join(WORK_DIR, name);
}

// Server environment that transcribes with the stand-in (any sound becomes STANDIN_TEXT).
function transcriptionEnv() {
  const model = workFile('model.bin');
  if (!fs.existsSync(model)) fs.writeFileSync(model, 'lmgg-and-weights');
  const ffmpeg = execFileSync('sh', ['-c', 'command -v ffmpeg'], { encoding: 'utf8' }).trim();
  return { WHISPER_BIN: WHISPER_STANDIN, WHISPER_MODEL: model, FFMPEG_BIN: ffmpeg };
}

// A WAV file of espeak-ng speech at 48 kHz, for --use-file-for-fake-audio-capture.
function speechWav() {
  const file = workFile('speech.wav');
  if (!fs.existsSync(file)) {
    const raw = workFile('speech-raw.wav');
    execFileSync('espeak-ng', ['-w', raw, 'Once upon a time I crossed the ocean on a small boat.']);
    execFileSync('sox', [raw, '-r', '48000', '-c', '1', '-b', '16', file]);
  }
  return file;
}

// Chromium flags that make a WAV file the microphone, granted without asking.
function fakeMicrophoneArgs() {
  return ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${speechWav()}`];
}

// A stand-in of the AI service's generateContent on a free loopback port. It records each request,
// answers with `reply` ({ text } or { status, message }), and holds its answers while `hold()`
// is in force, until `release()`.
async function startAiStandin() {
  const seen = [];
  let reply = { text: '<p>Revised.</p>' };
  let held = null;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      seen.push({ url: req.url, body: JSON.parse(body || '{}') });
      if (held) await held.promise;
      const answer = reply.text !== undefined
        ? { candidates: [{ content: { role: 'model', parts: [{ text: reply.text }] }, finishReason: 'STOP' }] }
        : { error: { code: reply.status, message: reply.message, status: 'FAILED_PRECONDITION' } };
      res.writeHead(reply.text !== undefined ? 200 : reply.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const prompt = (i) => seen[i]?.body?.contents?.[0]?.parts?.[0]?.text ?? '';
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen, prompt,
    answerText(text) { reply = { text }; },
    answerError(status, message) { reply = { status, message }; },
    hold() { let release; const promise = new Promise((r) => { release = r; }); held = { promise, release }; },
    release() { if (held) held.release(); held = null; },
    close: () => new Promise((resolve) => { if (held) held.release(); server.close(resolve); }),
  };
}

// Records the file name of every upload the page makes (a take finished on the server counts as
// "recording." + its format); answers a reader of the list.
async function spyOnUploads(page) {
  await page.addInitScript(() => {
    window.uploadedNames = [];
    const takeFormats = new Map();
    const fetchOriginal = window.fetch;
    window.fetch = async function (resource, options) {
      const url = String(resource && resource.url ? resource.url : resource);
      const res = await fetchOriginal.apply(this, arguments);
      if (/\/api\/admin\/takes$/.test(url) && res.ok) {
        const format = JSON.parse(options.body).format;
        res.clone().json().then((take) => takeFormats.set(take.id, format));
      }
      const finished = /\/api\/admin\/takes\/([^/]+)\/finish$/.exec(url);
      if (finished && res.ok) window.uploadedNames.push('recording.' + takeFormats.get(decodeURIComponent(finished[1])));
      return res;
    };
    const append = FormData.prototype.append;
    FormData.prototype.append = function (name, value, fileName) {
      if (value instanceof Blob) window.uploadedNames.push(fileName || (value.name ?? ''));
      return append.apply(this, arguments);
    };
  });
  return () => page.evaluate(() => window.uploadedNames);
}

// Refuses to open takes on the server, so a recording goes the ordinary way: one upload at stop.
function uploadTakesWhole(page) {
  return page.route('**/api/admin/takes', (route) => route.fulfill({ status: 503, json: { error: 'Takes are off.' } }));
}

module.exports = { uploadTakesWhole, spyOnUploads, transcriptionEnv, speechWav, fakeMicrophoneArgs, startAiStandin, STANDIN_TEXT };
