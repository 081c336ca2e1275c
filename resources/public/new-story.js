// Story editor: the story form, its chapters with recording, transcription, revision and photos,
// saving, autosave, preview and read-only mode. Loaded after common.js by new-story.html.
'use strict';

// ---- Constants and page state ----

const CHAPTER_HARD_CAP = 50;
const MAX_PHOTOS_PER_CHAPTER = 4;
const DATE_FIELD_PATTERN = /^(?:(?:0[1-9]|1[0-2])\/\d{4}|\d{4})$/;
const AUTOSAVE_PERIOD_MS = 30000;
const WAV_SAMPLE_RATE = 16000;
const WAV_BUFFER_FRAMES = 4096;
const WAV_HEADER_BYTES = 44;
const NATIVE_RECORDER_TYPES = ['audio/webm', 'audio/mp4', 'audio/ogg'];
const TAKE_SEND_PERIOD_MS = 3000; // a take's captured audio reaches the server this often
const TAKE_PART_MAX_BYTES = 2 * 1024 * 1024; // largest part sent at once (a backlog goes in several)
const TAKE_LIMIT_WARNING = 0.9; // share of the size limit at which the chapter warns
const TAKE_REFUSAL_PAUSE_MS = 30000; // after the server refuses a part, the next try waits this long
const SPEECH_LANG_BY_LANG = { pt: 'pt-BR', en: 'en-US', it: 'it-IT' };
const REVISION_PRESETS = [
  ['', 'revise_preset_default'],
  ['natural', 'settings_ai_preset_natural'],
  ['professional', 'settings_ai_preset_professional'],
  ['executive', 'settings_ai_preset_executive'],
  ['formal', 'settings_ai_preset_formal'],
];
const TOOLBAR_COMMANDS = [
  ['bold', '<b>B</b>', 'Bold'],
  ['italic', '<i>I</i>', 'Italic'],
  ['underline', '<u>U</u>', 'Underline'],
  ['insertUnorderedList', '•', 'List'],
];
const LEGACY_CHAPTERS = [
  ['howItStarted', 'default_chapter_1', true],
  ['whatHappened', 'field_what_happened', false],
  ['howItTurnedOut', 'field_how_it_turned_out', false],
  ['lessonsLearned', 'field_lessons_learned', false],
];
const TRANSCRIPT_TAGS = new Set(['P', 'BR', 'DIV', 'B', 'STRONG', 'I', 'EM', 'U', 'UL', 'OL', 'LI']);
const TRANSCRIPT_DROPPED_TAGS = new Set(['SCRIPT', 'STYLE']);
const SpeechRecognizer = window.SpeechRecognition || window.webkitSpeechRecognition || null;

let MAX_CHAPTERS = 10;
let storyId = null;
let currentStory = null;
let chapters = [];
// The book cover's photo as chosen: null for the story's first photo, '' for none, else its address.
let coverChoice = null;
const COVER_NONE = 'none';
const recorders = new Map();
let autosaveInFlight = false;
let savesRunning = 0;
let saveQueue = Promise.resolve();
let chapterBlockCount = 0;
let editorReadOnly = false;
let previewObjectUrls = [];

// ---- Small helpers ----

function byId(id) {
  return document.getElementById(id);
}

function trimmed(value) {
  return value === null || value === undefined ? '' : String(value).trim();
}

function isOngoing(value) {
  return trimmed(value).toLowerCase() === 'ongoing';
}

function failureMessage(err, fallback) {
  return err && typeof err.message === 'string' && err.message ? err.message : fallback;
}

// True when the markup holds any visible text.
function htmlHasText(html) {
  if (!html) return false;
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content.textContent.trim() !== '';
}

// The chapter's title for messages: its title field, trimmed, or the entry's label.
function chapterDisplayLabel(state) {
  return trimmed(state.ui.title.value) || state.entry.label || '';
}

function setChapterStatus(state, message, recordingStyle) {
  state.ui.status.textContent = message;
  state.ui.status.className = recordingStyle ? 'rec-status recording' : 'rec-status';
}

// ---- Transcript markup ----

function copyTranscriptNodes(source, target) {
  for (const node of source.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      target.appendChild(document.createTextNode(node.data));
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const tag = node.tagName.toUpperCase();
      if (TRANSCRIPT_DROPPED_TAGS.has(tag)) continue;
      if (TRANSCRIPT_TAGS.has(tag)) target.appendChild(copyTranscriptNodes(node, document.createElement(tag.toLowerCase())));
      else copyTranscriptNodes(node, target);
    }
  }
  return target;
}

// HTML from outside the page reduced to transcript markup: scripts and styles go with their content,
// other unknown elements give way to their content, no attribute survives. Parsed inertly.
function transcriptFragment(html) {
  const parsed = new DOMParser().parseFromString('<!DOCTYPE html><body>' + String(html ?? ''), 'text/html');
  return copyTranscriptNodes(parsed.body, document.createDocumentFragment());
}

function reduceToTranscriptMarkup(html) {
  const holder = document.createElement('div');
  holder.appendChild(transcriptFragment(html));
  return holder.innerHTML;
}

// ---- Story fields and the date check ----

function isValidStoryDate(value) {
  return DATE_FIELD_PATTERN.test(trimmed(value));
}

// The seven story fields as the story record carries them.
function readStoryFields() {
  return {
    userName: trimmed(byId('f-userName').value),
    storyName: trimmed(byId('f-storyName').value),
    place: trimmed(byId('f-place').value),
    category: trimmed(byId('f-category').value),
    summary: trimmed(byId('f-summary').value),
    startDate: trimmed(byId('f-startDate').value),
    endDate: byId('f-endOngoing').checked ? 'ongoing' : trimmed(byId('f-endDate').value),
  };
}

function setEndDate(input, box, value) {
  const ongoing = !trimmed(value) || isOngoing(value);
  box.checked = ongoing;
  input.disabled = ongoing;
  input.value = ongoing ? '' : String(value);
}

function fillStoryFields(story) {
  for (const name of ['userName', 'storyName', 'place', 'category', 'summary', 'startDate']) {
    byId('f-' + name).value = typeof story[name] === 'string' ? story[name] : '';
  }
  setEndDate(byId('f-endDate'), byId('f-endOngoing'), typeof story.endDate === 'string' ? story.endDate : '');
}

// Ticking the box disables and empties the field; unticking enables it.
function tieOngoingBox(box, input) {
  box.addEventListener('change', () => {
    input.disabled = box.checked;
    if (box.checked) input.value = '';
  });
}

// The items a publish still lacks, in the order the message names them.
function missingForPublish(fields, chapterEntries) {
  const missing = [];
  const required = [['userName', 'field_your_name_short'], ['storyName', 'field_story_name_short'],
    ['place', 'field_place_short'], ['category', 'field_category_short'], ['summary', 'field_summary_short']];
  for (const [name, key] of required) if (!fields[name]) missing.push(t(key));
  const invalid = (key) => t(key) + ' (' + t('field_date_invalid') + ')';
  if (!fields.startDate) missing.push(t('field_start_date_short'));
  else if (!isValidStoryDate(fields.startDate)) missing.push(invalid('field_start_date_short'));
  if (!fields.endDate) missing.push(t('field_end_date_short'));
  else if (!isOngoing(fields.endDate) && !isValidStoryDate(fields.endDate)) missing.push(invalid('field_end_date_short'));
  for (const entry of chapterEntries) {
    const state = recorders.get(entry.key);
    if (entry.required && state && !state.blob && !state.url) missing.push(entry.label);
  }
  return missing;
}

// True while nothing typed or recorded would make the story worth creating.
function isBlankStory() {
  const fields = readStoryFields();
  if (fields.endDate === 'ongoing') fields.endDate = '';
  if (Object.values(fields).some((value) => value !== '')) return false;
  for (const state of recorders.values()) {
    if (state.blob || state.url || state.photos.length > 0 || htmlHasText(state.transcript)) return false;
  }
  return true;
}

// ---- Chapter list ----

function generateChapterKey() {
  return 'chapter-' + Date.now().toString(36) + Math.random().toString(36).slice(2, 6);
}

function legacyChapters(story) {
  const labels = story.recordingLabels && typeof story.recordingLabels === 'object' ? story.recordingLabels : {};
  return LEGACY_CHAPTERS.map(([key, labelKey, required]) => ({
    key, label: typeof labels[key] === 'string' && labels[key] ? labels[key] : t(labelKey),
    required, place: '', startDate: '', endDate: '',
  }));
}

function copyChapterEntry(entry) {
  const text = (value) => (typeof value === 'string' ? value : '');
  const copy = { key: text(entry.key), label: text(entry.label), required: entry.required === true,
    place: text(entry.place), startDate: text(entry.startDate), endDate: text(entry.endDate) };
  if (text(entry.question)) copy.question = entry.question;
  return copy;
}

// A stored chapter list reduced to entries with a usable key, each key once.
function usableChapters(list) {
  const keys = new Set();
  return list.filter((entry) => {
    const usable = entry !== null && typeof entry === 'object' && typeof entry.key === 'string' && entry.key !== '' && !keys.has(entry.key);
    if (usable) keys.add(entry.key);
    return usable;
  }).map(copyChapterEntry);
}

// The chapters to show: the story's own, its four legacy ones, or the one default chapter; at most 50.
function initialChapters(story) {
  const own = story && Array.isArray(story.chapters) ? usableChapters(story.chapters) : [];
  let list;
  if (own.length > 0) list = own;
  else if (story) list = legacyChapters(story);
  else list = [{ key: 'chapter1', label: t('default_chapter_1'), required: true, place: '', startDate: '', endDate: '' }];
  return list.slice(0, CHAPTER_HARD_CAP);
}

function updateAddRow() {
  const full = chapters.length >= MAX_CHAPTERS;
  const hint = byId('chapter-limit-hint');
  byId('add-chapter-btn').hidden = full || editorReadOnly;
  hint.hidden = !full;
  // The hint names the limit in force, not the default one.
  hint.textContent = t('chapter_limit_hint').replace(/\d+/, String(MAX_CHAPTERS));
}

// Appends an optional chapter (titled `label`, or Chapter-N) and answers its state.
function appendOptionalChapter(label) {
  const entry = { key: generateChapterKey(), label: label || t('chapter_label_prefix') + '-' + (chapters.length + 1),
    required: false, place: '', startDate: '', endDate: '' };
  chapters.push(entry);
  const state = appendChapterBlock(entry);
  updateAddRow();
  return state;
}

function addChapter() {
  if (chapters.length >= MAX_CHAPTERS) return;
  appendOptionalChapter().ui.title.focus();
}

// Asks the person; answers true only for a yes (confirm() answers a promise in the desktop edition).
async function askConfirmation(question) {
  try {
    return (await Promise.resolve(window.confirm(question))) === true;
  } catch {
    return false;
  }
}

// Removes an optional chapter once the user confirms.
async function removeChapter(state) {
  const confirmed = await askConfirmation(t('remove_chapter_confirm'));
  if (!confirmed || !recorders.has(state.entry.key)) return;
  abandonTake(state);
  releasePlayer(state);
  chapters = chapters.filter((entry) => entry !== state.entry);
  recorders.delete(state.entry.key);
  state.block.remove();
  updateAddRow();
}

// ---- Chapter block ----

function chapterMetaMarkup(entry, id) {
  const ongoing = isOngoing(entry.endDate);
  const field = (cls, labelKey, suffix, value, extra) =>
    '<div class="field"><label for="' + id + suffix + '">' + escapeHtml(t(labelKey)) + '</label>' +
    '<input id="' + id + suffix + '" class="' + cls + '" type="text" placeholder="' +
    escapeHtml(t(suffix === '-place' ? 'field_place_placeholder' : 'field_date_placeholder')) + '" value="' +
    escapeHtml(value) + '"' + (extra || '') + '>';
  return '<div class="chapter-meta-row">' +
    field('chapter-place-input', 'chapter_place_label', '-place', entry.place) + '</div>' +
    field('chapter-start-input', 'chapter_start_label', '-start', entry.startDate) + '</div>' +
    field('chapter-end-input', 'chapter_end_label', '-end', ongoing ? '' : entry.endDate, ongoing ? ' disabled' : '') +
    '<label class="ongoing-check"><input class="chapter-end-ongoing" type="checkbox"' + (ongoing ? ' checked' : '') +
    '> ' + escapeHtml(t('field_ongoing')) + '</label></div></div>';
}

// Live dictation's box where the engine has it; elsewhere a hint, except in the desktop edition,
// which transcribes every take offline and has nothing to gain from another browser.
function liveDictationMarkup() {
  if (SpeechRecognizer) {
    return '<label class="transcribe-check"><input class="transcribe-toggle" type="checkbox"> ' + escapeHtml(t('transcribe_check_label')) + '</label>';
  }
  return isDesktopApp ? '' : '<p class="transcribe-check hint">' + escapeHtml(t('transcribe_unsupported')) + '</p>';
}

function chapterRecorderMarkup() {
  const live = liveDictationMarkup();
  const button = (cls, key, extra) => '<button type="button" class="' + cls + '"' + (extra || '') + '>' + escapeHtml(t(key)) + '</button>';
  return live + '<div class="recorder-controls">' +
    button('record-btn', 'record_btn') + button('stop-btn secondary', 'stop_btn', ' disabled') +
    button('rerecord-btn secondary', 'rerecord_btn', ' hidden') + button('delete-btn danger', 'delete_recording_btn', ' hidden') +
    button('transcribe-btn secondary', 'transcribe_btn', ' hidden') +
    '<span class="rec-status" role="status" aria-live="polite"></span>' +
    button('undo-reset-btn secondary small', 'undo_reset_btn', ' hidden') + '</div>' + takeMeterMarkup() +
    button('install-model-btn', 'install_model_btn', ' hidden') +
    '<audio class="preview-audio" controls preload="none" hidden></audio>' +
    '<div class="publish-include-row" hidden>' +
    '<label><input class="include-audio-check" type="checkbox" checked> ' + escapeHtml(t('include_audio')) + '</label>' +
    '<label><input class="include-transcript-check" type="checkbox" checked> ' + escapeHtml(t('include_transcript')) + '</label></div>';
}

function chapterPhotosMarkup() {
  return '<div class="chapter-photos"><span class="transcript-label">' + escapeHtml(t('photos_label')) + '</span>' +
    '<div class="photo-grid"></div><div class="photo-add-row">' +
    '<input class="photo-file-input" type="file" accept="image/*" hidden tabindex="-1" aria-hidden="true">' +
    '<button type="button" class="photo-add-btn secondary small">' + escapeHtml(t('add_photo_btn')) + '</button>' +
    '<span class="photo-limit-hint hint" hidden>' + escapeHtml(t('photo_limit_hint')) + '</span></div></div>';
}

function chapterTextMarkup() {
  const tools = TOOLBAR_COMMANDS.map(([cmd, face, tip]) =>
    '<button type="button" class="t-cmd" data-cmd="' + cmd + '" title="' + tip + '" aria-label="' + tip + '">' + face + '</button>').join('');
  const presets = REVISION_PRESETS.map(([value, key]) =>
    '<option value="' + value + '">' + escapeHtml(t(key)) + '</option>').join('');
  return '<div class="transcript-toolbar" role="toolbar">' + tools + '</div>' +
    '<div class="transcript-content" contenteditable="true" role="textbox" aria-multiline="true" aria-label="' +
    escapeHtml(t('transcript_label')) + '" data-placeholder="' + escapeHtml(t('transcript_label')) + '"></div>' +
    '<div class="ai-revise-row" hidden>' +
    '<button type="button" class="revise-btn small">' + escapeHtml(t('revise_ai_btn')) + '</button>' +
    '<select class="revise-preset-select" aria-label="' + escapeHtml(t('revise_preset_label')) + '">' + presets + '</select>' +
    '<button type="button" class="undo-revision-btn secondary small" hidden>' + escapeHtml(t('undo_revision_btn')) + '</button></div>' +
    '<div class="refine-row" hidden><input class="refine-input" type="text" placeholder="' + escapeHtml(t('refine_placeholder')) +
    '" aria-label="' + escapeHtml(t('refine_placeholder')) + '">' +
    '<button type="button" class="refine-btn secondary small">' + escapeHtml(t('refine_btn')) + '</button></div>' +
    '<div class="revise-error" role="alert" hidden></div>';
}

// The block of one chapter, every value escaped.
function chapterBlockMarkup(entry, id) {
  const tag = entry.required
    ? '<span class="req-tag">' + escapeHtml(t('tag_required')) + '</span>'
    : '<span class="opt-tag">' + escapeHtml(t('tag_optional')) + '</span>';
  const remove = entry.required ? '' : '<button type="button" class="remove-chapter-btn danger">' + escapeHtml(t('remove_chapter_btn')) + '</button>';
  return '<div class="recorder-label-row"><input class="recorder-label-input" type="text" aria-label="' +
    escapeHtml(t('chapter_label_prefix')) + '" value="' + escapeHtml(entry.label) + '">' + tag + remove + '</div>' +
    chapterMetaMarkup(entry, id) + chapterQuestionMarkup(entry) + chapterRecorderMarkup() + chapterPhotosMarkup() +
    chapterTextMarkup();
}

// The controls of a block, found by their classes.
function chapterControls(block) {
  const find = (cls) => block.querySelector('.' + cls);
  return {
    title: find('recorder-label-input'), remove: find('remove-chapter-btn'), place: find('chapter-place-input'),
    start: find('chapter-start-input'), end: find('chapter-end-input'), endOngoing: find('chapter-end-ongoing'),
    liveToggle: find('transcribe-toggle'), record: find('record-btn'), stop: find('stop-btn'),
    rerecord: find('rerecord-btn'), del: find('delete-btn'), transcribe: find('transcribe-btn'),
    status: find('rec-status'), undoReset: find('undo-reset-btn'), player: find('preview-audio'), includeRow: find('publish-include-row'),
    includeAudio: find('include-audio-check'), includeTranscript: find('include-transcript-check'),
    photoGrid: find('photo-grid'), photoInput: find('photo-file-input'), photoAdd: find('photo-add-btn'),
    photoHint: find('photo-limit-hint'), text: find('transcript-content'), reviseRow: find('ai-revise-row'),
    revise: find('revise-btn'), preset: find('revise-preset-select'), undo: find('undo-revision-btn'),
    refineRow: find('refine-row'), refineInput: find('refine-input'), refine: find('refine-btn'),
    reviseError: find('revise-error'), installModel: find('install-model-btn'), question: find('chapter-question'),
    chooseQuestion: find('choose-question-btn'), clearQuestion: find('clear-question-btn'),
  };
}

function newChapterState(entry, block) {
  return {
    entry, block, ui: chapterControls(block),
    blob: null, url: null, transcript: '', photos: [], includeAudio: true, includeTranscript: true,
    stream: null, mediaRecorder: null, chunks: [], recognition: null, take: null,
    existingHtmlSnapshot: '', sessionHadLiveTranscript: false,
    upload: null, playerUrl: null, undoHtml: null, meter: null, resetUndo: null,
  };
}

// Builds, appends and sets up the block of one chapter; answers its chapter state.
function appendChapterBlock(entry) {
  const block = el('div', 'recorder-block');
  block.dataset.field = entry.key;
  block.innerHTML = chapterBlockMarkup(entry, 'chapter-' + ++chapterBlockCount);
  byId('recorders-root').appendChild(block);
  const state = newChapterState(entry, block);
  recorders.set(entry.key, state);
  wireChapterBlock(state);
  showEmptyState(state);
  return state;
}

function wireChapterBlock(state) {
  const ui = state.ui;
  tieOngoingBox(ui.endOngoing, ui.end);
  if (ui.remove) ui.remove.addEventListener('click', () => removeChapter(state));
  ui.includeAudio.addEventListener('change', () => { state.includeAudio = ui.includeAudio.checked; });
  ui.includeTranscript.addEventListener('change', () => { state.includeTranscript = ui.includeTranscript.checked; });
  wirePhotos(state);
  wireChapterQuestion(state);
  wireTextArea(state);
  wireRecorderControls(state);
  wireRevisionControls(state);
}

// Fills a chapter from its stored recording entry.
function loadRecordingEntry(state, recording) {
  if (!recording || typeof recording !== 'object') return;
  const ui = state.ui;
  const url = typeof recording.url === 'string' && recording.url ? recording.url : null;
  if (url) {
    state.url = url;
    showRecordedControls(state, url);
  }
  state.includeAudio = recording.includeAudio !== false;
  state.includeTranscript = recording.includeTranscript !== false;
  state.photos = Array.isArray(recording.photos)
    ? recording.photos.filter((p) => typeof p === 'string').slice(0, MAX_PHOTOS_PER_CHAPTER) : [];
  renderPhotos(state);
  const transcript = typeof recording.transcript === 'string' ? recording.transcript : '';
  ui.text.replaceChildren(transcriptFragment(transcript));
  state.transcript = ui.text.innerHTML;
  if (url || htmlHasText(transcript) || state.photos.length > 0) {
    ui.includeAudio.checked = state.includeAudio;
    ui.includeTranscript.checked = state.includeTranscript;
    ui.includeRow.hidden = false;
  }
  updateAiButtonsVisibility(state);
}

// Reads the chapter entries back from the blocks, in display order.
function collectChapters() {
  return chapters.filter((entry) => recorders.has(entry.key)).map((entry) => {
    const ui = recorders.get(entry.key).ui;
    const collected = {
      key: entry.key, label: trimmed(ui.title.value) || entry.label, required: entry.required,
      place: trimmed(ui.place.value), startDate: trimmed(ui.start.value),
      endDate: ui.endOngoing.checked ? 'ongoing' : trimmed(ui.end.value),
    };
    if (entry.question) collected.question = entry.question;
    return collected;
  });
}

// ---- Interview questions ----

let interviewEntries = []; // the account's own questions and edits of built-in ones
let pickerChapter = null; // the chapter whose question the picker is choosing

function chapterQuestionMarkup(entry) {
  const has = Boolean(entry.question);
  return '<div class="chapter-question-row">' +
    '<p class="chapter-question"' + (has ? '' : ' hidden') + '>' + escapeHtml(entry.question || '') + '</p>' +
    '<div class="chapter-question-actions">' +
    '<button type="button" class="choose-question-btn secondary small">' + escapeHtml(t(has ? 'question_change_btn' : 'question_choose_btn')) + '</button>' +
    '<button type="button" class="clear-question-btn secondary small"' + (has ? '' : ' hidden') + '>' + escapeHtml(t('question_clear_btn')) + '</button>' +
    '</div></div>';
}

// A section's heading as the reader shows it: the question above the title when they differ.
function sectionHeadingMarkup(label, question) {
  const line = question && question !== label ? '<p class="section-question">' + escapeHtml(question) + '</p>' : '';
  return line + '<h2>' + escapeHtml(label) + '</h2>';
}

function showChapterQuestion(state) {
  const question = state.entry.question || '';
  state.ui.question.textContent = question;
  state.ui.question.hidden = !question;
  state.ui.clearQuestion.hidden = !question;
  state.ui.chooseQuestion.textContent = t(question ? 'question_change_btn' : 'question_choose_btn');
}

// Gives a chapter `text` as its question and as its title.
function setChapterQuestion(state, text) {
  state.entry.question = text;
  state.entry.label = text;
  state.ui.title.value = text;
  showChapterQuestion(state);
}

function clearChapterQuestion(state) {
  delete state.entry.question;
  showChapterQuestion(state);
  state.ui.chooseQuestion.focus();
}

function wireChapterQuestion(state) {
  state.ui.chooseQuestion.addEventListener('click', () => openQuestionPicker(state));
  state.ui.clearQuestion.addEventListener('click', () => clearChapterQuestion(state));
}

function fillOptions(select, options) {
  select.replaceChildren(...options.map(([value, text]) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    return option;
  }));
}

function renderQuestionList() {
  const catalog = interviewVisibleCatalog(getLang(), interviewEntries);
  const theme = catalog.find((th) => th.id === byId('question-theme').value) || catalog[0];
  const list = byId('question-list');
  list.replaceChildren();
  for (const question of theme ? theme.questions : []) {
    const button = el('button', 'question-option secondary');
    button.type = 'button';
    button.textContent = question.text;
    button.addEventListener('click', () => chooseQuestion(question.text));
    list.appendChild(el('li')).appendChild(button);
  }
  if (!list.children.length) list.appendChild(el('li', 'hint', escapeHtml(t('question_picker_empty'))));
}

function openQuestionPicker(state) {
  pickerChapter = state;
  renderQuestionList();
  byId('question-picker').hidden = false;
  byId('question-theme').focus();
}

function closeQuestionPicker() {
  byId('question-picker').hidden = true;
  const state = pickerChapter;
  pickerChapter = null;
  if (state && recorders.has(state.entry.key)) state.ui.chooseQuestion.focus();
}

function chooseQuestion(text) {
  if (pickerChapter && recorders.has(pickerChapter.entry.key)) setChapterQuestion(pickerChapter, text);
  closeQuestionPicker();
}

function chapterIsEmpty(state) {
  return !state.blob && !state.url && !htmlHasText(state.transcript) && state.photos.length === 0;
}

// Turns the chosen plan into chapters: an empty first chapter takes the first question, the others
// are added after the last chapter, as far as the chapter maximum allows.
function startInterview() {
  const questions = interviewPlan(byId('interview-plan').value, getLang(), interviewEntries, MAX_CHAPTERS);
  if (questions.length === 0) return;
  const first = chapters.length > 0 ? recorders.get(chapters[0].key) : null;
  let next = 0;
  if (first && !first.entry.question && chapterIsEmpty(first)) setChapterQuestion(first, questions[next++]);
  while (next < questions.length && chapters.length < MAX_CHAPTERS) {
    setChapterQuestion(appendOptionalChapter(), questions[next++]);
  }
  byId('interview-start').hidden = true;
  showStatus(byId('form-status'), t('interview_started'), false);
  const firstState = recorders.get(chapters[0].key);
  if (firstState) firstState.ui.record.focus();
}

function fillInterviewChoices() {
  const lang = getLang();
  fillOptions(byId('interview-plan'), [['life', t('interview_plan_life')],
    ...INTERVIEW_THEMES.map((theme) => [theme.id, interviewThemeTitle(theme.id, lang)])]);
  fillOptions(byId('question-theme'), INTERVIEW_THEMES.map((theme) => [theme.id, interviewThemeTitle(theme.id, lang)]));
}

// Wires the start choice (offered for a new story) and the question picker; reads the account's
// own questions in the background.
function wireInterview(offerStart) {
  fillInterviewChoices();
  loadInterviewEntries().then((entries) => { interviewEntries = entries; });
  byId('interview-start').hidden = !offerStart;
  byId('interview-start-btn').addEventListener('click', startInterview);
  byId('blank-start-btn').addEventListener('click', () => {
    byId('interview-start').hidden = true;
    recorders.get(chapters[0].key)?.ui.record.focus();
  });
  byId('question-theme').addEventListener('change', renderQuestionList);
  byId('question-picker-close').addEventListener('click', closeQuestionPicker);
  byId('question-picker').addEventListener('keydown', (event) => { if (event.key === 'Escape') closeQuestionPicker(); });
}

// ---- Photos ----

function renderPhotos(state) {
  const ui = state.ui;
  ui.photoGrid.replaceChildren();
  state.photos.forEach((address, index) => {
    const thumb = el('div', 'photo-thumb');
    const img = document.createElement('img');
    img.src = address;
    img.alt = t('photos_label') + ' ' + (index + 1);
    const remove = el('button', 'photo-remove-btn');
    remove.type = 'button';
    remove.textContent = '×';
    remove.setAttribute('aria-label', t('remove_photo_btn'));
    remove.disabled = editorReadOnly;
    remove.hidden = editorReadOnly;
    remove.addEventListener('click', () => {
      state.photos.splice(index, 1);
      renderPhotos(state);
    });
    thumb.append(img, remove);
    ui.photoGrid.appendChild(thumb);
  });
  const full = state.photos.length >= MAX_PHOTOS_PER_CHAPTER;
  ui.photoAdd.hidden = full || editorReadOnly;
  ui.photoHint.hidden = !full;
  renderCoverChoices();
}

// ---- Cover photo of the book (PDF and HTML exports) ----

// The photos of the chapters in display order, each with its chapter's and its own number.
function storyPhotos() {
  const photos = [];
  chapters.filter((entry) => recorders.has(entry.key)).forEach((entry, index) => {
    recorders.get(entry.key).photos.forEach((url, n) => photos.push({ url, chapter: index + 1, n: n + 1 }));
  });
  return photos;
}

// Lists the story's photos in the cover chooser, keeping the choice while its photo is there.
function renderCoverChoices() {
  const select = byId('f-coverPhoto');
  const options = [['', t('cover_photo_first')], [COVER_NONE, t('cover_photo_none')]];
  for (const photo of storyPhotos()) {
    options.push([photo.url, t('cover_photo_option').replace('{chapter}', photo.chapter).replace('{n}', photo.n)]);
  }
  select.replaceChildren(...options.map(([value, text]) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    return option;
  }));
  const wanted = coverChoice === '' ? COVER_NONE : coverChoice || '';
  select.value = options.some(([value]) => value === wanted) ? wanted : '';
  showCoverPreview();
}

// A thumbnail of the photo the cover will show (none when the cover has no photo).
function showCoverPreview() {
  const value = byId('f-coverPhoto').value;
  const photos = storyPhotos();
  const url = value === COVER_NONE ? '' : value || (photos.length ? photos[0].url : '');
  const preview = byId('cover-photo-preview');
  preview.hidden = !url;
  if (url) {
    preview.src = url;
    preview.alt = t('cover_photo_label');
  } else {
    preview.removeAttribute('src');
  }
}

function onCoverChange() {
  const value = byId('f-coverPhoto').value;
  coverChoice = value === COVER_NONE ? '' : value || null;
  showCoverPreview();
}

// The record's `coverPhoto`: "" for none, a photo still in the story, or null for the first.
function coverPhotoField() {
  if (coverChoice === '') return '';
  return storyPhotos().some((photo) => photo.url === coverChoice) ? coverChoice : null;
}

// POSTs one file as form data under "file"; answers the stored `url` or fails with the server's
// `error` ("Falha no upload." when there is none).
async function postUpload(path, file, name) {
  const form = new FormData();
  if (name) form.append('file', file, name);
  else form.append('file', file);
  let res;
  let data = {};
  try {
    res = await fetch(path, { method: 'POST', headers: apiHeaders(), body: form });
    data = (await res.json().catch(() => ({}))) ?? {};
  } catch {
    throw new Error('Falha no upload.');
  }
  if (!res.ok || typeof data.url !== 'string' || !data.url) {
    throw new Error(typeof data.error === 'string' && data.error ? data.error : 'Falha no upload.');
  }
  return data.url;
}

async function addPhotoFromChooser(state) {
  const ui = state.ui;
  const file = ui.photoInput.files && ui.photoInput.files[0];
  ui.photoInput.value = '';
  if (!file || state.photos.length >= MAX_PHOTOS_PER_CHAPTER) return;
  ui.photoAdd.disabled = true;
  try {
    const url = await postUpload('/api/admin/upload-photo', file);
    if (state.photos.length < MAX_PHOTOS_PER_CHAPTER) state.photos.push(url);
    renderPhotos(state);
  } catch (err) {
    setChapterStatus(state, failureMessage(err, 'Falha no upload.'), true);
  } finally {
    ui.photoAdd.disabled = false;
  }
}

function wirePhotos(state) {
  state.ui.photoAdd.addEventListener('click', () => state.ui.photoInput.click());
  state.ui.photoInput.addEventListener('change', () => addPhotoFromChooser(state));
}

// ---- Text area and toolbar ----

// Every change of a chapter's text: keep `transcript` in step, forget the undo, update the rows.
function onTextChanged(state) {
  state.transcript = state.ui.text.innerHTML;
  setUndoRevision(state, null);
  updateAiButtonsVisibility(state);
}

// Shows the revision and refinement rows exactly when the text area holds text.
function updateAiButtonsVisibility(state) {
  const hasText = state.ui.text.textContent.trim() !== '';
  state.ui.reviseRow.hidden = !hasText;
  state.ui.refineRow.hidden = !hasText;
}

// Pasted content from outside enters as transcript markup only.
function pasteAsTranscriptMarkup(state, event) {
  const data = event.clipboardData;
  if (!data) return;
  event.preventDefault();
  const html = data.getData('text/html');
  if (html) document.execCommand('insertHTML', false, reduceToTranscriptMarkup(html));
  else document.execCommand('insertText', false, data.getData('text/plain'));
  onTextChanged(state);
}

function wireTextArea(state) {
  const ui = state.ui;
  for (const button of state.block.querySelectorAll('.t-cmd')) {
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      ui.text.focus();
      document.execCommand(button.dataset.cmd, false, null);
      onTextChanged(state);
    });
  }
  ui.text.addEventListener('input', () => onTextChanged(state));
  ui.text.addEventListener('paste', (event) => pasteAsTranscriptMarkup(state, event));
  ui.text.addEventListener('drop', (event) => event.preventDefault());
}

// ---- Recording: recorder states ----

function releasePlayer(state) {
  if (state.playerUrl) URL.revokeObjectURL(state.playerUrl);
  state.playerUrl = null;
}

function setRecordButtons(state, recordShown, stopShown, resetShown) {
  const ui = state.ui;
  ui.record.hidden = !recordShown;
  ui.stop.hidden = !stopShown;
  ui.rerecord.hidden = !resetShown;
  ui.del.hidden = !resetShown;
  ui.transcribe.hidden = !resetShown;
}

// Empty: nothing recorded; both publishing options back to true.
function showEmptyState(state) {
  const ui = state.ui;
  setRecordButtons(state, true, true, false);
  ui.record.disabled = false;
  ui.stop.disabled = true;
  releasePlayer(state);
  ui.player.hidden = true;
  ui.player.removeAttribute('src');
  ui.includeRow.hidden = true;
  state.includeAudio = true;
  state.includeTranscript = true;
  ui.includeAudio.checked = true;
  ui.includeTranscript.checked = true;
  ui.installModel.hidden = true;
  setChapterStatus(state, '', false);
  updateAiButtonsVisibility(state);
}

// Recorded or loaded: the player with the take or the stored address, and the options row.
function showRecordedControls(state, source) {
  const ui = state.ui;
  forgetResetUndo(state);
  setRecordButtons(state, false, false, true);
  ui.player.src = source;
  ui.player.hidden = false;
  ui.includeAudio.checked = state.includeAudio;
  ui.includeTranscript.checked = state.includeTranscript;
  ui.includeRow.hidden = false;
  updateAiButtonsVisibility(state);
}

function showRecordingState(state) {
  state.ui.record.disabled = true;
  state.ui.stop.disabled = false;
  setChapterStatus(state, t('recording_status'), true);
}

function recorderFailureText(err) {
  const message = err && typeof err.message === 'string' ? err.message : '';
  return message ? t('recorder_error') + ': ' + message : t('recorder_error');
}

function stopTracks(stream) {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // already ended
    }
  }
}

function stopTakeMeter(state) {
  if (state.meter) state.meter.stop();
  state.meter = null;
}

// A take that cannot go on: microphone released, the chapter back to record with the message.
function failRecording(state, err) {
  state.mediaRecorder = null;
  stopTakeMeter(state);
  dropTakeSender(state, false);
  stopTracks(state.stream);
  stopLiveDictation(state);
  state.ui.record.disabled = false;
  state.ui.stop.disabled = true;
  setChapterStatus(state, recorderFailureText(err), true);
}

// Drops a running take without keeping anything (the chapter is going away).
function abandonTake(state) {
  const recorder = state.mediaRecorder;
  state.mediaRecorder = null;
  try {
    if (recorder && recorder.state !== 'inactive') recorder.stop();
  } catch {
    // ignored: the take is dropped anyway
  }
  stopTracks(state.stream);
  stopTakeMeter(state);
  stopLiveDictation(state);
  dropTakeSender(state, true);
}

// Re-record and delete: forget the take and the stored address (the file stays on the server); text
// and photos stay. The chapter's status line offers the undo until the next take starts.
function resetChapter(state) {
  const undo = { blob: state.blob, url: state.url, upload: state.upload,
    includeAudio: state.includeAudio, includeTranscript: state.includeTranscript };
  state.blob = null;
  state.url = null;
  state.upload = null;
  showEmptyState(state);
  state.resetUndo = undo;
  setChapterStatus(state, t('recording_removed'), false);
  state.ui.undoReset.hidden = false;
}

// Asks first, naming the chapter, then resets it; `questionKey` is the question of the button used.
async function confirmResetChapter(state, questionKey) {
  const question = t(questionKey).replace('{chapter}', chapterDisplayLabel(state));
  if (!(await askConfirmation(question))) return;
  resetChapter(state);
  state.ui.record.focus();
}

function forgetResetUndo(state) {
  state.resetUndo = null;
  state.ui.undoReset.hidden = true;
}

// Brings back the recording that the last reset took from the chapter.
function undoReset(state) {
  const undo = state.resetUndo;
  if (!undo || state.mediaRecorder || (!undo.blob && !undo.url)) return;
  state.blob = undo.blob;
  state.url = undo.url;
  state.upload = undo.upload;
  state.includeAudio = undo.includeAudio;
  state.includeTranscript = undo.includeTranscript;
  releasePlayer(state);
  if (state.blob) state.playerUrl = URL.createObjectURL(state.blob);
  showRecordedControls(state, state.playerUrl || state.url);
  setChapterStatus(state, '', false);
  state.ui.rerecord.focus();
}

// ---- Recording: the two recorders ----

// The browser's recorder on the stream, with the first supported type of webm, mp4, ogg.
function instantiateMediaRecorder(stream) {
  if (typeof window.MediaRecorder !== 'function') throw new Error('MediaRecorder unavailable');
  const canAsk = typeof window.MediaRecorder.isTypeSupported === 'function';
  const type = canAsk ? NATIVE_RECORDER_TYPES.find((candidate) => window.MediaRecorder.isTypeSupported(candidate)) : undefined;
  return type ? new window.MediaRecorder(stream, { mimeType: type }) : new window.MediaRecorder(stream);
}

// A recorder with the MediaRecorder surface that captures raw samples with Web Audio and delivers
// one 16-bit mono WAV at stop. Fails when the engine has no audio context. Each processed buffer
// becomes one chunk in `addChunk`; `onchunk`, when set, sees every chunk as it is captured.
function createWavRecorderShim(stream) {
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (!AudioContextClass) throw new Error('AudioContext unavailable');
  let context;
  try {
    context = new AudioContextClass({ sampleRate: WAV_SAMPLE_RATE });
  } catch {
    context = new AudioContextClass();
  }
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(WAV_BUFFER_FRAMES, 1, 1);
  const silence = context.createGain();
  silence.gain.value = 0;
  const chunks = [];
  let capturing = false;
  const recorder = { mimeType: 'audio/wav', state: 'inactive', sampleRate: context.sampleRate,
    ondataavailable: null, onstop: null, onerror: null, onchunk: null, onlevel: null, keepSamples: true };
  const addChunk = (samples) => {
    if (recorder.keepSamples !== false) chunks.push(samples);
    if (typeof recorder.onchunk === 'function') recorder.onchunk(samples, context.sampleRate);
  };
  recorder.start = () => {
    chunks.length = 0;
    capturing = true;
    recorder.state = 'recording';
    processor.onaudioprocess = (event) => {
      if (!capturing) return;
      const samples = new Float32Array(event.inputBuffer.getChannelData(0));
      if (typeof recorder.onlevel === 'function') recorder.onlevel(peakOf(samples));
      addChunk(samples);
    };
    source.connect(processor);
    processor.connect(silence);
    silence.connect(context.destination);
    if (context.state === 'suspended' && context.resume) context.resume().catch(() => {});
  };
  recorder.stop = () => {
    if (!capturing) return;
    capturing = false;
    recorder.state = 'inactive';
    processor.onaudioprocess = null;
    for (const node of [processor, source, silence]) {
      try { node.disconnect(); } catch { /* not connected */ }
    }
    const blob = encodeWavChunks(chunks, context.sampleRate);
    chunks.length = 0;
    context.close().catch(() => {});
    if (typeof recorder.ondataavailable === 'function') recorder.ondataavailable({ data: blob });
    if (typeof recorder.onstop === 'function') recorder.onstop();
  };
  return recorder;
}

function writeAscii(view, offset, text) {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

// One sample as 16-bit PCM: clamped to [-1, 1], negatives scaled by 32768, others by 32767, cut
// towards zero; anything that is not a number gives 0.
function pcm16(value) {
  const x = Number(value);
  if (Number.isNaN(x)) return 0;
  const s = Math.max(-1, Math.min(1, x));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
}

const HOST_IS_LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// Writes the samples after the header, through a 16-bit view where the host's byte order allows
// (several times faster than one DataView call per sample).
function writeSamples(buffer, view, sampleArrays) {
  if (HOST_IS_LITTLE_ENDIAN) {
    const out = new Int16Array(buffer, WAV_HEADER_BYTES);
    let j = 0;
    for (const samples of sampleArrays) {
      for (let i = 0; i < samples.length; i++) out[j++] = pcm16(samples[i]);
    }
    return;
  }
  let offset = WAV_HEADER_BYTES;
  for (const samples of sampleArrays) {
    for (let i = 0; i < samples.length; i++, offset += 2) view.setInt16(offset, pcm16(samples[i]), true);
  }
}

// The 44-byte header of a mono 16-bit WAV file of `count` samples, written into `buffer`.
function writeWavHeader(buffer, count, sampleRate) {
  const view = new DataView(buffer);
  writeAscii(view, 0, 'RIFF');
  view.setUint32(4, 36 + 2 * count, true);
  writeAscii(view, 8, 'WAVE');
  writeAscii(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, 2 * sampleRate, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, 'data');
  view.setUint32(40, 2 * count, true);
  return view;
}

// A mono 16-bit WAV blob from sample arrays written one after another at `sampleRate`.
function encodeWavChunks(sampleArrays, sampleRate) {
  let count = 0;
  for (const samples of sampleArrays) count += samples.length;
  const buffer = new ArrayBuffer(WAV_HEADER_BYTES + 2 * count);
  writeSamples(buffer, writeWavHeader(buffer, count, sampleRate), sampleArrays);
  return new Blob([buffer], { type: 'audio/wav' });
}

// The WAV file of `samples` at `sampleRate`: a 44-byte header and one 16-bit sample each.
function encodeWav(samples, sampleRate) {
  return encodeWavChunks([samples], sampleRate);
}

// The file name's extension for a take: its type's subtype without parameters, else "webm".
function recordingExtension(type) {
  const match = /^[^/]*\/([^;]*)/.exec(String(type || ''));
  const subtype = match ? match[1].trim().toLowerCase() : '';
  return /^[a-z0-9][a-z0-9.+-]*$/.test(subtype) ? subtype : 'webm';
}

// Uploads a take as "recording.<extension>"; answers its server address.
function uploadRecording(blob) {
  return postUpload('/api/admin/upload', blob, 'recording.' + recordingExtension(blob.type));
}

// The take's server address, uploading it once: a save and a transcription that ask at the same
// time share one upload.
function ensureTakeUploaded(state) {
  if (state.url) return Promise.resolve(state.url);
  if (!state.blob) return Promise.reject(new Error(t('not_recorded_yet')));
  const blob = state.blob;
  if (!state.upload || state.upload.blob !== blob) {
    const promise = uploadRecording(blob).then((url) => {
      if (state.blob === blob) state.url = url;
      return url;
    });
    state.upload = { blob, promise };
    promise.catch(() => { if (state.upload && state.upload.promise === promise) state.upload = null; });
  }
  return state.upload.promise;
}

// ---- Recording: takes sent while they record ----

// A take sent to the server in parts while it records, so a crash loses only the last seconds.
// `pending` holds only what is captured and not yet acknowledged; when the server take cannot be
// opened, it holds the whole take and the chapter falls back to one upload at stop.
function createTakeSender(format, sampleRate, chapterKey) {
  return { format, sampleRate, chapterKey, id: null, next: 0, sent: 0, maxBytes: 0, startedAt: Date.now(),
    pending: [], pendingBytes: 0, lastTickBytes: 0, inFlight: null, opening: null, timer: null,
    warned: false, offline: false, refusal: null, pausedUntil: 0 };
}

function takeFormat(recorder, native) {
  return native ? recordingExtension(recorder.mimeType || 'audio/webm') : 'wav';
}

function queueTakeData(sender, part) {
  sender.pending.push(part);
  sender.pendingBytes += part.size !== undefined ? part.size : part.byteLength;
}

// The samples as 16-bit PCM, the way the WAV file holds them.
function pcmSamples(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = pcm16(samples[i]);
  return out;
}

async function openServerTake(sender) {
  const body = { format: sender.format, storyId: storyId || '', chapterKey: sender.chapterKey };
  if (sender.format === 'wav') body.sampleRate = sender.sampleRate;
  try {
    const take = await apiSend('POST', '/api/admin/takes', body);
    sender.id = String(take.id);
    sender.maxBytes = Number(take.maxBytes) || 0;
  } catch {
    sender.offline = true; // the take stays in the page and is uploaded whole at stop
  }
}

// Starts sending the recorder's audio; WAV samples are no longer kept by the recorder itself.
function startTakeSender(state, recorder, native) {
  const format = takeFormat(recorder, native);
  if (!['wav', 'webm', 'mp4', 'ogg'].includes(format)) return;
  const sender = createTakeSender(format, recorder.sampleRate || WAV_SAMPLE_RATE, state.entry.key);
  state.take = sender;
  if (!native) {
    recorder.keepSamples = false;
    recorder.onchunk = (samples) => { if (state.take === sender) queueTakeData(sender, pcmSamples(samples)); };
  }
  sender.opening = openServerTake(sender);
  sender.timer = setInterval(() => takeTick(state, sender), TAKE_SEND_PERIOD_MS);
}

// Stops sending; `discard` also removes what the server holds of the take.
function dropTakeSender(state, discard) {
  const sender = state.take;
  if (!sender) return;
  state.take = null;
  clearInterval(sender.timer);
  if (discard && sender.id) apiSend('DELETE', '/api/admin/takes/' + encodeURIComponent(sender.id)).catch(() => {});
}

// The parts at the front of `pending` that make one request of at most TAKE_PART_MAX_BYTES.
function takeNextParts(sender) {
  let count = 0;
  let bytes = 0;
  for (const part of sender.pending) {
    const size = part.size !== undefined ? part.size : part.byteLength;
    if (count > 0 && bytes + size > TAKE_PART_MAX_BYTES) break;
    count++;
    bytes += size;
  }
  const parts = sender.pending.splice(0, count);
  sender.pendingBytes -= bytes;
  return parts;
}

// Sends one part; answers true when the server holds it, false when it must be sent again.
async function sendTakePart(sender, parts) {
  const index = sender.next;
  const query = sender.format === 'wav' ? '' : '?durationMs=' + (Date.now() - sender.startedAt);
  const path = '/api/admin/takes/' + encodeURIComponent(sender.id) + '/chunks/' + index + query;
  let res;
  let data = {};
  try {
    res = await fetch(path, { method: 'POST', headers: apiHeaders({ 'Content-Type': 'application/octet-stream' }), body: new Blob(parts) });
    data = await res.json().catch(() => ({}));
  } catch {
    return false;
  }
  if (res.ok || (res.status === 409 && Number(data.next) > index)) {
    sender.next = Number(data.next) || index + 1;
    if (res.ok) sender.sent = Number(data.bytes) || sender.sent;
    sender.refusal = null;
    return true;
  }
  if (res.status === 413) sender.limitReached = data.error || t('take_limit_reached');
  else if (res.status >= 400 && res.status < 500) noteTakeRefusal(sender, data.error);
  return false;
}

// The server refused a part: its message is kept for the chapter, and no part is sent for a while.
function noteTakeRefusal(sender, message) {
  sender.refusal = typeof message === 'string' && message ? message : t('take_send_failed');
  sender.pausedUntil = Date.now() + TAKE_REFUSAL_PAUSE_MS;
}

// Sends what is pending, one request at a time; unsent parts go back to the front.
function flushTake(sender) {
  if (!sender.id || sender.inFlight || sender.pending.length === 0 || sender.limitReached) return sender.inFlight;
  if (Date.now() < sender.pausedUntil) return null;
  const parts = takeNextParts(sender);
  const bytes = parts.reduce((sum, p) => sum + (p.size !== undefined ? p.size : p.byteLength), 0);
  sender.inFlight = sendTakePart(sender, parts).then((held) => {
    if (!held) {
      sender.pending.unshift(...parts);
      sender.pendingBytes += bytes;
    }
    sender.inFlight = null;
    return held;
  });
  return sender.inFlight;
}

// Every few seconds while recording: send, and warn or stop before the size limit.
function takeTick(state, sender) {
  if (state.take !== sender) return;
  flushTake(sender);
  const held = sender.sent + sender.pendingBytes;
  const growth = Math.max(0, held - (sender.lastHeld || 0));
  sender.lastHeld = held;
  if (sender.limitReached || (sender.maxBytes && held + 2 * growth >= sender.maxBytes)) {
    stopRecording(state);
    sender.limitNotice = true;
  } else if (sender.refusal || sender.refusalShown) {
    sender.refusalShown = sender.refusal !== null; // the server's message while it refuses, then the usual
    setChapterStatus(state, sender.refusal ? t('take_refused_recording').replace('{reason}', sender.refusal) : t('recording_status'), true);
  } else if (sender.maxBytes && held >= sender.maxBytes * TAKE_LIMIT_WARNING && !sender.warned) {
    sender.warned = true;
    setChapterStatus(state, t('take_limit_near'), true);
  }
}

// Sends the rest of the take (trying again a few times; at the size limit the rest is dropped) and
// turns it into an upload.
async function completeServerTake(sender) {
  for (let attempt = 0; (sender.pending.length > 0 || sender.inFlight) && !sender.limitReached; attempt++) {
    if (sender.refusal && !sender.inFlight) throw new Error(sender.refusal);
    if (attempt > 20) throw new Error(t('take_send_failed'));
    await (sender.inFlight || flushTake(sender));
    if (sender.pending.length > 0 && !sender.inFlight) await delay(Math.min(2000, 200 * attempt));
  }
  const done = await apiSend('POST', '/api/admin/takes/' + encodeURIComponent(sender.id) + '/finish');
  return String(done.url);
}

// The whole take as one file, for a server take that never opened.
function localTakeBlob(sender, recorder) {
  if (sender.format !== 'wav') return new Blob(sender.pending, { type: recorder.mimeType || 'audio/webm' });
  const header = new ArrayBuffer(WAV_HEADER_BYTES);
  writeWavHeader(header, sender.pendingBytes / 2, sender.sampleRate);
  return new Blob([header, ...sender.pending], { type: 'audio/wav' });
}

// At stop: the take is finished on the server and played from there; without a server take it
// goes the way of an ordinary recording.
async function finishSentTake(state, recorder) {
  const sender = state.take;
  dropTakeSender(state, false);
  await sender.opening;
  if (sender.offline) {
    state.chunks = [localTakeBlob(sender, recorder)];
    finishTake(state, recorder);
    return;
  }
  state.chunks = [];
  if (sender.sent === 0 && sender.pending.length === 0 && !sender.inFlight) {
    dropTakeSender({ take: sender }, true); // nothing was captured: the ordinary empty-take path
    finishTake(state, recorder);
    return;
  }
  stopTracks(state.stream);
  stopTakeMeter(state);
  stopLiveDictation(state);
  setChapterStatus(state, t('take_finishing'), false);
  try {
    const url = await completeServerTake(sender);
    state.blob = null;
    state.upload = null;
    state.url = url;
    releasePlayer(state);
    showRecordedControls(state, url);
    const limited = sender.limitNotice || sender.limitReached;
    setChapterStatus(state, limited ? t('take_limit_reached') : '', !!limited);
    if (!state.sessionHadLiveTranscript) runTranscription(state);
  } catch (err) {
    if (sender.refusal && sender.next === 0 && sender.pending.length > 0) {
      keepRefusedTake(state, sender, recorder);
      return;
    }
    showEmptyState(state);
    setChapterStatus(state, failureMessage(err, t('take_send_failed')) + ' ' + t('take_kept_for_later'), true);
    loadUnfinishedTakes();
  }
}

// A take of which the server refused every part stays whole in the page as the chapter's recording,
// uploaded by the next save or transcription that the server accepts; the empty server take goes.
function keepRefusedTake(state, sender, recorder) {
  dropTakeSender({ take: sender }, true);
  state.chunks = [localTakeBlob(sender, recorder)];
  finishTake(state, recorder, false);
  if (state.blob) setChapterStatus(state, t('take_refused_kept').replace('{reason}', sender.refusal), true);
}

// ---- Unfinished takes: the recovery list ----

function formatTakeLength(ms) {
  const seconds = Math.max(0, Math.round(Number(ms) / 1000) || 0);
  return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
}

function chapterTitle(key) {
  const state = recorders.get(key);
  return state ? trimmed(state.ui.title.value) || state.entry.label : t('takes_no_chapter');
}

function takeChapterSelect(take) {
  const select = document.createElement('select');
  select.setAttribute('aria-label', t('takes_target_chapter'));
  for (const key of recorders.keys()) {
    const option = document.createElement('option');
    option.value = key;
    option.textContent = chapterTitle(key);
    option.selected = key === take.chapterKey;
    select.appendChild(option);
  }
  return select;
}

async function keepUnfinishedTake(take, select, row) {
  const state = recorders.get(select.value);
  if (!state || state.mediaRecorder) return;
  try {
    const done = await apiSend('POST', '/api/admin/takes/' + encodeURIComponent(take.id) + '/finish');
    state.blob = null;
    state.upload = null;
    state.url = String(done.url);
    releasePlayer(state);
    showRecordedControls(state, state.url);
    setChapterStatus(state, t('takes_kept'), false);
    row.remove();
    updateTakesPanel();
  } catch (err) {
    showStatus(byId('unfinished-takes-status'), failureMessage(err, 'Falha na requisição.'), true);
  }
}

async function discardUnfinishedTake(take, row) {
  if ((await Promise.resolve(window.confirm(t('takes_confirm_discard')))) !== true) return;
  try {
    await apiSend('DELETE', '/api/admin/takes/' + encodeURIComponent(take.id));
    row.remove();
    updateTakesPanel();
  } catch (err) {
    showStatus(byId('unfinished-takes-status'), failureMessage(err, 'Falha na requisição.'), true);
  }
}

function unfinishedTakeRow(take) {
  const row = el('li', 'unfinished-take');
  const info = el('span', 'unfinished-take-info');
  info.textContent = chapterTitle(take.chapterKey) + ' · ' + formatTakeLength(take.durationMs) + ' · ' + formatDate(take.updatedAt);
  const select = takeChapterSelect(take);
  const keep = el('button', 'small');
  keep.type = 'button';
  keep.textContent = t('takes_keep');
  keep.addEventListener('click', () => keepUnfinishedTake(take, select, row));
  const discard = el('button', 'secondary small');
  discard.type = 'button';
  discard.textContent = t('takes_discard');
  discard.addEventListener('click', () => discardUnfinishedTake(take, row));
  row.append(info, select, keep, discard);
  return row;
}

function updateTakesPanel() {
  byId('unfinished-takes').hidden = byId('unfinished-takes-list').children.length === 0;
}

// Lists the takes of this story (of no story yet, for a new one) that a crash left unfinished.
async function loadUnfinishedTakes() {
  if (editorReadOnly) return;
  let takes = [];
  try {
    takes = await apiGet('/api/admin/takes?storyId=' + encodeURIComponent(storyId || ''));
  } catch {
    return;
  }
  const recording = new Set([...recorders.values()].map((s) => s.take && s.take.id));
  const list = byId('unfinished-takes-list');
  list.replaceChildren(...(Array.isArray(takes) ? takes : []).filter((take) => !recording.has(take.id)).map(unfinishedTakeRow));
  updateTakesPanel();
}

// ---- Recording: takes ----

// True for a take that holds no audio at all (an empty file, or a WAV without samples).
function isEmptyTake(blob) {
  return blob.size === 0 || (blob.type === 'audio/wav' && blob.size <= WAV_HEADER_BYTES);
}

// The captured chunks become the chapter's take, transcribed at once unless `transcribe` is false.
function finishTake(state, recorder, transcribe = !state.sessionHadLiveTranscript) {
  const blob = new Blob(state.chunks, { type: recorder.mimeType || 'audio/webm' });
  state.chunks = [];
  stopTracks(state.stream);
  stopTakeMeter(state);
  stopLiveDictation(state);
  if (isEmptyTake(blob)) {
    showEmptyState(state);
    setChapterStatus(state, t('recorder_error') + ': ' + t('recording_empty'), true);
    return;
  }
  state.blob = blob;
  state.url = null;
  state.upload = null;
  releasePlayer(state);
  state.playerUrl = URL.createObjectURL(blob);
  showRecordedControls(state, state.playerUrl);
  setChapterStatus(state, '', false);
  if (transcribe) runTranscription(state);
}

// A native recorder that failed after starting gives way to the WAV recorder on the same stream;
// nothing it still delivers reaches the chapter.
function replaceWithWavRecorder(state, failed) {
  state.mediaRecorder = null;
  try {
    if (failed.state !== 'inactive') failed.stop();
  } catch {
    // ignored: the failed recorder is dropped
  }
  state.chunks = [];
  dropTakeSender(state, true);
  try {
    startRecorder(state, createWavRecorderShim(state.stream), false);
  } catch (err) {
    failRecording(state, err);
  }
}

// Wires a recorder to the chapter and starts it; events of a recorder that is no longer the
// chapter's are ignored.
function startRecorder(state, recorder, native) {
  state.mediaRecorder = recorder;
  recorder.ondataavailable = (event) => {
    if (state.mediaRecorder !== recorder || !event || !event.data || event.data.size === 0) return;
    if (state.take && native) queueTakeData(state.take, event.data);
    else state.chunks.push(event.data);
  };
  recorder.onstop = () => {
    if (state.mediaRecorder !== recorder) return;
    state.mediaRecorder = null; // the chapter is no longer recording: a take may be kept into it
    if (state.take) finishSentTake(state, recorder);
    else finishTake(state, recorder);
  };
  recorder.onerror = (event) => {
    if (state.mediaRecorder !== recorder) return;
    if (native) replaceWithWavRecorder(state, recorder);
    else failRecording(state, event && event.error);
  };
  if (state.meter && native) state.meter.listen(state.stream);
  else if (state.meter) recorder.onlevel = (peak) => { if (state.mediaRecorder === recorder && state.meter) state.meter.feed(peak); };
  startTakeSender(state, recorder, native);
  if (native) recorder.start(TAKE_SEND_PERIOD_MS);
  else recorder.start();
}

// The native recorder where it works; the WAV recorder when it fails to start, and always in the
// desktop edition, whose native recorder gives empty takes from real microphones.
function startBestRecorder(state, stream) {
  if (!isDesktopApp) {
    try {
      startRecorder(state, instantiateMediaRecorder(stream), true);
      return;
    } catch {
      state.mediaRecorder = null;
    }
  }
  startRecorder(state, createWavRecorderShim(stream), false);
}

async function startRecording(state) {
  const ui = state.ui;
  ui.record.disabled = true;
  forgetResetUndo(state);
  try {
    state.stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
  } catch {
    ui.record.disabled = false;
    setChapterStatus(state, t('mic_error'), true);
    return;
  }
  state.chunks = [];
  state.existingHtmlSnapshot = ui.text.innerHTML;
  state.sessionHadLiveTranscript = false;
  ui.installModel.hidden = true;
  state.meter = startTakeMeter(state.block);
  try {
    startBestRecorder(state, state.stream);
  } catch (err) {
    failRecording(state, err);
    return;
  }
  startLiveDictation(state);
  showRecordingState(state);
}

function stopRecording(state) {
  const recorder = state.mediaRecorder;
  state.ui.stop.disabled = true;
  try {
    if (recorder && recorder.state !== 'inactive') recorder.stop();
  } catch {
    // ignored: the stop handling finishes the take
  }
  stopLiveDictation(state);
}

function wireRecorderControls(state) {
  const ui = state.ui;
  ui.record.addEventListener('click', () => startRecording(state));
  ui.stop.addEventListener('click', () => stopRecording(state));
  ui.rerecord.addEventListener('click', () => confirmResetChapter(state, 'rerecord_confirm'));
  ui.del.addEventListener('click', () => confirmResetChapter(state, 'delete_recording_confirm'));
  ui.undoReset.addEventListener('click', () => undoReset(state));
  ui.transcribe.addEventListener('click', () => runTranscription(state));
  ui.installModel.addEventListener('click', () => installModelThenTranscribe(state));
}

// ---- Transcription and live dictation ----

// Appends the transcript as one paragraph; an empty result into an empty area says so.
function appendTranscript(state, text) {
  const area = state.ui.text;
  const result = trimmed(text);
  if (result) {
    const paragraph = document.createElement('p');
    paragraph.textContent = result;
    area.appendChild(paragraph);
  } else if (area.textContent.trim() === '') {
    const paragraph = document.createElement('p');
    paragraph.textContent = t('no_speech_detected');
    area.replaceChildren(paragraph);
  } else {
    return;
  }
  onTextChanged(state);
}

// The take stays; the chapter says that the speech model is missing and offers to install it.
function showModelMissing(state) {
  setChapterStatus(state, t('take_needs_model'), true);
  state.ui.installModel.hidden = false;
}

// Offers the speech model; once it is installed, transcribes the chapter's take.
async function installModelThenTranscribe(state) {
  const speech = await readSpeechState();
  if (speechModelNeeded(speech) && !(await offerSpeechModel(speech, 'take'))) return;
  state.ui.installModel.hidden = true;
  runTranscription(state);
}

// Uploads the take when needed, runs the server's job with the toast, and appends its text. Without
// a speech model the take is kept and the chapter offers the model instead.
async function runTranscription(state) {
  const ui = state.ui;
  if (speechModelNeeded(await readSpeechState())) {
    showModelMissing(state);
    return;
  }
  ui.installModel.hidden = true;
  ui.transcribe.disabled = true;
  showTranscribeToast(t('transcribing_status') + ' — ' + chapterDisplayLabel(state), false);
  try {
    const url = await ensureTakeUploaded(state);
    const started = await apiSend('POST', '/api/admin/transcribe/start', { url });
    const subject = { story: trimmed(byId('f-storyName').value), chapter: chapterDisplayLabel(state) };
    const text = await pollTranscribeJob(started.jobId, subject);
    appendTranscript(state, text);
    state.transcript = ui.text.innerHTML;
    setChapterStatus(state, '', false);
    updateAiButtonsVisibility(state);
  } catch (err) {
    setChapterStatus(state, failureMessage(err, t('transcribing_status')), true);
  } finally {
    ui.transcribe.disabled = false;
    hideTranscribeToast();
  }
}

function dictationResultHandler(state) {
  let liveText = '';
  return (event) => {
    let gathered = '';
    for (let i = event.resultIndex; i < event.results.length; i++) {
      const result = event.results[i];
      if (result.isFinal && result[0]) gathered += result[0].transcript + ' ';
    }
    liveText = (liveText + ' ' + gathered).trim();
    if (gathered.trim()) state.sessionHadLiveTranscript = true;
    state.ui.text.innerHTML = state.existingHtmlSnapshot + (liveText ? '<p>' + escapeHtml(liveText) + '</p>' : '');
    onTextChanged(state);
  };
}

// Live dictation for a take whose box is ticked, in the interface language; failures are ignored.
function startLiveDictation(state) {
  if (!SpeechRecognizer || !state.ui.liveToggle || !state.ui.liveToggle.checked) return;
  try {
    const recognition = new SpeechRecognizer();
    recognition.lang = SPEECH_LANG_BY_LANG[getLang()] || 'pt-BR';
    recognition.continuous = true;
    recognition.interimResults = false;
    recognition.onresult = dictationResultHandler(state);
    recognition.onerror = () => {};
    state.recognition = recognition;
    recognition.start();
  } catch {
    state.recognition = null;
  }
}

function stopLiveDictation(state) {
  const recognition = state.recognition;
  state.recognition = null;
  if (!recognition) return;
  try {
    recognition.stop();
  } catch {
    // ignored
  }
}

// ---- AI revision ----

function setUndoRevision(state, html) {
  state.undoHtml = html;
  state.ui.undo.hidden = html === null;
}

function showReviseError(state, message) {
  state.ui.reviseError.textContent = message;
  state.ui.reviseError.hidden = false;
}

function setRevisionBusy(state, busy) {
  state.ui.revise.disabled = busy;
  state.ui.refine.disabled = busy;
}

// Revises the chapter's text through the server. The answer replaces the text only when the text is
// still the one that was sent; the text before is kept for "Undo revision".
async function runRevision(state, customPrompt) {
  const ui = state.ui;
  const sent = ui.text.innerHTML;
  if (!sent.trim()) return;
  setRevisionBusy(state, true);
  ui.reviseError.hidden = true;
  showTranscribeToast(t('revising_status') + ' — ' + chapterDisplayLabel(state), true);
  const body = { text: sent };
  if (customPrompt) body.customPrompt = customPrompt;
  if (ui.preset.value) body.preset = ui.preset.value;
  try {
    const answer = await apiSend('POST', '/api/admin/revise-text', body);
    if (typeof answer.revisedHtml !== 'string' || !htmlHasText(answer.revisedHtml)) throw new Error(t('revise_error'));
    if (ui.text.innerHTML !== sent) {
      showReviseError(state, t('revise_text_changed'));
      return;
    }
    ui.text.replaceChildren(transcriptFragment(answer.revisedHtml));
    onTextChanged(state);
    setUndoRevision(state, sent);
    setChapterStatus(state, '', false);
  } catch (err) {
    showReviseError(state, failureMessage(err, t('revise_error')));
  } finally {
    setRevisionBusy(state, false);
    hideTranscribeToast();
  }
}

function undoRevision(state) {
  if (state.undoHtml === null) return;
  state.ui.text.innerHTML = state.undoHtml;
  onTextChanged(state);
}

function refine(state) {
  const instruction = trimmed(state.ui.refineInput.value);
  if (!instruction) return;
  state.ui.refineInput.value = '';
  runRevision(state, instruction);
}

function wireRevisionControls(state) {
  const ui = state.ui;
  ui.revise.addEventListener('click', () => runRevision(state));
  ui.refine.addEventListener('click', () => refine(state));
  ui.refineInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      refine(state);
    }
  });
  ui.undo.addEventListener('click', () => undoRevision(state));
}

// ---- Saving ----

// A chapter's recording entry with its take at `url` (null for a chapter without a take).
function recordingEntry(state, url) {
  const hasText = htmlHasText(state.transcript);
  const photos = state.photos.slice(0, MAX_PHOTOS_PER_CHAPTER);
  if (url) {
    return { url, transcript: state.transcript, includeAudio: state.includeAudio,
      includeTranscript: state.includeTranscript, photos };
  }
  if (hasText || photos.length > 0) {
    return { url: null, transcript: state.transcript, includeAudio: false, includeTranscript: hasText, photos };
  }
  return null;
}

// The recording entries in display order, uploading each take not yet uploaded (once).
async function collectRecordings() {
  const recordings = Object.create(null); // any chapter key, "__proto__" too, is an own member
  for (const entry of chapters) {
    const state = recorders.get(entry.key);
    if (!state) continue;
    const url = state.blob || state.url ? state.url || (await ensureTakeUploaded(state)) : null;
    recordings[entry.key] = recordingEntry(state, url);
  }
  return recordings;
}

// Runs one save after any other that is running, so two saves never create two stories.
function runSaveExclusive(task) {
  savesRunning += 1;
  const run = saveQueue.then(task, task);
  saveQueue = run.catch(() => {});
  return run.finally(() => { savesRunning -= 1; });
}

// Sends the whole story (POST the first time, PUT later); keeps the answer and the new id.
// `snapshot` is the editor's content read with `fields`: once the story is stored, it is the saved one.
async function sendStory(fields, chapterEntries, status, snapshot) {
  const recordings = await collectRecordings();
  const record = { ...fields, recordings, chapters: chapterEntries, status, coverPhoto: coverPhotoField() };
  let story;
  if (storyId) {
    story = await apiSend('PUT', '/api/admin/stories/' + encodeURIComponent(storyId), record);
  } else {
    story = await apiSend('POST', '/api/admin/stories', record);
    if (story && story.id) {
      storyId = String(story.id);
      history.replaceState(history.state, '', 'new-story.html?id=' + encodeURIComponent(storyId));
    }
  }
  currentStory = story;
  markEditorSaved(snapshot);
  return story;
}

async function saveStory(status) {
  const formStatus = byId('form-status');
  const fields = readStoryFields();
  const chapterEntries = collectChapters();
  const snapshot = editorSnapshot();
  if (status === 'published') {
    const missing = missingForPublish(fields, chapterEntries);
    if (missing.length > 0) {
      showStatus(formStatus, t('validation_prefix') + ': ' + missing.join(', ') + '.', true);
      return;
    }
  }
  showStatus(formStatus, t('saving'), false);
  try {
    const story = await runSaveExclusive(() => sendStory(fields, chapterEntries, status, snapshot));
    showStatus(formStatus, t(status === 'published' ? 'story_published' : 'draft_saved'), false);
    byId('unpublish-btn').hidden = !story || story.status !== 'published';
  } catch (err) {
    showStatus(formStatus, failureMessage(err, 'Falha na requisição.'), true);
  }
}

// The story as it stands, saved after any save running, in its published or draft status.
function saveAsItStands() {
  const status = currentStory && currentStory.status === 'published' ? 'published' : 'draft';
  return runSaveExclusive(() => sendStory(readStoryFields(), collectChapters(), status, editorSnapshot()));
}

// True when autosave's rules allow a save: not a viewer, not a blank story.
function mayAutosave() {
  if (editorReadOnly || (currentStory && currentStory.isOwner === false)) return false;
  return !isBlankStory();
}

// One autosave tick: never beside another save, never for a viewer, never for a blank story.
async function autosaveTick() {
  if (autosaveInFlight || savesRunning > 0 || !mayAutosave()) return;
  autosaveInFlight = true;
  try {
    await saveAsItStands();
    showStatus(byId('form-status'), t('autosaved'), false);
  } catch {
    // silent: the next tick tries again
  } finally {
    autosaveInFlight = false;
  }
}

// ---- Preview ----

// "start – end", "—" for a missing start and the ongoing text for a missing or "ongoing" end.
function previewDateRange(start, end) {
  const from = trimmed(start);
  const to = trimmed(end);
  if (!from && !to) return '';
  return (from || '—') + ' – ' + (!to || isOngoing(to) ? t('field_ongoing') : to);
}

function previewAudioSource(state) {
  if (state.blob) {
    const url = URL.createObjectURL(state.blob);
    previewObjectUrls.push(url);
    return url;
  }
  return state.url;
}

// The word timings that the server keeps for the chapter's stored recording, or null (a new take,
// or a recording never transcribed).
function previewWordTimings(state) {
  if (state.blob || !state.url || !currentStory || !currentStory.recordings) return null;
  for (const stored of Object.values(currentStory.recordings)) {
    if (stored && stored.url === state.url && Array.isArray(stored.wordTimings)) return stored.wordTimings;
  }
  return null;
}

function previewSection(entry, state) {
  const label = entry.label;
  const hasText = htmlHasText(state.transcript);
  const source = state.blob || state.url ? previewAudioSource(state) : null;
  if (!source && !hasText && state.photos.length === 0) {
    if (!entry.required) return null;
    return el('section', 'story-section', sectionHeadingMarkup(label, entry.question) + '<p class="preview-missing">' +
      escapeHtml(t('not_recorded_yet')) + '</p>');
  }
  if (!state.includeAudio && !state.includeTranscript && state.photos.length === 0) return null;
  const section = el('section', 'story-section', sectionHeadingMarkup(label, entry.question));
  const meta = [entry.place, previewDateRange(entry.startDate, entry.endDate)].filter(Boolean).join(' · ');
  if (meta) section.appendChild(el('p', 'section-meta', escapeHtml(meta)));
  let audio = null;
  if (source && state.includeAudio) {
    audio = document.createElement('audio');
    audio.controls = true;
    audio.src = source;
    section.appendChild(audio);
  }
  if (state.photos.length > 0) {
    const photos = el('div', 'section-photos');
    for (const address of state.photos) {
      const img = document.createElement('img');
      img.src = address;
      img.alt = '';
      photos.appendChild(img);
    }
    section.appendChild(photos);
  }
  if (state.includeTranscript && hasText) {
    const block = el('div', 'transcript', '<span class="transcript-label">' + escapeHtml(t('transcript_label')) + '</span>');
    block.appendChild(transcriptFragment(state.transcript));
    section.appendChild(block);
    if (audio) attachReadAlong(block, audio, previewWordTimings(state));
  }
  return section;
}

function previewHead(fields) {
  const or = (value) => escapeHtml(value || '—');
  const range = previewDateRange(fields.startDate, fields.endDate);
  return el('div', 'story-meta-block',
    '<span class="category-tag">' + or(fields.category) + '</span><h1>' + or(fields.storyName) + '</h1>' +
    '<p class="byline">' + or(fields.userName) + ' · ' + or(fields.place) + '</p>' +
    (range ? '<p class="date-range">' + escapeHtml(range) + '</p>' : '') +
    '<p class="summary" style="white-space: pre-line">' + or(fields.summary) + '</p>');
}

function closePreview() {
  byId('preview-overlay').hidden = true;
  byId('preview-body').replaceChildren();
  for (const url of previewObjectUrls) URL.revokeObjectURL(url);
  previewObjectUrls = [];
  byId('preview-btn').focus();
}

// Shows the story as the reader would; nothing is saved.
function openPreview() {
  const body = byId('preview-body');
  closePreview();
  body.appendChild(previewHead(readStoryFields()));
  for (const entry of collectChapters()) {
    const section = previewSection(entry, recorders.get(entry.key));
    if (section) body.appendChild(section);
  }
  byId('preview-overlay').hidden = false;
  byId('preview-close-btn').focus();
}

// ---- Read-only mode ----

function enterReadOnlyMode() {
  editorReadOnly = true;
  byId('view-only-banner').hidden = false;
  const form = byId('story-form');
  for (const field of form.querySelectorAll('input, textarea, select')) field.disabled = true;
  for (const area of form.querySelectorAll('.transcript-content')) area.setAttribute('contenteditable', 'false');
  for (const button of form.querySelectorAll('button')) {
    button.disabled = true;
    button.hidden = true;
  }
}

// ---- Start-up ----

async function readChapterMaximum() {
  try {
    const settings = await apiGet('/api/settings');
    const value = settings ? settings.maxChapters : undefined;
    if (typeof value === 'number' && Number.isFinite(value) && value > 0) {
      MAX_CHAPTERS = Math.min(Math.max(1, Math.floor(value)), CHAPTER_HARD_CAP);
    }
  } catch {
    // unreadable settings keep the default
  }
}

async function loadStoryFromQuery() {
  const id = new URLSearchParams(window.location.search).get('id');
  if (!id) return null;
  try {
    const story = await apiGet('/api/admin/stories/' + encodeURIComponent(id));
    if (!story || typeof story !== 'object') return null;
    storyId = id;
    currentStory = story;
    return story;
  } catch {
    return null;
  }
}

// The suggested categories of the language, then the ones used on stories, each once.
async function loadCategorySuggestions() {
  let used = [];
  try {
    const answer = await apiGet('/api/categories');
    if (Array.isArray(answer)) used = answer.filter((c) => typeof c === 'string');
  } catch {
    used = [];
  }
  const list = byId('category-options');
  list.replaceChildren();
  for (const category of new Set([...getDefaultCategories(), ...used])) {
    const option = document.createElement('option');
    option.value = category;
    list.appendChild(option);
  }
}

function showLoadedStory(story) {
  fillStoryFields(story);
  coverChoice = typeof story.coverPhoto === 'string' ? story.coverPhoto : null;
  byId('editor-eyebrow').textContent = t('editor_eyebrow_edit');
  byId('editor-title').textContent = t('editor_title_edit');
  byId('unpublish-btn').hidden = story.status !== 'published';
  const recordings = story.recordings && typeof story.recordings === 'object' ? story.recordings : {};
  for (const [key, state] of recorders) {
    if (Object.prototype.hasOwnProperty.call(recordings, key)) loadRecordingEntry(state, recordings[key]);
  }
  renderCoverChoices();
  if (story.isOwner === false) enterReadOnlyMode();
}

function wireActions() {
  byId('preview-btn').addEventListener('click', openPreview);
  byId('preview-close-btn').addEventListener('click', closePreview);
  byId('preview-overlay').addEventListener('keydown', (event) => { if (event.key === 'Escape') closePreview(); });
  byId('save-draft-btn').addEventListener('click', () => saveStory('draft'));
  byId('publish-btn').addEventListener('click', () => saveStory('published'));
  byId('unpublish-btn').addEventListener('click', () => saveStory('draft'));
  byId('close-editor-btn').addEventListener('click', () => leaveEditor('dashboard.html'));
  byId('f-coverPhoto').addEventListener('change', onCoverChange);
  byId('f-coverPhoto').addEventListener('focus', renderCoverChoices); // chapters may have changed
  renderCoverChoices();
}

async function startEditor() {
  tieOngoingBox(byId('f-endOngoing'), byId('f-endDate'));
  await readChapterMaximum();
  const story = await loadStoryFromQuery();
  chapters = initialChapters(story);
  for (const entry of chapters) appendChapterBlock(entry);
  updateAddRow();
  byId('add-chapter-btn').addEventListener('click', addChapter);
  await loadCategorySuggestions();
  if (story) showLoadedStory(story);
  wireActions();
  watchLeaving();
  wireInterview(!story && !editorReadOnly);
  loadUnfinishedTakes();
  if (!editorReadOnly) setInterval(autosaveTick, AUTOSAVE_PERIOD_MS);
}

let editorStarted = false;

// Shows the editor for a session, the login box otherwise; a failed check shows neither.
async function checkSession() {
  let session;
  try {
    session = await apiGet('/api/session');
  } catch {
    return;
  }
  const loggedIn = session && session.loggedIn === true;
  byId('login-screen').hidden = loggedIn;
  byId('editor-shell').hidden = !loggedIn;
  if (loggedIn && !editorStarted) {
    editorStarted = true;
    await startEditor();
  }
}

async function submitLogin(event) {
  event.preventDefault();
  const error = byId('login-error');
  try {
    await apiSend('POST', '/api/login', { username: byId('login-username').value, password: byId('login-password').value });
    error.hidden = true;
    await checkSession();
  } catch (err) {
    error.textContent = failureMessage(err, 'Falha na requisição.');
    error.hidden = false;
  }
}

document.addEventListener('DOMContentLoaded', () => {
  byId('login-form').addEventListener('submit', submitLogin);
  byId('story-form').addEventListener('submit', (event) => event.preventDefault());
  checkSession();
});
