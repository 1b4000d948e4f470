// The speakers commands in the running program: the analysis settings and their plan, an analysis
// refused for a meeting that does not exist (with its end event), and the empty voiceprint library.
// Whole analyses with the real kestrune are covered by app/speakers/analysis_test.cpp.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startWithFreshLibrary } from './harness.mjs';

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
