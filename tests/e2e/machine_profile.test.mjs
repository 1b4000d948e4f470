// The machine profile through the program: the GPU verdict from nvidia-smi (the stand-in) and its
// simulation switch, an nvidia-smi that no longer answers, and the load guard of a recording in
// the release-candidate variant, whose TOVRINAX_LOAD_LEVEL forces the level.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startApp, startWithFreshLibrary } from './harness.mjs';
import { startPulse } from './pulse.mjs';

const STAND_IN_BIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'stand_in', 'bin');

test('the GPU verdict of one 8 GB card, and of an old driver', async (t) => {
  const card = { PATH: `${STAND_IN_BIN}:${process.env.PATH}`, NVIDIA_SMI_STAND_IN_CARDS: 'NVIDIA GeForce RTX 4060,8188,7000' };
  const app = await startWithFreshLibrary(t, card);
  const state = await app.call('gpu_state_get');
  assert.equal(state.reason, 'pack_missing');
  assert.equal(state.usable, false);
  assert.equal(state.cards[0].vram_total_mb, 8188);
  assert.deepEqual(await app.call('meeting_work_status'), {});
  assert.equal(typeof (await app.call('cpu_usage_get')), 'number');
  await app.stop();

  const old = await startApp(t, { env: { ...card, TOVRINAX_GPU_SIMULATE: 'driver_old' } });
  const verdict = await old.call('gpu_state_get');
  assert.equal(verdict.reason, 'driver_old');
  assert.equal(verdict.cuda_version, '12.4');
});

test('a recording under a forced load level tells the pages, and its stop resets the level', async (t) => {
  const pulse = await startPulse(t);
  const app = await startApp(t, { releaseCandidate: true, env: { PULSE_SERVER: pulse.server, TOVRINAX_LOAD_LEVEL: '7' } });
  const preferences = await app.call('get_recording_preferences');
  assert.equal(await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } }), null);
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording');
  const raised = await stream.next('load-guard', 25_000);
  assert.deepEqual(raised.payload, { level: 3 }, 'values above 3 count as 3');
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 60_000 }), 'stopped');
  await stream.next('recording-stopped', 20_000);
  await app.waitForLog('Load guard: level 0 -> 3');
});

test('an nvidia-smi that no longer answers is given up on, and the pages get their answers without a card', async (t) => {
  const app = await startApp(t, { env: { NVIDIA_SMI_STAND_IN_CARDS: 'NVIDIA GeForce RTX 4060,8188,7000', NVIDIA_SMI_STAND_IN_HANG: '1' } });
  // Each waits for at most the tool's time limit (20 s).
  const answer = { timeoutMs: 60_000 };
  const state = await app.call('gpu_state_get', {}, answer);
  assert.equal(state.usable, false);
  assert.deepEqual(state.cards, []);
  assert.deepEqual(await app.call('gpu_list', {}, answer), []);
  assert.equal((await app.call('gpu_runtime_status', {}, answer)).nvidia, false);
});
