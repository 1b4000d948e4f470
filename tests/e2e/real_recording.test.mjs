// One speaker recorded live through the test sound server with the real base model, going on
// without a pause long enough to end a line: the line that comes back holds every sentence, not
// only the first. (Two speakers heard live, each on their own source, are in
// live_word_errors.test.mjs; a recording killed partway through and recovered, and a recording
// transcribed again from its sources, in spoken_lines.test.mjs.) The models come from
// scripts/test-models.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startWithFreshLibrary } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { MEETING, realModels, spokenMeeting, WORD_ERROR_BOUND, wordErrorRate } from './real_models.mjs';
import { named, recordSpeech, sleep } from './speech_recording.mjs';

const models = realModels('whisper-base', 'voice-ljspeech', 'voice-john');
// The stop waits for the lines still being transcribed, which a busy machine holds up.
const STOP = { stopTimeoutMs: 300_000 };

const inOrder = (lines) => [...lines].sort((a, b) => a.audio_start_time - b.audio_start_time).map((line) => line.text);

test('speech recorded live without a pause comes back whole, in one or two lines', { skip: models.skip }, async (t) => {
  const turns = spokenMeeting(t, [models.path('voice-ljspeech'), models.path('voice-john')]);
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-base');
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'base' });

  const monologue = turns.filter((turn) => turn.voice === 0);
  const { events } = await recordSpeech(t, app, pulse, null, async ({ say }) => {
    await say(Buffer.concat(monologue.map((turn) => turn.samples)));
    await sleep(1500);
  }, STOP);
  assert.deepEqual(named(events, 'transcription-error'), []);
  const long = named(events, 'transcript-update');
  assert.ok(long.length >= 1 && long.length <= 2, `a pauseless stretch is one or two lines: ${JSON.stringify(long)}`);
  const said = MEETING.filter((_, i) => i % 2 === 0).join(' ');
  const heard = inOrder(long).join(' ');
  const rate = wordErrorRate(said, heard);
  console.log(`word error rate, whisper-base live, speech without a pause: ${(100 * rate).toFixed(1)} %`);
  assert.ok(rate <= WORD_ERROR_BOUND, `heard "${heard}": ${(100 * rate).toFixed(1)} % of the words wrong`);
});
