// Speech model installer shared by the gallery's first run, the editor and the settings page: reads
// what transcription has, downloads the recommended model (the server checks its checksum) or sends
// a model file from disk, and offers both in one dialog. Loaded after common.js.
'use strict';

const SPEECH_PIECE_BYTES = 8 * 1024 * 1024; // a chosen model file goes up in pieces of this size
const SPEECH_POLL_MS = 500;
let speechOfferPromise = null; // the dialog on screen, shared by every caller

// The speech-to-text state of the server, or null when it cannot be read (no right, older server).
async function readSpeechState() {
  try {
    return await apiGet('/api/admin/speech');
  } catch {
    return null;
  }
}

// True when transcription has its program but no model: the one thing a user can mend here.
function speechModelNeeded(state) {
  return !!state && state.programFound === true && state.modelFound !== true;
}

function recommendedSpeechModel(state) {
  const models = state && Array.isArray(state.models) ? state.models : [];
  return models.find((model) => model.default === true) || models[0] || null;
}

function speechMegabytes(bytes) {
  return Math.max(1, Math.round(Number(bytes) / (1024 * 1024)) || 1) + ' MB';
}

function isSpeechDownloadRunning(download) {
  return !!download && (download.state === 'downloading' || download.state === 'verifying');
}

// What a download's state means for the user; '' when there is nothing to say.
function speechDownloadText(download) {
  if (!download) return '';
  switch (download.state) {
    case 'downloading':
      return t('speech_downloading').replace('{done}', speechMegabytes(download.received))
        .replace('{total}', download.total ? speechMegabytes(download.total) : '?');
    case 'verifying': return t('speech_verifying');
    case 'paused': return t('speech_paused');
    case 'failed': return download.error || t('speech_download_failed');
    case 'done': return t('speech_model_saved');
    default: return '';
  }
}

// Sends one piece of the chosen file; throws the server's message.
async function sendSpeechModelPiece(file, offset) {
  let res;
  try {
    res = await fetch('/api/admin/speech/model?offset=' + offset, {
      method: 'POST',
      headers: apiHeaders({ 'Content-Type': 'application/octet-stream' }),
      body: file.slice(offset, offset + SPEECH_PIECE_BYTES),
    });
  } catch {
    throw new Error('Falha no upload.');
  }
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error((data && data.error) || 'Falha no upload.');
}

// Sends a model file from disk in pieces and installs it; `onPercent` sees the progress. Answers
// the new speech state; throws the server's message (not a model, too large, disk full).
async function sendSpeechModelFile(file, onPercent) {
  for (let offset = 0; offset < file.size; offset += SPEECH_PIECE_BYTES) {
    onPercent(Math.floor((offset * 100) / file.size));
    await sendSpeechModelPiece(file, offset);
  }
  onPercent(100);
  return apiSend('POST', '/api/admin/speech/model/finish', { name: file.name });
}

// Follows the server's download until it is no longer running; `onState` sees every state read.
// Answers the last state; throws when the state cannot be read.
async function followSpeechDownload(onState) {
  for (;;) {
    const state = await apiGet('/api/admin/speech');
    onState(state);
    if (!isSpeechDownloadRunning(state.download)) return state;
    await delay(SPEECH_POLL_MS);
  }
}

// ---- The dialog: one clear choice, a file from disk, and a way to skip ----

function speechOfferMarkup(model, purpose) {
  const size = model ? model.disk : '';
  const text = t(purpose === 'take' ? 'model_offer_take_text' : 'model_offer_text').replace('{size}', size);
  return '<div class="login-box speech-offer-box" role="dialog" aria-modal="true" aria-labelledby="speech-offer-title" aria-describedby="speech-offer-text">' +
    '<h1 id="speech-offer-title">' + escapeHtml(t('model_offer_title')) + '</h1>' +
    '<p id="speech-offer-text">' + escapeHtml(text) + '</p>' +
    '<button id="speech-offer-download" type="button" class="big-action">' +
    escapeHtml(t('model_offer_download').replace('{size}', size)) + '</button>' +
    '<button id="speech-offer-file" type="button" class="secondary">' + escapeHtml(t('model_offer_file')) + '</button>' +
    '<input id="speech-offer-input" type="file" accept=".bin,application/octet-stream" hidden tabindex="-1" aria-hidden="true">' +
    '<progress id="speech-offer-progress" max="100" value="0" aria-label="' + escapeHtml(t('speech_progress_label')) + '" hidden></progress>' +
    '<div id="speech-offer-status" class="status-msg" role="status" aria-live="polite"></div>' +
    '<button id="speech-offer-skip" type="button" class="secondary">' + escapeHtml(t('model_offer_skip')) + '</button>' +
    '<p class="hint">' + escapeHtml(t('model_offer_later')) + '</p></div>';
}

// The dialog's controls and how it reports; `finish(installed)` closes it once.
function speechOfferDialog(overlay, finish) {
  const $ = (id) => overlay.querySelector('#' + id);
  const dialog = { download: $('speech-offer-download'), file: $('speech-offer-file'), input: $('speech-offer-input'),
    progress: $('speech-offer-progress'), status: $('speech-offer-status'), skip: $('speech-offer-skip') };
  dialog.busy = (busy) => {
    dialog.download.disabled = busy;
    dialog.file.disabled = busy;
  };
  dialog.show = (text, percent, isError) => {
    showStatus(dialog.status, text, isError);
    dialog.progress.hidden = percent === null;
    if (percent !== null) dialog.progress.value = percent;
  };
  dialog.settle = (state) => {
    if (state && state.modelFound === true) {
      dialog.show(t('speech_model_saved'), null, false);
      finish(true);
      return;
    }
    dialog.busy(false);
    const download = state && state.download;
    if (download && (download.state === 'failed' || download.state === 'paused')) {
      dialog.show(speechDownloadText(download), null, download.state === 'failed');
      dialog.download.textContent = t('speech_resume');
    }
  };
  return dialog;
}

async function runOfferedDownload(dialog, model) {
  dialog.busy(true);
  dialog.show(t('model_offer_starting'), 0, false);
  try {
    await apiSend('POST', '/api/admin/speech/download', { model: model ? model.name : 'base' });
    dialog.settle(await followSpeechDownload((state) => {
      if (isSpeechDownloadRunning(state.download)) {
        dialog.show(speechDownloadText(state.download), state.download.percent || 0, false);
      }
    }));
  } catch (err) {
    dialog.busy(false);
    dialog.show(err.message, null, true);
  }
}

async function runOfferedFile(dialog) {
  const file = dialog.input.files && dialog.input.files[0];
  dialog.input.value = '';
  if (!file) return;
  dialog.busy(true);
  try {
    dialog.settle(await sendSpeechModelFile(file, (percent) =>
      dialog.show(t('speech_uploading').replace('{percent}', String(percent)), percent, false)));
  } catch (err) {
    dialog.busy(false);
    dialog.show(err.message, null, true);
  }
}

// Shows the dialog; answers true once a model is installed, false when the user skips. A download
// already running on the server is followed at once. One dialog at a time: callers share it.
function offerSpeechModel(state, purpose) {
  if (speechOfferPromise) return speechOfferPromise;
  speechOfferPromise = new Promise((resolve) => {
    const before = document.activeElement;
    const overlay = el('div', 'preview-overlay speech-offer', speechOfferMarkup(recommendedSpeechModel(state), purpose));
    overlay.id = 'speech-offer-overlay';
    const finish = (installed) => {
      overlay.remove();
      speechOfferPromise = null;
      if (before && before.isConnected && typeof before.focus === 'function') before.focus();
      resolve(installed);
    };
    const dialog = speechOfferDialog(overlay, finish);
    dialog.download.addEventListener('click', () => runOfferedDownload(dialog, recommendedSpeechModel(state)));
    dialog.file.addEventListener('click', () => dialog.input.click());
    dialog.input.addEventListener('change', () => runOfferedFile(dialog));
    dialog.skip.addEventListener('click', () => finish(false));
    keepFocusInside(overlay, () => finish(false));
    document.body.appendChild(overlay);
    dialog.download.focus();
    if (state && isSpeechDownloadRunning(state.download)) runOfferedDownloadFollow(dialog);
  });
  return speechOfferPromise;
}

// A download started elsewhere (the settings page, an earlier dialog): show it until it ends.
async function runOfferedDownloadFollow(dialog) {
  dialog.busy(true);
  try {
    dialog.settle(await followSpeechDownload((state) =>
      dialog.show(speechDownloadText(state.download), (state.download && state.download.percent) || 0, false)));
  } catch (err) {
    dialog.busy(false);
    dialog.show(err.message, null, true);
  }
}
