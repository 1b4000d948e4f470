// The scripted meeting recorded live through the test sound server with real speech models: one of
// piper's voices on the microphone, the other on the computer's sound, transcribed while the
// meeting goes on by whisper.cpp with the real tiny and then base model; the lines keep their
// speakers apart by source, a stretch of speech without a pause comes back whole, and the saved
// meeting transcribed again from its recording hears the same, each speaker on their own source. A recording whose program is killed
// partway through the meeting is recovered after the restart as the page recovers it, and its lines
// hold what was said before the kill. The models come from scripts/test-models.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, waitUntil } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { MEETING, realModels, spokenMeeting, WORD_ERROR_BOUND, wordErrorRate } from './real_models.mjs';
import { named, pageLines, playOnSpeakers, recordSpeech, sleep, testMicrophone } from './speech_recording.mjs';

const models = realModels('whisper-tiny', 'whisper-base', 'voice-ljspeech', 'voice-john');
// The stop waits for the lines still being transcribed, which a busy machine holds up.
const STOP = { stopTimeoutMs: 300_000 };

function checkHeard(what, said, heard) {
  const rate = wordErrorRate(said.join(' '), heard.join(' '));
  console.log(`word error rate, ${what}: ${(100 * rate).toFixed(1)} %`);
  assert.ok(rate <= WORD_ERROR_BOUND, `${what} heard "${heard.join(' ')}": ${(100 * rate).toFixed(1)} % of the words wrong`);
}

const inOrder = (lines) => [...lines].sort((a, b) => a.audio_start_time - b.audio_start_time).map((line) => line.text);

test('a meeting recorded live with real models is heard within the bound, its speakers apart by source', { skip: models.skip }, async (t) => {
  const turns = spokenMeeting(t, [models.path('voice-ljspeech'), models.path('voice-john')]);
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny', 'whisper-base');

  // The first voice speaks into the microphone, the second comes out of the computer's speakers,
  // turn by turn with short pauses.
  const meeting = async ({ say, play }) => {
    for (const turn of turns) {
      if (turn.voice === 0) await say(turn.samples);
      else await play(turn.file);
      await sleep(600);
    }
    await sleep(1500);
  };
  let recorded;
  for (const model of ['tiny', 'base']) {
    await app.call('api_save_transcript_config', { provider: 'localWhisper', model });
    const { events, folder: meetingFolder } = await recordSpeech(t, app, pulse, null, meeting, STOP);
    assert.deepEqual(named(events, 'transcription-error'), []);
    const updates = named(events, 'transcript-update');
    assert.deepEqual([...new Set(updates.map((u) => u.speaker_key))].sort(), ['mic', 'system']);
    const from = (key) => updates.filter((u) => u.speaker_key === key);
    checkHeard(`whisper-${model} live, the microphone's speaker`, MEETING.filter((_, i) => i % 2 === 0), inOrder(from('mic')));
    checkHeard(`whisper-${model} live, the speaker on the computer's sound`, MEETING.filter((_, i) => i % 2 === 1), inOrder(from('system')));
    checkHeard(`whisper-${model} live, the meeting`, MEETING, inOrder(updates));
    recorded = { updates, folder: meetingFolder };
  }

  // One speaker going on without a pause long enough to end a line: the line that comes back
  // holds every sentence, not only the first.
  const monologue = turns.filter((turn) => turn.voice === 0);
  const { events } = await recordSpeech(t, app, pulse, null, async ({ say }) => {
    await say(Buffer.concat(monologue.map((turn) => turn.samples)));
    await sleep(1500);
  }, STOP);
  const long = named(events, 'transcript-update');
  assert.ok(long.length >= 1 && long.length <= 2, `a pauseless stretch is one or two lines: ${JSON.stringify(long)}`);
  checkHeard('whisper-base live, speech without a pause', monologue.map((turn) => turn.text), inOrder(long));

  // The base recording saved as the page saves it, then transcribed again from its audio: each
  // source apart, from the side track that keeps them so, as the live road heard them.
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Release planning', transcripts: pageLines(recorded.updates), folderPath: recorded.folder,
    meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
  });
  const stream = await app.events();
  await app.call('start_retranscription_command', { meetingId: saved.meeting_id, meetingFolderPath: recorded.folder,
    language: null, model: 'base', provider: 'localWhisper' });
  const done = await stream.next('retranscription-complete', 300_000);
  stream.close();
  assert.ok(done.payload.segments_count >= 1);
  const { transcripts } = await app.call('api_get_meeting', { meetingId: saved.meeting_id });
  checkHeard('whisper-base retranscribing the recording', MEETING, inOrder(transcripts));
  const spokenBy = (key) => transcripts.filter((line) => line.speaker_key === key);
  checkHeard('whisper-base retranscribing the microphone', MEETING.filter((_, i) => i % 2 === 0), inOrder(spokenBy('mic')));
  checkHeard('whisper-base retranscribing the computer\'s sound', MEETING.filter((_, i) => i % 2 === 1), inOrder(spokenBy('system')));

  // The program killed partway through the meeting: the first lines were heard, the last turn was
  // still being spoken into the microphone. The restarted program offers the recording's folder,
  // and the recovery takes it as the page does: the lines the folder kept, the audio joined from
  // what the recording left on disk, and the audio after the last kept line transcribed with the
  // chosen model.
  const before = turns.slice(0, 5);
  const microphone = testMicrophone(t, pulse);
  const live = await app.events({ window: 'main' });
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Crash drill' }, { timeoutMs: 60_000 });
  const crashFolder = await app.call('get_meeting_folder_path');
  // The recording's side track (both sources as they come, 16-bit stereo at 16 kHz) shows how far
  // capture has come: the first words wait for a second and a half of it, as the live recordings
  // above wait after their start.
  const side = path.join(crashFolder, '.sources.raw');
  const sideSeconds = () => (statSync(side, { throwIfNoEntry: false })?.size ?? 0) / 64_000;
  await waitUntil(() => sideSeconds() >= 1.5, 30_000, () => `the side track holds ${sideSeconds()} s`);
  for (const turn of before.slice(0, -1)) {
    if (turn.voice === 0) await microphone.say(turn.samples);
    else await playOnSpeakers(pulse, turn.file);
    await sleep(600);
  }
  await live.next('transcript-update', 120_000);
  live.close();
  await microphone.say(before.at(-1).samples);
  // Killed once the side track holds the last words and half a second more.
  const spokenUntil = (await app.call('get_recording_state')).active_duration;
  await waitUntil(() => sideSeconds() >= spokenUntil + 0.5, 30_000, () => `the side track holds ${sideSeconds()} s, not the last words at ${spokenUntil} s`);
  await app.stop('SIGKILL');
  microphone.close();

  await app.launch();
  const unsaved = await app.call('recording_folders_unsaved');
  assert.ok(unsaved.some((found) => found.folder === crashFolder), `the killed recording is offered: ${JSON.stringify(unsaved)}`);
  const { lines } = await app.call('recording_folder_lines', { meetingFolder: crashFolder });
  const audio = await app.call('recover_audio_from_checkpoints', { meetingFolder: crashFolder, sampleRate: 48_000 });
  assert.equal(audio.status, 'success', JSON.stringify(audio));
  const { meeting_id: crashed } = await app.call('api_save_transcript', {
    meetingTitle: 'Crash drill', transcripts: lines.map((line) => ({ ...line, id: String(line.id), is_partial: false })),
    folderPath: crashFolder, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
  });
  const lastLineEnd = Math.max(0, ...lines.map((line) => line.audio_end_time ?? 0));
  console.log(`killed after ${spokenUntil.toFixed(1)} s of audio: ${lines.length} lines kept, up to ${lastLineEnd.toFixed(1)} s; ` +
    `${audio.estimated_duration_seconds.toFixed(1)} s of audio recovered`);
  assert.ok(audio.estimated_duration_seconds >= spokenUntil, 'the audio holds the speech up to the kill');
  // As the page does it: the audio after the last kept line is transcribed when it is a second or more.
  if (audio.estimated_duration_seconds - lastLineEnd >= 1) {
    const runs = await app.events();
    await app.call('start_retranscription_command', { meetingId: crashed, meetingFolderPath: crashFolder,
      ...(lines.length ? { fromSeconds: lastLineEnd } : {}), language: null, model: 'base', provider: 'localWhisper' });
    const tail = await runs.next('retranscription-complete', 300_000);
    runs.close();
    console.log(`${tail.payload.segments_count} lines transcribed from the audio after ${lastLineEnd.toFixed(1)} s`);
  }
  const recovered = await app.call('api_get_meeting', { meetingId: crashed });
  const added = recovered.transcripts.filter((line) => !lines.some((kept) => kept.text === line.text));
  if (lines.length && added.length) {
    const lastKept = lines.reduce((a, b) => ((b.audio_end_time ?? 0) > (a.audio_end_time ?? 0) ? b : a));
    console.log(`the kept lines end "…${lastKept.text.split(' ').slice(-4).join(' ')}", the new ones begin "${inOrder(added)[0].split(' ').slice(0, 4).join(' ')}…"`);
  }
  checkHeard('whisper-base, the meeting recovered after kill -9', before.map((turn) => turn.text), inOrder(recovered.transcripts));
});
