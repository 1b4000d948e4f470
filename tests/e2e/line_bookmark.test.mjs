// A transcript line's bookmark button in headless Chromium: the bookmark is stored at the line's
// start with its words, and the mark on the line fills.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { openMainWindow } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';

const WAIT = { timeout: scaled(15_000) };
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();

test("a transcript line's bookmark button stores the line as a highlight", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Design review',
    transcripts: [
      { id: 's0', text: 'Let us start', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3, duration: 3 },
      { id: 's1', text: 'The launch moves to Friday', timestamp: '01:05', audio_start_time: 65.25, audio_end_time: 69, duration: 3.75 },
    ],
  });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  const line = page.getByTestId('transcript-segment').filter({ hasText: 'The launch moves to Friday' });
  await line.waitFor(WAIT).catch(fail);
  await line.hover();
  await line.getByRole('button', { name: 'Bookmark this line' }).click();
  await line.locator('[data-testid="segment-bookmark"][data-added="true"]').waitFor(WAIT).catch(fail);
  await waitUntil(() => sql(app, `SELECT COUNT(*) FROM bookmarks WHERE meeting_id = '${id}'`) === '1', 10_000, () => 'no bookmark stored');
  assert.equal(sql(app, `SELECT start_ms || '|' || kind || '|' || label FROM bookmarks WHERE meeting_id = '${id}'`), '65250|highlight|The launch moves to Friday');
});
