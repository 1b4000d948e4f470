// Built-in models through the running program: downloads from the loopback stand-in playing the
// model hub (progress, resume, a server that ignores ranges, a wrong digest), external model
// folders, the models root, the recommendation by graphics memory, the first run's download
// queue in the browser, and what Settings › Summary says and does about the built-in model.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, setOnline, startApp, tempFolder, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const MIB = 1048576;
const MODEL_PATH = '/test/test-GGUF/resolve/0123456789abcdef0123456789abcdef01234567/test-3m.gguf';
const MODEL_URL = `https://huggingface.co${MODEL_PATH}`;
// The tokens file of the built-in speech model "sensevoice-int8" at the revision its catalogue names.
const SPEECH_TOKENS_PATH = '/k2-fsa/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/tokens.txt';
const STAND_IN_BIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'stand_in', 'bin');
const WAIT = { timeout: scaled(20_000) };

/**
 * A catalogue file that adds (or replaces) the model `id`, a 3 MiB file at MODEL_URL pinned to `sha256`;
 * written whole and then moved into place, as the program may read it at any moment (a change in the
 * models folder has it look at every model again).
 */
function writeCatalogue(file, sha256, id = 'test:3m') {
  const written = `${file}.tmp`;
  writeFileSync(
    written,
    JSON.stringify({
      pins: { [MODEL_URL]: sha256 },
      models: [{ id, display_name: 'Test', gguf_file: 'test-3m.gguf', url: MODEL_URL, size_mb: 3, prompt_family: 'gemma4' }],
    }),
  );
  renameSync(written, file);
}

/** The stand-in serving the 3 MiB model, and a program that downloads from it. */
async function startWithModel(t, fileSpec = {}) {
  const standIn = await startStandIn(t);
  const served = await standIn.serveFile({ path: MODEL_PATH, size: 3 * MIB, ...fileSpec });
  const config = tempFolder('catalogue');
  t.after(() => import('node:fs').then((fs) => fs.rmSync(config, { recursive: true, force: true })));
  const catalogue = path.join(config, 'catalogue.json');
  writeCatalogue(catalogue, served.sha256);
  const app = await startApp(t, { env: { ...standIn.env, TOVRINAX_MODEL_CATALOGUE: catalogue } });
  await setOnline(app);
  return { standIn, app, catalogue, served };
}

/** The bytes the stand-in serves for a file of `size` bytes: "GGUF", then a fixed pattern. */
function standInContent(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = i < 4 ? 'GGUF'.charCodeAt(i) : (i * 131 + 7) & 0xff;
  return bytes;
}

// The requests for the model's bytes (the HEAD before each download asks the hub about the file).
const modelRequests = async (standIn) => (await standIn.requests()).filter((r) => r.method === 'GET' && r.path === MODEL_PATH);
const modelFile = (app) => path.join(app.dataDir, 'models', 'test-GGUF', 'test-3m.gguf');

test('a model of a test catalogue downloads with progress, resumes after a dropped connection and shows as available', async (t) => {
  const { standIn, app } = await startWithModel(t, { dropAt: MIB });
  const events = await app.events({ window: 'main' });

  await assert.rejects(app.call('builtin_ai_download_model', { modelName: 'test:3m' }), /^Error: The connection to the server broke off/);
  const failed = await events.next('builtin-ai-download-progress', 10_000);
  let error = failed;
  while (error.payload.status !== 'error') error = await events.next('builtin-ai-download-progress');
  assert.match(error.payload.error, /The connection to the server broke off/);
  assert.equal(error.payload.kind, 'connectionLost', 'the kind goes beside the words');
  assert.equal(statSync(`${modelFile(app)}.part`).size, MIB, 'the first megabyte is kept beside the model');
  assert.equal(existsSync(modelFile(app)), false, 'only a checked file takes the model\'s name');

  assert.equal(await app.call('builtin_ai_download_model', { modelName: 'test:3m' }), null);
  const statuses = [];
  for (;;) {
    const { payload } = await events.next('builtin-ai-download-progress');
    statuses.push(payload.status);
    if (payload.status === 'completed') {
      assert.deepEqual(payload, { model: 'test:3m', progress: 100, downloaded_mb: 0, total_mb: 0, speed_mbps: 0, status: 'completed' });
      break;
    }
    assert.equal(payload.status, 'downloading');
    assert.equal(payload.total_mb, 3);
  }
  assert.ok(statuses.length >= 2, `progress before the end: ${statuses}`);
  const requests = await modelRequests(standIn);
  assert.equal(requests.length, 2);
  assert.equal(requests[0].headers.range, undefined);
  assert.equal(requests[1].headers.range, 'bytes=1048576-');
  assert.equal(await app.call('builtin_ai_is_model_ready', { modelName: 'test:3m', refresh: true }), true);
  const listed = (await app.call('builtin_ai_list_models')).find((m) => m.name === 'test:3m');
  assert.equal(listed.status.type, 'available');
  assert.equal(listed.path, modelFile(app));
});

test('a server that ignores the range starts the file again, and a wrong digest removes the file', async (t) => {
  const { standIn, app, catalogue } = await startWithModel(t, { dropAt: MIB, ignoreRange: true });
  await assert.rejects(app.call('builtin_ai_download_model', { modelName: 'test:3m' }), /The connection to the server broke off/);
  assert.equal(await app.call('builtin_ai_download_model', { modelName: 'test:3m' }), null);
  assert.equal((await modelRequests(standIn))[1].headers.range, 'bytes=1048576-');
  assert.equal(statSync(modelFile(app)).size, 3 * MIB, 'written from the start, not appended');
  await app.waitForLog("Server doesn't support resume, starting fresh download");

  assert.equal(await app.call('builtin_ai_delete_model', { modelName: 'test:3m' }), null);
  assert.equal(existsSync(modelFile(app)), false);
  writeCatalogue(catalogue, 'ab'.repeat(32));
  await assert.rejects(app.call('builtin_ai_download_model', { modelName: 'test:3m' }), { message: 'hash_mismatch|test-3m.gguf', kind: 'digestMismatch' });
  assert.equal(existsSync(modelFile(app)), false);
  const info = await app.call('builtin_ai_get_model_info', { modelName: 'test:3m' });
  assert.deepEqual(info.status, { type: 'error', message: 'hash_mismatch|test-3m.gguf', kind: 'digestMismatch' }, 'the status words it as the answer did');
});

test('a model on the hub without a pin comes from the commit the hub names, and one it publishes no checksum for is refused with the reason', async (t) => {
  const mainPath = '/test/test-GGUF/resolve/main/test-3m.gguf';
  const standIn = await startStandIn(t);
  const config = tempFolder('catalogue');
  t.after(() => import('node:fs').then((fs) => fs.rmSync(config, { recursive: true, force: true })));
  const catalogue = path.join(config, 'catalogue.json');
  writeFileSync(catalogue, JSON.stringify({
    models: [{ id: 'test:3m', display_name: 'Test', gguf_file: 'test-3m.gguf', url: `https://huggingface.co${mainPath}`, size_mb: 3, prompt_family: 'gemma4' }],
  }));
  const app = await startApp(t, { env: { ...standIn.env, TOVRINAX_MODEL_CATALOGUE: catalogue } });
  await setOnline(app);
  await app.call('ui_language_set', { language: 'en' });

  await standIn.serveFile({ path: mainPath, size: 3 * MIB, hub: { largeFile: false } });
  await assert.rejects(app.call('builtin_ai_download_model', { modelName: 'test:3m' }), {
    message: 'This file can’t be downloaded: no published checksum exists to check it. To use it anyway, put it in the models folder yourself.',
    kind: 'notOffered',
    detail: 'noChecksum',
  });
  assert.equal(existsSync(modelFile(app)), false);
  assert.deepEqual((await standIn.requests()).map((r) => `${r.method} ${r.path}`), [`HEAD ${mainPath}`]);

  await standIn.clear();
  const served = await standIn.serveFile({ path: mainPath, size: 3 * MIB });
  assert.equal(await app.call('builtin_ai_download_model', { modelName: 'test:3m' }), null);
  assert.equal(statSync(modelFile(app)).size, 3 * MIB);
  assert.deepEqual((await standIn.requests()).map((r) => `${r.method} ${r.path}`),
    [`HEAD ${mainPath}`, `GET /test/test-GGUF/resolve/${served.commit}/test-3m.gguf`]);
});

// A download of an older version, broken off at 95 % in the model's own place: the next request
// continues it from its end and uses it once its digest matched; a file of the right size with one
// byte changed is never available, whether the download put it there or the user did.
test('a file cut off at 95 % is continued and checked, and one with a byte changed is never available', async (t) => {
  const { standIn, app } = await startWithModel(t);
  const content = standInContent(3 * MIB);
  const cut = Math.floor(3 * MIB * 0.95);
  mkdirSync(path.dirname(modelFile(app)), { recursive: true });
  writeFileSync(modelFile(app), content.subarray(0, cut));
  writeFileSync(`${modelFile(app)}.source`, MODEL_URL);
  const status = async (refresh = true) => {
    await app.call('builtin_ai_is_model_ready', { modelName: 'test:3m', refresh });
    return (await app.call('builtin_ai_get_model_info', { modelName: 'test:3m' })).status.type;
  };
  assert.equal(await status(), 'not_downloaded');

  assert.equal(await app.call('builtin_ai_download_model', { modelName: 'test:3m' }), null);
  const requests = await modelRequests(standIn);
  assert.equal(requests.length, 1);
  assert.equal(requests[0].headers.range, `bytes=${cut}-`);
  assert.ok(readFileSync(modelFile(app)).equals(content));
  assert.equal(await status(), 'available');
  assert.equal((await app.call('builtin_ai_get_model_info', { modelName: 'test:3m' })).file_check, 'verified');

  const changed = Buffer.from(content);
  changed[2 * MIB] ^= 0x20;
  writeFileSync(modelFile(app), changed);
  assert.equal(await status(), 'error');
  assert.equal(await app.call('builtin_ai_is_model_ready', { modelName: 'test:3m', refresh: true }), false);

  // Asked for again, the changed file is replaced by the published one.
  assert.equal(await app.call('builtin_ai_download_model', { modelName: 'test:3m' }), null);
  assert.ok(readFileSync(modelFile(app)).equals(content));
  assert.equal(await status(), 'available');
});

/** A GGUF header with `architecture` and the numbers a model has, padded (sparsely) to `size` bytes. */
function writeGguf(file, { architecture, size = 60 * MIB, pairs }) {
  const parts = [];
  const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
  const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b; };
  const text = (s) => Buffer.concat([u64(Buffer.byteLength(s)), Buffer.from(s)]);
  const entries = pairs ?? [
    [text('general.architecture'), u32(8), text(architecture)],
    [text(`${architecture}.block_count`), u32(4), u32(28)],
  ];
  parts.push(Buffer.from('GGUF'), u32(3), u64(0), u64(entries.length), ...entries.flat());
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.concat(parts));
  truncateSync(file, size);
}

test('a folder of GGUF files added as an external source lists its models after a rescan, the damaged ones to be deleted', async (t) => {
  const app = await startApp(t);
  const folder = tempFolder('gguf');
  t.after(() => import('node:fs').then((fs) => fs.rmSync(folder, { recursive: true, force: true })));
  writeGguf(path.join(folder, 'Qwen3-14B-00001-of-00002.gguf'), { architecture: 'qwen3' });
  writeGguf(path.join(folder, 'Qwen3-14B-00002-of-00002.gguf'), { architecture: 'qwen3' });
  writeGguf(path.join(folder, 'mmproj-Qwen3-14B-f16.gguf'), { architecture: 'clip' });
  writeGguf(path.join(folder, 'Llama-3-8B-00001-of-00003.gguf'), { architecture: 'llama' });
  // A header whose pair count is a lie and whose key length runs past the end of the file.
  writeFileSync(path.join(folder, 'hostile.gguf'), Buffer.concat([Buffer.from('GGUF'), Buffer.from([3, 0, 0, 0]), Buffer.alloc(8), Buffer.from([0xff, 0xff, 0, 0, 0, 0, 0, 0]), Buffer.from([0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f])]));
  truncateSync(path.join(folder, 'hostile.gguf'), 60 * MIB);
  writeGguf(path.join(folder, 'truncated.gguf'), { architecture: 'llama', pairs: [[Buffer.from([20, 0, 0, 0, 0, 0, 0, 0]), Buffer.from('general.')]] });
  // Both were copied in a while ago: no copy is under way.
  const before = new Date(Date.now() - 60_000);
  for (const file of ['hostile.gguf', 'truncated.gguf']) utimesSync(path.join(folder, file), before, before);

  assert.equal(await app.call('builtin_sources_add', { path: folder }), null);
  await assert.rejects(app.call('builtin_sources_add', { path: path.join(folder, 'missing') }), /^Error: not_a_folder$/);
  const listed = (await app.call('builtin_ai_rescan')).filter((m) => m.external);
  const external = listed.filter((m) => m.status.type !== 'corrupted');
  assert.deepEqual(external.map((m) => m.gguf_file).sort(), [
    path.join(folder, 'Llama-3-8B-00001-of-00003.gguf'),
    path.join(folder, 'Qwen3-14B-00001-of-00002.gguf'),
  ]);
  // Files that are no readable model are listed with what is wrong, never to be run.
  const damaged = listed.filter((m) => m.status.type === 'corrupted');
  assert.deepEqual(damaged.map((m) => [path.basename(m.gguf_file), m.status.problem, m.supported]).sort(), [
    ['hostile.gguf', 'bad_header', false],
    ['truncated.gguf', 'bad_header', false],
  ]);
  for (const model of external) {
    assert.match(model.name, /^ext:[0-9a-f]{12}$/);
    assert.equal(model.status.type, 'available');
    assert.equal(model.source, 'folder');
    assert.equal(model.has_vision, true, 'the projector beside it');
  }
  const llama = external.find((m) => m.gguf_file.includes('Llama'));
  assert.equal(llama.reason, 'split_incomplete');
  assert.deepEqual(llama.missing_parts, [2, 3]);
  assert.equal(external.find((m) => m.gguf_file.includes('Qwen')).missing_parts, null);
  const log = app.readLog();
  assert.match(log, /A damaged model file \(bad_header: .*\): .*hostile\.gguf/);
  assert.match(log, /A damaged model file \(bad_header: no architecture\): .*truncated\.gguf/);
  const [source] = await app.call('builtin_sources_get');
  assert.deepEqual(source, { path: folder, kind: 'folder', auto: false, enabled: true, exists: true, model_count: 4, skipped: [] });

  // A damaged file of such a folder is deleted from the list; a whole one is not this program's to delete.
  const hostile = damaged.find((m) => m.gguf_file.endsWith('hostile.gguf'));
  assert.equal(await app.call('builtin_ai_delete_model', { modelName: hostile.name }), null);
  assert.equal(existsSync(path.join(folder, 'hostile.gguf')), false);
  await assert.rejects(app.call('builtin_ai_delete_model', { modelName: external[0].name }), /^Error: external_model$/);
  assert.equal(existsSync(external[0].gguf_file), true);
});

test('the models root refuses a relative path and moves to a valid folder, where the next scan looks', async (t) => {
  const { app, served } = await startWithModel(t);
  assert.equal(served.size, 3 * MIB);
  const before = await app.call('get_models_root');
  assert.equal(before.is_default, true);
  assert.equal(before.path, path.join(app.dataDir, 'models'));
  await assert.rejects(app.call('set_models_root', { path: 'models' }), /^Error: Enter the folder’s full path$/);

  const chosen = tempFolder('models');
  t.after(() => import('node:fs').then((fs) => fs.rmSync(chosen, { recursive: true, force: true })));
  writeGguf(path.join(chosen, 'test-GGUF', 'test-3m.gguf'), { architecture: 'gemma3', size: 3 * MIB });
  const events = await app.events({ window: 'main' });
  const info = await app.call('set_models_root', { path: chosen });
  assert.deepEqual(info, { path: chosen, default_path: before.path, is_default: false });
  assert.deepEqual((await events.next('models-root-changed')).payload, info);
  const model = await app.call('builtin_ai_get_model_info', { modelName: 'test:3m' });
  assert.equal(model.status.type, 'available');
  assert.equal(model.path, path.join(chosen, 'test-GGUF', 'test-3m.gguf'));
  await app.restart();
  assert.equal((await app.call('get_models_root')).path, chosen, 'kept across a restart');
});

test('the recommendation follows the usable graphics memory that nvidia-smi reports', async (t) => {
  const cases = [
    ['NVIDIA GeForce RTX 4090,24564,20000', 'gemma4:26b-a4b'],
    ['NVIDIA GeForce RTX 4070,12282,11000', 'gemma4:12b'],
    ['NVIDIA GeForce RTX 3050,8192,8000', 'gemma4:e4b'],
  ];
  for (const [cards, model] of cases) {
    const app = await startApp(t, { env: { PATH: `${STAND_IN_BIN}:${process.env.PATH}`, NVIDIA_SMI_STAND_IN_CARDS: cards } });
    assert.equal(await app.call('builtin_ai_get_recommended_model'), model, cards);
    const large = (await app.call('builtin_ai_list_models')).some((m) => m.name === 'gemma4:26b-a4b');
    assert.equal(large, model === 'gemma4:26b-a4b', `the 26B model is listed only with a 24 GB card (${cards})`);
    await app.stop();
  }
});

test('the first run’s "Download and start" downloads the ticked files after the reload', async (t) => {
  const standIn = await startStandIn(t);
  const served = await standIn.serveFile({ path: MODEL_PATH, size: 3 * MIB });
  const config = tempFolder('catalogue');
  t.after(() => import('node:fs').then((fs) => fs.rmSync(config, { recursive: true, force: true })));
  const catalogue = path.join(config, 'catalogue.json');
  writeFileSync(catalogue, '{}');
  const app = await startApp(t, { env: { ...standIn.env, TOVRINAX_MODEL_CATALOGUE: catalogue } });
  // The first run proposes the recommended summary model; here it is the stand-in's 3 MiB file.
  const recommended = await app.call('builtin_ai_get_recommended_model');
  writeCatalogue(catalogue, served.sha256, recommended);
  // The speech model's big file is already in place (at its listed size); its small tokens file is
  // served here with the digest the hub publishes for it, so a speech model download finishes the model.
  const speechFolder = path.join(app.dataDir, 'models', 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17');
  mkdirSync(speechFolder, { recursive: true });
  writeFileSync(path.join(speechFolder, 'model.int8.onnx'), '');
  truncateSync(path.join(speechFolder, 'model.int8.onnx'), 239233841);
  await standIn.serveFile({ path: SPEECH_TOKENS_PATH, size: 315894 });
  await setOnline(app);

  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await page.getByTestId('ui-language-en').click({ timeout: scaled(15_000) }).catch(fail);
  await page.getByTestId('first-run-start').click();
  await page.getByTestId('first-run-next').click();
  await page.locator('[data-testid="first-run-files"][aria-busy="false"]').waitFor(WAIT).catch(fail);
  await page.getByRole('checkbox', { name: 'Meeting summary model' }).check().catch(fail);
  const speech = page.getByRole('checkbox', { name: /^Speech recognition: / }).first();
  const speechLabel = await speech.getAttribute('aria-label');
  assert.equal(await speech.isChecked(), true, 'the speech model is ticked by default');
  await page.getByTestId('first-run-download').click().catch(fail);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);

  await waitUntil(() => app.call('builtin_ai_is_model_ready', { modelName: recommended, refresh: true }), 20_000, () => `the summary model never arrived; console:\n${consoleLines.join('\n')}`);
  assert.equal(statSync(path.join(app.dataDir, 'models', 'test-GGUF', 'test-3m.gguf')).size, 3 * MIB);
  // The speech files wait for their own commands: they stay queued with a notice and no retry that cannot work.
  const speechCommands = ['asr_download_model', 'whisper_download_model'];
  const missing = [];
  for (const command of speechCommands) {
    const { answer } = await app.invoke(command, {});
    if (answer?.ok === false && /not found/.test(answer.error)) missing.push(command);
  }
  if (missing.length === speechCommands.length) {
    const notice = page.locator('[data-sonner-toast]', { hasText: speechLabel });
    await notice.getByText('Not available in this version yet').waitFor(WAIT).catch(fail);
    assert.equal(await notice.getByRole('button', { name: 'Retry' }).count(), 0);
  } else {
    const installed = async () => (await app.call('asr_catalog_status')).models.some((m) => m.id === 'sensevoice-int8' && m.installed);
    if (missing.includes('asr_download_model')) t.diagnostic('the speech helper\'s model download is not built');
    else await waitUntil(installed, 20_000, () => 'the speech model was never completed');
  }
});

test('Settings › Summary cancels a download, deletes a model, says a chosen model is gone and a file the size check set aside', async (t) => {
  // The first request stalls at 1 MiB, long enough to be cancelled; the next one sends the file.
  const { standIn, app, catalogue } = await startWithModel(t, { stallAt: MIB, stallMs: 60_000 });
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  const choose = (model) => app.call('api_save_model_config', { provider: 'builtin-ai', model, whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null });
  const status = page.getByTestId('settings-summary-builtin');
  const view = (kind, model = 'test:3m') =>
    page
      .locator(`[data-testid="settings-summary-builtin"][data-view="${kind}"][data-model="${model}"]`)
      .waitFor(WAIT)
      .catch(async (error) =>
        fail(new Error(`${error.message}\nthe tab says: ${await status.textContent()}\nthe log ends:\n${app.readLog().split('\n').filter((line) => /ownload|ancel|test:3m/.test(line)).slice(-25).join('\n')}`)),
      );
  const settings = () => page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });

  await choose('test:3m');
  await settings();
  await view('needed');
  await page.getByTestId('settings-summary-download').click();
  // Cancelled while the stalled transfer waits: a download cancelled before its request asks nothing.
  await waitUntil(async () => (await standIn.requests()).some((r) => r.method === 'GET' && r.path === MODEL_PATH), 20_000,
    'the download never asked for the file').catch(fail);
  await page.getByTestId('settings-summary-cancel').click({ timeout: scaled(20_000) }).catch(fail);
  await view('needed');
  assert.equal(existsSync(modelFile(app)) ? statSync(modelFile(app)).size <= MIB : true, true);
  assert.equal((await app.call('builtin_ai_get_model_info', { modelName: 'test:3m' })).status.type, 'not_downloaded');
  assert.doesNotMatch(await status.textContent(), /failed/);

  await page.getByTestId('settings-summary-download').click();
  await view('ready');
  assert.equal(statSync(modelFile(app)).size, 3 * MIB);

  // A model chosen from another program's folder that is gone: no download, the ready one instead.
  await choose('ext:422066575022');
  await settings();
  await view('gone', 'ext:422066575022');
  assert.match(await status.textContent(), /The model you chose from another program's model folder is no longer on this computer/);
  assert.equal(await page.getByTestId('settings-summary-download').count(), 0);
  await page.getByTestId('settings-summary-use-replacement').click();
  await view('ready');
  assert.equal((await app.call('api_get_model_config')).model, 'test:3m');

  // Deleted after asking, with another built-in model on disk: the chosen one is named as gone and
  // offered for download again, the other offered beside it, never called the one in use.
  const other = path.join(app.dataDir, 'models', 'gemma-3-1b-it-GGUF', 'gemma-3-1b-it-Q8_0.gguf');
  writeGguf(other, { architecture: 'gemma3', size: 1019 * MIB });
  page.once('dialog', (dialog) => dialog.accept());
  await page.locator('[data-testid="settings-builtin-on-disk-model"][data-model="test:3m"]').getByTestId('settings-builtin-delete').click();
  await view('gone');
  assert.equal(existsSync(modelFile(app)), false);
  assert.match(await status.textContent(), /The model you chose, .+, is no longer on this computer/);
  assert.equal(await page.getByTestId('settings-summary-download').count(), 1, 'downloaded again like one never downloaded');
  assert.equal(await page.getByTestId('settings-summary-use-replacement').getAttribute('data-model'), 'gemma3:1b');
  const onDisk = page.locator('[data-testid="settings-builtin-on-disk-model"][data-model="gemma3:1b"]');
  await onDisk.waitFor(WAIT).catch(fail);
  assert.doesNotMatch(await onDisk.textContent(), /in use/i);
  assert.equal((await app.call('api_get_model_config')).model, 'test:3m', 'the choice stays the user’s');
  rmSync(other);

  // A whole GGUF that passes its checksum but is a third of the model's size is set aside by the size check, and said so.
  const served = tempFolder('small-model');
  t.after(() => rmSync(served, { recursive: true, force: true }));
  writeGguf(path.join(served, 'small.gguf'), { architecture: 'gemma3', size: MIB });
  const small = await standIn.serveFile({ path: MODEL_PATH, source: path.join(served, 'small.gguf') });
  writeCatalogue(catalogue, small.sha256);
  await page.getByTestId('settings-summary-download').click();
  await view('sizeCheck');
  assert.match(await status.textContent(), /is 1 MB, but the model is 3 MB/);
  // Waited for: on a fully busy machine the offer was missing in two runs right after the
  // size check's sentence showed; what the page settles on is the sentence and the offer.
  await page.getByTestId('settings-summary-download').waitFor(WAIT).catch(async (error) =>
    fail(new Error(`a download is offered again: ${error.message}\nthe tab says (${await status.getAttribute('data-view')}): ${await status.textContent()}`)),
  );
  await view('sizeCheck');
});

