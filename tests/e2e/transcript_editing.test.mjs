// Line editing and the transcript trash on the meeting page, in headless Chromium against the real
// program: a line is edited, reverted, deleted and restored from the trash after the table gained
// a column; a stale or concurrent edit is refused; a meeting of 20,000 lines opens and scrolls
// with only a window of its rows in the page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';

const WAIT = { timeout: scaled(15_000) };
const STALE = 'This line was changed meanwhile; reload and try again';

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], {
    encoding: 'utf8',
  }).trim();

async function open(t) {
  const { page, consoleLines } = await openBrowser(t);
  await page.setViewportSize({ width: 1400, height: 800 });
  const app = await startApp(t);
  await page.goto(app.startUrl);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await finishFirstRun(page, fail, WAIT);
  return { page, app, fail };
}

async function openMeeting(page, app, id, fail) {
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('transcript-segment').first().waitFor(WAIT).catch(fail);
}

const lineTexts = (page) => page.locator('[data-testid="transcript-segment"] p').allTextContents();

test('a line is edited, reverted, deleted and restored in the page; stale and concurrent edits are refused', async (t) => {
  const { page, app, fail } = await open(t);
  const transcripts = ['Good morning', 'The budge is approved', 'We ship on Friday'].map((text, i) => ({
    id: `s${i + 1}`,
    text,
    timestamp: `00:0${i}`,
    audio_start_time: i * 5,
    audio_end_time: i * 5 + 3,
  }));
  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: 'Budget', transcripts, folderPath: null });
  const ids = sql(app, `SELECT id FROM transcripts WHERE meeting_id = '${id}' ORDER BY audio_start_time`).split('\n');
  const events = await app.events();
  await openMeeting(page, app, id, fail);

  // Edit the second line in the page.
  const second = page.getByTestId('transcript-segment').nth(1);
  await second.hover();
  await second.getByTestId('segment-edit').click();
  await second.getByTestId('segment-editor').fill('The budget is approved ');
  await second.getByTestId('segment-editor').press('Enter');
  assert.deepEqual((await events.next('transcript-changed')).payload, { meetingId: id });
  await second.getByTestId('segment-edited').waitFor(WAIT).catch(fail);
  assert.equal(await second.getByTestId('segment-edited').getAttribute('title'), 'Original: The budge is approved');
  const edits = await app.call('transcript_edits_list', { meetingId: id });
  assert.deepEqual(
    edits.map(({ transcriptId, originalText, source }) => ({ transcriptId, originalText, source })),
    [{ transcriptId: ids[1], originalText: 'The budge is approved', source: 'user' }],
  );

  // Another writer cannot overwrite it from what it read before; of two concurrent edits one wins.
  await assert.rejects(app.call('transcript_edit_text', { transcriptId: ids[1], text: 'x', readText: 'The budge is approved' }), { message: STALE });
  const answers = await Promise.allSettled(
    ['The budget is agreed', 'The budget was approved'].map((text) =>
      app.call('transcript_edit_text', { transcriptId: ids[1], text, readText: 'The budget is approved' }),
    ),
  );
  const won = answers.findIndex((answer) => answer.status === 'fulfilled');
  assert.notEqual(won, -1);
  assert.equal(answers[1 - won].reason.message, STALE);
  const winner = ['The budget is agreed', 'The budget was approved'][won];
  assert.equal(sql(app, `SELECT transcript FROM transcripts WHERE id = '${ids[1]}'`), winner);
  await page.locator('[data-testid="transcript-segment"] p', { hasText: winner }).waitFor(WAIT).catch(fail);

  // Revert in the page: the original is back and the edit row gone.
  await second.hover();
  await second.getByTestId('segment-revert').click();
  await page.locator('[data-testid="transcript-segment"] p', { hasText: 'The budge is approved' }).waitFor(WAIT).catch(fail);
  assert.deepEqual(await app.call('transcript_edits_list', { meetingId: id }), []);

  // Delete the third line; a migration adds a column meanwhile; restore it from the trash dialog.
  const third = page.getByTestId('transcript-segment').nth(2);
  await third.hover();
  await third.getByTestId('segment-delete').click();
  await page.getByTestId('trash-bar').waitFor(WAIT).catch(fail);
  assert.deepEqual(await lineTexts(page), ['Good morning', 'The budge is approved']);
  sql(app, "ALTER TABLE transcripts ADD COLUMN reviewed_by TEXT DEFAULT 'nobody'");
  await page.getByTestId('trash-open').click();
  await page.getByTestId('trash-entry').waitFor(WAIT).catch(fail);
  await page.getByTestId('trash-restore').click();
  await page.locator('[data-testid="transcript-segment"] p', { hasText: 'We ship on Friday' }).waitFor(WAIT).catch(fail);
  assert.equal(sql(app, `SELECT id || '|' || reviewed_by FROM transcripts WHERE transcript = 'We ship on Friday'`), `${ids[2]}|nobody`);
  await page.keyboard.press('Escape');

  // A line whose id was taken meanwhile comes back beside the newcomer, under an id of its own.
  await app.call('transcript_trash_segments', { ids: [ids[0]] });
  sql(app, `INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time) VALUES ('${ids[0]}', '${id}', 'Newcomer', '00:00', 0.5)`);
  assert.equal(await app.call('transcript_trash_restore', { transcriptIds: [ids[0]] }), 1);
  const restored = sql(app, `SELECT id FROM transcripts WHERE transcript = 'Good morning'`);
  assert.match(restored, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  // The newcomer and the restored line can reach the page in two refreshes.
  const expected = ['Good morning', 'Newcomer', 'The budge is approved', 'We ship on Friday'];
  await waitUntil(async () => JSON.stringify(await lineTexts(page)) === JSON.stringify(expected), 20_000, () => 'the restored line beside the newcomer')
    .catch(fail);
  assert.deepEqual(await lineTexts(page), expected);
});

test('a meeting of 20,000 lines opens and scrolls to its end with only a window of rows in the page', async (t) => {
  const { page, app, fail } = await open(t);
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Long',
    transcripts: [{ id: 'first', text: 'line 0', timestamp: '00:00', audio_start_time: 0, audio_end_time: 1 }],
    folderPath: null,
  });
  sql(
    app,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 19999)
     INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time)
     SELECT 'long-' || i, '${id}', 'line ' || i, '00:00', i * 2, i * 2 + 1 FROM n`,
  );
  const opened = Date.now();
  await openMeeting(page, app, id, fail);
  // Most of a navigation on a busy machine is the page's script arriving; the rest is the page.
  const script = Math.round(await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd));
  t.diagnostic(`first paint of a 20,000-line meeting: ${Date.now() - opened} ms, ${script} ms of it loading the page's script`);

  const drawn = () => page.getByTestId('transcript-segment').count();
  const lines = page.getByTestId('transcript-lines');
  const last = page.locator('[data-testid="transcript-segment"] p', { hasText: /^line 19999$/ });
  const scrolled = Date.now();
  // Each scroll to the end loads a larger page, until the last line is loaded and drawn.
  for (const until = Date.now() + scaled(30_000); Date.now() < until && !(await last.count()); ) {
    await lines.evaluate((box) => box.scrollTo({ top: box.scrollHeight }));
    await page.waitForTimeout(250);
  }
  await last.waitFor(WAIT).catch(fail);
  t.diagnostic(`loading and scrolling to line 20,000: ${Date.now() - scrolled} ms`);
  const before = Date.now();
  await lines.evaluate((box) => box.scrollTo({ top: 0 }));
  await page.locator('[data-testid="transcript-segment"] p', { hasText: /^line 0$/ }).waitFor(WAIT).catch(fail);
  await lines.evaluate((box) => box.scrollTo({ top: box.scrollHeight }));
  await last.waitFor(WAIT).catch(fail);
  t.diagnostic(`scroll from the first line to the end of the loaded meeting: ${Date.now() - before} ms`);
  const count = await drawn();
  assert.ok(count > 5 && count < 60, `${count} rows in the page`);
});
