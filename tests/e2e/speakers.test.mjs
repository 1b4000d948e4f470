// The speakers commands in the running program: the analysis settings and their plan, an analysis
// refused for a meeting that does not exist (with its end event), and the empty voiceprint library.
// On the meeting page of a machine without the speaker models: the note that the speakers were
// not told apart, and an analysis asked for failing as an error toast.
// Whole analyses with the real kestrune are covered by app/speakers/analysis_test.cpp.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openMainWindow } from './browser.mjs';
import { scaled, startApp, startWithFreshLibrary, tempFolder } from './harness.mjs';

const WAIT = { timeout: scaled(20_000) };

test('speaker analysis settings, a refused analysis and the empty library through the bridge', async (t) => {
  const app = await startWithFreshLibrary(t);
  assert.deepEqual(await app.call('diarization_get_settings'), { useCpu: false, threads: 0 });
  assert.equal(await app.call('diarization_set_settings', { settings: { useCpu: true, threads: 4 } }), null);
  assert.deepEqual(await app.call('diarization_get_settings'), { useCpu: true, threads: 4 });
  assert.deepEqual(await app.call('diarization_exec_preview'), { provider: 'cpu', threads: 4, label: 'CPU (4 threads)', note: null });
  await assert.rejects(app.call('diarization_set_settings', { settings: { threads: -1 } }), /invalid args `settings`/);

  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  await assert.rejects(app.call('diarization_run', { meetingId: 'nobody' }), new Error('This meeting could not be found'));
  const { payload } = await stream.next('diarization-failed');
  assert.deepEqual(payload, { meetingId: 'nobody', code: 'error', message: 'This meeting could not be found' });
  assert.equal(await app.call('diarization_status'), null);
  assert.equal(await app.call('diarization_cancel', { meetingId: 'nobody' }), false);

  assert.deepEqual(await app.call('voiceprint_list'), []);
  await assert.rejects(app.call('voiceprint_merge', { fromId: 'a', intoId: 'a' }), new Error('A person cannot be merged with themselves'));
  const models = await app.call('diarization_models_status');
  assert.equal(models.activeModel, 'campplus_zh_en_16k_advanced@1');
});

// Imported or recorded lines keep the speaker keys of their sources ("unknown", "system") until an
// analysis tells the voices apart. Without the speaker models none can run: the statistics say the
// speakers were not told apart, an analysis asked for fails naming the missing model file, and the
// page shows that failure as an error toast (through the filter that keeps model file names out
// of toasts) and is ready to run again.
test('a meeting page without the speaker models notes the speakers were not told apart and fails an analysis asked for', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const folder = tempFolder('meeting');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=16000:cl=mono', '-t', '12', path.join(folder, 'audio.wav')]);
  const line = (id, start, speaker_key, text) => ({ id, text, timestamp: '00:00', audio_start_time: start, audio_end_time: start + 3, speaker_key });
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Imported interview',
    folderPath: folder,
    transcripts: [line('s1', 0, 'unknown', 'Welcome to the interview'), line('s2', 4, 'unknown', 'Thank you for having me')],
  });
  const models = await app.call('diarization_models_status');
  assert.deepEqual(models.models.map((model) => [model.id, model.present]), [['segmentation', false], ['embedding', false]]);
  await assert.rejects(
    app.call('diarization_run', { meetingId: saved.meeting_id }),
    new Error(`The speaker recognition model could not be found: ${models.models[0].path}`),
  );

  // Wide enough for the page's three columns, the statistics beside the transcript.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(saved.meeting_id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('stats-show').click({ timeout: WAIT.timeout }).catch(fail);
  await page.getByTestId('stats-unanalysed').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('stats-unanalysed').textContent(), 'Speakers not analyzed; several people count as one');

  const run = page.locator('[data-testid="speaker-run"]:not([disabled])');
  await run.waitFor(WAIT).catch(fail);
  assert.equal(await run.textContent(), 'Tell speakers apart');
  await run.click();
  await page.locator('[data-sonner-toast][data-type="error"]', { hasText: 'A problem occurred. Details are written to the log file.' }).waitFor(WAIT).catch(fail);
  await run.waitFor(WAIT).catch(fail);
  assert.equal(await app.call('diarization_status'), null);
});
