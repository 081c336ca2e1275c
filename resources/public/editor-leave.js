// Leaving the story editor: whatever way the page is left (its Close button, a link, the desktop
// window's close, a browser tab), what changed since the last save is saved first, under autosave's
// rules, and only then does the page go. Loaded after new-story.js, whose state and saving it uses.
'use strict';

const UNLOAD_SEND_MAX_BYTES = 60000; // a request sent as the tab closes must stay under 64 KB

const blobTags = new WeakMap();
let blobTagCount = 0;
let savedSnapshot = null; // the editor's content as last loaded or saved; null before the editor starts
let refusedLeaveSnapshot = null; // the content whose save failed when the person tried to leave
let leaveRunning = false;
let leavingOnPurpose = false; // saved (or told and asked again): the page may go without asking

// A number that stands for one take held in the page.
function blobTag(blob) {
  if (!blobTags.has(blob)) blobTags.set(blob, ++blobTagCount);
  return blobTags.get(blob);
}

// A 53-bit hash of a text (cyrb53): equal texts give equal hashes, different ones almost never do.
function hashText(text) {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

// The editor's content, as a hash (kept small whatever the story's size): two equal snapshots mean
// nothing changed in between.
function editorSnapshot() {
  const recordings = chapters.filter((entry) => recorders.has(entry.key)).map((entry) => {
    const state = recorders.get(entry.key);
    const audio = state.blob ? 'take:' + blobTag(state.blob) : state.url || '';
    return [entry.key, audio, state.transcript, state.includeAudio, state.includeTranscript, state.photos];
  });
  return hashText(JSON.stringify([readStoryFields(), collectChapters(), recordings, coverChoice]));
}

function markEditorSaved(snapshot) {
  savedSnapshot = snapshot;
}

// True when leaving should save first: something changed since the last save and autosave would save it.
function changedSinceSave() {
  return savedSnapshot !== null && mayAutosave() && editorSnapshot() !== savedSnapshot;
}

// True while a take being recorded holds audio that the server refused: it exists only in this page.
function refusedTakeInPage() {
  return [...recorders.values()].some((state) => state.take && state.take.refusal && state.take.pending.length > 0);
}

// Saves what changed before the page goes; answers whether it may go. A failed save keeps the page
// and says why; when it fails again with nothing changed since, the page goes without it. A take
// that only this page holds keeps the page once, the same way.
async function saveBeforeLeaving() {
  const status = byId('form-status');
  if (refusedTakeInPage() && refusedLeaveSnapshot !== 'take') {
    refusedLeaveSnapshot = 'take';
    showStatus(status, t('leave_refused_take'), true);
    return false;
  }
  if (!changedSinceSave()) return true;
  const snapshot = editorSnapshot();
  showStatus(status, t('saving'), false);
  try {
    await saveAsItStands();
    showStatus(status, t('autosaved'), false);
    return true;
  } catch (err) {
    if (snapshot === refusedLeaveSnapshot) return true; // the person was told, and leaves again
    refusedLeaveSnapshot = snapshot;
    showStatus(status, t('leave_save_failed').replace('{reason}', failureMessage(err, 'Falha na requisição.')), true);
    status.scrollIntoView({ block: 'center' });
    return false;
  }
}

// Saves, then goes to `address`; stays when the save failed.
async function leaveEditor(address) {
  if (leaveRunning) return;
  leaveRunning = true;
  try {
    if (await saveBeforeLeaving()) {
      leavingOnPurpose = true;
      window.location.href = address;
    }
  } finally {
    leaveRunning = false;
  }
}

// The address a click on a link would leave the page for, or null (a new tab, a download, a mail
// link, a place in this page, a click with a modifier).
function leavingAddress(event) {
  if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return null;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link || (link.target && link.target !== '_self') || link.hasAttribute('download')) return null;
  const url = new URL(link.href, window.location.href);
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const here = new URL(window.location.href);
  if (url.hash && url.origin + url.pathname + url.search === here.origin + here.pathname + here.search) return null;
  return url.href;
}

function onLinkClick(event) {
  const address = leavingAddress(event);
  if (!address) return;
  event.preventDefault();
  leaveEditor(address);
}

// As a tab closes: the story goes out in a request that outlives the page when it can (no take to
// upload, small enough, no new story being created meanwhile). Answers whether it was sent.
function sendStoryAsPageCloses() {
  if (!storyId && savesRunning > 0) return false;
  const recordings = Object.create(null);
  for (const entry of chapters) {
    const state = recorders.get(entry.key);
    if (!state) continue;
    if (state.blob && !state.url) return false;
    recordings[entry.key] = recordingEntry(state, state.url);
  }
  const status = currentStory && currentStory.status === 'published' ? 'published' : 'draft';
  const body = JSON.stringify({ ...readStoryFields(), recordings, chapters: collectChapters(), status });
  if (new Blob([body]).size > UNLOAD_SEND_MAX_BYTES) return false;
  const path = storyId ? '/api/admin/stories/' + encodeURIComponent(storyId) : '/api/admin/stories';
  fetch(path, { method: storyId ? 'PUT' : 'POST', headers: apiHeaders({ 'Content-Type': 'application/json' }), body, keepalive: true })
    .catch(() => {});
  return true;
}

// A tab closed or reloaded with unsaved changes: they are sent if they can be, and the browser asks
// whether to leave, so the person may stay and save.
function onBeforeUnload(event) {
  if (leavingOnPurpose || !(changedSinceSave() || refusedTakeInPage())) return;
  sendStoryAsPageCloses();
  event.preventDefault();
  event.returnValue = '';
}

// The desktop window asks this before it closes, and the language menu before it reloads the page:
// the page saves first; false keeps it.
async function beforePageGoes() {
  const mayGo = await saveBeforeLeaving();
  if (mayGo) leavingOnPurpose = true;
  return mayGo;
}

// From now on, leaving the editor saves first.
function watchLeaving() {
  markEditorSaved(editorSnapshot());
  document.addEventListener('click', onLinkClick);
  window.addEventListener('beforeunload', onBeforeUnload);
  window.desktopBeforeClose = beforePageGoes;
  setPageLeaveGuard(beforePageGoes);
}
