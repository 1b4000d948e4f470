// Auto-filing from the library's More menu in headless Chromium, in German: the batch weighs the
// unfiled meetings, the review ticks the meeting that shares Apollo's people and terms, applying
// files it and the notice's Undo takes it out again. Screenshot: tests/e2e/artifacts/auto-filing.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { atRest, openMainWindow } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(20_000) };
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
const filing = (app, id) => sql(app, `SELECT project_id FROM project_meetings WHERE meeting_id = '${id}'`);

async function meeting(app, title, text, speakers = []) {
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: title,
    transcripts: [{ id: 's0', text, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  speakers.forEach((name, i) =>
    sql(app, `INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('${id}', 'S${i}', ${quoted(name)})`));
  return id;
}

test('auto-filing from the library menu files the meeting that matches a project and undoes it', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  await app.call('classify_set_settings', { settings: { autoClassify: false, autoTags: false } });
  const apollo = await app.call('project_create', { name: 'Apollo' });
  const kickoff = await meeting(app, 'Apollo kickoff', 'Zephyr rollout plan', ['Ann Lee', 'Bo Chen']);
  await app.call('project_assign_meeting', { meetingId: kickoff, projectId: apollo.id });
  for (const term of ['Zephyr', 'Quokka', 'Marlin'])
    sql(app, `INSERT INTO glossary_terms (id, project_id, term, created_at, updated_at) VALUES ('${term}', '${apollo.id}', '${term}', 'x', 'x')`);
  const followUp = await meeting(app, 'Follow-up', `${'Zephyr Quokka Marlin '.repeat(4)}next steps`, ['ann lee', 'Bo Chen']);
  const lunch = await meeting(app, 'Lunch chat', 'holiday plans and recipes');

  await page.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'de'));
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.getByTestId('rail-meetings').click().catch(fail);
  await page.getByTestId('library-panel').waitFor(WAIT).catch(fail);
  await page.getByTestId('library-more').getByRole('button').click();
  await page.getByTestId('library-auto-file').click();

  const dialog = page.getByTestId('classify-batch');
  await dialog.getByTestId('classify-batch-rows').waitFor(WAIT).catch(fail);
  await dialog.locator('[data-testid="classify-batch-grouping"]').waitFor({ state: 'detached', ...WAIT }).catch(fail);
  const row = dialog.locator(`[data-testid="classify-batch-row"][data-meeting="${followUp}"]`);
  assert.equal(await row.getByTestId('classify-row-project').inputValue(), apollo.id);
  assert.equal(await row.getByTestId('classify-row-tick').isChecked(), true);
  assert.match(await row.textContent(), /Sicher/);
  // Recordings this short are offered to the trash; here only the filing is kept.
  for (const tick of await dialog.locator('[data-testid="classify-batch-short-row"] input').all()) await tick.uncheck();
  await atRest(page);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'auto-filing.png') });

  await dialog.getByTestId('classify-batch-apply').click();
  await page.getByText('1 Besprechung zugeordnet').waitFor(WAIT).catch(fail);
  assert.equal(filing(app, followUp), apollo.id);
  assert.equal(filing(app, lunch), '');
  assert.equal(sql(app, `SELECT COUNT(*) FROM meetings WHERE deleted_at IS NOT NULL`), '0');

  await page.getByRole('button', { name: 'Rückgängig' }).click();
  await page.getByText('1 Besprechung zurückverschoben').waitFor(WAIT).catch(fail);
  await waitUntil(() => filing(app, followUp) === '', 10_000, 'the filing undone');
});

// Recordings that heard nothing have no lines for the batch to weigh; the dialog still offers them
// to the trash as short or silent.
test('auto-filing offers recordings without lines as short or silent', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await app.call('classify_set_settings', { settings: { autoClassify: false, autoTags: false } });
  const root = await app.call('get_default_recordings_folder_path');
  for (const title of ['Pocket dial', 'Muted call', 'Empty room']) {
    const folder = path.join(root, title);
    mkdirSync(folder, { recursive: true });
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=16000:cl=mono', '-t', '10', path.join(folder, 'audio.wav')]);
    writeFileSync(path.join(folder, 'metadata.json'), JSON.stringify({ audio_file: 'audio.wav', duration_seconds: 10, meeting_name: title, source: 'import', status: 'completed', version: '1.0' }));
    await app.call('api_save_transcript', { meetingTitle: title, transcripts: [], folderPath: folder });
  }
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.getByTestId('rail-meetings').click().catch(fail);
  await page.getByTestId('library-panel').waitFor(WAIT).catch(fail);
  await page.getByTestId('library-more').getByRole('button').click();
  await page.getByTestId('library-auto-file').click();
  const short = page.getByTestId('classify-batch').getByTestId('classify-batch-short');
  await short.waitFor(WAIT).catch(fail);
  assert.match(await short.innerText(), /Short or silent recordings \(3\)/);
  assert.equal(await short.getByTestId('classify-batch-short-row').count(), 3);
});
