// Controls of the main window in headless Chromium against the real program, driven as a user
// does: five recordings chosen in one file dialog of the batch import, the default sharing of new
// meetings set on the settings page and given to the next meeting, and About with its texts and
// the notice after an update.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { openMainWindow } from './browser.mjs';
import { startApp, tempFolder } from './harness.mjs';

const WAIT = { timeout: 20_000 };

test('five recordings chosen at once in the batch dialog are all listed', async (t) => {
  const folder = tempFolder('batch-many');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  const files = ['a', 'b', 'c', 'd', 'e'].map((name, index) => {
    const file = path.join(folder, `${name}.wav`);
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${300 + index * 50}:duration=${index + 2}`, '-ac', '1', file]);
    return file;
  });
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);

  await page.getByText('Import several recordings at once').click(WAIT).catch(fail);
  await page.getByTestId('batch-import').waitFor(WAIT).catch(fail);
  await page.getByTestId('batch-pick').click();
  // Without windows the file dialog is the page's prompt; it takes one path a line here.
  const prompt = page.getByTestId('file-prompt-path');
  await prompt.waitFor(WAIT).catch(fail);
  assert.equal(await prompt.evaluate((element) => element.tagName), 'TEXTAREA');
  await prompt.fill(files.join('\n'));
  await page.getByTestId('file-prompt-ok').click();
  await page.locator('[data-testid="batch-file"]').nth(4).waitFor(WAIT).catch(fail);
  const rows = await page.getByTestId('batch-file').allInnerTexts();
  assert.equal(rows.length, 5);
  for (const name of ['a.wav', 'b.wav', 'c.wav', 'd.wav', 'e.wav']) assert.ok(rows.some((row) => row.includes(name)), `${name} in ${rows}`);
  assert.equal(await page.getByTestId('batch-start').isDisabled(), false);
});

test('the default sharing chosen on the settings page is given to the next meeting', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.goto(`${app.url}/settings?tab=recording`, { waitUntil: 'domcontentloaded' });
  const section = page.getByTestId('settings-default-share');
  await section.waitFor(WAIT).catch(fail);
  assert.equal(await section.getByTestId('default-share-1').isChecked(), true);
  // Team sharing lets more people see new meetings: the program asks in this page first.
  await section.getByTestId('default-share-3').click();
  await page.getByTestId('confirm-yes').click(WAIT).catch(fail);
  await page.getByText('Default sharing saved').waitFor(WAIT).catch(fail);
  assert.equal(await section.getByTestId('default-share-3').isChecked(), true);

  const saved = await app.call('api_save_transcript', { meetingTitle: 'Planning', transcripts: [{ id: 's1', text: 'Hello', timestamp: '00:00' }] });
  assert.equal((await app.call('meeting_share_get', { meetingId: saved.meeting_id })).level, 3);
});

test('About opens from the logo with the licences, and an update is told once with its release notes', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.getByTestId('rail-about').click();
  const about = page.getByTestId('about-dialog');
  await about.waitFor(WAIT).catch(fail);
  assert.match(await about.getByTestId('about-version').innerText(), /^V\d+\.\d+/);
  await about.getByTestId('about-licenses').click();
  const licences = page.getByTestId('about-text');
  await licences.getByText(/license/i).first().waitFor(WAIT).catch(fail);
  await page.keyboard.press('Escape');
  await licences.waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached', ...WAIT }).catch(fail);

  // As if the program had been updated since the last start of this page.
  await page.evaluate(() => localStorage.setItem('tovrinax.lastSeenVersion', '2.0.0'));
  await page.reload({ waitUntil: 'domcontentloaded' });
  const notice = page.getByText(/^Updated to V/);
  await notice.waitFor(WAIT).catch(fail);
  await page.getByRole('button', { name: "See what's new" }).click();
  const notes = page.getByTestId('release-notes');
  await notes.waitFor(WAIT).catch(fail);
  assert.equal(await notes.locator('[data-testid="release-entry"][data-open="true"]').filter({ hasText: 'Current' }).count(), 1);
  await page.keyboard.press('Escape');

  // Told once: the next start says nothing.
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  await page.waitForTimeout(2500);
  assert.equal(await page.getByText(/^Updated to V/).count(), 0);
});
