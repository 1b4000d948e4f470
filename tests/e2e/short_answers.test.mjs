// A one-word answer between two long turns of the other source: "Right." on the microphone after
// 38 words on the computer's sound, the other source's next turn 0.3 s after it (turns 29 to 31 of
// tests/e2e/five_minute_meeting.mjs). Said by piper's voice, its word is voiced for a quarter of a
// second, then the stop of its "t": the voice detector must keep it as speech of its own, live, in
// the same audio imported as one file, and when the recording is transcribed again from its
// sources. whisper.cpp runs the real tiny model; the models come from scripts/test-models.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { FIVE_MINUTE_MEETING, playedTurns, spokenFiveMinuteMeeting, turnsAsOneFile } from './five_minute_meeting.mjs';
import { startWithFreshLibrary, tempFolder } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { realModels, words } from './real_models.mjs';
import { named, recordSpeech, transcribedAgain } from './speech_recording.mjs';

const models = realModels('whisper-tiny', 'voice-ljspeech', 'voice-john');
const TURNS = FIVE_MINUTE_MEETING.slice(29, 32);
// The stop waits for the lines still being transcribed, which a busy machine holds up.
const STOP = { stopTimeoutMs: 300_000 };

/** Lines `{ text, start, speaker }`; `speaker` null where the line's source is not asked. */
const answered = (lines, speaker) => lines.some((line) => (speaker === null || line.speaker === speaker) &&
  words(line.text).includes('right'));
const shown = (lines) => lines.map((line) => `${line.start.toFixed(2)} ${line.speaker}: ${line.text}`).join('\n');
const asLines = (rows) => rows.map((row) => ({ text: row.text, start: row.audio_start_time, speaker: row.speaker_key }));

test('a one-word answer on the microphone between long turns of the computer\'s sound is heard live, imported and again', { skip: models.skip }, async (t) => {
  const turns = spokenFiveMinuteMeeting(t, [models.path('voice-ljspeech'), models.path('voice-john')], TURNS);
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny');
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });

  const { events, folder } = await recordSpeech(t, app, pulse, null, playedTurns(turns), STOP);
  assert.deepEqual(named(events, 'transcription-error'), []);
  const updates = named(events, 'transcript-update');

  await t.test('live', () => {
    const live = asLines(updates);
    assert.ok(answered(live, 'mic'), `live:\n${shown(live)}`);
  });

  await t.test('imported', async () => {
    const files = tempFolder('short-answers');
    t.after(() => rmSync(files, { recursive: true, force: true }));
    const wav = turnsAsOneFile(path.join(files, 'Payments.wav'), turns);
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: wav, title: 'Payments', language: null, model: 'tiny',
      provider: 'localWhisper' });
    const done = await stream.next('import-complete', 300_000);
    stream.close();
    const imported = asLines((await app.call('api_get_meeting', { meetingId: done.payload.meeting_id })).transcripts);
    assert.ok(answered(imported, null), `imported:\n${shown(imported)}`);
  });

  await t.test('transcribed again from its sources', async () => {
    const again = asLines(await transcribedAgain(app, updates, folder, 'Payments'));
    assert.ok(answered(again, 'mic'), `transcribed again:\n${shown(again)}`);
  });
});
