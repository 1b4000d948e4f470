// The speech helper connection through the bridge: the helper found beside the program, a helper
// that speaks another protocol, the speech models' settings and catalogue, and the recommendation.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { programPath, startApp } from './harness.mjs';

function standInHelper() {
  const file = path.resolve(path.dirname(programPath()), '..', 'tests', 'kestrune_stand_in', 'kestrune-stand-in');
  assert.ok(existsSync(file), `${file} is built with the tests`);
  return file;
}

test('kestrune_status starts the helper beside the program and reports its hello', async (t) => {
  const app = await startApp(t);
  const status = await app.call('kestrune_status');
  assert.equal(status.available, true, JSON.stringify(status));
  assert.equal(status.path, path.join(path.dirname(programPath()), 'kestrune', 'kestrune'));
  assert.equal(status.error, null);
  assert.equal(status.info.protocol, 1);
  assert.deepEqual(Object.keys(status), ['available', 'path', 'error', 'info']);
  const catalogue = await app.call('asr_catalog_status');
  assert.equal(catalogue.helperAvailable, true);
  assert.deepEqual(catalogue.models.map((model) => model.id),
    ['firered2-ctc-int8', 'firered2-aed-fp32', 'firered2-aed-int8', 'sensevoice-int8', 'qwen3-asr-int8']);
  assert.equal(catalogue.modelsRoot, path.join(app.dataDir, 'models'));
});

test('a helper of another protocol is not available, and the settings round-trip', async (t) => {
  const app = await startApp(t, {
    env: { TOVRINAX_KESTRUNE: standInHelper(), KESTRUNE_STAND_IN_HELLO: 'protocol2' },
  });
  assert.deepEqual(await app.call('kestrune_status'), {
    available: false,
    path: standInHelper(),
    error: 'unsupported_version: kestrune protocol 2, app expects 1',
    info: null,
  });
  assert.equal(await app.call('asr_set_settings', { device: ' gpu ', hotwords: ' Mirola \r\n\r\n 會議 ' }), null);
  const settings = await app.call('asr_get_settings');
  assert.equal(settings.device, 'cuda');
  assert.equal(settings.hotwords, 'Mirola\n會議');
  await assert.rejects(app.call('asr_download_model', { id: 'nope' }), new Error('Unknown speech model: nope'));
});

test('asr_recommendation judges the card nvidia-smi reports and recommends the helper\'s model', async (t) => {
  const standInBin = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'stand_in', 'bin');
  const app = await startApp(t, {
    env: { PATH: `${standInBin}:${process.env.PATH}`, NVIDIA_SMI_STAND_IN_CARDS: 'NVIDIA GeForce RTX 4070,12282,11000' },
  });
  // Without a language named, the recommendation is for the interface language, in its words.
  assert.deepEqual(await app.call('asr_recommendation'), {
    tier: 'B',
    gpu: 'NVIDIA GeForce RTX 4070',
    vramGb: 12,
    model: 'sensevoice-int8',
    reason: 'Found NVIDIA GeForce RTX 4070 (12 GB) → tier B',
    gpuModel: 'large-v3-turbo',
  });
  assert.equal((await app.call('asr_recommendation', { uiLanguage: 'zh-TW' })).gpuModel, 'breeze-asr-25-q5_0');
});
