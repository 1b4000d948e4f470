// Turns that open with a short word of their own ("Great.", "Next,", "Look,") and a dip before the
// rest, after three seconds of silence or after a short pause, spoken by two of piper's voices. Such
// a word is too short to be speech for the voice detector on its own, and the speech after it would
// start after the word, so the line would begin with the second word. Imported as a WAV file and
// played live on the computer's sound, with the real tiny model, every turn's first word is heard.
// The models come from scripts/test-models.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, tempFolder } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { floats, heardWords, realModels, speak, words, writeWav } from './real_models.mjs';
import { named, recordSpeech, sleep } from './speech_recording.mjs';

const models = realModels('whisper-tiny', 'voice-ljspeech', 'voice-john');

// Each turn with the silence before it, in seconds; the voices take turns.
const TURNS = [
  { text: 'Great. Let us start with the release schedule.', after: 3 },
  { text: 'Next, the budget for the new laptops.', after: 3 },
  { text: 'Look, the deadline is Friday.', after: 3 },
  { text: 'Good. What about the testing plan for next week?', after: 3 },
  { text: 'Sure. The numbers look strong this time.', after: 0.6 },
  { text: 'Thanks. That helps a lot.', after: 3 },
  { text: 'Wait, the file is still missing.', after: 0.6 },
  { text: 'Fine, then we order them on Monday.', after: 3 },
  { text: 'Perfect. Then we are done for today.', after: 0.6 },
];

/** The turns spoken, the first voice on the even ones, the second on the odd ones. */
function spokenTurns(t) {
  const voices = [models.path('voice-ljspeech'), models.path('voice-john')];
  const spoken = voices.map((voice, v) => speak(t, voice, TURNS.filter((_, i) => i % 2 === v).map((turn) => turn.text)));
  return TURNS.map((turn, i) => ({ ...turn, ...spoken[i % 2][Math.floor(i / 2)] }));
}

/**
 * The turns whose first word is not among the words `heard` (the lines in time order), of those in
 * `checked`.
 */
function lostOpeners(heard, checked) {
  const matched = heardWords(TURNS.map((turn) => turn.text).join(' '), heard);
  const lost = [];
  let at = 0;
  for (const turn of TURNS) {
    if (checked.includes(turn.text) && !matched[at]) lost.push(turn.text);
    at += words(turn.text).length;
  }
  return lost;
}

function checkOpeners(what, lines, checked) {
  const heard = [...lines].sort((a, b) => a.audio_start_time - b.audio_start_time).map((line) => line.text).join(' ');
  const lost = lostOpeners(heard, checked);
  console.log(`${what}: ${checked.length - lost.length} of ${checked.length} first words heard in "${heard}"`);
  assert.deepEqual(lost, [], `${what} lost the first word of ${lost.length} turns; heard "${heard}"`);
}

test('the first word of every short turn is heard, imported and live', { skip: models.skip }, async (t) => {
  const turns = spokenTurns(t);
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny');
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });

  // The turns whose first word the model hears when it is given the turn alone, after half a second
  // of silence: a word it mishears anyway says nothing about the detector.
  await app.call('whisper_get_available_models');
  assert.equal(await app.call('whisper_load_model', { modelName: 'tiny' }, { timeoutMs: 120_000 }), null);
  const checked = [];
  for (const turn of turns) {
    const alone = floats(Buffer.concat([Buffer.alloc(16000), turn.samples, Buffer.alloc(16000)]));
    const heard = await app.call('whisper_transcribe_audio', { audioData: alone }, { timeoutMs: 300_000 });
    if (heardWords(turn.text, heard)[0]) checked.push(turn.text);
    else console.log(`the model alone hears "${turn.text}" as "${heard}"`);
  }
  assert.ok(checked.length >= 6, `the model alone hears the first word of only ${checked.length} turns`);

  await t.test('imported', async () => {
    const files = tempFolder('openers');
    t.after(() => rmSync(files, { recursive: true, force: true }));
    const silence = (seconds) => Buffer.alloc(2 * Math.round(16000 * seconds));
    const wav = writeWav(path.join(files, 'Openers.wav'),
      Buffer.concat([...turns.flatMap((turn) => [silence(turn.after), turn.samples]), silence(1)]));
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: wav, title: 'Openers', language: null, model: 'tiny',
      provider: 'localWhisper' });
    const done = await stream.next('import-complete', 300_000);
    stream.close();
    checkOpeners('imported', (await app.call('api_get_meeting', { meetingId: done.payload.meeting_id })).transcripts, checked);
  });

  await t.test('live, on the computer\'s sound', async () => {
    const { events } = await recordSpeech(t, app, pulse, null, async ({ play }) => {
      for (const turn of turns) {
        await sleep(turn.after * 1000);
        await play(turn.file);
      }
      await sleep(1500);
    }, { stopTimeoutMs: 300_000 });
    assert.deepEqual(named(events, 'transcription-error'), []);
    checkOpeners('live', named(events, 'transcript-update'), checked);
  });
});
