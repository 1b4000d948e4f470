// Recordings that never became meetings, found by their folders, in headless Chromium on the real
// program: a recording started and stopped over the bridge while no page was open is offered by
// the page opened next in the same run, and still after a second recording was saved from a page
// (whose save takes the recording lock away); a meeting folder with audio and no meeting, made by
// hand, is offered at the next start with the lines saved in it, and Recover keeps those lines
// and transcribes the speech after them with the chosen speech model (a scripted whisper model,
// tests/whisper_model).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, startRecordingFromHome, visit } from './browser.mjs';
import { scaled, startApp, tempFolder } from './harness.mjs';
import { Microphone, RATE } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { writeScriptedWhisperModel } from './speech_models.mjs';

const WAIT = { timeout: scaled(30_000) };

/** The program (record-only, on its own sound server when `pulse`) with Chromium past the first run. */
async function programWithPage(t, { pulse, env = {} } = {}) {
  const app = await startApp(t, { env: { ...(pulse ? { PULSE_SERVER: pulse.server } : {}), ...env } });
  const { page, consoleLines, context } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await visit(page, app.startUrl).catch(fail);
  await finishFirstRun(page, fail);
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  return { app, page, context, fail };
}

/** A new tab of the same browser on the home page: a session of its own, as a page opened later is. */
async function freshHome(context, app, fail) {
  const page = await context.newPage();
  await visit(page, app.startUrl).catch(fail);
  await page.getByTestId('home-page').waitFor(WAIT).catch(fail);
  return page;
}

async function meetingsTitled(app, title) {
  return (await app.call('api_get_meetings')).filter((meeting) => meeting.title === title);
}

test('a recording stopped over the bridge with no page open is offered in the same run, also after a later recording was saved from a page', async (t) => {
  const pulse = await startPulse(t);
  const { app, page, context, fail } = await programWithPage(t, { pulse });
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  await page.goto('about:blank'); // no page sees the recording

  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Bridge drill' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');

  // The first page opened afterwards offers it, with its audio.
  const first = await freshHome(context, app, fail);
  const dialog = first.getByTestId('recovery-dialog');
  await dialog.waitFor(WAIT).catch(fail);
  const row = dialog.getByTestId('recovery-meeting').filter({ hasText: 'Bridge drill' });
  await row.getByTestId('recovery-audio').waitFor(WAIT).catch(fail);
  await dialog.getByTestId('recovery-cancel').click();

  // A second recording, started and stopped from that page, is saved by it (and its save clears
  // the recording lock); the first one is still offered to the next page.
  await startRecordingFromHome(first, fail);
  await new Promise((resolve) => setTimeout(resolve, 2500));
  await first.getByTestId('recording-stop').click();
  await first.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
  assert.equal(existsSync(path.join(app.dataDir, 'recording.lock')), false, 'the save took the recording lock away');

  const next = await freshHome(context, app, fail);
  const again = next.getByTestId('recovery-dialog');
  await again.waitFor(WAIT).catch(fail);
  const rows = again.getByTestId('recovery-meeting');
  assert.equal(await rows.count(), 1, 'the saved recording is not offered');
  assert.match(await rows.innerText(), /Bridge drill/);
  await again.getByTestId('recovery-recover').click();
  await next.waitForURL(/\/meeting-details\?id=/, WAIT).catch(fail);
  const recovered = await meetingsTitled(app, 'Bridge drill');
  assert.equal(recovered.length, 1);
  assert.ok(await app.call('get_meeting_audio_file', { meetingId: recovered[0].id }), 'the meeting has its audio');
  assert.equal((await app.call('api_get_meetings')).length, 2, 'one meeting for each recording');

  // Offered no more, by this page or another.
  assert.deepEqual(await app.call('recording_folders_unsaved'), []);
  assert.ok(folder);
});

/** Three sayings with pauses between them as an AAC file, and where the first one ends (seconds). */
function threeSayings(t, file) {
  const work = tempFolder('sayings');
  t.after(() => execFileSync('rm', ['-rf', work]));
  const parts = ['Good morning and welcome to the review.', 'The first topic is the budget for next year.', 'Then we look at the hiring plan together.'];
  const files = parts.map((words, i) => {
    const wav = path.join(work, `${i}.wav`);
    execFileSync('espeak-ng', ['-v', 'en', '-w', wav, words]);
    const even = path.join(work, `${i}-16k.wav`);
    execFileSync('sox', ['-G', wav, '-r', String(RATE), '-c', '1', even, 'pad', '0', '2']);
    return even;
  });
  const joined = path.join(work, 'all.wav');
  execFileSync('sox', [...files, joined]);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', joined, '-c:a', 'aac', '-ar', '48000', file]);
  const seconds = (wav) => Number(execFileSync('soxi', ['-D', wav]).toString());
  return { firstEnd: seconds(files[0]) - 2, total: seconds(joined) };
}

test('a meeting folder with audio and no meeting is offered at the next start with its saved lines, and Recover transcribes the speech after them', async (t) => {
  const { app, fail, context } = await programWithPage(t);
  const WORDS = 'Words the model hears in the rest of the audio.';
  writeScriptedWhisperModel(path.join(app.dataDir, 'models', 'ggml-tiny.bin'), `[0.00] ${WORDS} [2.00]`);
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });

  const root = await app.call('get_default_recordings_folder_path');
  const folder = path.join(root, 'Hand folder_2026-03-02_10-00');
  mkdirSync(folder, { recursive: true });
  const { firstEnd, total } = threeSayings(t, path.join(folder, 'audio.mp4'));
  writeFileSync(
    path.join(folder, 'metadata.json'),
    JSON.stringify({
      version: '1.0', meeting_id: null, meeting_name: 'Hand folder', created_at: '2026-03-02T10:00:00+00:00',
      completed_at: '2026-03-02T10:00:20+00:00', duration_seconds: total, devices: { microphone: null, system_audio: null },
      audio_file: 'audio.mp4', transcript_file: 'transcripts.json', sample_rate: 48000, status: 'completed',
    }),
  );
  // The one line the recording saved before the program ended: the first saying, ending as the
  // recorder ends a line, 400 ms after its last speech.
  writeFileSync(
    path.join(folder, 'transcripts.json'),
    JSON.stringify({
      last_updated: '2026-03-02T10:00:05+00:00', total_segments: 1, version: '1.0',
      segments: [{ audio_end_time: firstEnd + 0.4, audio_start_time: 0, confidence: 0.9, display_time: '10:00:03', duration: firstEnd + 0.4, id: 'seg_1', sequence_id: 1, speaker_key: 'mic', text: 'Good morning and welcome to the review.' }],
    }),
  );

  await app.restart();
  const page = await freshHome(context, app, fail);
  const dialog = page.getByTestId('recovery-dialog');
  await dialog.waitFor(WAIT).catch(fail);
  const row = dialog.getByTestId('recovery-meeting');
  assert.equal(await row.count(), 1);
  assert.match(await row.innerText(), /Hand folder/);
  assert.match(await row.innerText(), /1 line/, 'the folder\'s saved line is counted');
  assert.equal(await row.getByTestId('recovery-audio').count(), 1);
  await page.getByTestId('recovery-line').first().waitFor(WAIT).catch(fail);
  assert.match(await page.getByTestId('recovery-line').first().innerText(), /Good morning and welcome to the review\./);

  await dialog.getByTestId('recovery-recover').click();
  const said = page.getByText(/^The audio \(0:\d\d\) and 1 transcript line came back\. \d+ more lines? (was|were) transcribed from the audio after 0:0\d\.$/);
  // The transcription of the rest runs on the processor, which other tests may share.
  await said.waitFor({ timeout: scaled(180_000) }).catch(fail);
  const added = Number(/came back\. (\d+) more/.exec(await said.innerText())[1]);
  const [meeting] = await meetingsTitled(app, 'Hand folder');
  const { transcripts } = await app.call('api_get_meeting_transcripts', { meetingId: meeting.id, limit: 100, offset: 0 });
  assert.ok(added >= 1);
  assert.equal(transcripts.length, 1 + added);
  assert.equal(transcripts[0].text, 'Good morning and welcome to the review.', 'the saved line is kept');
  for (const line of transcripts.slice(1)) {
    assert.equal(line.text, WORDS);
    assert.ok(line.audio_start_time >= firstEnd - 0.01, `a line of the rest starts at ${line.audio_start_time}, before the saved line's speech ends at ${firstEnd}`);
  }
  assert.deepEqual(await app.call('recording_folders_unsaved'), []);
});
