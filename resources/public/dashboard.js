'use strict';
// Dashboard: the login box for visitors, and for a logged-in user every story of every account, newest
// edit first, with a status filter and per-story actions (open, view, export, upload, delete).
// The page's names live in this block, so they never meet those of common.js.
{
  const STATUS_FILTERS = ['all', 'published', 'drafts'];
  const UPDATED_AT_ORDER = new Intl.Collator();
  let dashboardStatusFilter = 'all';
  let listLoadsStarted = 0; // number of the last list load started
  let listLoadDrawn = 0; // number of the load whose answer the list shows
  const SEARCH_PAUSE_MS = 250; // typing pause before the words are searched
  let searchWords = ''; // the search field's words, '' when the whole list shows
  let searchTimer = 0;

  function byId(id) {
    return document.getElementById(id);
  }

  function storyPath(id) {
    return '/api/admin/stories/' + encodeURIComponent(id);
  }

  // ---- Session and screens ----

  function showDashboard(session) {
    const single = session.singleUserMode === true;
    byId('current-username').textContent = session.username || '';
    byId('current-username').hidden = single;
    byId('logout-link').hidden = single;
    showScreen(byId('auth-screen'), byId('dashboard-shell'), byId('dashboard-shell'));
    refreshList();
    loadUnfinishedTakes();
  }

  // Reads the session and shows the matching screen; when it cannot be read, shows neither.
  async function checkSession() {
    let session;
    try {
      session = await apiGet('/api/session');
    } catch {
      showScreen(byId('auth-screen'), byId('dashboard-shell'), null);
      return;
    }
    if (session && session.loggedIn === true) showDashboard(session);
    else showScreen(byId('auth-screen'), byId('dashboard-shell'), byId('auth-screen'));
  }

  function openRequestedTab() {
    if (new URLSearchParams(window.location.search).get('tab') === 'register') selectAuthTab('register');
  }

  // ---- The list ----

  function byUpdatedAtDesc(a, b) {
    return UPDATED_AT_ORDER.compare(String(b.updatedAt ?? ''), String(a.updatedAt ?? ''));
  }

  function matchesStatusFilter(story) {
    if (dashboardStatusFilter === 'published') return story.status === 'published';
    if (dashboardStatusFilter === 'drafts') return story.status !== 'published';
    return true;
  }

  // "by owner · place · category", each piece only when present.
  function metaLine(story) {
    const pieces = [];
    if (story.ownerName) pieces.push(t('by_user') + ' ' + story.ownerName);
    if (story.place) pieces.push('· ' + story.place);
    if (story.category) pieces.push('· ' + story.category);
    return pieces.join(' ');
  }

  // The row's buttons as [action, text key, extra class], in their order.
  function rowButtons(story) {
    const published = story.status === 'published';
    const owner = story.isOwner === true;
    const buttons = [['open', owner ? 'admin_edit' : 'admin_view_page', '']];
    if (published) {
      buttons.push(['view', 'admin_view_page', 'secondary'], ['html', 'download_html', 'secondary'],
        ['pdf', 'download_pdf', 'secondary']);
    }
    if (published && owner) buttons.push(['upload', 'admin_upload_hosted', 'secondary']);
    if (owner) buttons.push(['delete', 'admin_delete', 'danger']);
    return buttons;
  }

  // A search result's snippet: the server sends it escaped, with <mark> around the matched words.
  function snippetHtml(story) {
    return typeof story.snippet === 'string' && story.snippet ? `<p class="search-snippet">${story.snippet}</p>` : '';
  }

  // One row's markup; every value from the story is escaped. `texts` holds the escaped texts by key.
  function storyRowHtml(story, index, texts) {
    const id = escapeHtml(String(story.id ?? ''));
    const titleId = 'story-title-' + index;
    const pillKey = story.status === 'published' ? 'admin_status_published' : 'admin_status_draft';
    const buttons = rowButtons(story).map(([action, key, extra]) =>
      `<button type="button" class="small ${extra}" data-action="${action}" data-id="${id}" aria-describedby="${titleId}">${texts[key]}</button>`);
    return `<div class="story-row">
      <div class="info">
        <span class="status-pill ${escapeHtml(story.status)}">${texts[pillKey]}</span>
        <strong id="${titleId}">${story.storyName ? escapeHtml(story.storyName) : '—'}</strong>
        <div class="meta">${escapeHtml(metaLine(story))}</div>
        ${snippetHtml(story)}
      </div>
      <div class="row-actions">${buttons.join('')}</div>
    </div>`;
  }

  function rowTexts() {
    const keys = ['admin_edit', 'admin_view_page', 'download_html', 'download_pdf', 'admin_upload_hosted',
      'admin_delete', 'admin_status_published', 'admin_status_draft'];
    return Object.fromEntries(keys.map((key) => [key, escapeHtml(t(key))]));
  }

  // Replaces the list in one step with `shown`, or with the text of `emptyKey` when it is empty.
  function drawRows(shown, emptyKey) {
    const list = byId('stories-list');
    if (shown.length === 0) {
      list.innerHTML = `<div class="empty-state">${escapeHtml(t(emptyKey))}</div>`;
      return;
    }
    const texts = rowTexts();
    list.innerHTML = shown.map((story, index) => storyRowHtml(story, index, texts)).join('');
  }

  // Draws every story that passes the filter chosen last, newest edit first.
  function drawList(stories) {
    drawRows(stories.slice().sort(byUpdatedAtDesc).filter(matchesStatusFilter), 'admin_empty');
  }

  // Fetches every story and draws it. An answer that arrives after the answer of a later load is
  // dropped, so the list never goes back to older data; a failure keeps the list and says why.
  async function loadList() {
    const ticket = ++listLoadsStarted;
    let stories;
    try {
      stories = await apiGet('/api/admin/stories');
    } catch (err) {
      showStatus(byId('list-status'), err.message, true);
      return;
    }
    if (ticket < listLoadDrawn) return;
    listLoadDrawn = ticket;
    drawList(Array.isArray(stories) ? stories : []);
  }

  function chooseFilter(event) {
    const value = event.currentTarget.dataset.statusFilter;
    if (!STATUS_FILTERS.includes(value)) return;
    dashboardStatusFilter = value;
    for (const button of document.querySelectorAll('[data-status-filter]')) {
      const active = button === event.currentTarget;
      button.classList.toggle('active', active);
      button.setAttribute('aria-pressed', String(active));
    }
    refreshList();
  }

  // ---- Search ----

  // The list again as the page shows it now: the search's matches while words are typed, else every story.
  function refreshList() {
    if (searchWords) runSearch(searchWords);
    else loadList();
  }

  function showSearchCount(count) {
    byId('dashboard-search-status').textContent =
      count === null ? '' : t('search_results_count').replace('{n}', String(count));
  }

  // Draws the matches, best first, that pass the filter chosen last.
  function drawSearchResults(found) {
    const shown = found.filter(matchesStatusFilter);
    drawRows(shown, found.length ? 'gallery_empty_filtered' : 'search_no_results');
    showSearchCount(shown.length);
  }

  // Asks for the stories holding `words` (drafts too). Only the answer to the request started last
  // is drawn, whether that was a search or a list load; a failure keeps the list and says why.
  async function runSearch(words) {
    const ticket = ++listLoadsStarted;
    const list = byId('stories-list');
    list.setAttribute('aria-busy', 'true');
    try {
      const found = await apiGet('/api/search?q=' + encodeURIComponent(words));
      if (ticket !== listLoadsStarted) return;
      listLoadDrawn = ticket;
      drawSearchResults(Array.isArray(found) ? found : []);
    } catch (err) {
      if (ticket === listLoadsStarted) showStatus(byId('list-status'), err.message, true);
    } finally {
      if (ticket === listLoadsStarted) list.removeAttribute('aria-busy');
    }
  }

  // Words are searched after a pause in typing (at once on Enter); clearing the field brings the
  // whole list back.
  function onSearchInput(event) {
    const words = byId('dashboard-search').value.trim();
    const now = event.type === 'keydown';
    if (now && event.key !== 'Enter') return;
    if (now) event.preventDefault();
    if (words === searchWords && !now) return;
    clearTimeout(searchTimer);
    searchWords = words;
    if (!words) {
      byId('stories-list').removeAttribute('aria-busy');
      showSearchCount(null);
      loadList();
      return;
    }
    if (now) runSearch(words);
    else searchTimer = setTimeout(() => runSearch(words), SEARCH_PAUSE_MS);
  }

  // ---- Row actions ----

  function openInEditor(id) {
    window.location.href = 'new-story.html?id=' + encodeURIComponent(id);
  }

  // The reader page: in the same window inside the desktop shell, else in a new tab.
  function viewPage(id) {
    const url = 'story.html?id=' + encodeURIComponent(id);
    if (isDesktopApp) window.location.href = url;
    else window.open(url, '_blank', 'noopener');
  }

  // The story's name as its row shows it ("" for none), for the notification naming the export.
  function rowStoryName(button) {
    const title = document.getElementById(button.getAttribute('aria-describedby') || '');
    return title && title.textContent !== '—' ? title.textContent : '';
  }

  // The PDF comes in the page size chosen above the list (A4 unless A5 is chosen).
  function downloadStory(id, button, kind) {
    const size = byId('pdf-page-size').value === 'a5' ? 'a5' : 'a4';
    const query = kind === 'pdf' ? '?pageSize=' + size : '';
    downloadExport(storyPath(id) + '/export/' + kind + query, id + '.' + kind, button, rowStoryName(button));
  }

  async function uploadToHosted(id, button) {
    button.disabled = true;
    button.textContent = t('admin_upload_hosted_sending');
    try {
      const answer = await apiSend('POST', storyPath(id) + '/upload-to-hosted');
      showStatus(byId('list-status'), t('admin_upload_hosted_done') + ' ' + (answer.url || ''), false);
    } catch (err) {
      showStatus(byId('list-status'), err.message, true);
    } finally {
      button.disabled = false;
      button.textContent = t('admin_upload_hosted');
    }
  }

  // Deletes after the user confirms (a boolean in a browser, a promise of one in the desktop shell).
  async function deleteStory(id, button) {
    const confirmed = await window.confirm(t('admin_delete_confirm'));
    if (confirmed !== true) {
      button.focus();
      return;
    }
    button.disabled = true;
    try {
      await apiSend('DELETE', storyPath(id));
    } catch (err) {
      button.disabled = false;
      showStatus(byId('list-status'), err.message, true);
      return;
    }
    document.querySelector('[data-status-filter].active').focus();
    refreshList();
  }

  const ROW_ACTIONS = {
    open: openInEditor,
    view: viewPage,
    html: (id, button) => downloadStory(id, button, 'html'),
    pdf: (id, button) => downloadStory(id, button, 'pdf'),
    upload: uploadToHosted,
    delete: deleteStory,
  };

  function onRowAction(event) {
    const button = event.target.closest('button[data-action]');
    if (!button || !Object.prototype.hasOwnProperty.call(ROW_ACTIONS, button.dataset.action)) return;
    ROW_ACTIONS[button.dataset.action](button.dataset.id, button);
  }

  // Rows built with `t` before the first-run language was adopted are drawn again.
  function redrawInNewLanguage() {
    if (!byId('dashboard-shell').hidden) refreshList();
  }

  // ---- Unfinished takes of no story ----

  function takeLength(ms) {
    const seconds = Math.max(0, Math.round(Number(ms) / 1000) || 0);
    return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
  }

  async function discardTake(id, row) {
    if ((await Promise.resolve(window.confirm(t('takes_confirm_discard')))) !== true) return;
    try {
      await apiSend('DELETE', '/api/admin/takes/' + encodeURIComponent(id));
      row.remove();
      byId('unfinished-takes').hidden = byId('unfinished-takes-list').children.length === 0;
    } catch (err) {
      showStatus(byId('unfinished-takes-status'), err.message, true);
    }
  }

  function takeRow(take) {
    const row = el('li', 'unfinished-take');
    const info = el('span', 'unfinished-take-info');
    info.textContent = takeLength(take.durationMs) + ' · ' + formatDate(take.updatedAt);
    const keep = el('a', 'button-link small');
    keep.href = 'new-story.html';
    keep.textContent = t('takes_open_new_story');
    const discard = el('button', 'secondary small');
    discard.type = 'button';
    discard.textContent = t('takes_discard');
    discard.addEventListener('click', () => discardTake(String(take.id), row));
    row.append(info, keep, discard);
    return row;
  }

  // Lists the takes that a crash left unfinished before their story was first saved.
  async function loadUnfinishedTakes() {
    let takes;
    try {
      takes = await apiGet('/api/admin/takes?storyId=');
    } catch {
      return; // the list only decorates the page
    }
    const rows = Array.isArray(takes) ? takes.map(takeRow) : [];
    byId('unfinished-takes-list').replaceChildren(...rows);
    byId('unfinished-takes').hidden = rows.length === 0;
  }

  // ---- Start-up ----
  for (const button of document.querySelectorAll('[data-status-filter]')) {
    button.addEventListener('click', chooseFilter);
  }
  byId('stories-list').addEventListener('click', onRowAction);
  byId('dashboard-search').addEventListener('input', onSearchInput);
  byId('dashboard-search').addEventListener('keydown', onSearchInput);
  document.addEventListener('quillet:languagechange', redrawInNewLanguage);
  document.addEventListener('DOMContentLoaded', () => {
    checkSession();
    openRequestedTab();
    wireAccountControls(checkSession);
  });
}
