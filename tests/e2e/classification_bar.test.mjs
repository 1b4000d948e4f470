// The meeting page's classification bar and title item in headless Chromium, as a user answers
// them: a hiring meeting filed on its own into the launch project is taken out of it ("not this
// project"), the suggested hiring project is accepted, the type is set by hand and a tag added and
// removed; the summary's More menu makes a title from the summary (the model played by the
// provider stand-in) and only suggests one once the user has typed a title. The summary shows
// although no transcript copy was written for it, as after a package import. The bar is read
// again in German. Screenshot: tests/e2e/artifacts/classification-bar.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { atRest, openMainWindow } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(15_000) };
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
const projectOf = (app, id) => sql(app, `SELECT project_id FROM project_meetings WHERE meeting_id = '${id}'`);

test('the classification bar files, unfiles, types and tags a meeting, and the title item names it from its summary', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 860 });
  await app.call('classify_set_settings', { settings: { autoClassify: false, autoTags: false } });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ userContains: 'Current title:', reply: 'Title: Backend engineer interview' });

  const launch = await app.call('project_create', { name: 'Product launch' });
  const hiring = await app.call('project_create', { name: 'Hiring 2027' });
  const twoVoices = (first, second) => [
    { id: 's0', text: first, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4, speaker_key: 'mic' },
    { id: 's1', text: second, timestamp: '00:04', audio_start_time: 4, audio_end_time: 8, duration: 4, speaker_key: 'system:1' },
  ];
  // Two voices each: the statistics column, which holds the bar, opens by itself.
  const { meeting_id: filed } = await app.call('api_save_transcript', {
    meetingTitle: 'Screening call', transcripts: twoVoices('Why do you want to join us?', 'I like the product'),
  });
  await app.call('project_assign_meeting', { meetingId: filed, projectId: launch.id });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Meeting 3_2_2026', transcripts: twoVoices('Tell me about the last system you designed', 'A queue in front of the billing service'),
  });
  // Held on 2 March of this year, so its title's date has no year, whatever year the test runs in.
  sql(app, `UPDATE meetings SET created_at = '${new Date().getFullYear()}-03-02T09:00:00+00:00' WHERE id = '${id}'`);
  // An unfiled meeting is weighed in the background a moment after it is saved (filing nothing
  // here, as auto-filing is off); the answers a classifier run would have stored are written after.
  await waitUntil(() => sql(app, `SELECT COUNT(*) FROM meeting_classification WHERE meeting_id = '${id}'`) === '1',
    15_000, () => 'the new meeting was never weighed');
  sql(app, `INSERT OR IGNORE INTO meeting_classification (meeting_id, created_at, updated_at) VALUES ('${filed}', 'x', 'x')`);
  sql(app, `UPDATE meeting_classification SET project_source = 'llm', project_id = '${launch.id}', project_reason = 'mentions the launch team' WHERE meeting_id = '${filed}'`);
  sql(app, `UPDATE meeting_classification SET suggested_project_id = '${hiring.id}', suggested_reason = 'a candidate is interviewed' WHERE meeting_id = '${id}'`);
  await app.call('tag_add', { meetingId: id, name: 'interview' });
  const summary = quoted(JSON.stringify({ markdown: '# Interview\nThe candidate described a queue-based design.' }));
  sql(app, `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('${id}', 'completed', '2026-03-02T10:00:00+00:00', '2026-03-02T10:00:00+00:00', ${summary})`);
  const bar = page.getByTestId('classification-bar');
  const visit = async (meeting) => {
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meeting)}`, { waitUntil: 'domcontentloaded' });
    await bar.waitFor(WAIT).catch(fail);
  };

  // Not this project: out of it, and the classifier never proposes it again for this meeting.
  await visit(filed);
  await bar.getByTestId('classify-auto-filed').waitFor(WAIT).catch(fail);
  assert.equal(await bar.getByText('Filed into this project automatically').getAttribute('title'), 'mentions the launch team');
  await bar.getByTestId('classify-not-this').click();
  await bar.getByTestId('classify-auto-filed').waitFor({ state: 'detached', ...WAIT }).catch(fail);
  assert.equal(projectOf(app, filed), '');
  assert.equal(sql(app, `SELECT project_id FROM classification_feedback WHERE meeting_id = '${filed}'`), launch.id);

  // The suggested project, accepted.
  await visit(id);

  await bar.getByText('Might belong to "Hiring 2027"').waitFor(WAIT).catch(fail);
  await bar.getByTestId('classify-put-in').click();
  await bar.getByTestId('classify-suggestion').waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await waitUntil(() => projectOf(app, id) === hiring.id, 10_000, () => 'the meeting was not filed into the hiring project');

  // The type by hand, and the page's advice to regenerate the summary.
  const type = bar.getByTestId('classify-type');
  assert.equal(await type.inputValue(), '');
  await type.selectOption('interview');
  await page.getByText('Meeting type changed. Regenerate the summary to use its template.').waitFor(WAIT).catch(fail);
  assert.equal(sql(app, `SELECT meeting_type || '|' || type_source FROM meeting_classification WHERE meeting_id = '${id}'`), 'interview|manual');

  // Tags: one typed, one removed.
  await bar.getByTestId('classify-add-tag').click();
  await bar.getByTestId('classify-tag-input').fill('  backend ');
  await bar.getByTestId('classify-tag-input').press('Enter');
  await bar.getByTestId('classify-tag').filter({ hasText: '#backend' }).waitFor(WAIT).catch(fail);
  await bar.getByTestId('classify-tag-input').press('Escape');
  await bar.getByTestId('classify-tag').filter({ hasText: '#interview' }).getByTestId('classify-tag-remove').click();
  await bar.getByTestId('classify-tag').filter({ hasText: '#interview' }).waitFor({ state: 'detached', ...WAIT }).catch(fail);
  assert.deepEqual((await app.call('classify_get', { meetingId: id })).tags, [{ name: 'backend', source: 'manual' }]);

  // The title item: a default title is made again at once and shows on the page.
  await page.getByTestId('summary-more').click();
  await page.getByTestId('summary-more-title').filter({ hasText: 'New title from the summary' }).click();
  // The date in front is written the interface's way.
  await page.getByText('Title changed to "Mar 2 Backend engineer interview"').waitFor(WAIT).catch(fail);
  await page.getByText('Mar 2 Backend engineer interview').first().waitFor(WAIT).catch(fail);
  assert.equal(sql(app, `SELECT title_source FROM meetings WHERE id = '${id}'`), 'auto');
  await atRest(page);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'classification-bar.png') });

  // A typed title is only offered a suggestion, applied from its notice.
  sql(app, `UPDATE meetings SET title = 'My interview notes', title_source = 'manual' WHERE id = '${id}'`);
  await page.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'de'));
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await bar.getByText('Schlagwort hinzufügen').waitFor(WAIT).catch(fail);
  // A built-in type is named in the interface language, whatever name it is stored under.
  assert.equal(await bar.getByTestId('classify-type').locator('option:checked').textContent(), 'Vorstellungsgespräch');
  await page.getByTestId('summary-more').click();
  await page.getByTestId('summary-more-title').filter({ hasText: 'Titel vorschlagen' }).click();
  const notice = page.getByText(/^Vorgeschlagener Titel: .+ Backend engineer interview$/);
  await notice.waitFor(WAIT).catch(fail);
  const suggested = (await notice.textContent()).replace('Vorgeschlagener Titel: ', '');
  assert.equal(sql(app, `SELECT title FROM meetings WHERE id = '${id}'`), 'My interview notes');
  await page.getByRole('button', { name: 'Übernehmen' }).click();
  await waitUntil(() => sql(app, `SELECT title FROM meetings WHERE id = '${id}'`) === suggested, 10_000, () => 'the suggested title was not applied');
});
