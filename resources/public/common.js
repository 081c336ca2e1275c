// Quillet page runtime, loaded by every page before its own script: requests, escaping, interface
// texts in three languages, theme, branding, story exports and the progress toast of long jobs.
'use strict';

// ---- Build settings (kept in one place) ----
const HOSTED_SITE_HOST = 'quillet.app'; // host name of the hosted web edition
const AI_KEY_PAGE_URL = 'https://aistudio.google.com/apikey'; // where the AI provider hands out API keys
const AI_KEY_PAGE_LABEL = AI_KEY_PAGE_URL.replace(/^[a-z]+:\/\//i, '');

// ---- Constants ----
const SUPPORTED_LANGS = ['pt', 'en', 'it'];
const LOCALE_BY_LANG = { pt: 'pt-BR', en: 'en-US', it: 'it-IT' };
const LANG_STORAGE_KEY = 'quillet-lang';
const THEME_STORAGE_KEY = 'quillet-theme';
const TEXT_SIZE_STORAGE_KEY = 'quillet-text-size';
const TEXT_SIZES = ['normal', 'large', 'larger'];
const JOB_POLL_INTERVAL_MS = 400;
const I18N_ATTRIBUTES = ['data-i18n', 'data-i18n-html', 'data-i18n-placeholder', 'data-i18n-aria-label'];

const DEFAULT_CATEGORIES = {
  pt: ['Viagem', 'Trabalho', 'Lesão', 'Conquista', 'Relacionamento', 'Casamento', 'Divórcio',
    'Memória de Infância', 'Família', 'Tragédia Pessoal'],
  en: ['Travel', 'Work', 'Injury', 'Achievement', 'Relationship', 'Marriage', 'Divorce',
    'Childhood Memory', 'Family', 'Personal Tragedy'],
  it: ['Viaggio', 'Lavoro', 'Infortunio', 'Traguardo', 'Relazione', 'Matrimonio', 'Divorzio',
    "Ricordo d'infanzia", 'Famiglia', 'Tragedia Personale'],
};

// True inside the desktop shell, which injects `desktopBridge` before any page script runs.
const isDesktopApp = typeof window.desktopBridge !== 'undefined' && window.desktopBridge !== null;

// ---- Markup ----

// Text safe for markup and double-quoted attributes; null and undefined give "".
function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// A new element with an optional class and optional inner markup (callers escape user text in it).
function el(tag, className, html) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (html !== undefined && html !== null) node.innerHTML = html;
  return node;
}

// ---- Requests ----

// Request headers that name the interface language, so the server answers its messages in it.
function apiHeaders(extra) {
  const lang = getLang();
  return Object.assign({ 'Accept-Language': SUPPORTED_LANGS.includes(lang) ? lang : 'pt' }, extra);
}

// GETs a JSON answer; fails with "Falha ao carregar <path>" on any non-2xx or unreadable answer.
async function apiGet(path) {
  const failure = 'Falha ao carregar ' + path;
  let res;
  try {
    res = await fetch(path, { headers: apiHeaders({ Accept: 'application/json' }) });
  } catch {
    throw new Error(failure);
  }
  if (!res.ok) throw new Error(failure);
  try {
    return await res.json();
  } catch {
    throw new Error(failure);
  }
}

// Sends a JSON request; answers the parsed object, or fails with the server's `error`
// ("Falha na requisição." when the answer carries none).
async function apiSend(method, path, body) {
  const options = { method, headers: apiHeaders({ 'Content-Type': 'application/json' }) };
  if (body !== undefined) options.body = JSON.stringify(body);
  let res;
  try {
    res = await fetch(path, options);
  } catch {
    throw new Error('Falha na requisição.');
  }
  let data = {};
  try {
    data = (await res.json()) ?? {};
  } catch {
    data = {};
  }
  if (!res.ok) {
    const message = data && typeof data.error === 'string' && data.error ? data.error : 'Falha na requisição.';
    throw new Error(message);
  }
  return data;
}

// Shows a message in a status line, styled as an error or a success.
function showStatus(element, message, isError) {
  if (!element) return;
  element.textContent = message;
  element.className = 'status-msg ' + (isError ? 'err' : 'ok');
}

// ---- Language and texts ----

function readStorage(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage refused (private mode, quota): the choice lasts for this page only
  }
}

// The stored interface language, or "pt"; an unsupported stored code is answered as it is.
function getLang() {
  return readStorage(LANG_STORAGE_KEY) || 'pt';
}

// Stores the language, or "pt" when it is not supported.
function setLang(lang) {
  writeStorage(LANG_STORAGE_KEY, SUPPORTED_LANGS.includes(lang) ? lang : 'pt');
}

// The key's text in the interface language, else the Portuguese text, else the key itself.
function t(key) {
  if (!Object.prototype.hasOwnProperty.call(TRANSLATIONS, key)) return key;
  const entry = TRANSLATIONS[key];
  const lang = getLang();
  const text = Object.prototype.hasOwnProperty.call(entry, lang) ? entry[lang] : '';
  if (typeof text === 'string' && text) return text;
  return entry.pt || key;
}

function localeForLang() {
  return LOCALE_BY_LANG[getLang()] || 'pt-BR';
}

// One date formatter per locale: building one per call made long lists slow to draw.
const DATE_FORMATTERS = new Map();

// The date of an ISO date string as "day month year" in the interface language; "" when empty or unreadable.
function formatDate(iso) {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const locale = localeForLang();
  let formatter = DATE_FORMATTERS.get(locale);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', year: 'numeric' });
    DATE_FORMATTERS.set(locale, formatter);
  }
  return formatter.format(date);
}

// The ten suggested story categories in the interface language.
function getDefaultCategories() {
  return (DEFAULT_CATEGORIES[getLang()] || DEFAULT_CATEGORIES.pt).slice();
}

function applyI18nAttribute(node, attribute) {
  const text = t(node.getAttribute(attribute));
  if (attribute === 'data-i18n') node.textContent = text;
  else if (attribute === 'data-i18n-html') node.innerHTML = text; // table texts only, never user input
  else if (attribute === 'data-i18n-placeholder') node.setAttribute('placeholder', text);
  else node.setAttribute('aria-label', text);
}

// Fills every marked element under the root (the whole document by default) with its text.
function applyI18n(root) {
  const scope = root || document;
  for (const attribute of I18N_ATTRIBUTES) {
    const nodes = Array.from(scope.querySelectorAll('[' + attribute + ']'));
    if (scope.hasAttribute && scope.hasAttribute(attribute)) nodes.unshift(scope);
    for (const node of nodes) applyI18nAttribute(node, attribute);
  }
}

// ---- Theme ----

function getTheme() {
  return document.documentElement.getAttribute('data-theme') || 'light';
}

function setTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
  writeStorage(THEME_STORAGE_KEY, theme);
}

// ---- Text size ----

// The root's `data-text-size` ("normal", "large" or "larger"); "normal" when unset or unknown.
function getTextSize() {
  const size = document.documentElement.getAttribute('data-text-size');
  return TEXT_SIZES.includes(size) ? size : 'normal';
}

// Sets and stores the text size; the style sheet scales every text from the root.
function setTextSize(size) {
  const chosen = TEXT_SIZES.includes(size) ? size : 'normal';
  document.documentElement.setAttribute('data-text-size', chosen);
  writeStorage(TEXT_SIZE_STORAGE_KEY, chosen);
}

// The header's text-size button, placed before the theme button of every page that has one: each
// press moves to the next size (normal, large, larger, then normal again).
function initTextSizeButton() {
  const themeButton = document.getElementById('theme-toggle');
  if (!themeButton || document.getElementById('text-size-toggle')) return;
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'text-size-toggle';
  button.className = 'theme-toggle text-size-toggle';
  button.innerHTML = '<span aria-hidden="true">A<small>A</small></span>';
  labelTextSizeButton(button);
  button.addEventListener('click', () => {
    setTextSize(TEXT_SIZES[(TEXT_SIZES.indexOf(getTextSize()) + 1) % TEXT_SIZES.length]);
    labelTextSizeButton(button);
  });
  document.addEventListener('quillet:languagechange', () => labelTextSizeButton(button));
  themeButton.before(button);
}

// Names the button by the size in force and the one a press gives.
function labelTextSizeButton(button) {
  const next = TEXT_SIZES[(TEXT_SIZES.indexOf(getTextSize()) + 1) % TEXT_SIZES.length];
  const label = t('text_size_label') + ': ' + t('text_size_' + getTextSize()) + ' → ' + t('text_size_' + next);
  button.setAttribute('aria-label', label);
  button.title = label;
  button.dataset.size = getTextSize();
}

// ---- Branding ----

function brandMarkup(settings) {
  const logo = settings.appLogoUrl
    ? '<img class="brand-logo" src="' + escapeHtml(settings.appLogoUrl) + '" alt="">'
    : '';
  return logo + '<span class="brand-name">' + escapeHtml(settings.appName || 'Quillet') + '</span>';
}

function applyCustomTagline(container, tagline) {
  let span = Array.from(container.children).find((c) => c.classList.contains('app-custom-tagline'));
  if (!tagline) {
    if (span) span.remove();
    return;
  }
  if (!span) span = el('span', 'app-custom-tagline');
  container.appendChild(span); // also moves an existing one to the end
  span.textContent = tagline;
}

// Shows the configured name, logo and tagline in the header; leaves the brand alone when the settings can't be read.
async function applyBranding() {
  let settings;
  try {
    settings = await apiGet('/api/settings');
  } catch {
    return;
  }
  if (!settings || typeof settings !== 'object') return;
  for (const brand of document.querySelectorAll('.brand')) {
    brand.innerHTML = brandMarkup(settings);
    const container = (brand.parentElement && brand.parentElement.closest('.brand-text')) || brand.parentElement;
    if (container) applyCustomTagline(container, settings.appTagline || '');
  }
}

// ---- Story exports ----

function describeFailure(err) {
  if (typeof err === 'string') return err;
  if (err && err.message) return err.message;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

// Asks the shell to fetch an export from this server and stream it into the Downloads folder
// itself (no bytes pass through the page); resolves with the saved path. `onProgress` hears
// { received, total } as the bytes arrive (total null when the server did not announce it).
function saveExportThroughShell(url, filename, onProgress) {
  const address = new URL(url, window.location.href).href;
  return window.desktopBridge.invoke('download_export', { url: address, filename }, { onProgress });
}

// Shows an export's progress in the toast: the percentage once the size is known, the megabytes
// received before. Without the sliding bar, and with a bar that steps rather than glides: its
// news come several times a second, and gliding between them would keep the page drawing
// throughout the save.
function exportProgressShower(label) {
  showTranscribeToast(label, false, true);
  let shown = '0%';
  return ({ received, total } = {}) => {
    const text = total ? Math.floor((100 * received) / total) + '%' : Math.floor(received / 1048576) + ' MB';
    if (text === shown) return;
    shown = text;
    if (total) updateTranscribeToast((100 * received) / total);
    else document.getElementById('transcribe-toast-percent').textContent = text;
  };
}

// Downloads a story export: in a browser by navigating to it; in the desktop edition through the
// shell, with the progress in the toast, an alert naming the saved file or the failure, and a
// desktop notification naming the story (`storyName`, else the file) when the window is in the
// background. The button is disabled and reads "Saving..." meanwhile.
async function downloadExport(url, filename, button, storyName) {
  if (!isDesktopApp) {
    window.location.href = url;
    return;
  }
  const label = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = t('saving');
  }
  const subject = jobSubject(storyName) || filename;
  try {
    const onProgress = exportProgressShower(t('export_saving_toast') + ' — ' + subject);
    const path = await saveExportThroughShell(url, filename, onProgress);
    notifyDesktop(t('notify_export_done'), subject);
    alert('Saved to ' + path);
  } catch (err) {
    console.error('Download error:', err);
    notifyDesktop(t('notify_export_failed'), subject);
    alert('Download failed: ' + describeFailure(err));
  } finally {
    hideTranscribeToast();
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
  }
}

// ---- Desktop notifications ----

// Asks the desktop shell for a system notification, which it shows only while its window is in
// the background; answers whether one was shown. Outside the desktop edition it does nothing, and
// it never fails.
async function notifyDesktop(title, body) {
  if (!isDesktopApp) return false;
  try {
    return await window.desktopBridge.invoke('notify', { title: String(title), body: String(body || '') });
  } catch {
    return false;
  }
}

// The names of a job's story and chapter as "Story — Chapter", leaving out those not given.
function jobSubject(storyName, chapterName) {
  return [storyName, chapterName].filter((name) => name && String(name).trim()).join(' — ');
}

// ---- Progress toast and transcription jobs ----

function ensureTranscribeToast() {
  let toast = document.getElementById('transcribe-toast');
  if (toast) return toast;
  toast = el('div', 'transcribe-toast');
  toast.id = 'transcribe-toast';
  toast.hidden = true;
  toast.setAttribute('role', 'status');
  toast.setAttribute('aria-live', 'polite');
  toast.innerHTML =
    '<div class="toast-label"><span id="transcribe-toast-label"></span>' +
    '<span id="transcribe-toast-percent" class="toast-percent">0%</span></div>' +
    '<div class="toast-track"><div id="transcribe-toast-bar" class="toast-bar"></div></div>';
  document.body.appendChild(toast);
  return toast;
}

// Shows the toast with a label, as a progress bar from 0% or, when indeterminate, as a sliding bar.
// A `stepped` bar jumps to each new value instead of gliding to it.
function showTranscribeToast(label, indeterminate, stepped) {
  const toast = ensureTranscribeToast();
  document.getElementById('transcribe-toast-label').textContent = label;
  toast.classList.toggle('indeterminate', !!indeterminate);
  toast.classList.toggle('stepped', !!stepped);
  document.getElementById('transcribe-toast-percent').hidden = !!indeterminate;
  updateTranscribeToast(0);
  toast.hidden = false;
}

// Moves the toast's bar to the percent (0 to 100) and shows the number.
function updateTranscribeToast(percent) {
  ensureTranscribeToast();
  const value = Math.min(100, Math.max(0, Math.round(Number(percent) || 0)));
  document.getElementById('transcribe-toast-bar').style.width = value + '%';
  document.getElementById('transcribe-toast-percent').textContent = value + '%';
}

function hideTranscribeToast() {
  const toast = document.getElementById('transcribe-toast');
  if (toast) toast.hidden = true;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Follows a transcription job to its end, moving the toast; answers the transcript ("" when none),
// or fails with the job's error or with the read failure of a status request. When the job ends,
// the desktop edition notifies naming `subject`'s story and chapter ({ story, chapter }, optional).
async function pollTranscribeJob(jobId, subject) {
  const path = '/api/admin/transcribe/' + encodeURIComponent(jobId) + '/status';
  const names = jobSubject(subject && subject.story, subject && subject.chapter);
  for (;;) {
    const status = await apiGet(path);
    updateTranscribeToast(status.percent || 0);
    if (status.done) {
      notifyDesktop(status.error ? t('notify_transcription_failed') : t('notify_transcription_done'), names);
      if (status.error) throw new Error(status.error);
      return status.transcript || '';
    }
    await delay(JOB_POLL_INTERVAL_MS);
  }
}

// ---- Page start ----

// Header language selector: shows the language, applies every text, and reloads on a change.
// A page with work to save sets this to an async function that saves and answers whether the page
// may be left now.
let pageLeaveGuard = null;

function setPageLeaveGuard(guard) {
  pageLeaveGuard = guard;
}

// The language menu reloads the page in the chosen language, once the page may be left.
function initLanguageSelector() {
  const select = document.getElementById('lang-select');
  if (select) {
    select.value = getLang();
    select.addEventListener('change', async () => {
      const chosen = select.value;
      if (pageLeaveGuard && !(await pageLeaveGuard())) {
        select.value = getLang();
        return;
      }
      setLang(chosen);
      window.location.reload();
    });
  }
  applyI18n();
}

function languagePickerMarkup() {
  const choices = [['pt', 'Português'], ['en', 'English'], ['it', 'Italiano']];
  const buttons = choices
    .map(([code, name]) => '<button type="button" data-lang="' + code + '">' + name + '</button>')
    .join('');
  return (
    '<div class="login-box" style="width:100%;max-width:380px;margin:auto" role="dialog" aria-modal="true" aria-labelledby="lang-picker-title">' +
    '<h2 id="lang-picker-title" style="font-size:1.2rem">Escolha seu idioma<br>Choose your language<br>Scegli la tua lingua</h2>' +
    '<div style="display:flex;flex-direction:column;gap:10px;margin-top:20px">' + buttons + '</div></div>'
  );
}

async function chooseFirstLanguage(lang) {
  setLang(lang);
  try {
    await apiSend('PUT', '/api/admin/settings', { defaultLanguage: lang });
  } catch {
    // no session or no right to change the settings: the choice stays local
  }
  window.location.reload();
}

// Full-window picker that only a choice of language closes.
function showLanguagePicker() {
  if (document.getElementById('lang-picker-overlay')) return;
  const overlay = el('div', 'preview-overlay', languagePickerMarkup());
  overlay.id = 'lang-picker-overlay';
  overlay.style.display = 'flex';
  overlay.style.alignItems = 'center';
  overlay.style.justifyContent = 'center';
  for (const button of overlay.querySelectorAll('button[data-lang]')) {
    button.addEventListener('click', () => {
      for (const b of overlay.querySelectorAll('button')) b.disabled = true;
      chooseFirstLanguage(button.dataset.lang);
    });
  }
  document.body.appendChild(overlay);
  overlay.querySelector('button[data-lang]').focus();
}

// First visit on this origin: adopt the server's default language, or ask for one. After adopting
// it, the document receives the event "quillet:languagechange" ({ detail: { lang } }) so that a page
// can rebuild texts it made with `t` before the language was known.
async function initFirstRunLanguage() {
  if (readStorage(LANG_STORAGE_KEY)) return;
  let lang = '';
  try {
    lang = (await apiGet('/api/admin/settings')).defaultLanguage;
  } catch {
    lang = '';
  }
  if (SUPPORTED_LANGS.includes(lang)) {
    setLang(lang);
    const select = document.getElementById('lang-select');
    if (select) select.value = lang;
    applyI18n();
    document.dispatchEvent(new CustomEvent('quillet:languagechange', { detail: { lang } }));
    return;
  }
  showLanguagePicker();
}

function initThemeToggle() {
  const button = document.getElementById('theme-toggle');
  if (!button) return;
  button.addEventListener('click', () => setTheme(getTheme() === 'dark' ? 'light' : 'dark'));
}

// ---- Login box (dashboard and settings) ----

const AUTH_TABS = ['login', 'register'];

// Marks the tab active, shows its form and hides the other one.
function selectAuthTab(name) {
  for (const tab of AUTH_TABS) {
    const active = tab === name;
    const button = document.getElementById('tab-' + tab);
    button.classList.toggle('active', active);
    button.setAttribute('aria-selected', String(active));
    button.tabIndex = active ? 0 : -1;
    document.getElementById(tab + '-form').hidden = !active;
  }
}

// Tab and Shift+Tab stay among the dialog's `selector` controls; Escape calls `onEscape`.
function keepFocusInside(overlay, onEscape, selector = 'button:not(:disabled):not([hidden])') {
  overlay.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onEscape();
      return;
    }
    if (event.key !== 'Tab') return;
    const controls = [...overlay.querySelectorAll(selector)];
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  });
}

// Arrow keys, Home and End move between the two tabs, as in any tab list.
function onAuthTabKeydown(event) {
  const current = event.currentTarget.id.replace('tab-', '');
  const moves = { ArrowLeft: -1, ArrowRight: 1, Home: -AUTH_TABS.length, End: AUTH_TABS.length };
  if (!(event.key in moves)) return;
  event.preventDefault();
  const index = Math.min(AUTH_TABS.length - 1, Math.max(0, AUTH_TABS.indexOf(current) + moves[event.key]));
  selectAuthTab(AUTH_TABS[index]);
  document.getElementById('tab-' + AUTH_TABS[index]).focus();
}

// Posts the form's user name and password as typed to `path`. On success empties the form, hides its
// error line and calls `onDone`; on failure shows the message there and keeps what was typed.
async function submitAuthForm(event, path, onDone) {
  event.preventDefault();
  const form = event.currentTarget;
  const prefix = form.id.replace('-form', '');
  const errorLine = document.getElementById(prefix + '-error');
  const submit = form.querySelector('button[type="submit"]');
  const body = {
    username: document.getElementById(prefix + '-username').value,
    password: document.getElementById(prefix + '-password').value,
  };
  submit.disabled = true;
  try {
    await apiSend('POST', path, body);
  } catch (err) {
    errorLine.textContent = err.message;
    errorLine.hidden = false;
    return;
  } finally {
    submit.disabled = false;
  }
  form.reset();
  errorLine.hidden = true;
  onDone();
}

// Wires the login box's tabs and forms and the header's Log out link; `onSessionChange` runs after
// every login, registration and logout (a failed logout too).
function wireAccountControls(onSessionChange) {
  for (const tab of AUTH_TABS) {
    const button = document.getElementById('tab-' + tab);
    button.addEventListener('click', () => selectAuthTab(tab));
    button.addEventListener('keydown', onAuthTabKeydown);
  }
  document.getElementById('login-form')
    .addEventListener('submit', (event) => submitAuthForm(event, '/api/login', onSessionChange));
  document.getElementById('register-form')
    .addEventListener('submit', (event) => submitAuthForm(event, '/api/register', onSessionChange));
  document.getElementById('logout-link').addEventListener('click', (event) => {
    event.preventDefault();
    selectAuthTab('login');
    apiSend('POST', '/api/logout').catch(() => {}).then(onSessionChange);
  });
}

// Shows one of the two screens of a page with a login box and hides the other, or hides both when
// `which` is null. On a switch from one screen to the other, focus moves into the one now shown.
function showScreen(authScreen, mainScreen, which) {
  const switched = which !== null && [authScreen, mainScreen].some((s) => s !== which && !s.hidden);
  authScreen.hidden = which !== authScreen;
  mainScreen.hidden = which !== mainScreen;
  if (!switched) return;
  const target = which === authScreen
    ? which.querySelector('form:not([hidden]) input')
    : which.querySelector('main h1');
  if (!target) return;
  if (target.tagName === 'H1') target.tabIndex = -1;
  target.focus();
}

// ---- Interface texts: key -> { pt, en, it } ----
const TRANSLATIONS = {
  // Navigation
  nav_login: { pt: 'Entrar', en: 'Log in', it: 'Accedi' },
  nav_register: { pt: 'Criar conta', en: 'Register', it: 'Registrati' },
  nav_back_all: { pt: '← Todas as histórias', en: '← All stories', it: '← Tutte le storie' },
  nav_logout: { pt: 'Sair', en: 'Log out', it: 'Esci' },
  nav_new_story: { pt: '+ Nova história', en: '+ New story', it: '+ Nuova storia' },
  nav_back_panel: { pt: '← Painel', en: '← Dashboard', it: '← Pannello' },
  nav_my_stories: { pt: 'Painel de histórias', en: 'Story Dashboard', it: 'Pannello delle storie' },
  nav_settings: { pt: 'Configurações', en: 'Settings', it: 'Impostazioni' },
  nav_back_all_stories: { pt: '← Início', en: '← Home', it: '← Home' },
  nav_help: { pt: 'Ajuda', en: 'Help', it: 'Aiuto' },
  theme_toggle_label: { pt: 'Alternar tema claro/escuro', en: 'Toggle light/dark theme', it: 'Cambia tema chiaro/scuro' },

  // Login and registration
  login_tab: { pt: 'Entrar', en: 'Log in', it: 'Accedi' },
  register_tab: { pt: 'Criar conta', en: 'Sign up', it: 'Registrati' },
  login_title: { pt: 'Administração', en: 'Admin', it: 'Amministrazione' },
  login_subtitle: { pt: 'Quillet — entre com a senha.', en: 'Quillet — enter your password.', it: 'Quillet — inserisci la password.' },
  username_placeholder: { pt: 'Usuário', en: 'Username', it: 'Nome utente' },
  login_password_placeholder: { pt: 'Senha', en: 'Password', it: 'Password' },
  login_submit: { pt: 'Entrar', en: 'Log in', it: 'Accedi' },
  register_title: { pt: 'Criar conta', en: 'Create account', it: 'Crea account' },
  register_subtitle: { pt: 'Aplicação interna — qualquer pessoa pode criar uma conta.', en: 'Internal app — anyone can create an account.', it: 'Applicazione interna — chiunque può creare un account.' },
  register_password_placeholder: { pt: 'Senha (mín. 6 caracteres)', en: 'Password (min. 6 characters)', it: 'Password (min. 6 caratteri)' },
  register_submit: { pt: 'Criar conta', en: 'Create account', it: 'Crea account' },

  // Gallery
  published_stories_title: { pt: 'Histórias publicadas', en: 'Published Stories', it: 'Storie pubblicate' },
  filter_by_category: { pt: 'por Categoria', en: 'by Category', it: 'per Categoria' },
  filter_by_place: { pt: 'por Lugar', en: 'by Place', it: 'per Luogo' },
  filter_by_year: { pt: 'por Ano (início)', en: 'by Year (start)', it: 'per Anno (inizio)' },
  filter_all: { pt: '— Todos —', en: '— All —', it: '— Tutti —' },
  filter_clear: { pt: 'Limpar filtros', en: 'Clear filters', it: 'Cancella filtri' },
  gallery_empty: { pt: 'Nenhuma história publicada ainda.', en: 'No stories published yet.', it: 'Nessuna storia pubblicata ancora.' },
  gallery_empty_filtered: { pt: 'Nenhuma história corresponde a esses filtros.', en: 'No stories match these filters.', it: 'Nessuna storia corrisponde a questi filtri.' },
  download_html: { pt: 'Baixar HTML', en: 'Download HTML', it: 'Scarica HTML' },
  download_pdf: { pt: 'Baixar PDF', en: 'Download PDF', it: 'Scarica PDF' },
  pdf_page_size_label: { pt: 'Tamanho das páginas do PDF', en: 'PDF page size', it: 'Formato delle pagine del PDF' },
  pdf_page_size_a4: { pt: 'A4 (folha comum)', en: 'A4 (standard sheet)', it: 'A4 (foglio normale)' },
  pdf_page_size_a5: { pt: 'A5 (tamanho de livro)', en: 'A5 (book size)', it: 'A5 (formato libro)' },
  cover_photo_label: { pt: 'Foto da capa do livro', en: 'Book cover photo', it: 'Foto di copertina del libro' },
  cover_photo_first: { pt: 'A primeira foto da história', en: 'The story\'s first photo', it: 'La prima foto della storia' },
  cover_photo_none: { pt: 'Sem foto na capa', en: 'No photo on the cover', it: 'Nessuna foto in copertina' },
  cover_photo_option: { pt: 'Capítulo {chapter}, foto {n}', en: 'Chapter {chapter}, photo {n}', it: 'Capitolo {chapter}, foto {n}' },

  // Reader
  story_not_found: { pt: 'História não encontrada ou ainda não publicada.', en: 'Story not found or not yet published.', it: 'Storia non trovata o non ancora pubblicata.' },
  story_translate: { pt: 'Traduzir', en: 'Translate', it: 'Traduci' },
  story_show_original: { pt: 'Mostrar original', en: 'Show original', it: 'Mostra originale' },
  transcript_label: { pt: 'Transcrição', en: 'Transcript', it: 'Trascrizione' },
  field_ongoing: { pt: 'Em andamento', en: 'On-going', it: 'In corso' },
  field_how_it_started: { pt: 'Como começou', en: 'How it started', it: 'Come è iniziata' },
  field_what_happened: { pt: 'O que aconteceu', en: 'What happened', it: 'Cosa è successo' },
  field_how_it_turned_out: { pt: 'Como terminou', en: 'How it turned out', it: 'Come è finita' },
  field_lessons_learned: { pt: 'Lições aprendidas', en: 'Lessons learned', it: 'Lezioni apprese' },

  // Dashboard
  dashboard_eyebrow: { pt: 'Todas as histórias', en: 'All stories', it: 'Tutte le storie' },
  dashboard_title: { pt: 'Painel', en: 'Dashboard', it: 'Pannello' },
  dashboard_subtitle: { pt: 'Todos os usuários veem todas as histórias, inclusive os rascunhos. Só quem criou uma história pode editá-la, publicá-la ou excluí-la.', en: "Every user can see every story, including drafts. Only a story's creator can edit, publish, or delete it.", it: 'Ogni utente può vedere tutte le storie, bozze comprese. Solo chi ha creato una storia può modificarla, pubblicarla o eliminarla.' },
  dashboard_filter_all: { pt: 'Todas (editadas por último)', en: 'All (last edited)', it: 'Tutte (ultima modifica)' },
  dashboard_filter_published: { pt: 'Publicadas', en: 'Published', it: 'Pubblicate' },
  dashboard_filter_drafts: { pt: 'Rascunhos', en: 'Drafts', it: 'Bozze' },
  admin_empty: { pt: 'Nenhuma história ainda. Clique em "+ Nova história" para começar.', en: 'No stories yet. Click "+ New story" to get started.', it: 'Nessuna storia ancora. Clicca su "+ Nuova storia" per iniziare.' },
  admin_status_draft: { pt: 'Rascunho', en: 'Draft', it: 'Bozza' },
  admin_status_published: { pt: 'Publicada', en: 'Published', it: 'Pubblicata' },
  by_user: { pt: 'por', en: 'by', it: 'di' },
  admin_edit: { pt: 'Editar', en: 'Edit', it: 'Modifica' },
  admin_view_page: { pt: 'Ver página', en: 'View page', it: 'Vedi pagina' },
  admin_delete: { pt: 'Excluir', en: 'Delete', it: 'Elimina' },
  admin_delete_confirm: { pt: 'Excluir esta história e todas as gravações? Esta ação não pode ser desfeita.', en: "Delete this story and all its recordings? This can't be undone.", it: 'Eliminare questa storia e tutte le registrazioni? Questa azione non può essere annullata.' },
  admin_upload_hosted: { pt: 'Enviar para o site', en: 'Upload to site', it: 'Carica sul sito' },
  admin_upload_hosted_sending: { pt: 'Enviando…', en: 'Uploading…', it: 'Caricamento…' },
  admin_upload_hosted_done: { pt: 'Enviado:', en: 'Uploaded:', it: 'Caricato:' },

  // Story editor
  editor_eyebrow_new: { pt: 'Nova história', en: 'New story', it: 'Nuova storia' },
  editor_title_new: { pt: 'Conte sua história', en: 'Tell your story', it: 'Racconta la tua storia' },
  editor_eyebrow_edit: { pt: 'Editar história', en: 'Edit story', it: 'Modifica storia' },
  editor_title_edit: { pt: 'Editar história', en: 'Edit story', it: 'Modifica storia' },
  view_only_banner: { pt: 'Você pode visualizar esta história, mas apenas quem a criou pode editá-la.', en: 'You can view this story, but only its creator can edit it.', it: "Puoi visualizzare questa storia, ma solo chi l'ha creata può modificarla." },
  field_your_name: { pt: 'Seu nome *', en: 'Your name *', it: 'Il tuo nome *' },
  field_story_name: { pt: 'Nome da história *', en: 'Story name *', it: 'Nome della storia *' },
  field_place: { pt: 'Lugar *', en: 'Place *', it: 'Luogo *' },
  field_place_placeholder: { pt: 'Onde a história aconteceu', en: 'Where the story took place', it: 'Dove si è svolta la storia' },
  field_category: { pt: 'Categoria *', en: 'Category *', it: 'Categoria *' },
  field_category_placeholder: { pt: 'Escolha ou digite uma nova categoria', en: 'Choose or type a new category', it: 'Scegli o scrivi una nuova categoria' },
  field_summary: { pt: 'Resumo *', en: 'Summary *', it: 'Riepilogo *' },
  field_summary_placeholder: { pt: 'ex.: Como restaurei meu carro antigo, Como ajudei uma pessoa em situação de rua, Como sobrevivi a um salto de paraquedas...', en: 'e.g. How I restored my old car, How I helped a homeless person, How I survived a parachute jump...', it: 'es. Come ho restaurato la mia vecchia auto, Come ho aiutato una persona senza dimora, Come sono sopravvissuto a un lancio col paracadute...' },
  field_start_date: { pt: 'Início (mês/ano ou ano) *', en: 'Start (month/year or year) *', it: 'Inizio (mese/anno o anno) *' },
  field_end_date: { pt: 'Fim (mês/ano ou ano) *', en: 'End (month/year or year) *', it: 'Fine (mese/anno o anno) *' },
  field_date_placeholder: { pt: 'MM/AAAA ou AAAA', en: 'MM/YYYY or YYYY', it: 'MM/AAAA o AAAA' },
  field_start_date_short: { pt: 'Início', en: 'Start', it: 'Inizio' },
  field_end_date_short: { pt: 'Fim', en: 'End', it: 'Fine' },
  field_date_invalid: { pt: 'use MM/AAAA ou AAAA', en: 'use MM/YYYY or YYYY', it: 'usa MM/AAAA o AAAA' },
  btn_preview: { pt: 'Pré-visualizar', en: 'Preview', it: 'Anteprima' },
  btn_save_draft: { pt: 'Salvar rascunho', en: 'Save draft', it: 'Salva bozza' },
  btn_publish: { pt: 'Publicar história', en: 'Publish story', it: 'Pubblica storia' },
  btn_unpublish: { pt: 'Despublicar', en: 'Unpublish', it: 'Rimuovi pubblicazione' },
  btn_close_editor: { pt: 'Fechar', en: 'Close', it: 'Chiudi' },
  preview_title: { pt: 'Pré-visualização', en: 'Preview', it: 'Anteprima' },
  preview_close: { pt: 'Fechar', en: 'Close', it: 'Chiudi' },
  saving: { pt: 'Salvando...', en: 'Saving...', it: 'Salvataggio...' },
  draft_saved: { pt: 'Rascunho salvo!', en: 'Draft saved!', it: 'Bozza salvata!' },
  autosaved: { pt: 'Salvo automaticamente', en: 'Saved automatically', it: 'Salvato automaticamente' },
  story_published: { pt: 'História publicada!', en: 'Story published!', it: 'Storia pubblicata!' },
  validation_prefix: { pt: 'Preencha antes de publicar', en: 'Please fill in before publishing', it: 'Compila prima di pubblicare' },
  field_your_name_short: { pt: 'Seu nome', en: 'Your name', it: 'Il tuo nome' },
  field_story_name_short: { pt: 'Nome da história', en: 'Story name', it: 'Nome della storia' },
  field_place_short: { pt: 'Lugar', en: 'Place', it: 'Luogo' },
  field_category_short: { pt: 'Categoria', en: 'Category', it: 'Categoria' },
  field_summary_short: { pt: 'Resumo', en: 'Summary', it: 'Riepilogo' },

  // Chapters and photos
  recordings_eyebrow: { pt: 'Gravações', en: 'Recordings', it: 'Registrazioni' },
  recordings_title: { pt: 'Conte com a sua própria voz', en: 'Tell it in your own voice', it: 'Raccontala con la tua voce' },
  recordings_subtitle: { pt: 'Grave cada parte, ouça para revisar e grave de novo se quiser. Só o Capítulo 1 é obrigatório para publicar.', en: 'Record each part, listen back to review, re-record if you want. Only Chapter 1 is required to publish.', it: 'Registra ogni parte, riascoltala per rivederla e registrala di nuovo se vuoi. Solo il Capitolo 1 è obbligatorio per pubblicare.' },
  default_chapter_1: { pt: 'Capítulo 1 - Como começou', en: 'Chapter 1 - How it Started', it: 'Capitolo 1 - Come è iniziata' },
  chapter_label_prefix: { pt: 'Capítulo', en: 'Chapter', it: 'Capitolo' },
  tag_required: { pt: 'obrigatório', en: 'required', it: 'obbligatorio' },
  tag_optional: { pt: 'opcional', en: 'optional', it: 'opzionale' },
  btn_add_chapter: { pt: '+ Adicionar capítulo', en: '+ Add chapter', it: '+ Aggiungi capitolo' },
  remove_chapter_btn: { pt: 'Remover', en: 'Remove', it: 'Rimuovi' },
  remove_chapter_confirm: { pt: 'Remover este capítulo e sua gravação? Esta ação não pode ser desfeita.', en: "Remove this chapter and its recording? This can't be undone.", it: 'Rimuovere questo capitolo e la sua registrazione? Questa azione non può essere annullata.' },

  // Interview questions: the editor's start choice and picker, the settings list
  interview_start_title: { pt: 'Como você quer começar?', en: 'How would you like to begin?', it: 'Come vuoi cominciare?' },
  interview_start_hint: { pt: 'Numa entrevista, perguntas ajudam a lembrar. Cada pergunta vira um capítulo: é só ler e responder em voz alta.', en: 'In an interview, questions help the memories come back. Each question becomes a chapter: just read it and answer out loud.', it: 'In un’intervista le domande aiutano a ricordare. Ogni domanda diventa un capitolo: basta leggerla e rispondere a voce.' },
  interview_plan_label: { pt: 'Entrevista', en: 'Interview', it: 'Intervista' },
  interview_plan_life: { pt: 'Uma vida inteira, em poucas perguntas', en: 'A whole life, in a few questions', it: 'Una vita intera, in poche domande' },
  interview_start_btn: { pt: 'Começar a entrevista', en: 'Start the interview', it: 'Inizia l’intervista' },
  interview_blank_btn: { pt: 'Começar com a página em branco', en: 'Start with a blank page', it: 'Comincia da una pagina bianca' },
  interview_started: { pt: 'Pronto: cada pergunta virou um capítulo. Comece pela primeira, apertando Gravar.', en: 'Done: each question is now a chapter. Begin with the first one by pressing Record.', it: 'Fatto: ogni domanda ora è un capitolo. Comincia dalla prima premendo Registra.' },
  question_choose_btn: { pt: 'Escolher uma pergunta', en: 'Choose a question', it: 'Scegli una domanda' },
  question_change_btn: { pt: 'Trocar a pergunta', en: 'Change the question', it: 'Cambia la domanda' },
  question_clear_btn: { pt: 'Tirar a pergunta', en: 'Remove the question', it: 'Togli la domanda' },
  question_picker_title: { pt: 'Escolha uma pergunta', en: 'Choose a question', it: 'Scegli una domanda' },
  question_theme_label: { pt: 'Tema', en: 'Theme', it: 'Tema' },
  question_picker_empty: { pt: 'Nenhuma pergunta neste tema.', en: 'There are no questions in this theme.', it: 'Nessuna domanda in questo tema.' },
  settings_questions_eyebrow: { pt: 'Entrevista', en: 'Interview', it: 'Intervista' },
  settings_questions_title: { pt: 'Perguntas da entrevista', en: 'Interview questions', it: 'Le domande dell’intervista' },
  settings_questions_subtitle: { pt: 'Escreva perguntas suas, mude o texto das que vêm prontas ou esconda as que não servem para a sua família.', en: 'Write questions of your own, reword the ready-made ones, or hide those that do not suit your family.', it: 'Scrivi domande tue, cambia il testo di quelle già pronte o nascondi quelle che non fanno per la tua famiglia.' },
  settings_question_new_label: { pt: 'Nova pergunta neste tema', en: 'New question in this theme', it: 'Nuova domanda in questo tema' },
  settings_question_add_btn: { pt: 'Adicionar pergunta', en: 'Add question', it: 'Aggiungi domanda' },
  settings_question_edit_btn: { pt: 'Mudar o texto', en: 'Reword', it: 'Cambia il testo' },
  settings_question_text_label: { pt: 'Texto da pergunta', en: 'Question text', it: 'Testo della domanda' },
  settings_question_save_btn: { pt: 'Salvar pergunta', en: 'Save question', it: 'Salva domanda' },
  settings_question_cancel_btn: { pt: 'Cancelar', en: 'Cancel', it: 'Annulla' },
  settings_question_hide_btn: { pt: 'Esconder', en: 'Hide', it: 'Nascondi' },
  settings_question_show_btn: { pt: 'Mostrar de novo', en: 'Show again', it: 'Mostra di nuovo' },
  settings_question_delete_btn: { pt: 'Apagar', en: 'Delete', it: 'Elimina' },
  settings_question_reset_btn: { pt: 'Voltar ao texto original', en: 'Restore the original wording', it: 'Ripristina il testo originale' },
  settings_question_delete_confirm: { pt: 'Apagar esta pergunta? Os capítulos que já a usam continuam como estão.', en: 'Delete this question? Chapters that already use it stay as they are.', it: 'Eliminare questa domanda? I capitoli che la usano già restano come sono.' },
  settings_question_own_tag: { pt: 'sua', en: 'yours', it: 'tua' },
  settings_question_edited_tag: { pt: 'texto mudado', en: 'reworded', it: 'testo cambiato' },
  settings_question_hidden_tag: { pt: 'escondida', en: 'hidden', it: 'nascosta' },
  settings_question_saved: { pt: 'Pergunta salva.', en: 'Question saved.', it: 'Domanda salvata.' },
  settings_question_empty: { pt: 'Escreva a pergunta antes de salvar.', en: 'Write the question before saving it.', it: 'Scrivi la domanda prima di salvarla.' },
  chapter_limit_hint: { pt: 'Limite de 10 capítulos atingido.', en: 'Maximum of 10 chapters reached.', it: 'Limite di 10 capitoli raggiunto.' },
  chapter_place_label: { pt: 'Lugar (opcional)', en: 'Place (optional)', it: 'Luogo (opzionale)' },
  chapter_start_label: { pt: 'Início (opcional)', en: 'Start (optional)', it: 'Inizio (opzionale)' },
  chapter_end_label: { pt: 'Fim (opcional)', en: 'End (optional)', it: 'Fine (opzionale)' },
  photos_label: { pt: 'Fotos', en: 'Photos', it: 'Foto' },
  add_photo_btn: { pt: '+ Adicionar foto', en: '+ Add photo', it: '+ Aggiungi foto' },
  remove_photo_btn: { pt: 'Remover foto', en: 'Remove photo', it: 'Rimuovi foto' },
  photo_limit_hint: { pt: 'Limite de 4 fotos atingido.', en: 'Maximum of 4 photos reached.', it: 'Limite di 4 foto raggiunto.' },

  // Recording and transcription
  transcribe_check_label: { pt: 'Gerar transcrição automática durante a gravação', en: 'Generate automatic transcript while recording', it: 'Genera la trascrizione automatica durante la registrazione' },
  transcribe_unsupported: { pt: 'Transcrição automática não é suportada neste navegador (funciona melhor no Chrome).', en: "Automatic transcription isn't supported in this browser (works best in Chrome).", it: 'La trascrizione automatica non è supportata in questo browser (funziona meglio su Chrome).' },
  record_btn: { pt: '● Gravar', en: '● Record', it: '● Registra' },
  stop_btn: { pt: '■ Parar', en: '■ Stop', it: '■ Ferma' },
  rerecord_btn: { pt: 'Gravar de novo', en: 'Re-record', it: 'Registra di nuovo' },
  delete_recording_btn: { pt: 'Excluir gravação', en: 'Delete recording', it: 'Elimina registrazione' },
  transcribe_btn: { pt: 'Transcrever', en: 'Transcribe', it: 'Trascrivi' },
  recording_status: { pt: '● Gravando...', en: '● Recording...', it: '● Registrazione...' },
  transcribing_status: { pt: 'Transcrevendo sua gravação...', en: 'Transcribing your recording...', it: 'Trascrizione della registrazione...' },
  mic_error: { pt: 'Não foi possível acessar o microfone.', en: 'Could not access the microphone.', it: 'Non è stato possibile accedere al microfono.' },
  recorder_error: { pt: 'Falha ao iniciar a gravação', en: 'Failed to start recording', it: 'Impossibile avviare la registrazione' },
  no_speech_detected: { pt: '(nenhuma fala detectada)', en: '(no speech detected)', it: '(nessun parlato rilevato)' },
  not_recorded_yet: { pt: 'Ainda não gravado.', en: 'Not recorded yet.', it: 'Non ancora registrato.' },
  recording_empty: { pt: 'nada foi captado do microfone; verifique o microfone e grave de novo.', en: 'nothing was captured from the microphone; check the microphone and record again.', it: 'non è stato captato nulla dal microfono; controlla il microfono e registra di nuovo.' },
  include_audio: { pt: 'Incluir a gravação ao publicar', en: 'Include recording when published', it: 'Includi la registrazione nella pubblicazione' },
  include_transcript: { pt: 'Incluir a transcrição ao publicar', en: 'Include transcript when published', it: 'Includi la trascrizione nella pubblicazione' },

  // AI revision
  revise_ai_btn: { pt: '✨ Revisar com IA', en: '✨ Revise with AI', it: '✨ Rivedi con IA' },
  revise_preset_label: { pt: 'Estilo da revisão', en: 'Revision style', it: 'Stile della revisione' },
  revise_preset_default: { pt: 'Padrão (Configurações)', en: 'Default (Settings)', it: 'Predefinito (Impostazioni)' },
  revising_status: { pt: 'Revisando com IA...', en: 'Revising with AI...', it: 'Revisione con IA...' },
  revise_error: { pt: 'Falha ao revisar texto.', en: 'Failed to revise text.', it: 'Impossibile rivedere il testo.' },
  refine_placeholder: { pt: 'Peça um ajuste adicional...', en: 'Ask for an additional tweak...', it: 'Chiedi una modifica aggiuntiva...' },
  refine_btn: { pt: 'Aplicar', en: 'Apply', it: 'Applica' },
  undo_revision_btn: { pt: 'Desfazer revisão', en: 'Undo revision', it: 'Annulla revisione' },
  revise_text_changed: { pt: 'O texto mudou durante a revisão; seu texto foi mantido. Revise de novo para incluir as mudanças.', en: 'The text changed while it was being revised; your text was kept. Revise again to include the changes.', it: 'Il testo è cambiato durante la revisione; il tuo testo è stato mantenuto. Rivedi di nuovo per includere le modifiche.' },

  // Settings
  settings_eyebrow: { pt: 'Configurações', en: 'Settings', it: 'Impostazioni' },
  settings_title: { pt: 'Configurações do aplicativo', en: 'App settings', it: "Impostazioni dell'app" },
  settings_app_title: { pt: 'Configurações do aplicativo', en: 'App settings', it: "Impostazioni dell'app" },
  admin_account_eyebrow: { pt: 'Conta', en: 'Account', it: 'Account' },
  admin_change_password_title: { pt: 'Alterar senha', en: 'Change password', it: 'Cambia password' },
  admin_current_password: { pt: 'Senha atual', en: 'Current password', it: 'Password attuale' },
  admin_new_password: { pt: 'Nova senha (mín. 6 caracteres)', en: 'New password (min. 6 characters)', it: 'Nuova password (min. 6 caratteri)' },
  admin_change_password_btn: { pt: 'Alterar senha', en: 'Change password', it: 'Cambia password' },
  admin_password_changed: { pt: 'Senha alterada!', en: 'Password changed!', it: 'Password cambiata!' },
  settings_general_eyebrow: { pt: 'Geral', en: 'General', it: 'Generale' },
  settings_general_title: { pt: 'Preferências gerais', en: 'General preferences', it: 'Preferenze generali' },
  settings_default_language: { pt: 'Idioma padrão', en: 'Default language', it: 'Lingua predefinita' },
  settings_ai_eyebrow: { pt: 'Revisão com IA', en: 'AI revision', it: 'Revisione con IA' },
  settings_ai_title: { pt: 'Tom da revisão com IA', en: 'AI revision tone', it: 'Tono della revisione con IA' },
  settings_ai_preset_natural: { pt: 'Natural e calorosa', en: 'Natural & warm', it: 'Naturale e calorosa' },
  settings_ai_preset_professional: { pt: 'Profissional e concisa', en: 'Professional & concise', it: 'Professionale e concisa' },
  settings_ai_preset_executive: { pt: 'Executiva e polida', en: 'Executive & polished', it: 'Esecutiva e raffinata' },
  settings_ai_preset_formal: { pt: 'Formal e acadêmica', en: 'Formal & scholarly', it: 'Formale e accademica' },
  settings_app_name: { pt: 'Nome do aplicativo', en: 'App name', it: "Nome dell'app" },
  settings_app_logo: { pt: 'Logotipo do aplicativo (opcional)', en: 'App logo (optional)', it: "Logo dell'app (opzionale)" },
  settings_logo_pick: { pt: 'Escolher imagem', en: 'Choose image', it: 'Scegli immagine' },
  settings_logo_remove: { pt: 'Remover', en: 'Remove', it: 'Rimuovi' },
  settings_app_tagline: { pt: 'Slogan do aplicativo (opcional)', en: 'App tagline (optional)', it: "Slogan dell'app (opzionale)" },
  settings_max_chapters: { pt: 'Máximo de capítulos por história', en: 'Maximum chapters per story', it: 'Numero massimo di capitoli per storia' },
  settings_gemini_key: { pt: 'Chave de API do Gemini (opcional)', en: 'Gemini API key (optional)', it: 'Chiave API di Gemini (opzionale)' },
  settings_gemini_key_placeholder: { pt: 'Cole sua chave aqui', en: 'Paste your key here', it: 'Incolla qui la tua chiave' },
  settings_gemini_key_hint: { pt: `Necessária para a revisão de texto com IA. Obtenha uma em ${AI_KEY_PAGE_LABEL}.`, en: `Needed for AI text revision. Get one at ${AI_KEY_PAGE_LABEL}.`, it: `Necessaria per la revisione del testo con IA. Ottienine una su ${AI_KEY_PAGE_LABEL}.` },
  settings_landing_section: { pt: 'Página inicial (pública)', en: 'Landing page (public)', it: 'Pagina iniziale (pubblica)' },
  settings_landing_eyebrow: { pt: 'Rótulo pequeno (opcional)', en: 'Small label (optional)', it: 'Etichetta piccola (opzionale)' },
  settings_landing_heading: { pt: 'Título (opcional)', en: 'Heading (optional)', it: 'Titolo (opzionale)' },
  settings_landing_subtitle: { pt: 'Subtítulo (opcional)', en: 'Subtitle (optional)', it: 'Sottotitolo (opzionale)' },
  settings_save_btn: { pt: 'Salvar configurações', en: 'Save settings', it: 'Salva impostazioni' },
  settings_saved: { pt: 'Configurações salvas!', en: 'Settings saved!', it: 'Impostazioni salvate!' },
  settings_hosted_eyebrow: { pt: HOSTED_SITE_HOST, en: HOSTED_SITE_HOST, it: HOSTED_SITE_HOST },
  speech_title: { pt: 'Reconhecimento de fala', en: 'Speech to text', it: 'Riconoscimento vocale' },
  speech_intro: { pt: 'As gravações são transcritas neste computador com um modelo de fala. O modelo base é um bom começo; os maiores acertam mais, mas pedem mais memória e tempo.', en: 'Recordings are transcribed on this computer with a speech model. The base model is a good start; larger ones are more accurate but need more memory and time.', it: 'Le registrazioni vengono trascritte su questo computer con un modello vocale. Il modello base è un buon inizio; quelli più grandi sono più precisi ma richiedono più memoria e tempo.' },
  speech_program_found: { pt: 'Programa de reconhecimento de fala encontrado.', en: 'Speech-to-text program found.', it: 'Programma di riconoscimento vocale trovato.' },
  speech_program_missing: { pt: 'O programa de reconhecimento de fala não está instalado.', en: 'The speech-to-text program is not installed.', it: 'Il programma di riconoscimento vocale non è installato.' },
  speech_model_missing: { pt: 'Nenhum modelo de fala instalado: baixe um ou escolha um arquivo de modelo para transcrever gravações.', en: 'No speech model is installed: download one or choose a model file to transcribe recordings.', it: 'Nessun modello vocale installato: scaricane uno o scegli un file di modello per trascrivere le registrazioni.' },
  speech_model_ready: { pt: 'Modelo {name} ({size}), {where}.', en: 'Model {name} ({size}), {where}.', it: 'Modello {name} ({size}), {where}.' },
  speech_model_installed: { pt: 'instalado com o aplicativo', en: 'installed with the application', it: "installato con l'applicazione" },
  speech_model_in_user_folder: { pt: 'na sua pasta de dados', en: 'in your data folder', it: 'nella tua cartella dei dati' },
  speech_model_label: { pt: 'Modelo', en: 'Model', it: 'Modello' },
  speech_model_default: { pt: 'recomendado', en: 'recommended', it: 'consigliato' },
  speech_download: { pt: 'Baixar', en: 'Download', it: 'Scarica' },
  speech_resume: { pt: 'Continuar o download', en: 'Resume the download', it: 'Riprendi il download' },
  speech_pause: { pt: 'Pausar', en: 'Pause', it: 'Pausa' },
  speech_choose_file: { pt: 'Escolher um arquivo de modelo', en: 'Choose a model file', it: 'Scegli un file di modello' },
  speech_progress_label: { pt: 'Progresso', en: 'Progress', it: 'Avanzamento' },
  speech_downloading: { pt: 'Baixando: {done} de {total}', en: 'Downloading: {done} of {total}', it: 'Download: {done} di {total}' },
  speech_verifying: { pt: 'Verificando o arquivo baixado…', en: 'Checking the downloaded file…', it: 'Verifica del file scaricato…' },
  speech_paused: { pt: 'Download pausado; continue quando quiser.', en: 'Download paused; resume it whenever you like.', it: 'Download in pausa; riprendilo quando vuoi.' },
  speech_download_failed: { pt: 'O download falhou.', en: 'The download failed.', it: 'Il download non è riuscito.' },
  speech_uploading: { pt: 'Enviando o modelo: {percent}%', en: 'Sending the model: {percent}%', it: 'Invio del modello: {percent}%' },
  speech_model_saved: { pt: 'Modelo instalado.', en: 'Model installed.', it: 'Modello installato.' },
  model_offer_title: { pt: 'Para transformar sua voz em texto', en: 'To turn your voice into text', it: 'Per trasformare la tua voce in testo' },
  model_offer_text: { pt: 'O Quillet escreve o que você grava com um modelo de fala que fica neste computador. Ele é instalado uma única vez ({size}).', en: 'Quillet writes down what you record with a speech model kept on this computer. It is installed once ({size}).', it: 'Quillet scrive ciò che registri con un modello vocale che resta su questo computer. Si installa una sola volta ({size}).' },
  model_offer_take_text: { pt: 'Sua gravação está guardada. Para transformá-la em texto, instale o modelo de fala ({size}); depois a gravação é transcrita sozinha.', en: 'Your recording is kept. To turn it into text, install the speech model ({size}); the recording is then transcribed by itself.', it: 'La tua registrazione è salvata. Per trasformarla in testo, installa il modello vocale ({size}); poi la registrazione viene trascritta da sola.' },
  model_offer_download: { pt: 'Instalar o modelo de fala ({size})', en: 'Install the speech model ({size})', it: 'Installa il modello vocale ({size})' },
  model_offer_file: { pt: 'Já tenho o arquivo do modelo', en: 'I already have the model file', it: 'Ho già il file del modello' },
  model_offer_skip: { pt: 'Agora não', en: 'Not now', it: 'Non ora' },
  model_offer_later: { pt: 'Você pode instalá-lo depois, ao gravar ou em Configurações.', en: 'You can install it later, when you record or in Settings.', it: 'Puoi installarlo più tardi, quando registri o nelle Impostazioni.' },
  model_offer_starting: { pt: 'Começando o download…', en: 'Starting the download…', it: 'Avvio del download…' },
  take_needs_model: { pt: 'Sua gravação está guardada, mas ainda não pode virar texto: falta instalar o modelo de fala.', en: 'Your recording is kept, but it cannot become text yet: the speech model is not installed.', it: 'La tua registrazione è salvata, ma non può ancora diventare testo: manca il modello vocale.' },
  install_model_btn: { pt: 'Instalar o modelo e transcrever', en: 'Install the model and transcribe', it: 'Installa il modello e trascrivi' },
  rec_elapsed_label: { pt: 'Tempo gravado', en: 'Time recorded', it: 'Tempo registrato' },
  rec_level_label: { pt: 'Volume do microfone', en: 'Microphone level', it: 'Livello del microfono' },
  rec_silence_warning: { pt: 'Não conseguimos ouvir você — verifique o microfone.', en: "We can't hear you — check the microphone.", it: 'Non riusciamo a sentirti — controlla il microfono.' },
  text_size_label: { pt: 'Tamanho do texto', en: 'Text size', it: 'Dimensione del testo' },
  text_size_normal: { pt: 'normal', en: 'normal', it: 'normale' },
  text_size_large: { pt: 'grande', en: 'large', it: 'grande' },
  text_size_larger: { pt: 'maior', en: 'larger', it: 'più grande' },
  speech_model_in_use: { pt: 'Instalado', en: 'Installed', it: 'Installato' },
  settings_hosted_title: { pt: 'Enviar histórias para o site', en: 'Upload stories to the website', it: 'Carica le storie sul sito' },
  settings_hosted_subtitle: { pt: `Informe sua conta do ${HOSTED_SITE_HOST} para poder enviar ao site as histórias publicadas localmente.`, en: `Enter your ${HOSTED_SITE_HOST} account so you can upload locally published stories to the site.`, it: `Inserisci il tuo account ${HOSTED_SITE_HOST} per caricare sul sito le storie pubblicate in locale.` },
  settings_hosted_username: { pt: 'Usuário', en: 'Username', it: 'Nome utente' },
  settings_hosted_password: { pt: 'Senha', en: 'Password', it: 'Password' },
  settings_manage_eyebrow: { pt: 'Histórias', en: 'Stories', it: 'Storie' },
  settings_manage_title: { pt: 'Gerenciar todas as histórias', en: 'Manage all stories', it: 'Gestisci tutte le storie' },
  settings_manage_subtitle: { pt: 'Edite rascunhos, exporte ou exclua histórias.', en: 'Edit drafts, export, or delete stories.', it: 'Modifica le bozze, esporta o elimina le storie.' },
  settings_manage_link: { pt: 'Ver todas as histórias', en: 'View all stories', it: 'Vedi tutte le storie' },
  settings_gemini_key_saved: { pt: 'Há uma chave salva — digite outra para substituí-la', en: 'A key is saved — type a new one to replace it', it: 'Una chiave è salvata — digitane una nuova per sostituirla' },
  settings_hosted_password_saved: { pt: 'Há uma senha salva — digite outra para substituí-la', en: 'A password is saved — type a new one to replace it', it: 'Una password è salvata — digitane una nuova per sostituirla' },
  settings_secret_remove: { pt: 'Remover a salva', en: 'Remove saved one', it: 'Rimuovi quella salvata' },
  settings_secret_will_remove: { pt: 'Será removida ao salvar', en: 'Will be removed when you save', it: 'Verrà rimossa al salvataggio' },
  settings_admin_only: { pt: 'Somente um administrador pode alterar as configurações do aplicativo e a conta do site.', en: 'Only an administrator can change the app settings and the website account.', it: "Solo un amministratore può modificare le impostazioni dell'app e l'account del sito." },

  // First-run AI key setup (setup_what_for and setup_step_1 carry markup: apply with data-i18n-html)
  setup_title: { pt: 'Configuração inicial', en: 'First-time setup', it: 'Configurazione iniziale' },
  setup_what_for: {
    pt: '<strong>Para que serve:</strong> depois de transcrever uma gravação, o botão "Revisar com IA" usa o Gemini do Google para corrigir a pontuação e a gramática e dividir o texto em parágrafos. É opcional — sem uma chave, a transcrição continua funcionando normalmente; você só não poderá revisar o texto com IA.',
    en: "<strong>What this is for:</strong> after transcribing a recording, the \"Revise with AI\" button uses Google's Gemini to clean up punctuation, fix grammar, and format the text into paragraphs. It's optional — without a key, transcription still works normally, you just won't be able to AI-revise the text.",
    it: '<strong>A cosa serve:</strong> dopo aver trascritto una registrazione, il pulsante "Rivedi con IA" usa Gemini di Google per sistemare la punteggiatura, correggere la grammatica e dividere il testo in paragrafi. È facoltativo — senza una chiave la trascrizione funziona normalmente, solo non potrai rivedere il testo con l\'IA.',
  },
  setup_steps_title: { pt: 'Como obter uma chave gratuita:', en: 'How to get a free key:', it: 'Come ottenere una chiave gratuita:' },
  setup_step_1: {
    pt: `Abra <a href="${AI_KEY_PAGE_URL}" target="_blank" rel="noopener">${AI_KEY_PAGE_LABEL}</a> e entre com uma conta Google.`,
    en: `Open <a href="${AI_KEY_PAGE_URL}" target="_blank" rel="noopener">${AI_KEY_PAGE_LABEL}</a> and sign in with a Google account.`,
    it: `Apri <a href="${AI_KEY_PAGE_URL}" target="_blank" rel="noopener">${AI_KEY_PAGE_LABEL}</a> e accedi con un account Google.`,
  },
  setup_step_2: { pt: 'Clique em "Create API key".', en: 'Click "Create API key".', it: 'Fai clic su "Create API key".' },
  setup_step_3: { pt: 'Copie a chave gerada e cole-a no campo abaixo.', en: 'Copy the generated key and paste it in the field below.', it: 'Copia la chiave generata e incollala nel campo qui sotto.' },
  setup_skip_note: { pt: 'Você pode adicionar isso depois em Configurações, quando quiser.', en: 'You can add this later in Settings, any time.', it: 'Puoi aggiungerla più tardi in Impostazioni, in qualsiasi momento.' },
  setup_skip_btn: { pt: 'Pular por enquanto', en: 'Skip for now', it: 'Salta per ora' },
  setup_save_btn: { pt: 'Salvar e continuar', en: 'Save and continue', it: 'Salva e continua' },

  // Help
  help_title: { pt: 'Ajuda', en: 'Help', it: 'Aiuto' },
  help_overview_eyebrow: { pt: 'Guia', en: 'Guide', it: 'Guida' },
  help_overview_title: { pt: 'Visão geral', en: 'Overview', it: 'Panoramica' },
  help_overview_intro: { pt: 'O Quillet permite criar histórias com facilidade, mas também serve para criar qualquer tipo de texto. Na prática, ele funciona como um assistente de escrita.', en: 'Quillet lets you easily create stories, but it can also be used to create any kind of text. In effect, it works as a writing assistant.', it: 'Quillet ti permette di creare storie con facilità, ma si può usare anche per scrivere qualsiasi tipo di testo. In pratica, funziona come un assistente di scrittura.' },
  help_functions_title: { pt: 'Principais funções', en: 'Key functions', it: 'Funzioni principali' },
  help_feature_dictation_title: { pt: 'Ditado e transcrição', en: 'Dictation and transcription', it: 'Dettatura e trascrizione' },
  help_feature_dictation_body: { pt: 'Ao contar uma história, ditar costuma funcionar melhor do que digitar — porque, na prática, você está "contando" a história. Lembre-se de que não é preciso ditar: se preferir, você pode digitar o texto.', en: 'When telling a story, dictating often works better than typing — because, in effect, you\'re "telling" the story. Keep in mind you don\'t have to dictate: you can type the text in instead, if you prefer.', it: 'Quando racconti una storia, dettare spesso funziona meglio che scrivere — perché, in pratica, stai "raccontando" la storia. Ricorda che non sei obbligato a dettare: se preferisci, puoi scrivere il testo.' },
  help_feature_ai_title: { pt: '4 estilos de revisão com IA', en: '4 styles of AI revision', it: '4 stili di revisione con IA' },
  help_feature_ai_body: { pt: 'Você também pode, se quiser, pedir ao Gemini que revise seu texto em um de quatro estilos (Natural e calorosa, Profissional e concisa, Executiva e polida ou Formal e acadêmica — veja Configurações). Também pode escrever sua própria instrução em vez de usar um estilo pronto. Para usar este recurso você precisa de uma chave de API gratuita do Gemini (veja a seção abaixo). De novo, é um recurso opcional — use-o só se quiser.', en: "You can also optionally have Gemini AI revise your text for you, in one of four styles (Natural & warm, Professional & concise, Executive & polished, or Formal & scholarly — see Settings). You can also type in your own custom prompt instead of using a preset style. To use this feature you'll need a free Gemini API key (see the section below). Again, this is an optional feature — you don't have to use it if you don't want to.", it: 'Puoi anche, se vuoi, far rivedere il testo da Gemini in uno di quattro stili (Naturale e calorosa, Professionale e concisa, Esecutiva e raffinata o Formale e accademica — vedi Impostazioni). Puoi anche scrivere una tua istruzione invece di usare uno stile predefinito. Per usare questa funzione ti serve una chiave API gratuita di Gemini (vedi la sezione qui sotto). Anche questa è una funzione facoltativa — usala solo se vuoi.' },
  help_feature_chapters_title: { pt: 'Várias seções ou capítulos', en: 'Multiple sections or chapters', it: 'Più sezioni o capitoli' },
  help_feature_chapters_body: { pt: 'Você pode adicionar várias seções ou capítulos à sua história ou texto. O máximo padrão é 10, mas você pode mudá-lo em Configurações para o valor que quiser. Isso ajuda a pensar na história ou no texto em partes, para organizar suas ideias. Uma forma de fazer isso é criar o roteiro (os títulos das seções) antes de escrever ou ditar. Cada título de seção/capítulo pode ser editado, então você pode nomeá-lo como achar melhor. Com os títulos definidos, você pode ditar ou escrever o texto que trata do tema de cada título.', en: 'You can add multiple sections or chapters to your story or text. The default maximum is 10, but you can change this in Settings to whatever you want. This encourages you to think of your story or text in sections, so you can organize your ideas. One way to do this is to create your outline (the section headings) before writing or dictating. Each section/chapter heading is editable, so you can name it however you see fit. Once you have your section headings laid out, you can dictate or write the text that covers the topic framed by that heading.', it: 'Puoi aggiungere più sezioni o capitoli alla tua storia o al tuo testo. Il massimo predefinito è 10, ma puoi cambiarlo in Impostazioni come preferisci. Questo ti aiuta a pensare alla storia o al testo per sezioni, così da organizzare le idee. Un modo per farlo è creare la scaletta (i titoli delle sezioni) prima di scrivere o dettare. Ogni titolo di sezione/capitolo è modificabile, quindi puoi chiamarlo come ritieni meglio. Una volta definiti i titoli, puoi dettare o scrivere il testo che tratta l\'argomento indicato da ciascun titolo.' },
  help_feature_photos_title: { pt: 'Fotos', en: 'Photos', it: 'Foto' },
  help_feature_photos_body: { pt: 'Você pode adicionar até 4 fotos por seção/capítulo.', en: 'You can add up to 4 photos per section/chapter.', it: 'Puoi aggiungere fino a 4 foto per sezione/capitolo.' },
  help_feature_publish_title: { pt: 'Salvar e compartilhar sua história', en: 'Saving and sharing your story', it: 'Salvare e condividere la tua storia' },
  help_feature_publish_body: {
    pt: `Enquanto escreve, você pode pré-visualizar o texto do seu documento. Quando terminar, clique em "Publicar". Com o status "Publicada", você pode salvar o documento como PDF ou como um único arquivo HTML, ou até publicá-lo no site ${HOSTED_SITE_HOST} para que sua história possa ser compartilhada pela internet. Lembre-se de que salvar como arquivo HTML permite compartilhar também suas gravações (ditados), e não só o texto do documento. Ao publicar no ${HOSTED_SITE_HOST}, você pode escolher se inclui as gravações ou não, ou até publicar apenas com as gravações. Lembre-se de que a ferramenta Quillet atual não tem nenhuma função para editar gravações nem para reproduzir automaticamente o seu texto com a sua voz.`,
    en: `As you write, you can preview the text of your document. Once you're done, click "Publish". Once the status is "Published", you can then save your document as a PDF or as a single HTML file, or even publish the piece to the ${HOSTED_SITE_HOST} site so your story can be shared over the internet. Keep in mind that saving as an HTML file lets you share your recordings (dictations) too, not just the text of your document. When publishing to ${HOSTED_SITE_HOST}, you can choose whether to include the recordings or not, or even publish with the recordings only. Keep in mind that the current Quillet tool doesn't have any functionality to edit recordings, or to automatically play your text back in your own voice.`,
    it: `Mentre scrivi, puoi vedere l'anteprima del testo del documento. Quando hai finito, fai clic su "Pubblica". Quando lo stato è "Pubblicata", puoi salvare il documento come PDF o come un unico file HTML, o persino pubblicarlo sul sito ${HOSTED_SITE_HOST} perché la tua storia possa essere condivisa su internet. Ricorda che salvare come file HTML ti permette di condividere anche le registrazioni (dettature), non solo il testo del documento. Quando pubblichi su ${HOSTED_SITE_HOST}, puoi scegliere se includere o no le registrazioni, o persino pubblicare solo le registrazioni. Ricorda che l'attuale strumento Quillet non ha alcuna funzione per modificare le registrazioni o per rileggere automaticamente il testo con la tua voce.`,
  },
  help_gemini_title: { pt: 'Como obter uma chave de API do Gemini', en: 'How to get a Gemini API key', it: 'Come ottenere una chiave API di Gemini' },
  help_gemini_step_3: { pt: 'Copie a chave gerada e cole-a no campo "Chave de API do Gemini" em Configurações.', en: 'Copy the generated key and paste it into the "Gemini API key" field in Settings.', it: 'Copia la chiave generata e incollala nel campo "Chiave API di Gemini" in Impostazioni.' },
  // Desktop notifications when a long job ends while the window is in the background
  notify_transcription_done: { pt: 'Transcrição concluída', en: 'Transcription finished', it: 'Trascrizione completata' },
  notify_transcription_failed: { pt: 'A transcrição falhou', en: 'Transcription failed', it: 'Trascrizione non riuscita' },
  notify_export_done: { pt: 'Exportação salva', en: 'Export saved', it: 'Esportazione salvata' },
  notify_export_failed: { pt: 'A exportação falhou', en: 'Export failed', it: 'Esportazione non riuscita' },
  export_saving_toast: { pt: 'Salvando a exportação', en: 'Saving the export', it: "Salvataggio dell'esportazione" },

  help_gemini_free_note: { pt: 'Esta chave é totalmente gratuita — o Google não pedirá cartão de crédito em nenhum momento deste processo.', en: 'This key is completely free of charge — Google will not ask for a credit card at any point in this process.', it: 'Questa chiave è completamente gratuita — Google non ti chiederà una carta di credito in nessun momento della procedura.' },

  // Takes in progress and the recovery list (editor, dashboard)
  takes_title: { pt: 'Gravações não terminadas', en: 'Unfinished recordings', it: 'Registrazioni non terminate' },
  takes_hint: { pt: 'Estas gravações foram interrompidas antes do fim. Guarde uma como a gravação de um capítulo ou descarte-a.', en: 'These recordings were interrupted before they ended. Keep one as a chapter\'s recording, or discard it.', it: 'Queste registrazioni sono state interrotte prima della fine. Conservane una come registrazione di un capitolo, oppure scartala.' },
  takes_keep: { pt: 'Guardar neste capítulo', en: 'Keep in this chapter', it: 'Conserva in questo capitolo' },
  takes_discard: { pt: 'Descartar', en: 'Discard', it: 'Scarta' },
  takes_confirm_discard: { pt: 'Descartar esta gravação? Ela não poderá ser recuperada.', en: 'Discard this recording? It cannot be recovered.', it: 'Scartare questa registrazione? Non potrà essere recuperata.' },
  takes_no_chapter: { pt: 'Sem capítulo', en: 'No chapter', it: 'Nessun capitolo' },
  takes_target_chapter: { pt: 'Capítulo que recebe a gravação', en: 'Chapter that gets the recording', it: 'Capitolo che riceve la registrazione' },
  takes_kept: { pt: 'Gravação recuperada. Salve a história para guardá-la.', en: 'Recording recovered. Save the story to keep it.', it: 'Registrazione recuperata. Salva la storia per conservarla.' },
  take_finishing: { pt: 'Concluindo a gravação…', en: 'Finishing the recording…', it: 'Completamento della registrazione…' },
  take_limit_near: { pt: 'A gravação está perto do limite de tamanho; ela vai parar sozinha antes de atingi-lo.', en: 'The recording is close to the size limit; it will stop by itself before reaching it.', it: 'La registrazione è vicina al limite di dimensione; si fermerà da sola prima di raggiungerlo.' },
  take_limit_reached: { pt: 'A gravação parou ao atingir o limite de tamanho. Grave o resto em outro capítulo.', en: 'The recording stopped at the size limit. Record the rest in another chapter.', it: 'La registrazione si è fermata al limite di dimensione. Registra il resto in un altro capitolo.' },
  take_send_failed: { pt: 'A gravação não pôde ser enviada ao servidor.', en: 'The recording could not be sent to the server.', it: 'Non è stato possibile inviare la registrazione al server.' },
  take_kept_for_later: { pt: 'O que chegou ao servidor aparece em "Gravações não terminadas".', en: 'What reached the server is listed under "Unfinished recordings".', it: 'Ciò che è arrivato al server compare in "Registrazioni non terminate".' },
  take_refused_recording: { pt: '● Gravando... O servidor recusou a gravação: {reason} Ela continua inteira nesta página.', en: '● Recording... The server refused the recording: {reason} It stays whole on this page.', it: '● Registrazione... Il server ha rifiutato la registrazione: {reason} Resta intera in questa pagina.' },
  take_refused_kept: { pt: 'O servidor recusou a gravação: {reason} Ela continua inteira nesta página e será enviada quando você salvar e o servidor aceitar.', en: 'The server refused the recording: {reason} It stays whole on this page and is sent when you save and the server accepts it.', it: 'Il server ha rifiutato la registrazione: {reason} Resta intera in questa pagina e sarà inviata quando salverai e il server la accetterà.' },
  delete_recording_confirm: { pt: 'Excluir a gravação de “{chapter}”? O texto e as fotos continuam.', en: 'Delete the recording of “{chapter}”? Its text and photos stay.', it: 'Eliminare la registrazione di “{chapter}”? Il testo e le foto restano.' },
  rerecord_confirm: { pt: 'Gravar de novo “{chapter}”? A gravação atual sai deste capítulo; o texto e as fotos continuam.', en: 'Re-record “{chapter}”? The current recording leaves this chapter; its text and photos stay.', it: 'Registrare di nuovo “{chapter}”? La registrazione attuale lascia questo capitolo; il testo e le foto restano.' },
  recording_removed: { pt: 'Gravação removida deste capítulo.', en: 'Recording removed from this chapter.', it: 'Registrazione rimossa da questo capitolo.' },
  undo_reset_btn: { pt: 'Desfazer', en: 'Undo', it: 'Annulla' },
  leave_save_failed: { pt: 'Não foi possível salvar antes de sair: {reason} Suas alterações continuam nesta página. Para sair sem salvá-las, saia de novo.', en: 'Could not save before leaving: {reason} Your changes are still on this page. To leave without them, leave again.', it: 'Impossibile salvare prima di uscire: {reason} Le modifiche restano in questa pagina. Per uscire senza salvarle, esci di nuovo.' },
  leave_refused_take: { pt: 'Uma gravação que o servidor recusou existe só nesta página: pare a gravação e salve antes de sair. Para sair sem ela, saia de novo.', en: 'A recording the server refused exists only on this page: stop it and save before leaving. To leave without it, leave again.', it: 'Una registrazione rifiutata dal server esiste solo in questa pagina: fermala e salva prima di uscire. Per uscire senza, esci di nuovo.' },
  takes_dashboard_hint: { pt: 'Gravações interrompidas de histórias ainda não salvas. Abra uma nova história para guardá-las num capítulo, ou descarte-as.', en: 'Interrupted recordings of stories not saved yet. Open a new story to keep them in a chapter, or discard them.', it: 'Registrazioni interrotte di storie non ancora salvate. Apri una nuova storia per conservarle in un capitolo, oppure scartale.' },
  takes_open_new_story: { pt: 'Guardar numa nova história', en: 'Keep in a new story', it: 'Conserva in una nuova storia' },

  // Library backup and restore (settings)
  backup_eyebrow: { pt: 'Cópia de segurança', en: 'Backup', it: 'Backup' },
  backup_title: { pt: 'Backup e restauração', en: 'Backup and restore', it: 'Backup e ripristino' },
  backup_hint: { pt: 'Um único arquivo com todas as suas histórias, gravações e fotos, que também pode ser lido sem o Quillet. Restaure-o nesta ou em outra instalação.', en: 'One file with all your stories, recordings and photos, readable even without Quillet. Restore it here or in another installation.', it: 'Un unico file con tutte le tue storie, registrazioni e foto, leggibile anche senza Quillet. Ripristinalo qui o in un\'altra installazione.' },
  backup_btn: { pt: 'Fazer backup de todas as histórias', en: 'Back up all stories', it: 'Esegui il backup di tutte le storie' },
  restore_btn: { pt: 'Restaurar de um backup', en: 'Restore from a backup', it: 'Ripristina da un backup' },
  backup_preparing: { pt: 'Preparando o backup…', en: 'Preparing the backup…', it: 'Preparazione del backup…' },
  backup_started: { pt: 'Backup pronto; o download começou.', en: 'Backup ready; the download has started.', it: 'Backup pronto; il download è iniziato.' },
  backup_files_changed: { pt: 'Atenção: arquivos alterados no disco depois de guardados entram no backup como estão agora. Histórias afetadas: ', en: 'Note: files changed on disk after they were stored go into the backup as they are now. Stories affected: ', it: 'Attenzione: i file modificati sul disco dopo il salvataggio entrano nel backup così come sono ora. Storie interessate: ' },
  backup_files_missing: { pt: 'Arquivos que sumiram do disco ficam fora do backup. Histórias afetadas: ', en: 'Files gone from the disk are left out of the backup. Stories affected: ', it: 'I file spariti dal disco restano fuori dal backup. Storie interessate: ' },
  restore_uploading: { pt: 'Enviando o backup…', en: 'Sending the backup…', it: 'Invio del backup…' },
  restore_importing: { pt: 'Verificando e importando…', en: 'Checking and importing…', it: 'Verifica e importazione…' },
  restore_done: { pt: 'Restaurado: {added} adicionadas, {updated} atualizadas, {unchanged} já presentes.', en: 'Restored: {added} added, {updated} updated, {unchanged} already here.', it: 'Ripristinato: {added} aggiunte, {updated} aggiornate, {unchanged} già presenti.' },
  restore_kept_both: { pt: 'Mais recentes aqui, mantidas junto com a cópia do backup: ', en: 'Newer here, kept beside the backup\'s copy: ', it: 'Più recenti qui, conservate accanto alla copia del backup: ' },
  // Search of the stories' words
  search_label: { pt: 'Pesquisar nas histórias', en: 'Search the stories', it: 'Cerca nelle storie' },
  search_placeholder: { pt: 'Uma palavra, um nome, um lugar…', en: 'A word, a name, a place…', it: 'Una parola, un nome, un luogo…' },
  search_no_results: { pt: 'Nenhuma história contém essas palavras.', en: 'No story holds these words.', it: 'Nessuna storia contiene queste parole.' },
  search_results_count: { pt: 'Histórias encontradas: {n}', en: 'Stories found: {n}', it: 'Storie trovate: {n}' },

  // Read-along in the reader and the editor's preview
  read_along_hint: { pt: 'Acompanhe a leitura: a palavra falada fica sublinhada. Clique numa palavra, ou escolha-a com as setas e tecle Enter, para ouvir a partir dela.', en: 'Read along: the word being spoken is underlined. Click a word, or choose one with the arrow keys and press Enter, to listen from there.', it: 'Leggi e ascolta: la parola pronunciata è sottolineata. Fai clic su una parola, o sceglila con le frecce e premi Invio, per ascoltare da lì.' },
};

// ---- Start-up: these run before any content-loaded handler of the page's own script ----
document.addEventListener('DOMContentLoaded', initLanguageSelector);
document.addEventListener('DOMContentLoaded', initFirstRunLanguage);
document.addEventListener('DOMContentLoaded', initThemeToggle);
document.addEventListener('DOMContentLoaded', initTextSizeButton);
document.addEventListener('DOMContentLoaded', applyBranding);
