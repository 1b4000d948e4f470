// The recording section of the settings page through the bridge: the preferences record with a
// device name of the older format, the recordings folder, and the capture back end.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fillDisk, smallFileSystem, startApp } from './harness.mjs';
import { startPulse } from './pulse.mjs';

test('a saved microphone name of the older format becomes the present device name', async (t) => {
  const pulse = await startPulse(t);
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });
  const preferences = await app.call('get_recording_preferences');
  assert.equal(preferences.save_folder, path.join(app.folders.home, 'tovrinax-recordings'));
  assert.equal(preferences.record_only, false);

  const sent = {
    ...preferences,
    record_only: true,
    preferred_mic_device: 'Test Microphone (input)',
    device_selection_version: [0, 1],
  };
  assert.equal(await app.call('set_recording_preferences', { preferences: sent }), null);
  const stored = await app.call('get_recording_preferences');
  assert.equal(stored.preferred_mic_device, 'Test Microphone');
  assert.deepEqual(stored.device_selection_version, [1, 1]);
  assert.equal(stored.record_only, true);
  assert.equal(Object.keys(stored).length, 14);
});

test('the recordings folder is set trimmed, refused when relative and reset by null', async (t) => {
  const app = await startApp(t);
  const home = app.folders.home;
  mkdirSync(path.join(home, 'Music'));
  const fallback = path.join(home, 'Music', 'tovrinax-recordings');
  assert.equal(await app.call('get_default_recordings_folder_path'), fallback);

  const chosen = path.join(home, 'x');
  assert.deepEqual(await app.call('set_recordings_folder', { path: `  ${chosen}  ` }), {
    path: chosen, default_path: fallback, is_default: false, active_path: chosen,
  });
  assert.equal((await app.call('get_recording_preferences')).save_folder, chosen);
  await assert.rejects(app.call('set_recordings_folder', { path: 'recordings' }), new Error('Choose the folder by its full path'));
  assert.deepEqual(await app.call('set_recordings_folder', { path: null }), {
    path: fallback, default_path: fallback, is_default: true, active_path: fallback,
  });
  assert.equal(await app.call('pick_recordings_folder'), null);  // no desktop: the dialog counts as cancelled
});

test('a folder the system refuses is refused with its reason in the interface language, and nothing is saved', async (t) => {
  const readOnly = smallFileSystem(t, '1m');
  const full = smallFileSystem(t, '1m');
  if (!readOnly || !full) return t.skip('mounting a file system of its own needs root');
  mkdirSync(path.join(readOnly, 'kept'));
  execFileSync('mount', ['-o', 'remount,ro', readOnly]);
  fillDisk(path.join(full, 'filler'));
  const app = await startApp(t);
  const saved = (await app.call('get_recording_preferences')).save_folder;
  const plain = path.join(app.folders.home, 'plain');
  writeFileSync(plain, 'a file, not a folder');
  const refusal = (folder) => app.call('set_recordings_folder', { path: folder }).then(
    () => assert.fail(`${folder} was taken`),
    (error) => ({ kind: error.kind, text: error.message }),
  );

  await app.call('ui_language_set', { language: 'de' });
  assert.deepEqual(await refusal(path.join(readOnly, 'rec')), {
    kind: 'readOnly',
    text: `Der Ordner konnte nicht erstellt werden: ${readOnly}/rec (Der Datenträger ist schreibgeschützt, daher kann Mirola dort nicht schreiben. Wählen Sie einen anderen Ordner oder heben Sie den Schreibschutz auf.)`,
  });
  assert.deepEqual(await refusal(path.join(readOnly, 'kept')), {
    kind: 'readOnly',
    text: `In den Ordner kann nicht geschrieben werden: ${readOnly}/kept (Der Datenträger ist schreibgeschützt, daher kann Mirola dort nicht schreiben. Wählen Sie einen anderen Ordner oder heben Sie den Schreibschutz auf.)`,
  });
  // The language changes between two refusals: the next one is said in the new one.
  await app.call('ui_language_set', { language: 'ja' });
  assert.deepEqual(await refusal(path.join(plain, 'rec')), {
    kind: 'notAFolder',
    text: `フォルダーを作成できませんでした：${plain}/rec（同じ名前のファイルがすでにあるため、フォルダーとして使えません。別のフォルダーを選んでください。）`,
  });
  assert.deepEqual(await refusal(full), {
    kind: 'diskFull',
    text: `フォルダーに書き込めません：${full}（ディスクがいっぱいで、ファイルを保存できませんでした。空き容量を作ってから、もう一度お試しください。）`,
  });
  assert.equal((await app.call('get_recording_preferences')).save_folder, saved);
  // The system's own words went to the log, not to the user.
  await app.waitForLog(`The folder could not be created: ${readOnly}/rec (Read-only file system (os error 30))`);
});

test('the one capture back end', async (t) => {
  const app = await startApp(t);
  assert.deepEqual(await app.call('get_available_audio_backends'), ['screencapturekit']);
  assert.equal(await app.call('get_current_audio_backend'), 'screencapturekit');
  await assert.rejects(app.call('set_audio_backend', { backend: 'ScreenCaptureKit' }),
    new Error('Backend ScreenCaptureKit not available on this platform'));
});
