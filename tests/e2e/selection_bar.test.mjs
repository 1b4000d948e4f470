// The library in headless Chromium: the More menu's tag filter, then the selection bar: three
// selected meetings exported as Markdown documents into a folder chosen through the file prompt
// (read back by pandoc), then two of them merged, which opens the meeting that stays. Screenshot: tests/e2e/artifacts/selection-bar.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { atRest, openMainWindow } from './browser.mjs';
import { scaled, startApp, tempFolder, waitUntil } from './harness.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(20_000) };
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();

test('the library filters by a tag, and its selection bar exports three meetings as documents and merges two', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  const ids = {};
  const recordings = tempFolder('recordings');
  t.after(() => rmSync(recordings, { recursive: true, force: true }));
  // Saved today, in this order: the library's day view lists them.
  for (const [title, text] of [
    ['Budget review', 'The budget is approved'],
    ['Budget follow-up', 'Numbers for the second quarter'],
    ['Hiring sync', 'Two candidates are left'],
  ]) {
    // Each with its recording, as a merge appends the later recording to the earlier one.
    const folder = path.join(recordings, title);
    mkdirSync(folder);
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=16000:duration=4', '-c:a', 'aac', path.join(folder, 'audio.mp4')]);
    const { meeting_id: id } = await app.call('api_save_transcript', {
      meetingTitle: title,
      folderPath: folder,
      transcripts: [{ id: 's0', text, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
    });
    ids[title] = id;
  }

  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.getByTestId('rail-meetings').click().catch(fail);
  await page.getByTestId('library-panel').waitFor(WAIT).catch(fail);
  // The More menu's tag filter lists only the tag's meetings until its chip is cleared.
  await app.call('tag_add', { meetingId: ids['Hiring sync'], name: 'hiring' });
  const listed = () => page.getByTestId('library-list').getByTestId('meeting-row');
  await listed().nth(2).waitFor(WAIT).catch(fail);
  await page.getByTestId('library-more').getByRole('button').click();
  await page.getByTestId('library-tag-filter').click();
  await page.getByTestId('library-tag').filter({ hasText: '#hiring (1)' }).click();
  await page.getByTestId('library-tag-chip').filter({ hasText: '#hiring ✕' }).waitFor(WAIT).catch(fail);
  await waitUntil(async () => (await listed().count()) === 1, 10_000, () => 'the filter left other meetings listed');
  assert.match(await listed().textContent(), /Hiring sync/);
  await page.getByTestId('library-tag-chip').click();
  await listed().nth(2).waitFor(WAIT).catch(fail);

  await page.getByTestId('library-select-mode').click();
  const pick = async (title) => page.getByTestId('library-select').and(page.getByLabel(title, { exact: true })).check();
  for (const title of Object.keys(ids)) await pick(title);
  const bar = page.getByTestId('library-selection-bar');
  await bar.getByText('3').first().waitFor(WAIT).catch(fail);
  await atRest(page);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'selection-bar.png') });

  // Three documents, into a folder.
  const folder = tempFolder('exported');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  await bar.getByTestId('library-export-selected').click();
  const dialog = page.getByTestId('export-dialog');
  await dialog.getByText('Export 3 meetings').waitFor(WAIT).catch(fail);
  await dialog.getByTestId('export-format-markdown').click();
  await dialog.getByTestId('export-run').click();
  await page.getByTestId('file-prompt-path').fill(folder);
  await page.getByTestId('file-prompt-ok').click();
  await waitUntil(() => readdirSync(folder, { recursive: true }).filter((f) => String(f).endsWith('.md')).length === 3, 20_000,
    () => `exported: ${JSON.stringify(readdirSync(folder, { recursive: true }))}`);
  const texts = readdirSync(folder, { recursive: true }).filter((f) => String(f).endsWith('.md'))
    .map((f) => execFileSync('pandoc', ['-t', 'plain', path.join(folder, String(f))], { encoding: 'utf8' }));
  for (const words of ['The budget is approved', 'Numbers for the second quarter', 'Two candidates are left'])
    assert.equal(texts.filter((text) => text.includes(words)).length, 1, words);

  // Two merged: the earlier stays, the page opens on it and the later one is gone from the list.
  await page.getByTestId('library-select').and(page.getByLabel('Hiring sync', { exact: true })).uncheck();
  await bar.getByTestId('library-merge').click();
  const merge = page.getByTestId('merge-dialog');
  await merge.getByText('Primary meeting: Budget review').waitFor(WAIT).catch(fail);
  await merge.getByTestId('merge-confirm').click();
  await page.waitForURL(`**/meeting-details?id=${encodeURIComponent(ids['Budget review'])}`, WAIT).catch(fail);
  await bar.waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await waitUntil(() => sql(app, `SELECT COUNT(*) FROM meetings WHERE id = '${ids['Budget follow-up']}' AND deleted_at IS NULL`) === '0', 10_000,
    () => 'the later meeting is still listed');
  await page.getByText('Numbers for the second quarter').first().waitFor(WAIT).catch(fail);
});

// Meetings saved without a recording cannot take another meeting: the merge dialog says that, not
// that a recording folder was lost, and offers no merge.
test('merging meetings saved without a recording is refused in the dialog with the true reason', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  for (const title of ['Typed notes', 'Pasted notes']) {
    await app.call('api_save_transcript', {
      meetingTitle: title,
      transcripts: [{ id: 's0', text: `${title} text`, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
    });
  }
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.getByTestId('rail-meetings').click().catch(fail);
  await page.getByTestId('library-list').getByTestId('meeting-row').nth(1).waitFor(WAIT).catch(fail);
  await page.getByTestId('library-select-mode').click();
  for (const title of ['Typed notes', 'Pasted notes']) await page.getByTestId('library-select').and(page.getByLabel(title, { exact: true })).check();
  await page.getByTestId('library-selection-bar').getByTestId('library-merge').click();
  const merge = page.getByTestId('merge-dialog');
  await merge.getByText('The earliest of these meetings was saved without a recording.', { exact: false }).waitFor(WAIT).catch(fail);
  assert.equal(await merge.getByText("Cannot find the meeting's recording folder", { exact: false }).count(), 0);
  assert.equal(await merge.getByTestId('merge-confirm').isDisabled(), true);
});
