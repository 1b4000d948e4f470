// A recording meets what happens to computers: the program asked to end (SIGTERM, as a logout or
// a service manager sends it), a stop that arrives while the start is still running, a disk that
// fills up, a sound server that goes away and comes back, speakers and a microphone that do. Runs the real program on the test PulseAudio daemon in record-only mode.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fillDisk as fill, smallFileSystem, startApp, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { Microphone, spokenSentence } from './microphone.mjs';
import { playOnSpeakers, testMicrophone } from './speech_recording.mjs';
import { startPulse } from './pulse.mjs';

const mediaSeconds = (file) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString());

const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

/** The program in record-only mode; `library` gives it a meeting library, as a user past the first start has. */
async function recordOnlyApp(t, { saveFolder, pulse: given, env = {}, library = false } = {}) {
  const pulse = given ?? (await startPulse(t));
  if (!given) {
    const microphone = new Microphone(pulse); // silence in real time: the sources deliver steadily
    t.after(() => microphone.close());
  }
  const environment = { PULSE_SERVER: pulse.server, ...env };
  const app = library ? await startWithFreshLibrary(t, environment) : await startApp(t, { env: environment });
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', {
    preferences: { ...preferences, record_only: true, ...(saveFolder ? { save_folder: saveFolder } : {}) },
  });
  return app;
}

async function recordFor(app, seconds) {
  let state;
  do {
    await new Promise((resolve) => setTimeout(resolve, 250));
    state = await app.call('get_recording_state');
  } while (state.active_duration < seconds);
  return state;
}

// Whether `seconds` of audio are what a recording that the program's end stopped holds: at least
// what `state` counted, and no more than the time from its start (`startedAt`) to the program's
// end (`endedAt`); on a busy machine the audio captured runs ahead of the count. A lost or
// doubled part does not fit.
function assertRecorded(seconds, state, startedAt, endedAt, slack, what) {
  const lasted = (endedAt - startedAt) / 1000;
  assert.ok(
    seconds > state.active_duration - slack && seconds < lasted + slack,
    `${what} holds ${seconds} s: ${state.active_duration} s were counted, ${lasted.toFixed(1)} s passed from the start to the end`,
  );
}

// A recording on a small disk of its own that has filled up, while the data folder cannot take its
// audio either (a file stands where its spare folders go): only memory holds what the disk
// refuses. Null where the disk cannot be mounted (that needs root).
async function recordingOnFullDisk(t, meetingName) {
  const disk = smallFileSystem(t);
  if (!disk) return null;
  const app = await recordOnlyApp(t, { saveFolder: disk });
  writeFileSync(path.join(app.dataDir, 'held-audio'), 'not a folder');
  const stream = await app.events({ window: 'main' });
  const startedAt = Date.now();
  await app.call('start_recording_with_devices_and_meeting', { meetingName }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  await recordFor(app, 3);
  const filler = path.join(disk, 'filler');
  fill(filler);
  await stream.next('recording-storage-failing', 20_000);
  return { app, stream, folder, filler, startedAt };
}

test('SIGTERM during a recording stops it like the stop button before the program ends', async (t) => {
  const app = await recordOnlyApp(t);
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Ended by logout' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  const state = await recordFor(app, 10);

  app.child.kill('SIGTERM');
  const { code } = await app.exited;
  assert.equal(code, 0);

  const log = app.readLog();
  assert.match(log, /asked to end while recording: stopping the recording first/);
  assert.match(log, /Recording stopped before the program ends: stopped/);
  const saved = mediaSeconds(path.join(folder, 'audio.mp4'));
  assert.ok(saved >= state.active_duration - 0.5, `audio.mp4 holds ${saved} s of the ${state.active_duration} s recorded`);
  const metadata = readJson(path.join(folder, 'metadata.json'));
  assert.equal(metadata.status, 'completed');
  assert.ok(metadata.completed_at);
  assert.equal(existsSync(path.join(folder, '.checkpoints')), false, 'no checkpoints are left for a recovery');
  assert.ok(readJson(path.join(app.dataDir, 'recording.lock')).stoppedAt, 'the lock says the recording was stopped');
});

// The user stops, and quits (or logs out) while that stop still finishes the meeting: the program
// ends only once the stop is done. All the audio is still in memory here (less than a checkpoint's
// worth), so a program that ended under its stop would leave a folder without it.
test('SIGTERM while a stop from the stop button still runs ends the program after that stop, with the whole meeting saved and offered at the next start', async (t) => {
  const app = await recordOnlyApp(t, { library: true });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Stopped, then quit' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  const state = await recordFor(app, 10);

  const stopping = app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }).catch((error) => error);
  await stream.next('recording-shutdown-progress', 30_000);
  app.child.kill('SIGTERM');
  const { code } = await app.exited;
  assert.equal(code, 0);
  await stopping;

  const audio = path.join(folder, 'audio.mp4');
  assert.ok(existsSync(audio), `the meeting folder holds ${readdirSync(folder)}`);
  const saved = mediaSeconds(audio);
  assert.ok(saved >= state.active_duration - 0.5, `audio.mp4 holds ${saved} s of the ${state.active_duration} s recorded`);
  assert.equal(readJson(path.join(folder, 'metadata.json')).status, 'completed');
  assert.equal(existsSync(path.join(folder, '.checkpoints')), false, 'no checkpoints are left for a recovery');
  assert.ok(readJson(path.join(app.dataDir, 'recording.lock')).stoppedAt, 'the lock says the recording was stopped');
  assert.match(app.readLog(), /asked to end while a recording's stop runs: waiting for it first/);

  // No page heard the stop in time to save the meeting: the next start offers it.
  await app.launch();
  assert.deepEqual((await app.call('recording_folders_unsaved')).map((found) => found.folder), [folder]);
  assert.equal(await app.call('has_audio_checkpoints', { meetingFolder: folder }), true);
});

// The program ends after a stop finished the meeting folder but before the recording lock said so
// (killed in between, or the lock's disk refused the write): the next start finds the lock still
// naming that folder as recording, with no checkpoints left in it, and offers the meeting with the
// whole audio the stop saved, as it offers any recording no page saved.
for (const signal of ['SIGTERM', 'SIGKILL']) {
  test(`a meeting whose stop finished but whose lock never said so is offered at the next start with its audio (${signal})`, async (t) => {
    const app = await recordOnlyApp(t, { library: true });
    await app.call('start_recording_with_devices_and_meeting', { meetingName: `Unmarked ${signal}` }, { timeoutMs: 60_000 });
    const folder = await app.call('get_meeting_folder_path');
    const state = await recordFor(app, 5);
    // A folder where the lock's new copy is written: every rewrite of the lock fails from here on.
    const blocker = path.join(app.dataDir, 'recording.json.tmp');
    mkdirSync(blocker);
    assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
    assert.equal(readJson(path.join(folder, 'metadata.json')).status, 'completed');
    assert.equal(readJson(path.join(app.dataDir, 'recording.lock')).stoppedAt, null);
    app.child.kill(signal);
    await app.exited;
    rmSync(blocker, { recursive: true });

    await app.launch();
    const unsaved = await app.call('recording_folders_unsaved');
    assert.deepEqual(unsaved.map((found) => found.folder), [folder], 'the stopped meeting is offered');
    assert.equal(await app.call('has_audio_checkpoints', { meetingFolder: folder }), true);
    const recovered = await app.call('recover_audio_from_checkpoints', { meetingFolder: folder, sampleRate: 48000 }, { timeoutMs: 120_000 });
    assert.equal(recovered.status, 'success', JSON.stringify(recovered));
    assert.equal(recovered.audio_file_path, path.join(folder, 'audio.mp4'));
    const saved = mediaSeconds(recovered.audio_file_path);
    assert.ok(saved >= state.active_duration - 0.5, `the recovered audio holds ${saved} s of the ${state.active_duration} s recorded`);
  });
}

test('a stop sent while the start still runs waits for it and stops the recording it made', async (t) => {
  const app = await recordOnlyApp(t);
  const starting = app.call('start_recording_with_devices_and_meeting', { meetingName: 'Changed my mind' }, { timeoutMs: 60_000 });
  await new Promise((resolve) => setTimeout(resolve, 50));
  const stopping = app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 });
  await starting;
  assert.equal(await stopping, 'stopped');
  assert.equal(await app.call('is_recording'), false);

  // One short meeting, complete on disk, or nothing at all: never a folder waiting for audio.
  const root = await app.call('get_default_recordings_folder_path');
  const folders = existsSync(root) ? readdirSync(root) : [];
  assert.ok(folders.length <= 1, `folders: ${folders}`);
  for (const name of folders) {
    const folder = path.join(root, name);
    await waitUntil(() => readJson(path.join(folder, 'metadata.json')).status === 'completed', 10_000,
      () => `metadata of ${name}: ${readFileSync(path.join(folder, 'metadata.json'), 'utf8')}`);
    assert.equal(existsSync(path.join(folder, '.checkpoints')), false);
    assert.ok(existsSync(path.join(folder, 'transcripts.json')));
  }
});

test('a full disk is reported while it lasts; a stop while it is full says so, keeps the audio and saves it once space returns', async (t) => {
  const disk = smallFileSystem(t);
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const app = await recordOnlyApp(t, { saveFolder: disk });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Full disk' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  assert.equal(path.dirname(folder), disk);
  await recordFor(app, 4);
  const filler = path.join(disk, 'filler');
  // The page hears of the full disk while it lasts, and of its end.
  fill(filler);
  assert.match((await stream.next('recording-storage-failing', 20_000)).payload.error, /space/i);
  rmSync(filler);
  await stream.next('recording-storage-ok', 20_000);
  fill(filler);
  const state = await recordFor(app, 10);

  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  const { payload } = await stream.next('recording-stopped', 60_000);
  assert.match(payload.save_error ?? '', /Failed to finalize audio/, 'the stop reports that it could not save');
  assert.equal(payload.audio_kept, true, 'the stop says the audio is kept');
  // Off the full disk, on the data folder's.
  assert.equal(path.dirname(payload.audio_kept_at ?? ''), path.join(app.dataDir, 'held-audio'));
  assert.equal(existsSync(path.join(folder, 'audio.mp4')), false);

  rmSync(filler);
  // The pages hear when the held audio reaches the folder.
  const later = (await stream.next('recording-saved', 60_000)).payload;
  assert.equal(later.meeting_folder, folder);
  await waitUntil(() => existsSync(path.join(folder, 'audio.mp4')), 30_000, () => `no audio.mp4 after space returned:\n${app.readLog()}`);
  await waitUntil(() => readJson(path.join(folder, 'metadata.json')).status === 'completed', 10_000, () => 'metadata not completed');
  const saved = mediaSeconds(path.join(folder, 'audio.mp4'));
  assert.ok(saved >= state.active_duration - 0.5, `audio.mp4 holds ${saved} s of the ${state.active_duration} s recorded`);
  assert.match(app.readLog(), /Per-source recording cannot write/);
  // The side recording stopped by the full disk becomes its track with what it holds, and the lock
  // says the recording was stopped once it could be written: nothing is left for a recovery.
  assert.ok(existsSync(path.join(folder, 'sources.m4a')), 'the side recording became its track');
  assert.equal(existsSync(path.join(folder, '.sources.raw')), false, 'no raw side recording is left');
  await waitUntil(() => readJson(path.join(app.dataDir, 'recording.lock')).stoppedAt, 20_000, () => 'the lock was never marked stopped');
  stream.close();
});

// The two sources of the side recording, decoded: 16 kHz, the microphone first, as 16-bit samples.
function sourcesTrack(file) {
  const bytes = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 's16le', '-ac', '2', '-ar', '16000', '-'], { maxBuffer: 1 << 28 });
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  // Mean square of one channel (0 the microphone, 1 the computer's sound) over [from, to) seconds.
  return (channel, from, to) => {
    let sum = 0;
    let count = 0;
    for (let frame = Math.floor(from * 16000); frame < Math.min(to * 16000, samples.length / 2); ++frame, ++count)
      sum += (samples[frame * 2 + channel] / 32768) ** 2;
    return count ? sum / count : 0;
  };
}

// The disk fills while the microphone's speaker and then the computer's speak: the side recording
// holds both back as the mixed track does, and once space returns each source's words are in its
// own channel at the time they were said, not silence.
test('a full disk keeps what each source said in the side recording once space returns', async (t) => {
  const disk = smallFileSystem(t);
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const pulse = await startPulse(t);
  const microphone = testMicrophone(t, pulse);
  const app = await recordOnlyApp(t, { saveFolder: disk, pulse });
  const work = mkdtempSync(path.join(os.tmpdir(), 'two-sources-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const { samples } = spokenSentence(t);
  const computer = path.join(work, 'computer.wav');
  execFileSync('espeak-ng', ['-v', 'en', '-w', computer, 'The quarterly numbers are on the shared screen now.']);

  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Two sources' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  // Where a moment of the wall clock lies in the recording, within the time it took to ask.
  const asked = Date.now();
  const began = asked - (await app.call('get_recording_state')).active_duration * 1000;
  const at = (wall) => (wall - began) / 1000;
  await recordFor(app, 3);
  const filler = path.join(disk, 'filler');
  fill(filler);
  await stream.next('recording-storage-failing', 20_000);
  const spoken = await microphone.say(samples);
  const playing = Date.now();
  await playOnSpeakers(pulse, computer);
  const played = { start: playing, end: Date.now() };
  rmSync(filler);
  await stream.next('recording-storage-ok', 60_000);
  await recordFor(app, at(Date.now()) + 2);
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  await stream.next('recording-stopped', 60_000);
  stream.close();

  const loudness = sourcesTrack(path.join(folder, 'sources.m4a'));
  // Inside each stretch, with room for when the capture began and for the sound server's delay.
  const inside = ({ start, end }) => [at(start) + 0.8, at(end) - 0.8];
  const [micFrom, micTo] = inside(spoken);
  const [sysFrom, sysTo] = inside(played);
  assert.ok(micTo - micFrom > 1 && sysTo - sysFrom > 1, 'the sentences were too short to measure');
  const heard = {
    microphone: loudness(0, micFrom, micTo),
    computer: loudness(1, sysFrom, sysTo),
    microphoneWhileComputerSpoke: loudness(0, sysFrom, sysTo),
  };
  console.log('mean square of each source over its words said while the disk was full:', JSON.stringify(heard));
  assert.ok(heard.microphone > 1e-4, `the microphone's words are not in its channel: ${JSON.stringify(heard)}`);
  assert.ok(heard.computer > 1e-4, `the computer's words are not in its channel: ${JSON.stringify(heard)}`);
  assert.ok(heard.microphoneWhileComputerSpoke < heard.computer / 100, `the sources are not apart: ${JSON.stringify(heard)}`);
  assert.match(app.readLog(), /Per-source recording writes again; the \d+ frames held are in it/);
});

// The meeting's folder taken away while recording (moved to the trash, its disk pulled): the notice
// says the folder is gone rather than the disk full, and that the audio waits on the data folder's
// disk; the stop keeps it there without running FFmpeg again and again while the folder stays
// away, and the folder put back gets all of it.
test('a meeting folder taken away while recording is told as gone, and gets all its audio once it is back', async (t) => {
  const app = await recordOnlyApp(t);
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Folder gone' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  await recordFor(app, 3);
  const aside = `${folder}.in-the-trash`;
  renameSync(folder, aside);
  // The first checkpoint, at 30 s of audio, finds no folder.
  const failing = (await stream.next('recording-storage-failing', 90_000)).payload;
  assert.match(failing.error, /^folderMissing\|/);
  assert.equal(path.dirname(failing.kept_at ?? ''), path.join(app.dataDir, 'held-audio'), 'the audio waits on the disk');
  assert.ok(statSync(path.join(failing.kept_at, 'audio.f32')).size > 0);
  const state = await recordFor(app, 32);

  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  const { payload } = await stream.next('recording-stopped', 60_000);
  assert.equal(payload.audio_kept, true, 'the stop says the audio is kept');
  assert.match(payload.audio_kept_reason ?? '', /^folderMissing\|/, 'and why: its folder is gone');
  assert.equal(payload.audio_kept_at, failing.kept_at, 'and where');
  // Two tries' worth of the later saves: none runs while the folder is away.
  const ffmpegRuns = () => (app.readLog().match(/FFmpeg process failed with status/g) ?? []).length;
  const runs = ffmpegRuns();
  await new Promise((resolve) => setTimeout(resolve, 11_000));
  assert.equal(ffmpegRuns(), runs, 'FFmpeg was run again while the folder was gone');

  renameSync(aside, folder);
  const later = (await stream.next('recording-saved', 60_000)).payload;
  assert.equal(later.meeting_folder, folder);
  const saved = mediaSeconds(path.join(folder, 'audio.mp4'));
  assert.ok(saved >= state.active_duration - 0.5, `audio.mp4 holds ${saved} s of the ${state.active_duration} s recorded`);
  assert.equal(existsSync(failing.kept_at), false, 'the spare folder went with its audio');
  stream.close();
});

// A quit while the meeting's folder is gone costs nothing: the audio waits on the disk, so the
// program ends without asking. A start with the folder still gone says where the audio waits and
// what to do, once; a later start that finds the folder puts all of it back for the recovery.
test('a quit while the meeting folder is gone keeps its audio on the disk, told once, and back once the folder is', async (t) => {
  const app = await recordOnlyApp(t);
  const stream = await app.events({ window: 'main' });
  const startedAt = Date.now();
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Gone at the quit' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  await recordFor(app, 3);
  const aside = `${folder}.unplugged`;
  renameSync(folder, aside);
  const failing = (await stream.next('recording-storage-failing', 90_000)).payload;
  assert.equal(path.dirname(failing.kept_at ?? ''), path.join(app.dataDir, 'held-audio'));
  const state = await recordFor(app, 40);
  app.call('plugin:process|exit', {}).catch(() => {});
  assert.equal((await app.exited).code, 0);
  const endedAt = Date.now();
  assert.ok(!stream.received.some((message) => message.event === 'mirola-confirm'), 'the quit asked, though nothing is lost');
  stream.close();

  const told = () => (app.readLog().match(/This is said only once/g) ?? []).length;
  const starts = () => (app.readLog().match(/is gone: the [\d.]+ s kept wait in/g) ?? []).length;
  await app.launch();
  await waitUntil(() => told() === 1, 20_000, () => `not told:\n${app.readLog().slice(-4000)}`);
  assert.ok(app.readLog().includes(`wait in ${failing.kept_at} on this computer’s disk`), 'the notice says where the audio waits');
  await app.restart();
  await waitUntil(() => starts() === 2, 20_000, () => `the second start did not look:\n${app.readLog().slice(-4000)}`);
  assert.equal(told(), 1, 'a later start repeats the notice');
  await app.stop();

  renameSync(aside, folder);
  await app.launch();
  await waitUntil(() => /kept on the disk are back beside/.test(app.readLog()), 20_000, () => `not brought back:\n${app.readLog()}`);
  const recovered = await app.call('recover_audio_from_checkpoints', { meetingFolder: folder, sampleRate: 16000 }, { timeoutMs: 120_000 });
  assert.equal(recovered.status, 'success', JSON.stringify(recovered));
  assertRecorded(mediaSeconds(recovered.audio_file_path), state, startedAt, endedAt, 1.5, 'the recovered audio');
  assert.deepEqual(readdirSync(path.join(app.dataDir, 'held-audio')), [], 'nothing waits any more');
});

// The program is asked to end (a logout's SIGTERM) while the disk is still full: the audio since it
// filled, which only memory holds, is kept outside the full disk, and the next start, with space
// back, puts it beside the recording's checkpoints: the recovered audio is as long as the
// recording, and so is the side recording, its time without a disk kept as silence.
test('a quit by signal on a full disk keeps the audio for the next start, which brings it back', async (t) => {
  const recording = await recordingOnFullDisk(t, 'Full at the end');
  if (!recording) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const { app, stream, folder, filler, startedAt } = recording;
  // A quit from the page asks first, and a "no" keeps the program and its recording.
  const quitting = app.call('plugin:process|exit', {});
  const question = (await stream.next('mirola-confirm', 20_000)).payload;
  assert.match(question.body, /^The disk is full\n\nThe audio recorded since \d\d:\d\d is only in memory/);
  assert.equal(question.yes, 'Quit anyway');
  await app.call('confirm_answer', { id: question.id, yes: false });
  await quitting;
  await app.waitForLog('The quit was called off by the user');
  assert.equal(await app.call('is_recording'), true);
  const state = await recordFor(app, 14);
  stream.close();

  app.child.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
  const endedAt = Date.now();
  assert.match(app.readLog(), /kept in memory for the next start/);

  rmSync(filler);
  await app.launch();
  await waitUntil(() => /kept in memory are back beside/.test(app.readLog()), 20_000, () => `not brought back:\n${app.readLog()}`);
  const recovered = await app.call('recover_audio_from_checkpoints', { meetingFolder: folder, sampleRate: 16000 }, { timeoutMs: 120_000 });
  assert.equal(recovered.status, 'success', JSON.stringify(recovered));
  assertRecorded(mediaSeconds(recovered.audio_file_path), state, startedAt, endedAt, 1, 'the recovered audio');
  // The side recording, encoded when the stop could write it, else still raw for the recovery.
  const track = path.join(folder, 'sources.m4a');
  const side = existsSync(track) ? mediaSeconds(track) : statSync(path.join(folder, '.sources.raw')).size / 64000;
  assertRecorded(side, state, startedAt, endedAt, 1, 'the side recording');
});

// After the stop the quit asks about the stopped recording's audio that only memory holds, not
// about a running recording's audio "since" the disk filled; once that audio is saved it asks
// nothing.
test('a quit after a stop on a full disk asks about the stopped recording, and nothing once its audio is saved', async (t) => {
  const recording = await recordingOnFullDisk(t, 'Quit after the stop');
  if (!recording) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const { app, stream, folder, filler } = recording;
  await recordFor(app, 6);
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  assert.equal((await stream.next('recording-stopped', 60_000)).payload.audio_kept, true);

  const quitting = app.call('plugin:process|exit', {});
  const question = (await stream.next('mirola-confirm', 20_000)).payload;
  assert.match(question.body, /^The recording is not saved yet\n\nThe disk was full: [\d.]+ min of audio are not in the meeting folder yet/);
  await app.call('confirm_answer', { id: question.id, yes: false });
  await quitting;
  await app.waitForLog('The quit was called off by the user');

  rmSync(filler);
  assert.equal((await stream.next('recording-saved', 60_000)).payload.meeting_folder, folder);
  app.call('plugin:process|exit', {}).catch(() => {});
  assert.equal((await app.exited).code, 0);
  const asked = stream.received.filter((message) => message.event === 'mirola-confirm');
  assert.equal(asked.length, 0, `the quit asked again, with nothing held: ${asked[0]?.payload.body}`);
  stream.close();
});

// FFmpeg missing, the folder writable: the audio that cannot be encoded waits in its meeting folder,
// and the notices say that FFmpeg is missing, never that the audio is only in memory. A quit loses
// none of it, so it asks nothing; the next start with FFmpeg installed recovers every second.
test('without FFmpeg the audio waits in its meeting folder, told as FFmpeg missing, and a quit loses none of it', async (t) => {
  const bin = mkdtempSync(path.join(os.tmpdir(), 'tovrinax-no-ffmpeg-'));
  t.after(() => rmSync(bin, { recursive: true, force: true }));
  const app = await recordOnlyApp(t, { env: { PATH: bin } });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'No FFmpeg' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  // The first checkpoint, at 30 s of audio, finds no FFmpeg.
  const failing = (await stream.next('recording-storage-failing', 90_000)).payload;
  assert.match(failing.error, /^ffmpegMissing\|FFmpeg could not be found/);
  assert.equal(failing.kept_at, null);
  const state = await recordFor(app, 32);
  assert.ok(statSync(path.join(folder, '.checkpoints', 'pending_audio.f32')).size > 0, 'the audio waits in its folder');

  app.call('plugin:process|exit', {}).catch(() => {});
  assert.equal((await app.exited).code, 0);
  assert.ok(!stream.received.some((message) => message.event === 'mirola-confirm'), 'the quit asked, though nothing is lost');
  const stopped = stream.received.find((message) => message.event === 'recording-stopped')?.payload;
  assert.equal(stopped?.audio_kept, true);
  assert.match(stopped?.audio_kept_reason ?? '', /^ffmpegMissing\|/);
  stream.close();

  symlinkSync(execFileSync('which', ['ffmpeg']).toString().trim(), path.join(bin, 'ffmpeg'));
  await app.launch();
  const recovered = await app.call('recover_audio_from_checkpoints', { meetingFolder: folder, sampleRate: 16000 }, { timeoutMs: 120_000 });
  assert.equal(recovered.status, 'success', JSON.stringify(recovered));
  const saved = mediaSeconds(recovered.audio_file_path);
  // From the recording's start to the quit's stop, each second once.
  assert.ok(saved >= state.active_duration - 0.5 && saved < state.active_duration + 10, `recovered ${saved} s of the ${state.active_duration} s recorded`);
});

test('a sound server that goes away and returns: the recording reconnects and keeps the time between as silence', async (t) => {
  const pulse = await startPulse(t);
  const app = await recordOnlyApp(t, { pulse });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Sound server restarted' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  // The test microphone's pipe holds what was written while nobody recorded, and would hand it
  // over at once: it is fed only while the recording takes it.
  const microphones = [new Microphone(pulse)];
  t.after(() => microphones.forEach((microphone) => microphone.close()));
  await recordFor(app, 3);

  await pulse.halt();
  microphones[0].close();
  assert.match((await stream.next('recording-error', 20_000)).payload, /stream/i);
  const away = await recordFor(app, 8);
  assert.equal(await app.call('is_recording'), true, 'the recording goes on while the server is away');
  await pulse.resume();
  const restored = new Set();
  while (restored.size < 2) restored.add((await stream.next('recording-audio-restored', 20_000)).payload.source);
  assert.deepEqual([...restored].sort(), ['microphone', 'system']);
  microphones.push(new Microphone(pulse));
  const state = await recordFor(app, away.active_duration + 4);

  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  await waitUntil(() => existsSync(path.join(folder, 'audio.mp4')), 30_000, () => `no audio.mp4:\n${app.readLog()}`);
  // The time without a server is in the file as silence: its length is the recorded time.
  const saved = mediaSeconds(path.join(folder, 'audio.mp4'));
  assert.ok(Math.abs(saved - state.active_duration) < 0.5, `audio.mp4 holds ${saved} s of the ${state.active_duration} s recorded`);
  assert.match(app.readLog(), /\d+\.\d s of the recording's time without audio were kept as silence/);
  stream.close();
});

// The sound server comes back without the microphone the recording had (a second microphone that
// a module of the old server gave): the speakers are heard again under their name, and the
// recording moves to the server's default microphone and says so, where it had told the lost
// microphone as hearing again while it recorded another one.
test('a sound server that returns without the recording\'s microphone: the recording moves to the default one and says so', async (t) => {
  const pulse = await startPulse(t);
  const pactl = (...args) => execFileSync('pactl', [`--server=${pulse.server}`, ...args], { encoding: 'utf8' });
  pactl('load-module', 'module-pipe-source', 'source_name=spare', `file=${path.join(pulse.folder, 'spare.fifo')}`, 'format=s16le', 'rate=16000', 'channels=1',
    'source_properties=device.description=Spare');
  const app = await recordOnlyApp(t, { pulse });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { micDeviceName: 'Spare', systemDeviceName: 'Test Speakers', meetingName: 'Server back without its microphone' }, { timeoutMs: 60_000 });
  await recordFor(app, 2);

  await pulse.halt();
  await stream.next('recording-error', 20_000);
  await pulse.resume();
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  const switched = await stream.next('mic-device-switched', 60_000);
  assert.deepEqual(switched.payload, { device_name: 'Test Microphone', device_label: 'Test Microphone' });
  await recordFor(app, (await app.call('get_recording_state')).active_duration + 6);
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  const told = [...switched.skipped, switched, ...stream.received];
  stream.close();
  const restored = told.filter((m) => m.event === 'recording-audio-restored').map((m) => m.payload);
  assert.deepEqual(restored, [{ device_name: 'Test Speakers', source: 'system' }], JSON.stringify(told.filter((m) => m.event.startsWith('mic-'))));
  assert.deepEqual(told.filter((m) => m.event === 'mic-device-switched').length, 1);
});

// The sound server goes away for good: the recording runs on without a single sample, and what it
// saves is as long as it ran, the time without a server kept as silence up to the stop.
test('a sound server that never returns: the recording keeps its time up to the stop', async (t) => {
  const pulse = await startPulse(t);
  const app = await recordOnlyApp(t, { pulse });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Sound server gone' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  await recordFor(app, 3);

  await pulse.halt();
  microphone.close();
  await stream.next('recording-error', 20_000);
  const state = await recordFor(app, 12);
  // The recording's clock stops between the stop's call and its next stage.
  const read = Date.now();
  const stopping = app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 });
  const asked = Date.now();
  let ended;
  for (;;) {
    const { payload } = await stream.next('recording-shutdown-progress', 60_000);
    if (payload.stage === 'processing_transcripts') {
      ended = Date.now();
      break;
    }
  }
  assert.equal(await stopping, 'stopped');
  stream.close();
  await waitUntil(() => existsSync(path.join(folder, 'audio.mp4')), 30_000, () => `no audio.mp4:\n${app.readLog()}`);
  const saved = mediaSeconds(path.join(folder, 'audio.mp4'));
  const earliest = state.active_duration + (asked - read) / 1000;
  const latest = state.active_duration + (ended - read) / 1000;
  assert.ok(saved >= earliest - 0.5 && saved <= latest + 0.5,
    `audio.mp4 holds ${saved} s; the recording ran ${earliest.toFixed(2)}–${latest.toFixed(2)} s`);
});

// The loudest 100 ms of `file`'s audio as RMS (16 kHz mono, decoded by FFmpeg).
function loudestRms(file) {
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 's16le', '-ac', '1', '-ar', '16000', '-'], { maxBuffer: 1 << 28 });
  let loudest = 0;
  for (let at = 0; at + 3200 <= pcm.length; at += 3200) {
    let sum = 0;
    for (let i = at; i < at + 3200; i += 2) sum += (pcm.readInt16LE(i) / 32768) ** 2;
    loudest = Math.max(loudest, Math.sqrt(sum / 1600));
  }
  return loudest;
}

// The speakers go away while the sound server stays (a headset unplugged, a Bluetooth device out
// of range) and come back under their name: the computer's sound is recorded again, and what it
// plays from then on is in the meeting's audio. Nothing plays before they go.
// A record-only recording on the test sound server, whose speakers the test unplugs and plugs in
// again (the module of the null sink unloaded and loaded back under the same name).
async function recordingWithSpeakers(t, meetingName) {
  const pulse = await startPulse(t);
  const app = await recordOnlyApp(t, { pulse });
  const microphone = new Microphone(pulse); // silence in real time
  t.after(() => microphone.close());
  const pactl = (...args) => execFileSync('pactl', [`--server=${pulse.server}`, ...args], { encoding: 'utf8' });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  const unplug = () => {
    const speakers = pactl('list', 'short', 'modules').split('\n').find((line) => /module-null-sink.*sink_name=spk/.test(line));
    pactl('unload-module', speakers.split('\t')[0]);
  };
  const plugIn = () => {
    pactl('load-module', 'module-null-sink', 'sink_name=spk', 'rate=48000', 'channels=2', `sink_properties='device.description="Test Speakers"'`);
    pactl('set-default-sink', 'spk');
  };
  return { pulse, app, stream, folder, unplug, plugIn };
}

test('speakers that go away and come back are recorded again, with what they play after', async (t) => {
  const { pulse, app, stream, folder, unplug, plugIn } = await recordingWithSpeakers(t, 'Speakers unplugged');
  await recordFor(app, 2);

  unplug();
  assert.equal((await stream.next('recording-error', 20_000)).payload, 'Audio device was disconnected');
  await recordFor(app, (await app.call('get_recording_state')).active_duration + 2);
  plugIn();
  assert.equal((await stream.next('recording-audio-restored', 30_000)).payload.source, 'system');

  const tone = path.join(mkdtempSync(path.join(os.tmpdir(), 'tovrinax-e2e-tone-')), 'tone.wav');
  t.after(() => rmSync(path.dirname(tone), { recursive: true, force: true }));
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', tone, 'synth', '2', 'sine', '440', 'vol', '0.5']);
  await playOnSpeakers(pulse, tone);
  await recordFor(app, (await app.call('get_recording_state')).active_duration + 1);
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  // The user's stop, after an audio error it came through: nothing to tell of why it ended.
  assert.equal((await stream.next('recording-stopped', 30_000)).payload.stopped_by_audio_error, null);
  stream.close();
  await waitUntil(() => existsSync(path.join(folder, 'audio.mp4')), 30_000, () => `no audio.mp4:\n${app.readLog()}`);
  const loudest = loudestRms(path.join(folder, 'audio.mp4'));
  assert.ok(loudest > 0.05, `the tone played after the speakers came back is not in the audio (loudest RMS ${loudest.toFixed(4)})\n${app.readLog()}`);
});

// Speakers that come and go again and again (a loose cable, a headset at the edge of its range):
// at the tenth loss the recording gives up its capture, and it ends as the stop button ends it,
// saved with all it took, where it had looked as if it went on while nothing more was recorded.
// The stop tells the pages the audio error that ended it, for the notice that says why, and hands
// the recording to the frame's saving steps as a stop from the tray does.
test('speakers lost for the tenth time end the recording, saved up to then, instead of a recording that no longer records', async (t) => {
  const { app, stream, folder, unplug, plugIn } = await recordingWithSpeakers(t, 'Loose speakers');
  for (let lost = 1; lost < 10; lost++) {
    unplug();
    assert.equal((await stream.next('recording-error', 20_000)).payload, 'Audio device was disconnected');
    plugIn();
    assert.equal((await stream.next('recording-audio-restored', 30_000)).payload.source, 'system');
  }
  const before = await recordFor(app, (await app.call('get_recording_state')).active_duration + 1);
  unplug();
  await stream.next('recording-error', 20_000);
  const stopped = await stream.next('recording-stopped', 30_000);
  assert.equal(stopped.payload.stopped_by_audio_error, 'Audio device was disconnected');
  assert.equal((await stream.next('recording-stop-complete', 30_000)).payload, true);
  stream.close();
  assert.equal(stopped.payload.folder_path, folder);
  assert.equal(await app.call('is_recording'), false);
  await waitUntil(() => existsSync(path.join(folder, 'audio.mp4')), 30_000, () => `no audio.mp4:\n${app.readLog()}`);
  const saved = mediaSeconds(path.join(folder, 'audio.mp4'));
  assert.ok(saved >= before.active_duration - 0.5, `audio.mp4 holds ${saved} s of the ${before.active_duration} s recorded before the last loss`);
});

// The events the main window's notices follow when the recording's microphone is unplugged: a try
// that finds no other microphone is followed by another one at the next check, and only the end
// of the tries for the recording is final.
for (const [name, spare] of [
  ['another microphone takes over', true],
  ['with no other microphone the tries end, told once, and the recording goes on', false],
]) {
  test(`a microphone unplugged in the middle of a recording: ${name}`, async (t) => {
    const pulse = await startPulse(t);
    const pactl = (...args) => execFileSync('pactl', [`--server=${pulse.server}`, ...args], { encoding: 'utf8' });
    // The microphone the sound server takes as its default once the test microphone is gone.
    if (spare) {
      pactl('load-module', 'module-pipe-source', 'source_name=spare', `file=${path.join(pulse.folder, 'spare.fifo')}`, 'format=s16le', 'rate=16000', 'channels=1',
        'source_properties=device.description=Spare');
    }
    const app = await recordOnlyApp(t, { pulse });
    const microphone = new Microphone(pulse); // silence in real time
    t.after(() => microphone.close());
    const stream = await app.events({ window: 'main' });
    await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Microphone unplugged' }, { timeoutMs: 60_000 });
    await recordFor(app, 2);

    const source = pactl('list', 'short', 'modules').split('\n').find((line) => /module-pipe-source.*source_name=mic(\s|$)/.test(line));
    pactl('unload-module', source.split('\t')[0]);
    const micEvents = (messages) => messages.filter((m) => m.event.startsWith('mic-')).map((m) => m.event);
    if (spare) {
      const switched = await stream.next('mic-device-switched', 60_000);
      assert.deepEqual(micEvents(switched.skipped).filter((e) => e === 'mic-recovery-exhausted'), [], JSON.stringify(switched.skipped));
      assert.deepEqual(switched.payload, { device_name: 'Spare', device_label: 'Spare' });
    } else {
      const exhausted = await stream.next('mic-recovery-exhausted', 60_000);
      assert.deepEqual(micEvents(exhausted.skipped), ['mic-swap-failed', 'mic-swap-failed', 'mic-swap-failed'], JSON.stringify(exhausted.skipped));
      assert.deepEqual(exhausted.payload, { device_name: 'Test Microphone', device_label: 'Test Microphone' });
      // The monitor goes on reporting the microphone as lost; each later report gives up at once.
      await app.waitForLog("giving up on 'Test Microphone'", 30_000);
    }

    await recordFor(app, (await app.call('get_recording_state')).active_duration + 1);
    assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
    const after = [];
    while (stream.received.length) after.push(stream.received.shift());
    stream.close();
    assert.deepEqual(micEvents(after).filter((e) => e !== 'mic-silent'), [], 'no try is told after the last');
  });
}
