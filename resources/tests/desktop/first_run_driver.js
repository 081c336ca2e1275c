// Drives a new user's first run inside the desktop window: chooses Portuguese in the language
// picker, installs the speech model offered next from a file (the bytes of e2e-model.bin, given to
// the dialog's file input as a chosen file would be), skips the AI key, opens the editor from the
// gallery, records a chapter and waits for its transcript. It saves the story as "First run: " and
// the moments it passed (ms since the epoch) as JSON; a failure as "e2e-failure: " and the message.
'use strict';
(() => {
  const RECORD_MS = 4000;
  const $ = (selector) => document.querySelector(selector);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function until(condition, ms) {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (condition()) return true;
    return false;
  }

  function marks() {
    return JSON.parse(sessionStorage.getItem('e2e-marks') || '{}');
  }

  function mark(name) {
    const all = marks();
    if (!(name in all)) all[name] = Date.now();
    sessionStorage.setItem('e2e-marks', JSON.stringify(all));
  }

  async function report(name) {
    await fetch('/api/admin/stories', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ storyName: name, status: 'draft' }) });
  }

  async function chooseModelFile() {
    const bytes = await (await fetch('e2e-model.bin')).arrayBuffer();
    const chosen = new DataTransfer();
    chosen.items.add(new File([bytes], 'ggml-tiny.bin', { type: 'application/octet-stream' }));
    const input = $('#speech-offer-input');
    input.files = chosen.files;
    input.dispatchEvent(new Event('change'));
  }

  async function gallery() {
    mark('galleryShown');
    if (await until(() => $('#lang-picker-overlay'), 3000)) {
      mark('languagePicker');
      [...document.querySelectorAll('#lang-picker-overlay button')].find((b) => b.dataset.lang === 'pt').click();
      return; // the page reloads in Portuguese
    }
    if (!(await until(() => $('#speech-offer-overlay'), 15000))) return report('e2e-failure: no speech model offered');
    mark('modelOffered');
    if ($('#speech-offer-title').textContent !== 'Para transformar sua voz em texto') return report('e2e-failure: offer reads ' + $('#speech-offer-title').textContent);
    await chooseModelFile();
    if (!(await until(() => !$('#speech-offer-overlay'), 60000))) return report('e2e-failure: ' + ($('#speech-offer-status').textContent || 'the model was not installed'));
    mark('modelInstalled');
    if (!(await until(() => !$('#setup-overlay').hidden, 10000))) return report('e2e-failure: no AI key prompt after the model');
    $('#setup-skip-btn').click();
    await until(() => !$('#nav-new-story-link').hidden, 10000);
    $('#nav-new-story-link').click();
  }

  async function editor() {
    if (!(await until(() => !$('#editor-shell').hidden && $('.recorder-block .record-btn'), 30000))) return report('e2e-failure: no editor');
    mark('editorShown');
    const chapter = $('.recorder-block');
    const find = (cls) => chapter.querySelector(cls);
    find('.record-btn').click();
    if (!(await until(() => find('.rec-status').textContent === t('recording_status'), 20000))) return report('e2e-failure: ' + (find('.rec-status').textContent || 'the take did not start'));
    mark('recording');
    await sleep(RECORD_MS);
    find('.stop-btn').click();
    mark('stopped');
    if (!(await until(() => find('.transcript-content').textContent.trim() !== '', 120000))) return report('e2e-failure: ' + (find('.rec-status').textContent || 'no transcript arrived'));
    mark('transcriptShown');
    return report('First run: ' + JSON.stringify(marks()));
  }

  window.addEventListener('load', () => {
    const run = location.pathname.endsWith('new-story.html') ? editor : gallery;
    run().catch((err) => report('e2e-failure: ' + err));
  });
})();
