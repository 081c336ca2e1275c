// Uploads small real media through the API, so that seeded stories carry addresses the server accepts.
const fs = require('node:fs');
const path = require('node:path');
const { PUBLIC_DIR } = require('../fixtures/server');

// A tenth of a second of 16-bit mono silence at 16 kHz as a WAV file.
function silentWav() {
  const data = Buffer.alloc(3200);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

async function upload(request, endpoint, file) {
  const res = await request.post(endpoint, { multipart: { file } });
  const body = await res.json().catch(() => ({}));
  if (!res.ok()) throw new Error(`${endpoint} answered ${res.status()}: ${body.error}`);
  return body.url;
}

// Resolves to the /uploads/ address of a new recording.
function uploadRecording(api) {
  return upload(api.request, '/api/admin/upload',
    { name: 'recording.wav', mimeType: 'audio/wav', buffer: silentWav() });
}

// Resolves to the /uploads/ address of a new photo (the application's small icon).
function uploadPhoto(api) {
  const buffer = fs.readFileSync(path.join(PUBLIC_DIR, 'assets', 'icons', 'favicon-32.png'));
  return upload(api.request, '/api/admin/upload-photo', { name: 'photo.png', mimeType: 'image/png', buffer });
}

module.exports = { uploadRecording, uploadPhoto };
