// The pages name their interface language in every request, so the server's messages come in it:
// a refused registration (JSON request) and a refused photo (upload), in each language.
const { test, expect } = require('./fixtures');

async function useLang(page, lang) {
  await page.addInitScript((value) => localStorage.setItem('quillet-lang', value), lang);
}

// The start of a PNG file of width x height: the server reads its size from it.
function pngHeader(width, height) {
  const be32 = (v) => [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
  const ihdr = [...Buffer.from('IHDR'), ...be32(width), ...be32(height), 8, 2, 0, 0, 0];
  let crc = ~0;
  for (const byte of ihdr) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return [0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, ...be32(13), ...ihdr, ...be32(~crc >>> 0), ...new Array(64).fill(0)];
}

const SHORT_PASSWORD = {
  pt: 'A senha deve ter pelo menos 6 caracteres.',
  en: 'The password must have at least 6 characters.',
  it: 'La password deve avere almeno 6 caratteri.',
};

const LARGE_PHOTO = {
  pt: 'Esta imagem tem 10000 × 10000 pixels (100 megapixels); as imagens podem ter no máximo 50 megapixels. Diminua a imagem e tente novamente.',
  en: 'This picture has 10000 × 10000 pixels (100 megapixels); pictures may have at most 50 megapixels. Please make it smaller and try again.',
  it: 'Questa immagine ha 10000 × 10000 pixel (100 megapixel); le immagini possono avere al massimo 50 megapixel. Riducila e riprova.',
};

test.describe('multi-user', () => {
  test.use({ userMode: 'multi' });
  for (const lang of ['pt', 'en', 'it']) {
    test(`a refused registration says why in ${lang}`, async ({ page }) => {
      await useLang(page, lang);
      await page.goto('/dashboard.html?tab=register');
      await page.locator('#register-username').fill('bea');
      await page.locator('#register-password').fill('123');
      await page.locator('#register-password').press('Enter');
      await expect(page.locator('#register-error')).toHaveText(SHORT_PASSWORD[lang], { timeout: 30000 });
    });
  }
});

for (const lang of ['pt', 'en', 'it']) {
  test(`a refused photo upload says why in ${lang}`, async ({ page }) => {
    await useLang(page, lang);
    await page.goto('/new-story.html');
    const message = await page.evaluate(async (bytes) => {
      try {
        await postUpload('/api/admin/upload-photo', new Blob([new Uint8Array(bytes)], { type: 'image/png' }), 'big.png');
        return 'accepted';
      } catch (err) {
        return err.message;
      }
    }, pngHeader(10000, 10000));
    expect(message).toBe(LARGE_PHOTO[lang]);
  });
}
