// What a start does before the first page loads: its log in order, no desktop library without
// windows and no speech runtime, decoding or HTTP library before their first use, ONNX Runtime
// loaded by the first recording, the minimized flag and the start-with-the-session default.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { assertInOrder, programPath, startApp } from './harness.mjs';
import { startPulse } from './pulse.mjs';

test('a start logs its steps in order and maps no library before its first use; the first recording loads ONNX Runtime', async (t) => {
  const pulse = await startPulse(t);
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });
  await app.waitForLog('Setting bundled templates directory to:');
  const library = path.join(path.dirname(programPath()), 'libonnxruntime.so');
  assertInOrder(app.readLog(), [
    'Starting application...',
    'Application setup complete',
    'First launch detected - will notify window when ready',
    'Initializing bundled templates directory...',
  ]);
  // Without windows none of the desktop libraries is mapped; ONNX Runtime waits for the first
  // recording, import or speaker analysis, FFmpeg and libcurl (and all they bring) for the first
  // decode and the first request, the PDF writer with Pango and cairo for the first PDF, libsoxr
  // and the libgomp it brings for the first resampling (libgomp reads how its threads wait as it
  // initializes, after the program has set it), OpenCC for the first Chinese conversion and
  // libqrencode for the first pairing code.
  const mapped = (pattern) => readFileSync(`/proc/${app.child.pid}/maps`, 'utf8').split('\n').filter((line) => pattern.test(line));
  assert.deepEqual(mapped(/libgtk-|libgdk-3|libwebkit|libjavascriptcore|appindicator|dbusmenu|tovrinax-desktop/), []);
  assert.deepEqual(mapped(/libonnxruntime|libavformat|libavcodec|libcurl|libgnutls|tovrinax-pdf|libpango|libcairo|libsoxr|libgomp|libopencc|libmarisa|libqrencode/), []);
  assert.doesNotMatch(app.readLog(), /ONNX Runtime/);

  const preferences = await app.call('get_recording_preferences');
  assert.equal(await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } }), null);
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording', {}, { timeoutMs: 60_000 });
  assertInOrder(app.readLog(), ['Starting application...', `Initialized bundled ONNX Runtime from ${library}`, 'ONNX Runtime version 1.']);
  assert.notDeepEqual(mapped(/libonnxruntime/), []);
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 60_000 }), 'stopped');
  await stream.next('recording-stopped', 20_000);
});

test('without a loadable ONNX Runtime the start completes and a recording start is refused with the failure', async (t) => {
  const missing = '/nonexistent/libonnxruntime.so';
  const app = await startApp(t, { env: { ORT_DYLIB_PATH: missing } });
  await app.waitForLog('Application setup complete');
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
  await assert.rejects(app.call('start_recording', {}, { timeoutMs: 60_000 }), /TRANSCRIPTION_RUNTIME_INITIALIZATION_FAILED/);
  assert.match(app.readLog(), new RegExp(`\\[ERROR\\]\\[app_lib\\]\\[[^\\]]*\\] Failed to initialize bundled ONNX Runtime from ${missing}: `));
  assert.equal(await app.call('is_recording'), false);
});

test('only the exact --minimized argument starts with the main window hidden', async (t) => {
  for (const [args, visible] of [
    [['--minimized'], false],
    [['--other', '--minimized'], false],
    [['--Minimized'], true],
    [['--minimized=1'], true],
    [['-minimized'], true],
  ]) {
    await t.test(args.join(' '), async (t) => {
      const app = await startApp(t, { args });
      await app.waitForLog('Application setup complete');
      assert.equal(await app.call('plugin:window|is_visible'), visible);
    });
  }
});

test('the first start switches start-with-the-session on once and leaves a marker', async (t) => {
  const app = await startApp(t);
  await app.waitForLog('Application setup complete');
  const entry = path.join(app.folders.home, '.config', 'autostart', 'tovrinax.desktop');
  assert.match(readFileSync(entry, 'utf8'), /\nExec="[^"]+\/tovrinax" --minimized\n/);
  assert.equal(readFileSync(path.join(app.dataDir, 'autostart-default-v1'), 'utf8'), '1');
  assert.equal(await app.call('autostart_get'), true);
  assert.equal(await app.call('autostart_set', { enabled: false }), null);
  assert.equal(existsSync(entry), false);
  assert.equal(await app.call('autostart_set', { enabled: true }), null);
  assert.equal(await app.call('autostart_get'), true);
});

test('calls sent as soon as the bridge answers wait until the start-up has finished', async (t) => {
  const app = await startApp(t);
  // Right away, without waiting for the first-launch event.
  assert.equal(await app.call('initialize_fresh_database'), null);
  await app.restart();
  // The database is opened by the start-up; the first call must already find it.
  assert.deepEqual(await app.call('api_get_meetings'), []);
});

test('the release-candidate variant runs under its own identifier and data folder', async (t) => {
  const app = await startApp(t, { releaseCandidate: true });
  assert.equal(await app.call('plugin:app|identifier'), 'com.tovrinax.app.rc');
  await app.waitForLog('Application setup complete');
  assert.ok(app.dataDir.endsWith('com.tovrinax.app.rc'));
  assert.ok(existsSync(app.logPath));
});
