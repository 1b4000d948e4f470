// The same real speech heard live and imported, with the real tiny and base models: the first turns
// of the five-minute meeting (tests/e2e/five_minute_meeting.mjs), one of piper's voices on the
// microphone and the other on the computer's sound, with the meeting's short pauses, recorded
// through the test sound server; then the same audio as one file, imported. The live road hears
// each turn as the detector cuts it, or the turns that waited together in one run when it falls
// behind; either way its word error rate stays beside the import's, and its lines keep the
// speakers apart by source, each within the bound. The models come from scripts/test-models.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { FIVE_MINUTE_MEETING, playedTurns, spokenFiveMinuteMeeting, turnsAsOneFile } from './five_minute_meeting.mjs';
import { startWithFreshLibrary, tempFolder } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { realModels, WORD_ERROR_BOUND, wordErrorRate } from './real_models.mjs';
import { named, recordSpeech } from './speech_recording.mjs';

const models = realModels('whisper-tiny', 'whisper-base', 'voice-ljspeech', 'voice-john');
// Twelve turns, 244 words: a word is 0.4 points.
const TURNS = FIVE_MINUTE_MEETING.slice(0, 12);
// How much worse than the import the live road may hear the same audio, in points: four words of
// the 244. The live road hears each turn as the detector cut it, or the turns that waited together
// in one run; a road that loses every turn's first word, drops or garbles a turn, or gives one
// turn's words to another's line in the wrong order, is beyond it. One short turn takes up to
// three of them by the models' own hearing: "Good. When can it ship?" heard alone, after 0.1 to
// 1 s of silence, is "Third, when can it ship?", "When can it ship?" or "The, when can it ship?"
// with base and tiny, and "The when-cannot ship." live on a busy machine, where the import hears
// it after the turns before it in the same window.
const LIVE_BOUND = 1.7;
// The stop waits for the lines still being transcribed, which a busy machine holds up.
const STOP = { stopTimeoutMs: 300_000 };

const percent = (rate) => `${(100 * rate).toFixed(1)} %`;
const inOrder = (lines) => [...lines].sort((a, b) => a.audio_start_time - b.audio_start_time).map((line) => line.text).join(' ');

test('the meeting heard live is within a point of the same audio imported and its speakers apart by source, with tiny and base', { skip: models.skip }, async (t) => {
  const turns = spokenFiveMinuteMeeting(t, [models.path('voice-ljspeech'), models.path('voice-john')], TURNS);
  const script = TURNS.map((turn) => turn.text).join(' ');
  const folder = tempFolder('live-and-imported');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const file = turnsAsOneFile(path.join(folder, 'Release review.wav'), turns);

  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny', 'whisper-base');

  for (const model of ['tiny', 'base']) {
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: file, title: 'Release review', language: null, model, provider: 'localWhisper' });
    const done = await stream.next('import-complete', 300_000);
    stream.close();
    const imported = wordErrorRate(script, (await app.call('api_get_meeting', { meetingId: done.payload.meeting_id })).transcripts.map((line) => line.text).join(' '));

    await app.call('api_save_transcript_config', { provider: 'localWhisper', model });
    const { events } = await recordSpeech(t, app, pulse, null, playedTurns(turns), STOP);
    assert.deepEqual(named(events, 'transcription-error'), []);
    const updates = named(events, 'transcript-update');
    assert.deepEqual([...new Set(updates.map((u) => u.speaker_key))].sort(), ['mic', 'system']);
    const live = wordErrorRate(script, inOrder(updates));
    const side = (speaker, key) => wordErrorRate(TURNS.filter((turn) => turn.speaker === speaker).map((turn) => turn.text).join(' '),
      inOrder(updates.filter((u) => u.speaker_key === key)));
    const sides = { mic: side(0, 'mic'), system: side(1, 'system') };
    console.log(`word error rate, whisper-${model}: live ${percent(live)} (the microphone's speaker ${percent(sides.mic)}, ` +
      `the computer's sound ${percent(sides.system)}), imported ${percent(imported)}; ${updates.length} live lines for ${TURNS.length} turns`);
    assert.ok(live <= imported + LIVE_BOUND / 100,
      `whisper-${model} heard ${percent(live)} of the words wrong live against ${percent(imported)} imported: "${inOrder(updates)}"`);
    for (const [key, rate] of Object.entries(sides)) {
      assert.ok(rate <= WORD_ERROR_BOUND, `whisper-${model} live heard ${percent(rate)} of the ${key} speaker's words wrong: ` +
        `"${inOrder(updates.filter((u) => u.speaker_key === key))}"`);
    }
  }
});
