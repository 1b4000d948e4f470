// A minute recorded in real time on the test sound server with both sources live: the computer
// plays a steady tone while the microphone delivers digital silence. The silence watch warns about
// the microphone, and the saved audio is as long as the recording ran.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { running, startApp, tempFolder } from './harness.mjs';
import { Microphone } from './microphone.mjs';
import { startPulse } from './pulse.mjs';

const RECORD_SECONDS = 60;

/** Plays a tone into the test speakers in real time until the test ends. */
function playTone(t, pulse, seconds) {
  const folder = tempFolder('tone');
  const wav = path.join(folder, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', wav, 'synth', String(seconds), 'sine', '440', 'vol', '0.25']);
  const player = spawn('paplay', [`--server=${pulse.server}`, '--device=spk', wav], { stdio: 'ignore' });
  t.after(() => {
    if (running(player)) player.kill('SIGTERM');
    execFileSync('rm', ['-rf', folder]);
  });
}

const mediaSeconds = (file) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString());

// The microphone feed (a timer writing a FIFO) arrives in bursts, more so on a loaded machine, and
// may return from a stall of more than 3 s with its backlog: the file still follows the clock.
test('a minute with both sources live saves a minute of audio, and a silent microphone is reported', async (t) => {
  const pulse = await startPulse(t);
  const pactl = (...args) => execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  pactl('set-default-source', 'mic');
  pactl('set-default-sink', 'spk');
  playTone(t, pulse, RECORD_SECONDS + 60);

  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'A minute' }, { timeoutMs: 60_000 });
  // The feed starts with the recording: written earlier, the FIFO would hold up to 2 s of the
  // past that the sound server hands over at once when the microphone is opened, which no real
  // microphone does.
  const microphone = new Microphone(pulse);  // silence only: zero samples in real time
  t.after(() => microphone.close());

  // The watch looks 20 s after the start.
  await stream.next('mic-silent', 40_000);

  let state;
  for (;;) {
    state = await app.call('get_recording_state');
    if (state.active_duration >= RECORD_SECONDS) break;
    await new Promise((resolve) => setTimeout(resolve, Math.max(50, (RECORD_SECONDS - state.active_duration) * 1000)));
  }
  // The capture ends between the stop's call and its next stage.
  const stateRead = Date.now();
  const stopping = app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 });
  const asked = Date.now();
  const processing = await (async () => {
    for (;;) {
      const { payload } = await stream.next('recording-shutdown-progress', 60_000);
      if (payload.stage === 'processing_transcripts') return Date.now();
    }
  })();
  assert.equal(await stopping, 'stopped');
  const { payload } = await stream.next('recording-stopped', 120_000);
  stream.close();

  const earliest = state.active_duration + (asked - stateRead) / 1000;
  const latest = state.active_duration + (processing - stateRead) / 1000;
  const saved = mediaSeconds(path.join(payload.folder_path, 'audio.mp4'));
  assert.ok(saved >= earliest - 0.5 && saved <= latest + 0.5,
    `audio.mp4 holds ${saved} s; the recording ran ${earliest.toFixed(2)}–${latest.toFixed(2)} s`);
});

// A machine loaded to three times its processors for a minute (stress-ng), the recording's capture
// threads starved among the load: the saved audio is still as long as the recording ran. A minute
// of such load slows every other test running beside it, so it runs on request only
// (TOVRINAX_LOAD_TESTS=1, see docs/testing.md).
test('a minute recorded on a machine loaded to three times its processors keeps its length', {
  skip: !process.env.TOVRINAX_LOAD_TESTS && 'runs only with TOVRINAX_LOAD_TESTS=1',
}, async (t) => {
  const pulse = await startPulse(t);
  const pactl = (...args) => execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  pactl('set-default-source', 'mic');
  pactl('set-default-sink', 'spk');
  playTone(t, pulse, RECORD_SECONDS + 60);
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  const stream = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Under load' }, { timeoutMs: 60_000 });
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  const load = spawn('stress-ng', ['--cpu', String(3 * availableParallelism()), '--timeout', `${RECORD_SECONDS + 30}s`], { stdio: 'ignore' });
  t.after(() => {
    if (running(load)) load.kill('SIGTERM');
  });

  let state;
  for (;;) {
    state = await app.call('get_recording_state', {}, { timeoutMs: 60_000 });
    if (state.active_duration >= RECORD_SECONDS) break;
    await new Promise((resolve) => setTimeout(resolve, Math.max(50, (RECORD_SECONDS - state.active_duration) * 1000)));
  }
  const stateRead = Date.now();
  const stopping = app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 300_000 });
  const asked = Date.now();
  const processing = await (async () => {
    for (;;) {
      const { payload } = await stream.next('recording-shutdown-progress', 120_000);
      if (payload.stage === 'processing_transcripts') return Date.now();
    }
  })();
  load.kill('SIGTERM');
  assert.equal(await stopping, 'stopped');
  const { payload } = await stream.next('recording-stopped', 300_000);
  stream.close();
  const earliest = state.active_duration + (asked - stateRead) / 1000;
  const latest = state.active_duration + (processing - stateRead) / 1000;
  const saved = mediaSeconds(path.join(payload.folder_path, 'audio.mp4'));
  assert.ok(saved >= earliest - 0.5 && saved <= latest + 0.5,
    `audio.mp4 holds ${saved} s; the recording ran ${earliest.toFixed(2)}–${latest.toFixed(2)} s`);
});
