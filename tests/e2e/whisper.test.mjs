// The whisper model commands through the running program: on the whisper.cpp library built with
// the program and a scripted model, and (for the parallel processor's chunk bookkeeping) on the
// stand-in library of tests/whisper_stand_in.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { programPath, startApp, tempFolder, waitUntil } from './harness.mjs';
import { writeScriptedWhisperModel, writeWhisperModel } from './speech_models.mjs';

const MIB = 1048576;

test('the catalogue lists each model with its status, a model loads with its events and transcribes', async (t) => {
  // The whisper.cpp library built with the program, found beside it.
  const app = await startApp(t, { env: { TOVRINAX_WHISPER_DIR: '' } });
  const modelsRoot = path.join(app.dataDir, 'models');
  writeScriptedWhisperModel(path.join(modelsRoot, 'whisper.cpp', 'ggml-tiny.bin'), '[0.00] Hello from the real library. [2.00]');

  // The engine exists from the start: no page has to create it before the files count.
  assert.equal(await app.call('whisper_has_available_models'), true);
  assert.equal(await app.call('whisper_get_models_directory'), modelsRoot);
  assert.equal(await app.call('whisper_init'), null);  // a second creation changes nothing
  const models = await app.call('whisper_get_available_models');
  assert.equal(models.length, 17);
  assert.deepEqual(models.map((m) => m.name).slice(0, 3), ['tiny', 'base', 'small']);
  assert.deepEqual(models[0], {
    name: 'tiny',
    path: path.join(modelsRoot, 'whisper.cpp', 'ggml-tiny.bin'),
    size_mb: 74,
    accuracy: 'Decent',
    speed: 'Very Fast',
    status: 'Available',
    description: 'Fastest processing, good for real-time use',
    downloadable: true,
    // The test put the file there itself, so no download's check vouches for it.
    file_check: 'placed_by_hand',
  });
  // Every file is on the model hub, so every one is offered: a pin or the hub's published digest checks it.
  assert.deepEqual(models.filter((m) => !m.downloadable).map((m) => m.name), []);
  assert.ok(models.slice(1).every((m) => m.status === 'Missing'));

  const events = await app.events({ window: 'main' });
  assert.equal(await app.call('whisper_load_model', { modelName: 'tiny' }), null);
  assert.deepEqual((await events.next('model-loading-started')).payload, { modelName: 'tiny' });
  assert.deepEqual((await events.next('model-loading-completed')).payload, { modelName: 'tiny' });
  // Refused with the next step in the interface language, never the engine's English.
  const notDownloaded = "Model 'base' is not downloaded. Please download it first from the settings.";
  await assert.rejects(app.call('whisper_load_model', { modelName: 'base' }), (error) => error.message === notDownloaded);
  assert.deepEqual((await events.next('model-loading-started')).payload, { modelName: 'base' });
  assert.deepEqual((await events.next('model-loading-failed')).payload, {
    modelName: 'base',
    error: notDownloaded,
  });
  events.close();

  assert.equal(await app.call('whisper_get_current_model'), 'tiny');
  // A real run: on a busy machine it can take a while.
  assert.equal(await app.call('whisper_transcribe_audio', { audioData: new Array(16000).fill(0) }, { timeoutMs: 120_000 }),
    'Hello from the real library.');
});

/** A machine's figures as the kernel gives them: `cpus` idle processors, 16 GiB of memory of which `availableKb` are free. */
function writeMachine(root, { cpus, availableKb }) {
  mkdirSync(path.join(root, 'proc'), { recursive: true });
  writeFileSync(path.join(root, 'proc', 'meminfo'), `MemTotal:       16777216 kB\nMemFree:         1000000 kB\nMemAvailable:    ${availableKb} kB\n`);
  const lines = Array.from({ length: cpus }, (_, i) => `cpu${i} 100 0 100 800 0 0 0 0 0 0`);
  writeFileSync(path.join(root, 'proc', 'stat'), `cpu  ${100 * cpus} 0 ${100 * cpus} ${800 * cpus} 0 0 0 0 0 0\n${lines.join('\n')}\nintr 0\n`);
}

test('the parallel processor transcribes prepared chunks with the model in the models root', async (t) => {
  const standIn = path.join(path.dirname(path.dirname(programPath())), 'tests', 'whisper-stand-in', '1.9.3');
  // The resource check reads the machine the test describes, not the busy one it runs on.
  const machine = tempFolder('machine');
  t.after(() => rmSync(machine, { recursive: true, force: true }));
  writeMachine(machine, { cpus: 4, availableKb: 8388608 });
  const app = await startApp(t, {
    releaseCandidate: true,
    env: { TOVRINAX_WHISPER_DIR: standIn, WHISPER_STAND_IN_SCRIPT: 'parallel words', TOVRINAX_SYSTEM_ROOT: machine },
  });
  writeWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'), 66 * MIB);

  // The state exists from the start: the self-test answers its four lines at once.
  assert.equal(await app.call('test_parallel_processing_setup'), [
    '✅ System Resources: 0.0% CPU, 50.0% Memory, 4 cores',
    '✅ Resource constraints: All clear',
    '✅ Safe worker count: 4',
    '✅ Parallel processor: Can be initialized',
    '',
  ].join('\n'));
  await assert.rejects(app.call('get_parallel_processing_status'), /Parallel processor not initialized/);

  assert.equal(await app.call('initialize_parallel_processor', { maxWorkers: 2 }), 'Parallel processor initialized with 2 workers, 512MB memory per worker');
  const chunks = await app.call('prepare_audio_chunks', { audioData: new Array(48000).fill(0.1), sampleRate: 16000, chunkDurationMs: 1000 });
  assert.equal(chunks.length, 3);
  assert.equal(
    await app.call('start_parallel_processing', { audioChunks: chunks, modelName: 'tiny' }),
    'Started parallel processing of 3 chunks with model tiny',
  );
  let status;
  await waitUntil(async () => (status = await app.call('get_parallel_processing_status')).completed_chunks === 3, 10_000,
    () => `the three chunks transcribed; last status ${JSON.stringify(status)}`);
  assert.deepEqual(status, {
    total_chunks: 3,
    pending_chunks: 0,
    processing_chunks: 0,
    completed_chunks: 3,
    failed_chunks: 0,
    retry_queue_size: 0,
    is_paused: false,
    is_stopped: false,
  });
  assert.equal(await app.call('stop_parallel_processing'), 'Processing stopped');
  assert.equal((await app.call('get_parallel_processing_status')).is_stopped, true);
});

test('empty audio, a model header the library would end the program on and a failed download are refused, the program goes on', async (t) => {
  const standIn = path.join(path.dirname(path.dirname(programPath())), 'tests', 'whisper-stand-in', '1.9.3');
  const app = await startApp(t, { env: { TOVRINAX_WHISPER_DIR: standIn, WHISPER_STAND_IN_SCRIPT: 'still here' } });
  const folder = path.join(app.dataDir, 'models', 'whisper.cpp');
  writeWhisperModel(path.join(folder, 'ggml-tiny.bin'), 66 * MIB);
  writeWhisperModel(path.join(folder, 'ggml-base.bin'), 130 * MIB, { ftype: 99 });
  assert.equal(await app.call('whisper_has_available_models'), true);
  assert.equal(await app.call('whisper_load_model', { modelName: 'tiny' }), null);

  // The stand-in, like whisper.cpp, crashes on a run over no samples.
  await assert.rejects(app.call('whisper_transcribe_audio', { audioData: [] }), /Transcription failed: Audio too short: 0 samples \(minimum 1600\)/);
  await assert.rejects(app.call('whisper_transcribe_audio', { audioData: new Array(800).fill(0.1) }), /Audio too short: 800 samples/);
  assert.equal(await app.call('whisper_transcribe_audio', { audioData: new Array(16000).fill(0.1) }), 'still here');

  // A download that cannot finish leaves the model that is already there.
  const before = readFileSync(path.join(folder, 'ggml-tiny.bin'));
  await assert.rejects(app.call('whisper_download_model', { modelName: 'tiny' }), /^Error: You are offline\. /);
  assert.ok(readFileSync(path.join(folder, 'ggml-tiny.bin')).equals(before));
  assert.deepEqual(readdirSync(folder).sort(), ['ggml-base.bin', 'ggml-tiny.bin']);
  const models = await app.call('whisper_get_available_models');
  assert.equal(models.find((m) => m.name === 'tiny').status, 'Available');
  assert.equal(await app.call('whisper_transcribe_audio', { audioData: new Array(16000).fill(0.1) }), 'still here');

  // A weight type the library does not know would end it inside its loader: the file is listed as
  // damaged by its header, and never loaded.
  assert.deepEqual(models.find((m) => m.name === 'base').status.Corrupted?.problem, 'bad_header');
  await assert.rejects(app.call('whisper_load_model', { modelName: 'base' }), /^Error: Model 'base' is corrupted\. Please delete it and download again from the settings\.$/);
  assert.equal(await app.call('whisper_has_available_models'), true);
});
