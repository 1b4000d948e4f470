// The meeting page's usage panel in headless Chromium: the usage stored for a recorded meeting is
// listed by task with its advice once the panel is opened, in English and in Korean.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { openMainWindow } from './browser.mjs';
import { scaled, startApp } from './harness.mjs';

const WAIT = { timeout: scaled(15_000) };
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();

test("a meeting's usage panel lists the stored usage by task with its advice", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Weekly sync',
    transcripts: [
      { id: 's0', text: 'Good morning', timestamp: '00:00', audio_start_time: 0, audio_end_time: 600, duration: 600, speaker_key: 'mic' },
      { id: 's1', text: 'Morning', timestamp: '10:00', audio_start_time: 600, audio_end_time: 1200, duration: 600, speaker_key: 'system:1' },
    ],
  });
  // What a recording's usage session stores: transcription and thinking live suggestions.
  sql(app, `INSERT INTO meeting_usage (meeting_id, task, device, requests, busy_ms, prompt_tokens, completion_tokens, thinking, peak_vram_mb, created_at)
            VALUES ('${id}', 'transcription', 'gpu', 40, 120000, 0, 0, 0, 3100, '2026-03-02T10:00:00+00:00'),
                   ('${id}', 'liveSuggest', 'gpu', 12, 90000, 24000, 3000, 1, 3100, '2026-03-02T10:00:00+00:00')`);

  for (const [language, texts] of [
    ['en', { rows: ['Transcription', 'Live suggestions ⚡'], advice: 'Thinking mode was on for live suggestions' }],
    ['ko', { rows: ['전사', '실시간 제안 ⚡'], advice: '실시간 제안에 사고 모드가 켜져 있었습니다' }],
  ]) {
    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
    const panel = page.getByTestId('usage-meeting');
    await panel.getByTestId('usage-meeting-toggle').click().catch(fail);
    await panel.getByTestId('usage-meeting-row').nth(1).waitFor(WAIT).catch(fail);
    const rows = await panel.getByTestId('usage-meeting-row').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows.map((r) => r[0]).sort(), [...texts.rows].sort(), language);
    assert.deepEqual(rows.find((r) => r[1] === '12').slice(1), ['12', '90', '24,000 / 3,000'], language);
    assert.deepEqual(rows.find((r) => r[1] === '40').slice(1), ['40', '120', '–'], language);
    const advice = await panel.getByTestId('usage-advice').allTextContents();
    assert.ok(advice.some((text) => text.startsWith(texts.advice)), `${language}: ${JSON.stringify(advice)}`);
  }
});
