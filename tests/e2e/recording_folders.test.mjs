// Where a recording's files go, through the program's own commands on a test PulseAudio: a saved
// recordings folder that cannot be used (whatever wrote the preferences file), a title too long
// for a folder name, a recording with nowhere to write, a stop that saved nothing or only its audio,
// and stops from the recording bar that found nothing to stop.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startApp } from './harness.mjs';
import { startPulse } from './pulse.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A record-only program (no speech model is needed) on its own sound server. */
async function recordOnlyApp(t, env = {}) {
  const pulse = await startPulse(t);
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server, ...env } });
  const preferences = await app.call('get_recording_preferences');
  assert.equal(await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } }), null);
  return app;
}

/** Rewrites the saved folder in the preferences file behind the program's back, then restarts it. */
async function writeSavedFolder(app, folder) {
  await app.stop();
  const file = path.join(app.dataDir, 'recording_preferences.json');
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  stored.preferences.save_folder = folder;
  writeFileSync(file, JSON.stringify(stored));
  await app.restart();
}

/** Records a few seconds and stops; answers the events of the recording's window. */
async function record(app, meetingName) {
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', meetingName ? { meetingName } : {}, { timeoutMs: 60_000 });
  await sleep(2500);
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  const stopped = await stream.next('recording-stopped', 60_000);
  stream.close();
  return { stopped: stopped.payload, before: stopped.skipped };
}

test('a saved folder that is relative or a file: the recording goes to the default folder and says so', async (t) => {
  const app = await recordOnlyApp(t);
  const fallback = path.join(app.folders.home, 'tovrinax-recordings');
  const blocker = path.join(app.folders.home, 'a-file');
  writeFileSync(blocker, 'not a folder');
  for (const [saved, reason] of [
    ['-y/../../../escaped-recordings', 'Choose the folder by its full path'],
    [blocker, 'A file already has this name, so it cannot be used as a folder'],
  ]) {
    await writeSavedFolder(app, saved);
    const { stopped, before } = await record(app);
    const notice = before.find((m) => m.event === 'recordings-folder-fallback');
    assert.ok(notice, `no fallback event for ${saved}: ${JSON.stringify(before.map((m) => m.event))}`);
    assert.equal(notice.payload.savedFolder, saved);
    // The reason in the user's words; the system's go to the log.
    assert.ok(notice.payload.reason.startsWith(reason), notice.payload.reason);
    assert.equal(notice.payload.folder, fallback);
    assert.equal(path.dirname(stopped.folder_path), fallback, saved);
    assert.equal(stopped.save_error, null);
    assert.ok(statSync(path.join(stopped.folder_path, 'audio.mp4')).size > 0, `no audio for ${saved}`);
    assert.match(app.readLog(), new RegExp(`Recordings folder ${saved.replace(/[.]/g, '\\.')} unusable`));
  }
  // Nothing was made beside the program's working folder, nor above it.
  assert.ok(!existsSync(path.resolve(process.cwd(), '-y')));
  assert.ok(!existsSync(path.resolve(process.cwd(), '../../../escaped-recordings')));
  assert.ok(statSync(blocker).isFile());
  // A chosen folder with a control character in its name is refused outright.
  await assert.rejects(app.call('set_recordings_folder', { path: path.join(app.folders.home, "a\nfile '/etc/passwd'") }),
    new Error('A folder name cannot contain control characters'));
});

test('a long title keeps its recording, and a recording with nowhere to write does not start', async (t) => {
  const app = await recordOnlyApp(t);
  const title = '季度產品規劃會議'.repeat(10);  // 80 characters, 240 bytes
  const { stopped } = await record(app, title);
  const name = path.basename(stopped.folder_path);
  assert.ok(Buffer.byteLength(name) <= 255, name);
  assert.ok(name.startsWith('季度產品規劃會議'), name);
  assert.match(name, /_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}$/);
  assert.ok(statSync(path.join(stopped.folder_path, 'audio.mp4')).size > 0);
  // Recorded without live transcription: the folder says so, so its missing lines are not taken for silence.
  const metadata = JSON.parse(readFileSync(path.join(stopped.folder_path, 'metadata.json'), 'utf8'));
  assert.equal(metadata.status, 'completed');
  assert.equal(metadata.live_transcription_skipped, true);

  // The default folder is a file and the saved folder is the default: nowhere to write.
  const fallback = path.join(app.folders.home, 'tovrinax-recordings');
  await writeSavedFolder(app, '');
  renameSync(fallback, `${fallback}.kept`);
  writeFileSync(fallback, 'not a folder');
  // Said by its reason in the user's words; the system's go to the log.
  await assert.rejects(app.call('start_recording_with_devices_and_meeting', { meetingName: 'Nowhere' }, { timeoutMs: 60_000 }), {
    kind: 'notAFolder',
    message: 'A file already has this name, so it cannot be used as a folder. Choose another folder.',
  });
  await app.waitForLog('Failed to initialize recording storage');
  assert.equal(await app.call('is_recording'), false);
  const state = await app.call('get_recording_state');
  assert.equal(state.is_recording, false);
});

test('a stop that could not save the audio says so', async (t) => {
  // No FFmpeg anywhere: the recording runs, but its audio file cannot be written.
  const app = await recordOnlyApp(t, { PATH: '/nonexistent' });
  const { stopped } = await record(app, 'No encoder');
  assert.equal(typeof stopped.save_error, 'string');
  assert.match(stopped.save_error, /FFmpeg/);
  assert.ok(!existsSync(path.join(stopped.folder_path, 'audio.mp4')));
});

test('a stop whose audio is saved but whose details file cannot be written says the audio is saved', async (t) => {
  const app = await recordOnlyApp(t);
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Details refused' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  await sleep(2500);
  // A folder in the place of metadata.json: the audio can be joined, the details not written.
  rmSync(path.join(folder, 'metadata.json'));
  mkdirSync(path.join(folder, 'metadata.json', 'in-the-way'), { recursive: true });
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  const stopped = (await stream.next('recording-stopped', 60_000)).payload;
  stream.close();
  assert.match(stopped.save_error ?? '', /metadata/);
  assert.equal(stopped.audio_kept, false);
  assert.equal(stopped.audio_saved, true);
  assert.ok(statSync(path.join(folder, 'audio.mp4')).size > 0);
});

test('stops from the recording bar that find nothing to stop send no stop-complete', async (t) => {
  const app = await recordOnlyApp(t);
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Bar' }, { timeoutMs: 60_000 });
  await sleep(2000);
  // Two presses while the stop runs, and one after it.
  await app.call('recbar_action', { action: 'stop' });
  await app.call('recbar_action', { action: 'stop' });
  await app.waitForLog('Tray: Recording stopped successfully', 120_000);
  await app.call('recbar_action', { action: 'stop' });
  await app.waitForLog('Tray: Nothing to stop (not_active)', 20_000);
  await stream.next('recording-stop-complete', 20_000);
  // Whatever else arrives in the next seconds, no second stop-complete.
  await assert.rejects(stream.next('recording-stop-complete', 3000), /no recording-stop-complete/);
  stream.close();
});
