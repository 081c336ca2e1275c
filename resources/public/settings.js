'use strict';
// Settings: the login box for visitors; for a logged-in user the password change, the interface
// language, and for the administrator the AI revision style, the application settings and the hosted
// account. Stored secrets are never shown: their fields start empty and are sent only when changed.
// The page's names live in this block, so they never meet those of common.js.
{
  // The write-only fields: the settings field, the flag that tells a value is stored, and the
  // placeholder keys for "nothing stored" (none when null), "a value is stored" and "will be removed".
  const SECRETS = {
    gemini: { input: 'settings-gemini-key', remove: 'settings-gemini-key-remove', field: 'geminiApiKey',
      flag: 'geminiApiKeySet', empty: 'settings_gemini_key_placeholder', saved: 'settings_gemini_key_saved' },
    hosted: { input: 'hosted-password', remove: 'hosted-password-remove', field: 'hostedPassword',
      flag: 'hostedPasswordSet', empty: null, saved: 'settings_hosted_password_saved' },
  };
  const TEXT_FIELDS = [['settings-app-name', 'appName'], ['settings-app-tagline', 'appTagline'],
    ['settings-landing-eyebrow', 'landingEyebrow'], ['settings-landing-heading', 'landingHeading'],
    ['settings-landing-subtitle', 'landingSubtitle']];
  const ADMIN_SECTIONS = ['ai-section', 'app-section', 'hosted-section'];
  const DEFAULT_MAX_CHAPTERS = 10;

  let currentLogoUrl = '';
  let speechPollTimer = null;
  let speechState = null; // the last speech-to-text state read from the server
  const changedSecrets = new Set(); // names of SECRETS whose field the user changed since the last load

  function byId(id) {
    return document.getElementById(id);
  }

  // ---- Session and screens ----

  // Shows the application sections to an administrator; anyone else gets a note instead.
  function showAdminSections(admin) {
    for (const id of ADMIN_SECTIONS) byId(id).hidden = !admin;
    byId('admin-only-note').hidden = admin;
  }

  function showSettings(session) {
    const single = session.singleUserMode === true;
    const admin = session.isAdmin !== false; // servers that do not tell are taken at their word later
    byId('current-username').textContent = session.username || '';
    for (const id of ['account-section', 'current-username', 'logout-link']) byId(id).hidden = single;
    byId('settings-default-lang').value = getLang();
    showAdminSections(admin);
    showScreen(byId('auth-screen'), byId('settings-shell'), byId('settings-shell'));
    if (admin) loadSettings();
    if (admin) loadSpeech();
    showQuestionSettings();
  }

  // Reads the session and shows the matching screen; when it cannot be read, shows neither.
  async function checkSession() {
    let session;
    try {
      session = await apiGet('/api/session');
    } catch {
      showScreen(byId('auth-screen'), byId('settings-shell'), null);
      return;
    }
    if (session && session.loggedIn === true) showSettings(session);
    else showScreen(byId('auth-screen'), byId('settings-shell'), byId('auth-screen'));
  }

  // ---- Secrets ----

  // Empties a secret's field and tells in its placeholder whether a value is stored.
  function resetSecret(name, stored) {
    const secret = SECRETS[name];
    const input = byId(secret.input);
    input.value = '';
    changedSecrets.delete(name);
    setSecretPlaceholder(input, stored ? secret.saved : secret.empty);
    byId(secret.remove).hidden = !stored;
  }

  function setSecretPlaceholder(input, key) {
    if (key) {
      input.setAttribute('data-i18n-placeholder', key);
      input.placeholder = t(key);
    } else {
      input.removeAttribute('data-i18n-placeholder');
      input.removeAttribute('placeholder');
    }
  }

  function markSecretChanged(name) {
    changedSecrets.add(name);
    byId(SECRETS[name].remove).hidden = true;
  }

  // Marks the stored value for removal at the next save of its form.
  function removeSecret(name) {
    const input = byId(SECRETS[name].input);
    input.value = '';
    markSecretChanged(name);
    setSecretPlaceholder(input, 'settings_secret_will_remove');
    input.focus();
  }

  // Adds the secret to the body only when the user changed its field ("" removes the stored value).
  function addChangedSecret(body, name) {
    if (changedSecrets.has(name)) body[SECRETS[name].field] = byId(SECRETS[name].input).value;
  }

  // ---- Loading ----

  function fillAppSettings(settings) {
    for (const [id, field] of TEXT_FIELDS) byId(id).value = settings[field] ?? '';
    byId('settings-max-chapters').value = settings.maxChapters || DEFAULT_MAX_CHAPTERS;
    const preset = settings.aiPromptPreset || 'natural';
    for (const radio of document.querySelectorAll('input[name="ai-preset"]')) radio.checked = radio.value === preset;
    currentLogoUrl = settings.appLogoUrl || '';
    showLogo();
    resetSecret('gemini', settings[SECRETS.gemini.flag] === true);
  }

  function fillHostedAccount(settings) {
    byId('hosted-username').value = settings.hostedUsername ?? '';
    resetSecret('hosted', settings[SECRETS.hosted.flag] === true);
  }

  // Fills the forms from the full settings; a failure leaves the fields as they are.
  async function loadSettings() {
    let settings;
    try {
      settings = await apiGet('/api/admin/settings');
    } catch {
      return;
    }
    if (!settings || typeof settings !== 'object') return;
    fillAppSettings(settings);
    fillHostedAccount(settings);
  }

  // ---- Password and language ----

  async function changePassword(event) {
    event.preventDefault();
    const form = event.currentTarget;
    const submit = form.querySelector('button[type="submit"]');
    submit.disabled = true;
    try {
      await apiSend('POST', '/api/account/change-password',
        { currentPassword: byId('pw-current').value, newPassword: byId('pw-new').value });
      form.reset();
      showStatus(byId('pw-status'), t('admin_password_changed'), false);
    } catch (err) {
      showStatus(byId('pw-status'), err.message, true);
    } finally {
      submit.disabled = false;
    }
  }

  // The interface language is this browser's choice alone: stored locally, then the page reloads.
  function changeLanguage(event) {
    setLang(event.currentTarget.value);
    window.location.reload();
  }

  // ---- Logo ----

  function showLogo() {
    const preview = byId('settings-logo-preview');
    if (currentLogoUrl) preview.src = currentLogoUrl;
    else preview.removeAttribute('src');
    preview.hidden = !currentLogoUrl;
    byId('settings-logo-remove-btn').hidden = !currentLogoUrl;
  }

  // Uploads an image; answers its address, or fails with the server's message ("Falha no upload.").
  async function uploadLogo(file) {
    const form = new FormData();
    form.append('file', file);
    let res;
    try {
      res = await fetch('/api/admin/upload-photo', { method: 'POST', headers: apiHeaders(), body: form });
    } catch {
      throw new Error('Falha no upload.');
    }
    let answer = {};
    try {
      answer = (await res.json()) ?? {};
    } catch {
      answer = {};
    }
    const error = typeof answer.error === 'string' && answer.error ? answer.error : 'Falha no upload.';
    if (!res.ok || typeof answer.url !== 'string' || !answer.url) throw new Error(error);
    return answer.url;
  }

  // Uploads the chosen file and shows it; the stored settings change only when the form is saved.
  async function onLogoChosen(event) {
    const chooser = event.currentTarget;
    const file = chooser.files && chooser.files[0];
    chooser.value = '';
    if (!file) return;
    const pick = byId('settings-logo-pick-btn');
    pick.disabled = true;
    try {
      currentLogoUrl = await uploadLogo(file);
      showLogo();
    } catch (err) {
      showStatus(byId('settings-status'), err.message, true);
    } finally {
      pick.disabled = false;
    }
  }

  function removeLogo() {
    currentLogoUrl = '';
    showLogo();
    byId('settings-logo-pick-btn').focus();
  }

  // ---- Saving ----

  // The chapter field as a whole decimal number, or null when empty (the browser checked its bounds).
  function readMaxChapters() {
    const text = byId('settings-max-chapters').value.trim();
    if (text === '') return null;
    const number = Number.parseInt(text, 10);
    return Number.isNaN(number) ? null : number;
  }

  function appSettingsBody() {
    const body = {};
    for (const [id, field] of TEXT_FIELDS) body[field] = byId(id).value;
    body.appLogoUrl = currentLogoUrl;
    body.maxChapters = readMaxChapters();
    addChangedSecret(body, 'gemini');
    const preset = document.querySelector('input[name="ai-preset"]:checked');
    if (preset) body.aiPromptPreset = preset.value;
    return body;
  }

  // Sends `body` from a form, with its submit button disabled meanwhile; answers the stored settings,
  // or null after showing the failure in the status line.
  async function saveFrom(form, body, status) {
    const submit = form.querySelector('button[type="submit"]');
    submit.disabled = true;
    try {
      const saved = await apiSend('PUT', '/api/admin/settings', body);
      showStatus(status, t('settings_saved'), false);
      return saved;
    } catch (err) {
      showStatus(status, err.message, true);
      return null;
    } finally {
      submit.disabled = false;
    }
  }

  async function saveAppSettings(event) {
    event.preventDefault();
    const saved = await saveFrom(event.currentTarget, appSettingsBody(), byId('settings-status'));
    if (!saved) return;
    byId('settings-max-chapters').value = saved.maxChapters ?? '';
    resetSecret('gemini', saved[SECRETS.gemini.flag] === true);
    applyBranding();
  }

  async function saveHostedAccount(event) {
    event.preventDefault();
    const body = { hostedUsername: byId('hosted-username').value };
    addChangedSecret(body, 'hosted');
    const saved = await saveFrom(event.currentTarget, body, byId('hosted-status'));
    if (saved) resetSecret('hosted', saved[SECRETS.hosted.flag] === true);
  }

  // ---- Library backup and restore ----

  const RESTORE_PART_BYTES = 4 * 1024 * 1024; // the server's largest accepted part
  const RESTORE_PARTS_AT_ONCE = 4; // parts on their way together (the server takes up to 8)

  function setLibraryBusy(busy) {
    byId('backup-btn').disabled = busy;
    byId('restore-btn').disabled = busy;
  }

  // What the server found while checking the files: changed on disk, or gone. Empty when all is well.
  function backupFindings(made) {
    const stories = (list) => (Array.isArray(list) ? list : [])
      .map((f) => (Array.isArray(f.stories) && f.stories.length ? f.stories.join(', ') : String(f.file || '')));
    const notes = [];
    const changed = stories(made.changed);
    const missing = stories(made.missing);
    if (changed.length) notes.push(t('backup_files_changed') + changed.join('; ') + '.');
    if (missing.length) notes.push(t('backup_files_missing') + missing.join('; ') + '.');
    return notes.join(' ');
  }

  // Has the server check the library (with the toast meanwhile), then downloads the backup as the
  // server makes it: a browser saves the attachment, the desktop window has the shell stream it into
  // Downloads. Files found changed or gone are named in the status line.
  async function backUpAllStories() {
    setLibraryBusy(true);
    showTranscribeToast(t('backup_preparing'), true);
    try {
      const made = await apiSend('POST', '/api/admin/backup');
      hideTranscribeToast();
      const findings = backupFindings(made);
      if (findings) showStatus(byId('library-status'), findings, true);
      const name = 'quillet-backup-' + new Date().toISOString().slice(0, 10) + '.tar';
      await downloadExport('/api/admin/backup/' + encodeURIComponent(made.id), name, byId('backup-btn'));
      if (!isDesktopApp && !findings) showStatus(byId('library-status'), t('backup_started'), false);
    } catch (err) {
      showStatus(byId('library-status'), err.message, true);
    } finally {
      hideTranscribeToast();
      setLibraryBusy(false);
    }
  }

  // Sends part `index` of the file; rejects with the server's message.
  async function sendRestorePart(base, file, index) {
    const at = index * RESTORE_PART_BYTES;
    const res = await fetch(base + '/parts/' + index, { method: 'POST',
      headers: apiHeaders({ 'Content-Type': 'application/octet-stream' }), body: file.slice(at, at + RESTORE_PART_BYTES) })
      .catch(() => null);
    const data = res ? await res.json().catch(() => ({})) : {};
    if (!res || !res.ok) throw new Error(data.error || 'Falha no upload.');
  }

  // Sends the chosen file in parts, a few on their way at once (never further apart than the
  // server's window), so the page never holds it whole; the toast shows the share sent.
  async function sendBackupFile(file) {
    const started = await apiSend('POST', '/api/admin/restore', { partBytes: RESTORE_PART_BYTES });
    const base = '/api/admin/restore/' + encodeURIComponent(started.id);
    const spread = Math.max(1, Number(started.partsInFlight) || 1);
    const atOnce = Math.min(RESTORE_PARTS_AT_ONCE, spread);
    const count = Math.ceil(file.size / RESTORE_PART_BYTES);
    const pending = new Map();
    let done = 0;
    for (let index = 0; index < count; index++) {
      while (pending.size >= atOnce || (pending.size > 0 && index >= Math.min(...pending.keys()) + spread)) {
        await Promise.race(pending.values());
      }
      const sending = sendRestorePart(base, file, index).then(() => {
        pending.delete(index);
        done++;
        updateTranscribeToast((100 * done) / count);
      });
      sending.catch(() => {}); // a failure is met by the wait that sees it
      pending.set(index, sending);
    }
    await Promise.all(pending.values());
    return base;
  }

  function restoreSummary(report) {
    const counts = { added: report.added, updated: report.updated, unchanged: report.unchanged };
    let text = t('restore_done').replace(/\{(\w+)\}/g, (m, name) => String(Number(counts[name]) || 0));
    const kept = Array.isArray(report.keptBoth) ? report.keptBoth : [];
    if (kept.length > 0) text += ' ' + t('restore_kept_both') + kept.map((k) => String(k.storyName || k.id)).join(', ') + '.';
    return text;
  }

  async function restoreFromFile() {
    const file = byId('restore-file').files[0];
    byId('restore-file').value = '';
    if (!file) return;
    setLibraryBusy(true);
    showTranscribeToast(t('restore_uploading'), false);
    try {
      const base = await sendBackupFile(file);
      showTranscribeToast(t('restore_importing'), true);
      const report = await apiSend('POST', base + '/finish');
      showStatus(byId('library-status'), restoreSummary(report), false);
      if (report.settings) applyBranding();
    } catch (err) {
      showStatus(byId('library-status'), err.message, true);
    } finally {
      hideTranscribeToast();
      setLibraryBusy(false);
    }
  }

  // ---- Speech to text: the program, the speech model, and installing one ----

  // One line saying what transcription has now: the program, then the model.
  function describeSpeech(state) {
    if (!state.programFound) return t('speech_program_missing');
    return t('speech_program_found') + ' ' + describeSpeechModel(state);
  }

  function describeSpeechModel(state) {
    if (!state.modelFound) return t('speech_model_missing');
    const where = state.modelSource === 'user' ? t('speech_model_in_user_folder') : t('speech_model_installed');
    return t('speech_model_ready').replace('{name}', state.modelName || '?')
      .replace('{size}', speechMegabytes(state.modelSize)).replace('{where}', where);
  }

  // The offered name of the model in use ("ggml-base.bin" installed with the application is "base"),
  // or "" without one.
  function installedModelName(state) {
    return state.modelFound ? String(state.modelName || '').replace(/^ggml-/, '') : '';
  }

  // The list starts on the model in use when it is one of those offered.
  function chooseInstalledModel(state) {
    const select = byId('speech-model-select');
    const name = installedModelName(state);
    if ([...select.options].some((option) => option.value === name)) select.value = name;
  }

  // Fills the list of offered models once; answers whether it filled it now.
  function fillSpeechModels(models) {
    const select = byId('speech-model-select');
    if (select.options.length || !Array.isArray(models)) return false;
    for (const model of models) {
      const option = document.createElement('option');
      option.value = model.name;
      option.textContent = model.name + ' (' + model.disk + ')' + (model.default ? ' · ' + t('speech_model_default') : '');
      option.selected = model.default === true;
      select.appendChild(option);
    }
    return true;
  }

  // Shows the download's progress; answers whether it is still running.
  function showSpeechDownload(download) {
    const running = download.state === 'downloading' || download.state === 'verifying';
    const progress = byId('speech-progress');
    progress.hidden = !running && download.state !== 'paused';
    progress.value = download.percent || 0;
    byId('speech-pause-btn').hidden = download.state !== 'downloading';
    byId('speech-download-btn').disabled = running;
    byId('speech-download-btn').textContent =
      download.state === 'paused' || download.state === 'failed' ? t('speech_resume') : t('speech_download');
    const text = speechDownloadText(download);
    if (text) showStatus(byId('speech-status'), text, download.state === 'failed');
    return running;
  }

  // The Download button says "Installed" and does nothing while the chosen model is the one in use.
  function showDownloadChoice() {
    const button = byId('speech-download-btn');
    const chosen = byId('speech-model-select').value;
    const download = speechState && speechState.download;
    const busy = download && ['downloading', 'verifying', 'paused', 'failed'].includes(download.state);
    const inUse = speechState && installedModelName(speechState) === chosen && !busy;
    if (inUse) {
      button.textContent = t('speech_model_in_use');
      button.disabled = true;
    } else if (!busy) {
      button.textContent = t('speech_download');
      button.disabled = false;
    }
  }

  // Reads the speech-to-text state; while a download runs, reads it again every half second.
  async function loadSpeech() {
    clearTimeout(speechPollTimer);
    let state;
    try {
      state = await apiGet('/api/admin/speech');
    } catch {
      return; // a server without speech-to-text management: the section stays hidden
    }
    byId('speech-section').hidden = false;
    byId('speech-state').textContent = describeSpeech(state);
    const newlyInstalled = installedModelName(state) !== (speechState ? installedModelName(speechState) : '');
    if (fillSpeechModels(state.models) || newlyInstalled) chooseInstalledModel(state);
    speechState = state;
    const running = state.download ? showSpeechDownload(state.download) : false;
    showDownloadChoice();
    if (running) speechPollTimer = setTimeout(loadSpeech, 500);
  }

  async function speechAction(path, body) {
    try {
      await apiSend('POST', path, body);
    } catch (err) {
      showStatus(byId('speech-status'), err.message, true);
    }
    loadSpeech();
  }

  async function onModelFileChosen(event) {
    const file = event.target.files && event.target.files[0];
    event.target.value = '';
    if (!file) return;
    const status = byId('speech-status');
    const progress = byId('speech-progress');
    progress.hidden = false;
    try {
      await sendSpeechModelFile(file, (percent) => {
        progress.value = percent;
        showStatus(status, t('speech_uploading').replace('{percent}', String(percent)), false);
      });
      showStatus(status, t('speech_model_saved'), false);
    } catch (err) {
      showStatus(status, err.message, true);
    }
    progress.hidden = true;
    loadSpeech();
  }

  function wireSpeech() {
    byId('speech-download-btn').addEventListener('click', () =>
      speechAction('/api/admin/speech/download', { model: byId('speech-model-select').value }));
    byId('speech-pause-btn').addEventListener('click', () => speechAction('/api/admin/speech/download/pause'));
    byId('speech-file-btn').addEventListener('click', () => byId('speech-model-file').click());
    byId('speech-model-file').addEventListener('change', onModelFileChosen);
    byId('speech-model-select').addEventListener('change', showDownloadChoice);
  }

  // ---- Start-up ----

  function wireSecrets() {
    for (const name of Object.keys(SECRETS)) {
      byId(SECRETS[name].input).addEventListener('input', () => markSecretChanged(name));
      byId(SECRETS[name].remove).addEventListener('click', () => removeSecret(name));
    }
  }

  byId('password-form').addEventListener('submit', changePassword);
  byId('settings-default-lang').addEventListener('change', changeLanguage);
  byId('settings-logo-pick-btn').addEventListener('click', () => byId('settings-logo-file').click());
  byId('settings-logo-file').addEventListener('change', onLogoChosen);
  byId('settings-logo-remove-btn').addEventListener('click', removeLogo);
  byId('settings-form').addEventListener('submit', saveAppSettings);
  byId('hosted-form').addEventListener('submit', saveHostedAccount);
  byId('backup-btn').addEventListener('click', backUpAllStories);
  byId('restore-btn').addEventListener('click', () => byId('restore-file').click());
  byId('restore-file').addEventListener('change', restoreFromFile);
  wireSecrets();
  wireSpeech();
  document.addEventListener('DOMContentLoaded', () => {
    checkSession();
    wireAccountControls(checkSession);
  });
}
