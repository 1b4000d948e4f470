// The speed-up pack through the program: a test pack (its manifest given to the release-candidate
// variant) served over HTTPS with ranges by the provider stand-in, on a machine whose nvidia-smi
// (the stand-in) reports one 8 GB card. The download reports its progress, an interrupted one
// keeps its part and the next call continues it, the pack installs ready, the GPU verdict then
// says the card can be used, and a damaged file is found by the full check.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { setOnline, startApp, tempFolder } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const STAND_IN_BIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'stand_in', 'bin');
const MIB = 1024 * 1024;

// Five files, two of them large enough for progress events, zipped, and the manifest naming them.
function makePack(folder) {
  const files = {
    'libcudart.so.13': randomBytes(4000),
    'libcublas.so.13': randomBytes(5 * MIB),
    'libcublasLt.so.13': randomBytes(4 * MIB),
    'ossory-cuda': Buffer.from('#!/bin/sh\nexit 0\n'),
    'brindle-cuda': Buffer.from('#!/bin/sh\nexit 0\n'),
  };
  const manifest = { id: 'gpu-pack-test-r1', revision: 1, zip_name: 'Tovrinax_gpu-pack-test-r1.zip', total_bytes: 0, files: [] };
  for (const [name, bytes] of Object.entries(files)) {
    writeFileSync(path.join(folder, name), bytes);
    manifest.files.push({ name, bytes: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') });
    manifest.total_bytes += bytes.length;
  }
  const archive = path.join(folder, manifest.zip_name);
  execFileSync('zip', ['-q', archive, ...Object.keys(files)], { cwd: folder });
  writeFileSync(path.join(folder, 'manifest.json'), JSON.stringify(manifest));
  return { manifest, archive, manifestFile: path.join(folder, 'manifest.json') };
}

/** The progress events of one command, up to the one `last` accepts. */
async function progressUntil(stream, last) {
  const events = [];
  for (;;) {
    const { payload } = await stream.next('gpu-runtime-progress');
    events.push(payload);
    if (last(payload)) return events;
  }
}

test('a test pack downloads with its progress, continues after a broken transfer, installs and is checked', async (t) => {
  const folder = tempFolder('pack');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const pack = makePack(folder);
  const standIn = await startStandIn(t);
  const served = await standIn.serveFile({ path: '/releases/gpu-pack/test.zip', source: pack.archive, dropAt: 3 * MIB });
  const app = await startApp(t, {
    releaseCandidate: true,
    env: {
      ...standIn.env,
      PATH: `${STAND_IN_BIN}:${process.env.PATH}`,
      NVIDIA_SMI_STAND_IN_CARDS: 'NVIDIA GeForce RTX 4060,8188,7000',
      TOVRINAX_GPU_PACK_MANIFEST: pack.manifestFile,
      TOVRINAX_GPU_RUNTIME_URL: 'https://outside.example/releases/gpu-pack/test.zip',
    },
  });
  const root = path.join(app.folders.dataHome, 'Tovrinax RC', 'runtime');
  const partial = path.join(root, 'gpu-pack-test-r1.zip.download');

  const before = await app.call('gpu_runtime_status');
  assert.equal(before.id, 'gpu-pack-test-r1');
  assert.equal(before.health, 'missing');
  assert.equal(before.nvidia, true);
  assert.equal(before.pack_dir, path.join(root, 'gpu-pack-test-r1'));
  assert.equal((await app.call('gpu_state_get')).reason, 'pack_missing');

  await setOnline(app);
  const stream = await app.events({ window: 'main' });
  // The server breaks the first transfer after 3 MiB: the part stays for the next call.
  await assert.rejects(app.call('gpu_runtime_download', {}, { timeoutMs: 60_000 }), (error) => error.kind === 'connectionLost');
  assert.ok(existsSync(partial), 'the partial download is kept');
  const kept = statSync(partial).size;
  assert.ok(kept > 0 && kept <= 3 * MIB, `${kept} bytes kept`);
  await app.waitForLog(`The download of ${partial} broke off`);

  const status = await app.call('gpu_runtime_download', {}, { timeoutMs: 60_000 });
  assert.equal(status.health, 'ready');
  assert.deepEqual(status.bad_files, []);
  assert.equal(status.busy, false);
  assert.equal(existsSync(partial), false, 'the archive is removed after the install');
  const requests = (await standIn.requests()).filter((r) => r.path === '/releases/gpu-pack/test.zip');
  assert.equal(requests.length, 2);
  assert.equal(requests[1].headers.range, `bytes=${kept}-`, 'the second call continues the first');

  const events = await progressUntil(stream, (p) => p.phase === 'install' && p.done === pack.manifest.total_bytes);
  const downloads = events.filter((p) => p.phase === 'download');
  assert.ok(downloads.length >= 1);
  assert.ok(downloads[0].done >= kept, 'the first event counts the bytes of the first attempt');
  assert.equal(downloads.at(-1).done, served.size);
  assert.ok(downloads.every((p) => p.total === served.size));

  // The verdict learned of the pack without a re-detect.
  const verdict = await app.call('gpu_state_get');
  assert.equal(verdict.reason, 'ok');
  assert.equal(verdict.usable, true);
  assert.equal(verdict.pack_ready, true);
  assert.equal((await app.call('asr_get_settings')).gpuReady, true, 'the speech engine finds ossory-cuda in the pack');

  // Other bytes of the same size in one file: only the full check tells.
  writeFileSync(path.join(root, 'gpu-pack-test-r1', 'libcublasLt.so.13'), randomBytes(4 * MIB));
  const checked = await app.call('gpu_runtime_verify', {}, { timeoutMs: 60_000 });
  assert.equal(checked.health, 'broken');
  assert.deepEqual(checked.bad_files, ['libcublasLt.so.13']);

  // An install from a file that is no archive leaves the pack as it was.
  writeFileSync(path.join(folder, 'not-a-zip.zip'), 'plain text');
  await assert.rejects(app.call('gpu_runtime_install_zip', { path: path.join(folder, 'not-a-zip.zip') }), /^Error: bad_zip\|/);
  assert.equal((await app.call('gpu_runtime_status')).health, 'broken');
  const reinstalled = await app.call('gpu_runtime_install_zip', { path: pack.archive }, { timeoutMs: 60_000 });
  assert.equal(reinstalled.health, 'ready');
  assert.equal(reinstalled.restart_recommended, true);
});

test('the built-in manifest and runtime root, which only a release candidate lets the environment replace, and a plain address of another computer', async (t) => {
  const folder = tempFolder('pack');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const manifestFile = path.join(folder, 'manifest.json');
  writeFileSync(manifestFile, JSON.stringify({ id: 'gpu-pack-other', revision: 1, zip_name: 'x.zip', total_bytes: 0, files: [] }));
  // A pack folder under a runtime root the environment names: the product program never looks there.
  const otherRoot = path.join(folder, 'other-root');
  mkdirSync(path.join(otherRoot, 'gpu-pack-cuda13-r1'), { recursive: true });
  writeFileSync(path.join(otherRoot, 'gpu-pack-cuda13-r1', 'libcudart.so.13'), 'not the user\'s');
  const app = await startApp(t, {
    env: { TOVRINAX_GPU_RUNTIME_URL: 'http://192.0.2.7/pack.zip', TOVRINAX_GPU_PACK_MANIFEST: manifestFile, TOVRINAX_RUNTIME_ROOT: otherRoot },
  });
  const status = await app.call('gpu_runtime_status');
  assert.equal(status.id, 'gpu-pack-cuda13-r1');
  assert.equal(status.size_mb, 869);
  assert.equal(status.health, 'not_needed', 'no card, no pack');
  await assert.rejects(app.call('gpu_runtime_download'), /^Error: no_url\|$/);
  assert.equal(await app.call('gpu_runtime_dismiss_request'), null);
  const deleted = await app.call('gpu_runtime_delete');
  assert.equal(deleted.health, 'missing');
  assert.deepEqual(deleted.bad_files, []);
  assert.ok(existsSync(path.join(otherRoot, 'gpu-pack-cuda13-r1', 'libcudart.so.13')), 'the named root was left alone');
});
