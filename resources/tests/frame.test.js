// Every page of the interface repeats the same frame: head in its order with the early theme script
// first, the header with brand, language selector and theme button, the footer, common.js first among
// the scripts, and the worker registration on every page but help.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { PUBLIC_DIR } = require('./fixtures/server');

const pages = fs.readdirSync(PUBLIC_DIR).filter((name) => name.endsWith('.html')).sort();

// Reads the frame of one page from its markup, parsed by the browser (nothing runs).
function describeFrame(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const head = [...doc.head.children];
  const attr = (selector, name) => doc.querySelector(selector)?.getAttribute(name) ?? null;
  const indexOf = (predicate) => head.findIndex(predicate);
  const scripts = [...doc.body.querySelectorAll('script')];
  return {
    lang: doc.documentElement.getAttribute('lang'),
    firstThree: head.slice(0, 3).map((node) => node.outerHTML.slice(0, 200)),
    themeScriptBeforeStyles: indexOf((n) => n.tagName === 'SCRIPT' && n.textContent.includes('quillet-theme'))
      < indexOf((n) => n.tagName === 'LINK' && n.getAttribute('rel') === 'stylesheet'),
    stylesheet: attr('link[rel="stylesheet"]', 'href'),
    manifest: attr('link[rel="manifest"]', 'href'),
    themeColor: attr('meta[name="theme-color"]', 'content'),
    icon: attr('link[rel="icon"]', 'href'),
    touchIcon: attr('link[rel="apple-touch-icon"]', 'href'),
    capable: attr('meta[name="apple-mobile-web-app-capable"]', 'content'),
    statusBar: attr('meta[name="apple-mobile-web-app-status-bar-style"]', 'content'),
    homeTitle: attr('meta[name="apple-mobile-web-app-title"]', 'content'),
    frame: ['header.site-nav .brand-group .orvelle-logo-link .orvelle-logo', 'header.site-nav .brand-text .brand',
      'header.site-nav .brand-tagline a', '#lang-select', '#theme-toggle .icon-moon', '#theme-toggle .icon-sun',
      'footer.site-footer .footer-brand', 'footer.site-footer .footer-email']
      .filter((selector) => !doc.querySelector(selector)),
    languages: [...doc.querySelectorAll('#lang-select option')].map((o) => `${o.value}:${o.textContent}`),
    toggleLabel: attr('#theme-toggle', 'data-i18n-aria-label'),
    firstScript: scripts.find((s) => s.src)?.getAttribute('src'),
    registersWorker: scripts.some((s) => s.textContent.includes("register('/sw.js')")),
  };
}

for (const name of pages) {
  test(`${name} carries the common page frame`, async ({ page }) => {
    const html = fs.readFileSync(path.join(PUBLIC_DIR, name), 'utf8');
    const frame = await page.evaluate(describeFrame, html);
    expect(frame.lang).toBe('pt-BR');
    expect(frame.firstThree[0]).toMatch(/^<meta charset="UTF-8"/i);
    expect(frame.firstThree[1]).toContain('content="width=device-width, initial-scale=1.0, viewport-fit=cover"');
    expect(frame.firstThree[2]).toMatch(/^<script>.*quillet-theme/);
    expect(frame.themeScriptBeforeStyles).toBe(true);
    expect(frame).toMatchObject({
      stylesheet: 'styles.css', manifest: 'manifest.json', themeColor: '#787878',
      icon: 'assets/icons/favicon-32.png', touchIcon: 'assets/icons/apple-touch-icon.png',
      capable: 'yes', statusBar: 'default', homeTitle: 'Quillet',
      frame: [], languages: ['pt:PT', 'en:EN', 'it:IT'], toggleLabel: 'theme_toggle_label',
      firstScript: 'common.js', registersWorker: name !== 'help.html',
    });
  });
}
