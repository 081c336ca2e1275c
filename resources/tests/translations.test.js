// Every text key that the pages use, in markup or in scripts, exists with three non-empty texts;
// texts that carry markup are applied only through data-i18n-html. Reads the files; no browser.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { test, expect } = require('@playwright/test');
const { PUBLIC_DIR } = require('./fixtures/server');

// The TRANSLATIONS table of common.js, evaluated without a page.
function loadTranslations() {
  const source = fs.readFileSync(path.join(PUBLIC_DIR, 'common.js'), 'utf8');
  const context = vm.createContext({ window: {}, document: { addEventListener() {} } });
  return vm.runInContext(source + '\n;TRANSLATIONS', context);
}

function filesUnder(dir, extension) {
  return fs.readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name.endsWith(extension))
    .map((e) => path.join(e.parentPath || e.path, e.name))
    .filter((f) => !f.includes(`${path.sep}assets${path.sep}`));
}

// Every (file, attribute or call, key) use found in the pages and scripts.
function keyUses() {
  const uses = [];
  for (const file of filesUnder(PUBLIC_DIR, '.html')) {
    const html = fs.readFileSync(file, 'utf8');
    for (const m of html.matchAll(/\b(data-i18n(?:-html|-placeholder|-aria-label)?)\s*=\s*["']([^"']*)["']/g)) {
      uses.push({ file: path.basename(file), how: m[1], key: m[2] });
    }
  }
  // t('key') calls in scripts, inline page scripts included
  for (const file of [...filesUnder(PUBLIC_DIR, '.js'), ...filesUnder(PUBLIC_DIR, '.html')]) {
    const js = fs.readFileSync(file, 'utf8');
    for (const m of js.matchAll(/(?<![\w.$])t\(\s*(['"`])([^'"`]*)\1\s*\)/g)) {
      uses.push({ file: path.basename(file), how: 't()', key: m[2] });
    }
  }
  return uses;
}

test('every key used by markup or scripts has pt, en and it texts', () => {
  const table = loadTranslations();
  const uses = keyUses();
  const problems = [];
  for (const use of uses) {
    const entry = Object.prototype.hasOwnProperty.call(table, use.key) ? table[use.key] : null;
    if (!entry) problems.push(`${use.file}: ${use.how} "${use.key}" is not in the table`);
    else for (const lang of ['pt', 'en', 'it']) {
      if (typeof entry[lang] !== 'string' || !entry[lang].trim()) problems.push(`${use.key}: no ${lang} text`);
    }
  }
  expect(problems).toEqual([]);
});

test('every entry has three non-empty texts, and only texts with markup go through data-i18n-html', () => {
  const table = loadTranslations();
  const problems = [];
  for (const [key, entry] of Object.entries(table)) {
    expect(Object.keys(entry).sort(), key).toEqual(['en', 'it', 'pt']);
    for (const lang of ['pt', 'en', 'it']) if (!entry[lang].trim()) problems.push(`${key}: empty ${lang}`);
  }
  const markupKeys = Object.keys(table).filter((k) => Object.values(table[k]).some((text) => /<[a-z]/i.test(text)));
  expect(markupKeys.sort()).toEqual(['setup_step_1', 'setup_what_for']);
  for (const use of keyUses()) {
    if (markupKeys.includes(use.key) && use.how !== 'data-i18n-html') problems.push(`${use.file}: ${use.key} used as plain text`);
    if (use.how === 'data-i18n-html' && !markupKeys.includes(use.key)) problems.push(`${use.file}: ${use.key} applied as markup`);
  }
  expect(problems).toEqual([]);
});
