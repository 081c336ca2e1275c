// "Back up all stories" downloads one tar file; "Restore from a backup" sends it back in parts
// and reports what it did; a file that is no backup is refused with the server's message.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, expect } = require('./fixtures');

test('a backup downloaded from the settings page restores and reports each story', async ({ page, api }) => {
  await api.createStory({ storyName: 'Kept safe' });
  await page.addInitScript(() => localStorage.setItem('quillet-lang', 'en'));
  await page.goto('/settings.html');
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Back up all stories' }).click();
  const file = path.join(os.tmpdir(), `quillet-backup-${process.pid}-${Date.now()}.tar`);
  await (await download).saveAs(file);
  expect((await download).suggestedFilename()).toMatch(/^quillet-backup-\d{4}-\d{2}-\d{2}\.tar$/);
  await expect(page.locator('#library-status')).toHaveText('Backup ready; the download has started.');

  await page.locator('#restore-file').setInputFiles(file);
  await expect(page.locator('#library-status')).toHaveText('Restored: 0 added, 0 updated, 1 already here.');

  fs.writeFileSync(file, 'not a backup at all');
  await page.locator('#restore-file').setInputFiles(file);
  await expect(page.locator('#library-status')).toContainText('not a Quillet backup');
  await expect(page.locator('#library-status')).toHaveClass(/err/);
  await expect(page.getByRole('button', { name: 'Restore from a backup' })).toBeEnabled();
  fs.rmSync(file, { force: true });
});
