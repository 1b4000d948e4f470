// The glossary pages in headless Chromium, as a user fills them: on the project page a term is
// added, edited in place, a list pasted, a CSV file imported through the file prompt and exported
// again in the interface language, and terms found by the search box; on the meeting page of a meeting filed before the terms existed the
// glossary bar applies them to the transcript and undoes every fix after asking. The panel is read
// again in Japanese. Screenshot: tests/e2e/artifacts/glossary-panel.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { atRest, openMainWindow } from './browser.mjs';
import { scaled, startApp, tempFolder, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(15_000) };
const JA_COMPANY = '会社';
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();

test('the project glossary panel adds, edits, pastes, imports and finds terms, and the meeting bar applies and undoes them', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  await app.call('classify_set_settings', { settings: { autoClassify: false, autoTags: false } });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  // The model's proofreading finds nothing more: every fix below comes from the terms.
  await standIn.chatRule({ systemContains: '逐字稿校對員', reply: JSON.stringify({ fixes: [] }) });

  const project = await app.call('project_create', { name: 'Launch' });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Kickoff',
    transcripts: [
      { id: 's0', text: '托瓦納 上線了', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3, duration: 3 },
      { id: 's1', text: '佳鑫那邊回覆了', timestamp: '00:03', audio_start_time: 3, audio_end_time: 6, duration: 3 },
    ],
  });
  await app.call('project_assign_meeting', { meetingId: id, projectId: project.id });
  const lines = () => sql(app, `SELECT transcript FROM transcripts WHERE meeting_id = '${id}' ORDER BY audio_start_time`).split('\n');

  await page.goto(`${app.url}/project?id=${encodeURIComponent(project.id)}`, { waitUntil: 'domcontentloaded' });
  const panel = page.getByTestId('project-glossary');
  await panel.getByTestId('project-glossary-toggle').click().catch(fail);
  await panel.getByTestId('glossary-empty').waitFor(WAIT).catch(fail);
  const row = (term) => panel.locator(`[data-testid="glossary-row"][data-term="${term}"]`);

  // Added by hand, then edited in place.
  await panel.getByTestId('glossary-add').click();
  await panel.getByTestId('glossary-term').fill('Tovrinax');
  await panel.getByTestId('glossary-misheard').fill('托瓦納，to var nax');
  await panel.getByTestId('glossary-category').selectOption('product');
  await panel.getByTestId('glossary-save').click();
  await row('Tovrinax').waitFor(WAIT).catch(fail);
  await row('Tovrinax').click();
  await panel.getByTestId('glossary-note').fill('our product');
  await panel.getByTestId('glossary-note').press('Enter');
  await row('Tovrinax').getByText('our product').waitFor(WAIT).catch(fail);
  assert.equal(await row('Tovrinax').locator('td').nth(1).textContent(), '托瓦納, to var nax');

  // A pasted list.
  await panel.getByTestId('glossary-paste').click();
  await panel.getByTestId('glossary-paste-text').fill('嘉新 | 佳鑫, 加新 | company | client, English Chia Hsin');
  await panel.getByTestId('glossary-paste-add').click();
  await row('嘉新').waitFor(WAIT).catch(fail);
  await page.getByText('1 added, 0 merged').waitFor(WAIT).catch(fail);

  // A CSV file, chosen through the file prompt of a window without desktop dialogs.
  const folder = tempFolder('glossary');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const csv = path.join(folder, 'partners.csv');
  writeFileSync(csv, '\uFEFF正確寫法,常被聽錯成,分類,備註,釘選\r\nBorealis,波瑞亞,公司,partner,是\r\n');
  await panel.getByTestId('glossary-import').click();
  await page.getByTestId('file-prompt-path').fill(csv);
  await page.getByTestId('file-prompt-ok').click();
  await row('Borealis').waitFor(WAIT).catch(fail);
  await page.getByText('Import: 1 added, 0 merged').waitFor(WAIT).catch(fail);
  assert.equal(await panel.getByTestId('glossary-count').textContent(), '3 terms');

  // Exported in the interface language; Python's CSV reader reads it as a spreadsheet would.
  const exported = path.join(folder, 'exported.csv');
  await panel.getByTestId('glossary-export').click();
  await page.getByTestId('file-prompt-path').fill(exported);
  await page.getByTestId('file-prompt-ok').click();
  await waitUntil(() => existsSync(exported), 10_000, 'the glossary file written');
  const read = 'import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline=""))), ensure_ascii=False))';
  const rows = JSON.parse(execFileSync('python3', ['-c', read, exported], { encoding: 'utf8' }));
  assert.deepEqual(rows[0], ['Correct spelling', 'Often misheard as', 'Category', 'Note', 'Pinned']);
  assert.deepEqual(rows.find((r) => r[0] === 'Borealis'), ['Borealis', '波瑞亞', 'Company', 'partner', 'Yes']);
  assert.deepEqual(rows.find((r) => r[0] === 'Tovrinax'), ['Tovrinax', '托瓦納, to var nax', 'Product', 'our product', '']);

  // Found by a misheard form and by a note, whatever the case.
  await panel.getByTestId('glossary-search').fill('加新');
  await waitUntil(async () => (await panel.getByTestId('glossary-row').count()) === 1, 5_000, 'one term found by "加新"');
  assert.equal(await panel.getByTestId('glossary-row').getAttribute('data-term'), '嘉新');
  await panel.getByTestId('glossary-search').fill('PARTNER');
  await waitUntil(async () => (await panel.getByTestId('glossary-row').getAttribute('data-term')) === 'Borealis', 5_000, 'Borealis found by its note');
  await panel.getByTestId('glossary-search').fill('');
  await atRest(page);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'glossary-panel.png') });
  assert.deepEqual(
    sql(app, `SELECT term || '|' || category || '|' || pinned FROM glossary_terms WHERE project_id = '${project.id}' ORDER BY term`).split('\n'),
    ['Borealis|company|1', 'Tovrinax|product|0', '嘉新|company|0'],
  );

  // The meeting was filed before the terms existed: its bar applies them now.
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  const bar = page.getByTestId('glossary-bar');
  await bar.getByTestId('glossary-bar-apply').click().catch(fail);
  await bar.getByTestId('glossary-bar-text').filter({ hasText: '2 fixes in force' }).waitFor(WAIT).catch(fail);
  assert.deepEqual(lines(), ['Tovrinax 上線了', '嘉新那邊回覆了']);
  await page.getByText('嘉新那邊回覆了').waitFor(WAIT).catch(fail);

  await bar.getByTestId('glossary-bar-undo-all').click();
  await page.getByTestId('glossary-undo-all-question').getByTestId('question-yes').click();
  // The lines are given back one after another: the wait is for both.
  await waitUntil(() => lines()[0] === '托瓦納 上線了' && lines()[1] === '佳鑫那邊回覆了', 10_000, 'every fix undone');
  assert.deepEqual(lines(), ['托瓦納 上線了', '佳鑫那邊回覆了']);

  // The panel in another interface language.
  await page.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'ja'));
  await page.goto(`${app.url}/project?id=${encodeURIComponent(project.id)}`, { waitUntil: 'domcontentloaded' });
  await panel.getByText('用語集').waitFor(WAIT).catch(fail);
  await panel.getByTestId('glossary-count').filter({ hasText: '3 語' }).waitFor(WAIT).catch(fail);
  assert.equal(await row('嘉新').locator('td').nth(2).textContent(), JA_COMPANY);
});
