// A quillet-server for the browser benchmarks, and the stories they seed it with through its API.
'use strict';
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..');
const { startServer } = require(path.join(REPO, 'resources', 'tests', 'fixtures', 'server'));

// Starts a single-user quillet-server on a free loopback port with a fresh data directory, serving
// `publicDir` (resources/public when empty); the caller's QUILLET_* settings (threads, timeouts...)
// reach the server. Resolves to the handle of startServer ({ url, stop, ... }).
function startBenchServer(publicDir) {
  const settings = Object.fromEntries(Object.entries(process.env).filter(([name]) => name.startsWith('QUILLET_')));
  return startServer('single', { ...settings, PUBLIC_DIR: publicDir || path.join(REPO, 'resources', 'public') });
}

// Sends `body` as JSON and resolves to the JSON answer; fails with the status and text of any other.
async function sendJson(base, method, pathName, body) {
  const res = await fetch(base + pathName, {
    method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${pathName}: ${res.status} ${await res.text()}`);
  return res.json();
}

// A story with one chapter and a short transcript, numbered `i`; `fields` replaces any of its fields.
function benchStory(i, fields = {}) {
  const places = ['Lisboa', 'Porto', 'Roma', 'São Paulo', 'Milano', 'Recife', 'Coimbra'];
  return {
    status: 'published', userName: `Pessoa ${i}`, storyName: `História ${i}: uma viagem de família`,
    place: places[i % places.length], category: 'Viagem', summary: 'Um resumo curto.',
    startDate: `${1950 + (i % 70)}`, endDate: 'ongoing',
    chapters: [{ key: 'chapter1', label: 'Início', required: true, place: '', startDate: '', endDate: '' }],
    recordings: { chapter1: { url: null, transcript: '<p>Era uma vez.</p>', includeAudio: false, includeTranscript: true, photos: [] } },
    ...fields,
  };
}

// Completes the first-run setup (Portuguese) and creates `count` stories, `story(i)` for i = 0..count-1,
// over eight concurrent requests.
async function seedStories(base, count, story) {
  await sendJson(base, 'PUT', '/api/admin/settings', { setupCompleted: true, defaultLanguage: 'pt' });
  let next = 0;
  const worker = async () => { while (next < count) await sendJson(base, 'POST', '/api/admin/stories', story(next++)); };
  await Promise.all(Array.from({ length: 8 }, worker));
}

module.exports = { startBenchServer, sendJson, benchStory, seedStories, REPO };
