'use strict';
// Read-along: while a chapter's recording plays, the word being spoken is marked in its text, and a
// click on a word, or Enter on the word chosen with the arrow keys, plays the recording from there.
// The timings are the recording's `wordTimings` from the server ([[startMs, endMs, "word"], ...]),
// matched to the words that the text holds now: after an edit or a revision the words that remain
// keep their times and new words simply have none. Loaded after common.js, whose t() it uses.

// Largest exact alignment (text words × timed words); longer texts are matched greedily.
const READ_ALONG_MAX_CELLS = 4000000;
// How far ahead the greedy matching looks for a word.
const READ_ALONG_WINDOW = 64;
// A word stays marked this long after its end when the next one has not started.
const READ_ALONG_LINGER_MS = 1000;

let readAlongCount = 0;

// The form in which two words are compared: lower case, without accents or punctuation.
function readAlongKey(word) {
  return String(word).normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '');
}

// Matches a[oa..oa+n) with b[ob..ob+m) exactly (longest common subsequence) into `match`.
function readAlongExact(a, b, oa, ob, n, m, match) {
  const w = m + 1;
  const table = new Uint16Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    const key = a[oa + i];
    for (let j = m - 1; j >= 0; j--) {
      table[i * w + j] = key && key === b[ob + j]
        ? table[(i + 1) * w + j + 1] + 1
        : Math.max(table[(i + 1) * w + j], table[i * w + j + 1]);
    }
  }
  for (let i = 0, j = 0; i < n && j < m;) {
    if (a[oa + i] && a[oa + i] === b[ob + j]) match[oa + i++] = ob + j++;
    else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) i++;
    else j++;
  }
}

// Matches each word of a[oa..oa+n) with the next equal word of b within a short window.
function readAlongGreedy(a, b, oa, ob, n, m, match) {
  let j = ob;
  for (let i = oa; i < oa + n; i++) {
    if (!a[i]) continue;
    const end = Math.min(ob + m, j + READ_ALONG_WINDOW);
    for (let k = j; k < end; k++) {
      if (b[k] === a[i]) { match[i] = k; j = k + 1; break; }
    }
  }
}

// For each key of `a` (the text's words) the index of the key of `b` (the timed words) it is
// matched with, or -1; order is kept and as many words as possible are matched. Empty keys
// (punctuation alone) never match. Time and memory stay bounded for any length.
function readAlongAlign(a, b) {
  const match = new Int32Array(a.length).fill(-1);
  let lo = 0;
  while (lo < a.length && lo < b.length && a[lo] && a[lo] === b[lo]) { match[lo] = lo; lo++; }
  let ea = a.length;
  let eb = b.length;
  while (ea > lo && eb > lo && a[ea - 1] && a[ea - 1] === b[eb - 1]) { match[--ea] = --eb; }
  const n = ea - lo;
  const m = eb - lo;
  if (n > 0 && m > 0) {
    if (n * m <= READ_ALONG_MAX_CELLS) readAlongExact(a, b, lo, lo, n, m, match);
    else readAlongGreedy(a, b, lo, lo, n, m, match);
  }
  return match;
}

// The timings that are well formed: [start, end, word] with 0 <= start <= end.
function readAlongTimings(wordTimings) {
  if (!Array.isArray(wordTimings)) return [];
  return wordTimings.filter((w) => Array.isArray(w) && w.length >= 3 && Number.isFinite(w[0])
    && Number.isFinite(w[1]) && w[0] >= 0 && w[1] >= w[0] && typeof w[2] === 'string');
}

// Wraps every word of the container's text (its label aside) in a span; answers them in order.
function readAlongWrapWords(container) {
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.parentElement.closest('.transcript-label, .read-along-hint')
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const textNodes = [];
  while (walker.nextNode()) textNodes.push(walker.currentNode);
  const spans = [];
  for (const node of textNodes) {
    const fragment = document.createDocumentFragment();
    for (const piece of node.data.split(/(\s+)/)) {
      if (!piece) continue;
      if (/^\s+$/.test(piece)) { fragment.appendChild(document.createTextNode(piece)); continue; }
      const span = document.createElement('span');
      span.className = 'ra-word';
      span.textContent = piece;
      fragment.appendChild(span);
      spans.push(span);
    }
    node.replaceWith(fragment);
  }
  return spans;
}

// The cues (timed word spans) of the container, in text order.
function readAlongCues(container, timings) {
  const spans = readAlongWrapWords(container);
  const match = readAlongAlign(spans.map((s) => readAlongKey(s.textContent)), timings.map((w) => readAlongKey(w[2])));
  const cues = [];
  spans.forEach((span, i) => {
    if (match[i] < 0) return;
    const [start, end] = timings[match[i]];
    span.classList.add('ra-timed');
    span.dataset.start = String(start);
    span.tabIndex = -1;
    cues.push({ start, end, span });
  });
  return cues;
}

// The cue being spoken at `ms`, or null; `byStart` is sorted by start.
function readAlongCueAt(byStart, ms) {
  let lo = 0;
  let hi = byStart.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (byStart[mid].start <= ms) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  if (found < 0) return null;
  const cue = byStart[found];
  return ms <= cue.end + READ_ALONG_LINGER_MS ? cue : null;
}

function readAlongHint(container) {
  const hint = el('p', 'read-along-hint');
  hint.id = `read-along-hint-${++readAlongCount}`;
  hint.textContent = t('read_along_hint');
  const label = container.querySelector(':scope > .transcript-label');
  if (label) label.after(hint); else container.prepend(hint);
  return hint;
}

// Makes the text in `container` follow `audio` word by word. Does nothing when no word of the
// text has a timing. The text keeps a single tab stop; the arrow keys, Home and End choose a word.
function attachReadAlong(container, audio, wordTimings) {
  const timings = readAlongTimings(wordTimings);
  if (!timings.length || !container || !audio) return;
  const cues = readAlongCues(container, timings);
  if (!cues.length) return;
  const byStart = [...cues].sort((x, y) => x.start - y.start);
  let current = null;
  let frame = 0;
  let chosen = cues[0];
  chosen.span.tabIndex = 0;
  container.classList.add('read-along');
  container.setAttribute('aria-describedby', readAlongHint(container).id);

  function keepInView(span) {
    const box = span.getBoundingClientRect();
    if (box.top >= 0 && box.bottom <= window.innerHeight) return;
    const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    span.scrollIntoView({ block: 'center', behavior: still ? 'auto' : 'smooth' });
  }

  function mark() {
    const cue = readAlongCueAt(byStart, audio.currentTime * 1000);
    if (cue === current) return;
    if (current) current.span.classList.remove('ra-current');
    if (cue) cue.span.classList.add('ra-current');
    current = cue;
    if (cue && !audio.paused) keepInView(cue.span);
  }

  function follow() {
    mark();
    frame = audio.paused || audio.ended ? 0 : requestAnimationFrame(follow);
  }

  function choose(cue, focus) {
    chosen.span.tabIndex = -1;
    chosen = cue;
    chosen.span.tabIndex = 0;
    if (focus) chosen.span.focus();
  }

  function playFrom(cue) {
    choose(cue, false);
    audio.currentTime = cue.start / 1000;
    audio.play().catch(() => {});
    mark();
  }

  function cueOf(target) {
    const span = target.closest && target.closest('.ra-timed');
    return span ? cues.find((c) => c.span === span) : null;
  }

  container.addEventListener('click', (event) => {
    const cue = cueOf(event.target);
    if (cue) playFrom(cue);
  });
  container.addEventListener('keydown', (event) => {
    const cue = cueOf(event.target);
    if (!cue) return;
    const at = cues.indexOf(cue);
    const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: cues.length - 1 };
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      playFrom(cue);
    } else if (Object.prototype.hasOwnProperty.call(moves, event.key)) {
      event.preventDefault();
      choose(cues[Math.max(0, Math.min(cues.length - 1, moves[event.key]))], true);
    }
  });
  audio.addEventListener('play', () => { if (!frame) frame = requestAnimationFrame(follow); });
  for (const name of ['pause', 'ended', 'seeked', 'timeupdate']) audio.addEventListener(name, mark);
}
