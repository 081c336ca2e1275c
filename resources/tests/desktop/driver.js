// Drives the editor inside the desktop window for the end-to-end run: records the first chapter for
// a few seconds, waits for its transcript, and saves the story; then types a sentence without saving
// and says so with a story named "e2e-typed", for the run to close the window. A failure is saved
// too, as a story named "e2e-failure: " and the message, so the run reports it at once.
'use strict';
(() => {
  const RECORD_MS = 5000;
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

  async function run() {
    if (!(await until(() => !$('#editor-shell').hidden && $('.recorder-block .record-btn'), 30000))) return;
    const chapter = $('.recorder-block');
    const find = (cls) => chapter.querySelector(cls);
    const status = () => find('.rec-status').textContent;
    find('.record-btn').click();
    await until(() => status() !== '', 20000);
    if (status() !== t('recording_status')) return save('e2e-failure: ' + (status() || 'the take did not start'));
    await sleep(RECORD_MS);
    find('.stop-btn').click();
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
