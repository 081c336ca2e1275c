// The page runtime (common.js) in a real page of the real server: texts, escaping, dates, requests,
// first-run language, theme, branding, exports and the progress toast of transcription jobs.
const path = require('node:path');
const { test, expect } = require('./fixtures');
const { PUBLIC_DIR } = require('./fixtures/server');

const PAGE = '/help.html'; // a page with the whole frame and no page script of its own

// Stores a language before any page script runs (on every load of this test's page).
async function withStoredLang(page, lang) {
  await page.addInitScript((value) => localStorage.setItem('quillet-lang', value), lang);
}

// Counts document loads of the tab, so a test can tell whether the page reloaded itself.
async function countLoads(page) {
  await page.addInitScript(() => {
    sessionStorage.setItem('loads', String(Number(sessionStorage.getItem('loads') || 0) + 1));
  });
}
const loads = (page) => page.evaluate(() => Number(sessionStorage.getItem('loads')));

test.describe('texts, escaping and dates', () => {
  test.use({ timezoneId: 'UTC' });

  test('t, escapeHtml, formatDate and the suggested categories follow their rules', async ({ page }) => {
    await withStoredLang(page, 'pt');
    await page.goto(PAGE);
    const cases = [
      // [stored language, expression, expected]
      ['en', "t('nav_login')", 'Log in'],
      ['it', "t('nav_login')", 'Accedi'],
      ['pt', "t('nav_login')", 'Entrar'],
      ['en', "t('no_such_key')", 'no_such_key'],
      ['en', "t('test_empty_en')", 'Só em português'],
      ['it', "t('test_empty_en')", 'Solo italiano'],
      ['fr', "t('nav_login')", 'Entrar'],
      ['fr', 'getLang()', 'fr'],
      [null, 'getLang()', 'pt'],
      ['en', "t('constructor')", 'constructor'],
      ['pt', 'escapeHtml(null)', ''],
      ['pt', 'escapeHtml(undefined)', ''],
      ['pt', 'escapeHtml(0)', '0'],
      ['pt', 'escapeHtml(`<a href="x">Tom & Jerry\'s</a>`)', '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry\'s&lt;/a&gt;'],
      ['pt', "escapeHtml('&lt;')", '&amp;lt;'],
      ['pt', "formatDate('')", ''],
      ['pt', 'formatDate(null)', ''],
      ['pt', "formatDate('2024-03-05T12:00:00.000Z')", '5 de março de 2024'],
      ['en', "formatDate('2024-03-05T12:00:00.000Z')", 'March 5, 2024'],
      ['it', "formatDate('2024-03-05T12:00:00.000Z')", '5 marzo 2024'],
      ['fr', "formatDate('2024-03-05T12:00:00.000Z')", '5 de março de 2024'],
      ['en', "formatDate('not a date')", ''],
      ['it', 'getDefaultCategories()[7]', "Ricordo d'infanzia"],
      ['fr', 'getDefaultCategories().join()', 'Viagem,Trabalho,Lesão,Conquista,Relacionamento,Casamento,Divórcio,Memória de Infância,Família,Tragédia Pessoal'],
      ['en', 'getDefaultCategories().length', 10],
    ];
    const results = await page.evaluate((list) => {
      TRANSLATIONS.test_empty_en = { pt: 'Só em português', en: '', it: 'Solo italiano' };
      return list.map(([lang, expression]) => {
        if (lang === null) localStorage.removeItem('quillet-lang');
        else localStorage.setItem('quillet-lang', lang);
        return (0, eval)(expression);
      });
    }, cases);
    cases.forEach(([lang, expression, expected], i) => {
      expect(results[i], `${expression} with ${lang}`).toBe(expected);
    });
  });

  test('setLang keeps only supported languages; el, showStatus and applyI18n fill what they are given', async ({ page }) => {
    await page.goto(PAGE);
    const out = await page.evaluate(() => {
      setLang('fr');
      const afterFr = localStorage.getItem('quillet-lang');
      setLang('it');
      const afterIt = localStorage.getItem('quillet-lang');
      const empty = el('p', 'note', '');
      const bare = el('span');
      const status = el('p', 'old classes');
      showStatus(status, 'Feito', false);
      const okClass = status.className;
      showStatus(status, 'Erro', true);
      const root = el('div', '', '<span data-i18n="nav_help">x</span><p data-i18n-html="setup_step_1"></p>' +
        '<input data-i18n-placeholder="username_placeholder"><button data-i18n-aria-label="theme_toggle_label"></button>');
      root.setAttribute('data-i18n-aria-label', 'nav_login');
      applyI18n(root);
      return {
        afterFr, afterIt, emptyHtml: empty.innerHTML, emptyClass: empty.className, bareClass: bare.getAttribute('class'),
        okClass, errClass: status.className, errText: status.textContent,
        text: root.querySelector('span').textContent,
        link: root.querySelector('p a') && root.querySelector('p a').getAttribute('rel'),
        placeholder: root.querySelector('input').placeholder,
        aria: root.querySelector('button').getAttribute('aria-label'),
        rootAria: root.getAttribute('aria-label'),
      };
    });
    expect(out).toEqual({
      afterFr: 'pt', afterIt: 'it', emptyHtml: '', emptyClass: 'note', bareClass: null,
      okClass: 'status-msg ok', errClass: 'status-msg err', errText: 'Erro',
      text: 'Aiuto', link: 'noopener', placeholder: 'Nome utente', aria: 'Cambia tema chiaro/scuro', rootAria: 'Accedi',
    });
  });
});

test.describe('request helpers', () => {
  test('apiGet and apiSend answer parsed JSON or a message ready to show', async ({ page }) => {
    const seen = [];
    await page.route('**/api/probe/**', async (route) => {
      const req = route.request();
      seen.push({ method: req.method(), type: req.headers()['content-type'], body: req.postData() });
      const [status, body] = JSON.parse(decodeURIComponent(new URL(req.url()).pathname.split('/').pop()));
      await route.fulfill({ status, contentType: 'application/json', body });
    });
    await page.goto(PAGE);
    const probe = (status, body) => '/api/probe/' + encodeURIComponent(JSON.stringify([status, body]));
    const cases = [
      // [call, expected outcome]
      [['GET', probe(200, '{"a":1}')], { ok: { a: 1 } }],
      [['GET', probe(404, '{"error":"Não existe"}')], { err: 'Falha ao carregar ' + probe(404, '{"error":"Não existe"}') }],
      [['GET', probe(200, 'not json')], { err: 'Falha ao carregar ' + probe(200, 'not json') }],
      [['POST', probe(200, '{"id":"x"}'), { a: 'b' }], { ok: { id: 'x' } }],
      [['PUT', probe(200, '')], { ok: {} }],
      [['POST', probe(400, '{"error":"Nome obrigatório"}'), {}], { err: 'Nome obrigatório' }],
      [['DELETE', probe(500, '<html>oops</html>')], { err: 'Falha na requisição.' }],
      [['POST', probe(409, '{"message":"no error field"}')], { err: 'Falha na requisição.' }],
    ];
    const results = await page.evaluate(async (list) => {
      const out = [];
      for (const [[method, path, body]] of list) {
        try {
          out.push({ ok: method === 'GET' ? await apiGet(path) : await apiSend(method, path, body) });
        } catch (err) {
          out.push({ err: err.message });
        }
      }
      return out;
    }, cases);
    cases.forEach(([call, expected], i) => expect(results[i], call.join(' ')).toEqual(expected));
    const sends = seen.filter((s) => s.method !== 'GET');
    expect(sends.every((s) => s.type === 'application/json')).toBe(true);
    expect(sends[0].body).toBe('{"a":"b"}');
    expect(sends[1].body).toBeNull();
  });

  test('a server that cannot be reached gives the same fallback texts', async ({ page }) => {
    await page.goto(PAGE);
    await page.route('**/api/gone', (route) => route.abort('connectionrefused'));
    const out = await page.evaluate(async () => {
      const get = await apiGet('/api/gone').catch((e) => e.message);
      const send = await apiSend('POST', '/api/gone', {}).catch((e) => e.message);
      return [get, send];
    });
    expect(out).toEqual(['Falha ao carregar /api/gone', 'Falha na requisição.']);
  });
});

test.describe('first-run language', () => {
  test('the server default is adopted without the picker and without a reload', async ({ page, api }) => {
    await api.putSettings({ defaultLanguage: 'it' });
    await countLoads(page);
    await page.addInitScript(() => {
      document.addEventListener('quillet:languagechange', (e) => { window.__adopted = e.detail.lang; });
    });
    await page.goto(PAGE);
    await expect(page.locator('#lang-select')).toHaveValue('it');
    await expect(page.locator('.site-nav [data-i18n="nav_back_all"]')).toHaveText('← Tutte le storie');
    expect(await page.evaluate(() => [localStorage.getItem('quillet-lang'), window.__adopted])).toEqual(['it', 'it']);
    await page.waitForLoadState('networkidle');
    await expect(page.locator('#lang-picker-overlay')).toHaveCount(0);
    expect(await loads(page)).toBe(1);
  });

  test('without a server default the picker asks, stores and saves the choice, then reloads', async ({ page, api }) => {
    await countLoads(page);
    await page.goto(PAGE);
    const picker = page.locator('#lang-picker-overlay');
    await expect(picker).toBeVisible();
    await expect(picker).toHaveClass(/preview-overlay/);
    await expect(picker.locator('.login-box')).toContainText('Choose your language');
    await expect(picker.locator('button')).toHaveText(['Português', 'English', 'Italiano']);
    await page.keyboard.press('Escape');
    await picker.click({ position: { x: 5, y: 5 } });
    await expect(picker).toBeVisible();

    await Promise.all([page.waitForEvent('load'), picker.getByRole('button', { name: 'English' }).click()]);
    expect(await loads(page)).toBe(2);
    await expect(page.locator('#lang-select')).toHaveValue('en');
    await expect(page.locator('.site-nav [data-i18n="nav_back_all"]')).toHaveText('← All stories');
    await expect(page.locator('#lang-picker-overlay')).toHaveCount(0);
    expect((await api.settings()).defaultLanguage).toBe('en');
  });

  test('a stored language skips the picker, and the selector stores a new one and reloads', async ({ page }) => {
    await page.goto(PAGE);
    await page.evaluate(() => localStorage.setItem('quillet-lang', 'en'));
    await page.reload();
    await expect(page.locator('#lang-select')).toHaveValue('en');
    await page.waitForLoadState('networkidle');
    await expect(page.locator('#lang-picker-overlay')).toHaveCount(0);
    await Promise.all([page.waitForEvent('load'), page.selectOption('#lang-select', 'it')]);
    await expect(page.locator('.site-nav [data-i18n="nav_back_all"]')).toHaveText('← Tutte le storie');
    expect(await page.evaluate(() => localStorage.getItem('quillet-lang'))).toBe('it');
  });
});

test.describe('first-run language in multi-user mode', () => {
  test.use({ userMode: 'multi' });

  test('a visitor of the hosted edition gets the picker; the choice is kept locally', async ({ page }) => {
    await page.goto(PAGE);
    await page.locator('#lang-picker-overlay').getByRole('button', { name: 'Italiano' }).click();
    await expect(page.locator('#lang-select')).toHaveValue('it');
    await expect(page.locator('#lang-picker-overlay')).toHaveCount(0);
  });

  test('the administrator adopts the server language; another account and a visitor get the picker', async ({ page, api, browser, server }) => {
    await api.register(); // the first account administers
    await api.putSettings({ defaultLanguage: 'en' });
    await page.goto(PAGE);
    await expect(page.locator('#lang-select')).toHaveValue('en');

    const other = await browser.newContext({ baseURL: server.url });
    await other.request.post('/api/register', { data: { username: 'bia', password: 'another long password' } });
    const visitor = await browser.newContext({ baseURL: server.url });
    for (const context of [other, visitor]) {
      const tab = await context.newPage();
      await tab.goto(PAGE);
      await expect(tab.locator('#lang-picker-overlay')).toBeVisible();
    }
    await Promise.all([other.close(), visitor.close()]);
    await page.waitForLoadState('networkidle');
    await expect(page.locator('#lang-picker-overlay')).toHaveCount(0);
  });
});

test.describe('theme', () => {
  test('the first paint is dark; the button switches and stores the theme', async ({ page }) => {
    await withStoredLang(page, 'pt');
    await page.goto(PAGE);
    const root = page.locator('html');
    await expect(root).toHaveAttribute('data-theme', 'dark');
    await page.click('#theme-toggle');
    await expect(root).toHaveAttribute('data-theme', 'light');
    expect(await page.evaluate(() => localStorage.getItem('quillet-theme'))).toBe('light');
    await page.reload();
    await expect(root).toHaveAttribute('data-theme', 'light');
    await page.click('#theme-toggle');
    await expect(root).toHaveAttribute('data-theme', 'dark');
    expect(await page.evaluate(() => [getTheme(), localStorage.getItem('quillet-theme')])).toEqual(['dark', 'dark']);
  });
});

test.describe('branding', () => {
  test('name, logo and tagline from the settings; empty values bring back the defaults', async ({ page, api }) => {
    await withStoredLang(page, 'pt');
    const logo = await api.uploadPhoto(path.join(PUBLIC_DIR, 'assets', 'icons', 'icon-192.png'));
    await api.putSettings({ appName: 'Casa <b>das</b> Histórias', appTagline: 'Memórias da família', appLogoUrl: logo });
    await page.goto(PAGE);
    const brand = page.locator('.site-nav .brand');
    await expect(brand.locator('.brand-name')).toHaveText('Casa <b>das</b> Histórias');
    await expect(brand.locator('img.brand-logo')).toHaveAttribute('src', logo);
    await expect(brand.locator('img.brand-logo')).toHaveAttribute('alt', '');
    await expect(brand).toHaveAttribute('href', 'index.html');
    await expect(page.locator('.brand-text > .app-custom-tagline')).toHaveText('Memórias da família');
    await expect(page.locator('.brand-text > .app-custom-tagline')).toHaveCount(1);
    await expect(page.locator('.brand-tagline')).toContainText('Companion App by Orvelle');

    await api.putSettings({ appName: '', appTagline: '', appLogoUrl: '' });
    await page.evaluate(() => applyBranding());
    await expect(brand.locator('.brand-name')).toHaveText('Quillet');
    await expect(brand.locator('img')).toHaveCount(0);
    await expect(page.locator('.app-custom-tagline')).toHaveCount(0);
  });

  test('when the settings cannot be read the static brand stays', async ({ page }) => {
    await withStoredLang(page, 'pt');
    await page.route('**/api/settings', (route) => route.fulfill({ status: 500, body: 'down' }));
    await page.goto(PAGE);
    await page.waitForLoadState('networkidle');
    await expect(page.locator('.site-nav .brand')).toHaveText('Quillet');
  });
});

test.describe('story exports', () => {
  const EXPORT = '/api/admin/stories/abc123/export/pdf';
  const PDF = Buffer.from('%PDF-1.4\n\xff\x00 fake');

  async function serveExport(page, status) {
    await page.route('**' + EXPORT, (route) => route.fulfill({
      status,
      headers: status === 200
        ? { 'Content-Type': 'application/pdf', 'Content-Disposition': 'attachment; filename="a-viagem.pdf"' }
        : { 'Content-Type': 'application/json' },
      body: status === 200 ? PDF : '{"error":"Story not found"}',
    }));
  }

  test('in a browser the window goes to the export and the browser saves it', async ({ page }) => {
    await withStoredLang(page, 'pt');
    await serveExport(page, 200);
    await page.goto(PAGE);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate((url) => downloadExport(url, 'abc123.pdf', null), EXPORT),
    ]);
    expect(download.suggestedFilename()).toBe('a-viagem.pdf');
  });

  // The shell's bridge, stubbed: reports progress, then answers `result` or rejects with `failure`;
  // what the page showed meanwhile, alerts and notification requests are recorded.
  async function stubDesktop(page, { result, failure }) {
    await page.addInitScript(({ result, failure }) => {
      window.__calls = [];
      window.__alerts = [];
      window.__notices = [];
      window.alert = (text) => window.__alerts.push(text);
      const toast = () => {
        const node = document.getElementById('transcribe-toast');
        return node && !node.hidden ? document.getElementById('transcribe-toast-percent').textContent : null;
      };
      window.desktopBridge = {
        async invoke(cmd, args, options) {
          if (cmd === 'notify') return window.__notices.push(args) > 0;
          const button = document.getElementById('export-btn');
          const call = { cmd, url: args.url, filename: args.filename, data: args.data,
            disabledMeanwhile: button.disabled, textMeanwhile: button.textContent, toasts: [] };
          window.__calls.push(call);
          for (const progress of [{ received: 0, total: null }, { received: 3 << 20, total: null }, { received: 25, total: 100 }, { received: 100, total: 100 }]) {
            options.onProgress(progress);
            call.toasts.push(toast());
            await new Promise((resolve) => setTimeout(resolve, 0)); // the page stays responsive
          }
          call.barTransition = getComputedStyle(document.getElementById('transcribe-toast-bar')).transitionDuration;
          if (failure !== undefined) throw failure;
          return result;
        },
      };
    }, { result, failure });
  }

  const desktopCases = [
    { name: 'saved', bridge: { result: '/home/ana/Downloads/abc123.pdf' }, alert: 'Saved to /home/ana/Downloads/abc123.pdf',
      notice: { title: 'Exportação salva', body: 'A viagem' } },
    { name: 'the server answers 404', bridge: { failure: 'Export failed (404)' }, alert: 'Download failed: Export failed (404)',
      notice: { title: 'A exportação falhou', body: 'A viagem' } },
    { name: 'shell refuses with a text', bridge: { failure: 'No space left on device (os error 28)' }, alert: 'Download failed: No space left on device (os error 28)',
      notice: { title: 'A exportação falhou', body: 'A viagem' } },
    { name: 'shell refuses with an object', bridge: { failure: { code: 5 } }, alert: 'Download failed: {"code":5}',
      notice: { title: 'A exportação falhou', body: 'A viagem' } },
  ];
  for (const c of desktopCases) {
    test(`in the desktop edition the shell fetches and saves the export: ${c.name}`, async ({ page }) => {
      await withStoredLang(page, 'pt');
      await stubDesktop(page, c.bridge);
      const fetched = [];
      await page.route('**' + EXPORT, (route) => { fetched.push(route.request().url()); return route.abort(); });
      await page.goto(PAGE);
      const errors = [];
      page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      const after = await page.evaluate(async (url) => {
        const button = el('button', '', 'Baixar PDF');
        button.id = 'export-btn';
        document.body.appendChild(button);
        await downloadExport(url, 'abc123.pdf', button, 'A viagem');
        const toast = document.getElementById('transcribe-toast');
        const hidden = !toast || toast.hidden;
        showTranscribeToast('next job', false); // a later job's bar glides again
        const laterTransition = getComputedStyle(document.getElementById('transcribe-toast-bar')).transitionDuration;
        return { isDesktopApp, alerts: window.__alerts, calls: window.__calls, notices: window.__notices,
          disabled: button.disabled, text: button.textContent, toastHidden: hidden, laterTransition };
      }, EXPORT);
      expect(after.isDesktopApp).toBe(true);
      expect(after.alerts).toEqual([c.alert]);
      expect(after.notices).toEqual([c.notice]);
      expect(after).toMatchObject({ disabled: false, text: 'Baixar PDF', toastHidden: true });
      expect(fetched).toEqual([]); // no byte of the export passes through the page
      expect(after.calls).toHaveLength(1);
      expect(after.calls[0]).toMatchObject({ cmd: 'download_export', filename: 'abc123.pdf',
        url: new URL(EXPORT, page.url()).href, disabledMeanwhile: true, textMeanwhile: 'Salvando...' });
      expect(after.calls[0].data).toBeUndefined();
      expect(after.calls[0].toasts).toEqual(['0 MB', '3 MB', '25%', '100%']);
      // The bar steps while the export arrives: gliding between news several times a second would
      // keep the page drawing throughout the save.
      expect([after.calls[0].barTransition, after.laterTransition]).toEqual(['0s', '0.25s']);
      if (c.name !== 'saved') expect(errors.join('\n')).toContain('Download error:');
    });
  }
});

test.describe('progress toast and transcription jobs', () => {
  // Serves the status answers in turn; records what the toast showed when each request arrived.
  async function serveJob(page, jobId, answers) {
    const seen = [];
    let outstanding = 0;
    let overlapped = false;
    await page.route(`**/api/admin/transcribe/${jobId}/status`, async (route) => {
      outstanding += 1;
      overlapped = overlapped || outstanding > 1;
      seen.push({ at: Date.now(), shown: await page.evaluate(() => {
        const p = document.getElementById('transcribe-toast-percent');
        return p && p.textContent;
      }) });
      const [status, body] = answers[Math.min(seen.length - 1, answers.length - 1)];
      await route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
      outstanding -= 1;
    });
    return { seen, overlapped: () => overlapped };
  }

  test('polls every 400 ms, one request at a time, moving the toast until the transcript arrives', async ({ page }) => {
    await withStoredLang(page, 'pt');
    const job = await serveJob(page, 'job-1', [
      [200, { percent: 35, done: false }],
      [200, { done: false }],
      [200, { percent: 80, done: false }],
      [200, { percent: 100, done: true, transcript: 'Era uma vez.' }],
    ]);
    await page.goto(PAGE);
    const result = await page.evaluate(async () => {
      showTranscribeToast('Transcrevendo sua gravação... — Capítulo 1', false);
      const text = await pollTranscribeJob('job-1');
      return { text, percent: document.getElementById('transcribe-toast-percent').textContent,
        bar: document.getElementById('transcribe-toast-bar').style.width };
    });
    expect(result).toEqual({ text: 'Era uma vez.', percent: '100%', bar: '100%' });
    expect(job.seen.map((s) => s.shown)).toEqual(['0%', '35%', '0%', '80%']);
    expect(job.overlapped()).toBe(false);
    for (let i = 1; i < job.seen.length; i++) expect(job.seen[i].at - job.seen[i - 1].at).toBeGreaterThanOrEqual(350);
    await expect(page.locator('#transcribe-toast')).toBeVisible();
    await expect(page.locator('#transcribe-toast-label')).toHaveText('Transcrevendo sua gravação... — Capítulo 1');
  });

  const endings = [
    { name: 'a job that failed', answer: [200, { percent: 40, done: true, error: 'O áudio não pôde ser lido.' }], outcome: { err: 'O áudio não pôde ser lido.' } },
    { name: 'a job without speech', answer: [200, { percent: 100, done: true }], outcome: { ok: '' } },
    { name: 'a status request that fails', answer: [404, { error: 'Unknown job' }], outcome: { err: 'Falha ao carregar /api/admin/transcribe/job-9/status' } },
  ];
  for (const c of endings) {
    test(`pollTranscribeJob ends with ${c.name}`, async ({ page }) => {
      await withStoredLang(page, 'pt');
      await serveJob(page, 'job-9', [c.answer]);
      await page.goto(PAGE);
      const outcome = await page.evaluate(() => pollTranscribeJob('job-9').then((ok) => ({ ok }), (e) => ({ err: e.message })));
      expect(outcome).toEqual(c.outcome);
    });
  }

  test('a finished job is told to the desktop edition, naming its story and chapter', async ({ page }) => {
    await withStoredLang(page, 'en');
    await page.addInitScript(() => {
      window.__notices = [];
      window.desktopBridge = { invoke: (cmd, args) => Promise.resolve(window.__notices.push({ cmd, ...args }) > 0) };
    });
    await serveJob(page, 'job-ok', [[200, { percent: 100, done: true, transcript: 'Hi.' }]]);
    await serveJob(page, 'job-bad', [[200, { percent: 10, done: true, error: 'No audio.' }]]);
    await page.goto(PAGE);
    const notices = await page.evaluate(async () => {
      await pollTranscribeJob('job-ok', { story: 'A viagem', chapter: 'Chapter 2' });
      await pollTranscribeJob('job-bad', { chapter: 'Chapter 3' }).catch(() => {});
      await pollTranscribeJob('job-ok');
      return window.__notices;
    });
    expect(notices).toEqual([
      { cmd: 'notify', title: 'Transcription finished', body: 'A viagem — Chapter 2' },
      { cmd: 'notify', title: 'Transcription failed', body: 'Chapter 3' },
      { cmd: 'notify', title: 'Transcription finished', body: '' },
    ]);
  });

  test('notifyDesktop does nothing in a browser', async ({ page }) => {
    await page.goto(PAGE);
    expect(await page.evaluate(() => notifyDesktop('Transcription finished', 'A viagem'))).toBe(false);
  });

  test('one toast per page: indeterminate hides the percent, a second call relabels and resets, hiding keeps it', async ({ page }) => {
    await withStoredLang(page, 'pt');
    await page.goto(PAGE);
    const toast = page.locator('#transcribe-toast');
    await page.evaluate(() => { showTranscribeToast('Revisando com IA... — Capítulo 2', true); });
    await expect(toast).toBeVisible();
    await expect(toast).toHaveClass(/(^|\s)indeterminate(\s|$)/);
    await expect(page.locator('#transcribe-toast-percent')).toBeHidden();
    await page.evaluate(() => { updateTranscribeToast(60); showTranscribeToast('Transcrevendo — Capítulo 3', false); });
    await expect(toast).not.toHaveClass(/indeterminate/);
    await expect(page.locator('#transcribe-toast-percent')).toHaveText('0%');
    await expect(page.locator('#transcribe-toast-label')).toHaveText('Transcrevendo — Capítulo 3');
    await page.evaluate(() => hideTranscribeToast());
    await expect(toast).toBeHidden();
    await expect(page.locator('.transcribe-toast')).toHaveCount(1);
  });
});
