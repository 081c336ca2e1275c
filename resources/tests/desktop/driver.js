// Drives the editor inside the desktop window for the end-to-end run: records the first chapter
// while the microphone is silent and sees the warning, then, once it speaks, sees the warning go;
// stops, waits for the transcript, and saves the story; then types a sentence without saving and
// says so with a story named "e2e-typed", for the run to close the window. A failure is saved too,
// as a story named "e2e-failure: " and the message, so the run reports it at once.
'use strict';
(() => {
  const SPEECH_MS = 4000;
  const $ = (selector) => document.querySelector(selector);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function until(condition, ms) {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (condition()) return true;
    return false;
  }

  function save(name) {
    $('#f-storyName').value = name;
    $('#save-draft-btn').click();
  }

  // Records through the silence (the warning must show) into speech (the warning must go).
  async function recordThroughSilence(find) {
    const status = () => find('.rec-status').textContent;
    const warning = find('.rec-silence-warning');
    find('.record-btn').click();
    await until(() => status() !== '', 20000);
    if (status() !== t('recording_status')) return status() || 'the take did not start';
    if (!(await until(() => !warning.hidden, 15000))) return 'no warning while the microphone was silent';
    if (warning.textContent !== t('rec_silence_warning')) return 'the warning reads ' + warning.textContent;
    if (!(await until(() => warning.hidden, 30000))) return 'the warning stayed while the microphone spoke';
    await sleep(SPEECH_MS);
    find('.stop-btn').click();
    return '';
  }

  async function run() {
    if (!(await until(() => !$('#editor-shell').hidden && $('.recorder-block .record-btn'), 30000))) return;
    const chapter = $('.recorder-block');
    const find = (cls) => chapter.querySelector(cls);
    const status = () => find('.rec-status').textContent;
    const failure = await recordThroughSilence(find);
    if (failure) return save('e2e-failure: ' + failure);
    const transcribed = () => find('.transcript-content').textContent.trim() !== '' && !find('.transcribe-btn').disabled;
    const passing = ['', t('recording_status'), t('take_finishing')]; // statuses on the way, not failures
    await until(() => transcribed() || !passing.includes(status()), 90000);
    if (!transcribed()) return save('e2e-failure: ' + (status() || 'no transcript arrived'));
    save('Desktop take');
    // Typed right after an autosave, the sentence has the whole autosave period to reach the close.
    await until(() => $('#form-status').textContent === t('autosaved'), 60000);
    await typeUnsaved(find('.transcript-content'));
  }

  // Types a sentence into the chapter's text, and tells the run through another story.
  async function typeUnsaved(text) {
    const typed = document.createElement('p');
    typed.textContent = 'Typed just before the window closed.';
    text.appendChild(typed);
    text.dispatchEvent(new Event('input', { bubbles: true }));
    await apiSend('POST', '/api/admin/stories', { storyName: 'e2e-typed', status: 'draft', recordings: {}, chapters: [] });
  }

  window.addEventListener('load', () => { run().catch((err) => save('e2e-failure: ' + err)); });
})();
