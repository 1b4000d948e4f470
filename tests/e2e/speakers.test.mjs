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
  assert.deepEqual(await app.call('diarization_exec_preview'), { provider: 'cpu', threads: 4, label: 'CPU（4 執行緒）', note: null });
  await assert.rejects(app.call('diarization_set_settings', { settings: { threads: -1 } }), /invalid args `settings`/);

  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  await assert.rejects(app.call('diarization_run', { meetingId: 'nobody' }), new Error('找不到這場會議'));
  const { payload } = await stream.next('diarization-failed');
  assert.deepEqual(payload, { meetingId: 'nobody', code: 'error', message: '找不到這場會議' });
  assert.equal(await app.call('diarization_status'), null);
  assert.equal(await app.call('diarization_cancel', { meetingId: 'nobody' }), false);

  assert.deepEqual(await app.call('voiceprint_list'), []);
  await assert.rejects(app.call('voiceprint_merge', { fromId: 'a', intoId: 'a' }), new Error('不能和自己合併'));
  const models = await app.call('diarization_models_status');
  assert.equal(models.activeModel, 'campplus_zh_en_16k_advanced@1');
});
