// Lines nobody said: over keyboard clicks, breathing, a fan or room hum the whisper models write
// what their training's subtitles said over silence ("Thank you.", "you", "MBC 뉴스 …",
// "Copyright WDR 2021"), sure of every word. The sound here is made by the test (seeded noise,
// the same on every run) around short answers said quietly by piper's voices and a German "Ja."
// by espeak: live, imported with the tiny and base models, and transcribed again from the
// recording's sources, every answer is heard and nothing else is; an import whose speech gave no
// line says so. Clear sentences that the base model judges as it judges a window without speech
// (French spoken by espeak-ng, as an MP3) keep their lines. The models come from
// scripts/test-models.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, tempFolder } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { realModels, speak, words } from './real_models.mjs';
import { named, recordSpeech, transcribedAgain } from './speech_recording.mjs';

const models = realModels('whisper-tiny', 'whisper-base', 'voice-john', 'voice-ljspeech');
const RATE = 16000;
const STOP = { stopTimeoutMs: 300_000 };

const SOX_RAW = ['-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer'];
// sox -R -D: the noise generators start from a fixed seed and no dither is added, so every run
// hears the same sound.
const sox = (...args) => execFileSync('sox', ['-R', '-D', ...args]);

// Typing in a quiet room: 8-ms clicks every 0.12 to 0.45 s and a breath every 3.5 s, from a fixed
// seed (Python's generator gives the same numbers everywhere), as 16-bit samples.
const TYPING = `
import math, random, struct, sys
random.seed(7)
rate = 16000
x = [0.0] * (rate * 30)
t = 0.5
while t < 29.5:
    s, loud = int(t * rate), random.uniform(0.05, 0.2)
    for k in range(128):
        x[s + k] += loud * random.uniform(-1, 1) * math.exp(-k / 30)
    t += random.uniform(0.12, 0.45)
y, t = 0, 1.0
while t < 29:
    s, n = int(t * rate), int(1.2 * rate)
    for k in range(n):
        y = 0.97 * y + 0.03 * random.uniform(-1, 1)
        x[s + k] += 0.25 * y * math.sin(math.pi * k / n) ** 2
    t += 3.5
sys.stdout.buffer.write(b"".join(struct.pack("<h", max(-32767, min(32767, int(v * 32767)))) for v in x))
`;

/**
 * The sound of the test, in `folder`: `answers.wav`, "Yes." and "Okay." said quietly by one voice
 * and "Yes." by another, each over a fan that goes on for two seconds after it (where the models
 * wrote "you" and "Thank you."); `typing.wav`, thirty seconds of typing and breathing in a room
 * with mains hum (where they wrote "Copyright WDR 2021" when told the speech is German); and
 * `ja-room.wav`, a German "Ja." in that room.
 */
function makeSound(t, folder) {
  const file = (name) => path.join(folder, name);
  const [yes, okay] = speak(t, models.path('voice-ljspeech'), ['Yes.', 'Okay.']);
  const [otherYes] = speak(t, models.path('voice-john'), ['Yes.']);
  sox('-n', ...SOX_RAW, file('fan.wav'), 'synth', '4', 'brownnoise', 'vol', '0.01');
  const answers = [[yes, 0.2], [okay, 0.2], [otherYes, 0.15]].map(([line, gain], i) => {
    sox(line.file, file(`said${i}.wav`), 'vol', String(gain), 'pad', '1', '2.3');
    sox('-m', file(`said${i}.wav`), file('fan.wav'), file(`answer${i}.wav`), 'trim', '0', '4');
    return file(`answer${i}.wav`);
  });
  sox(...answers, file('answers.wav'));

  sox('-n', ...SOX_RAW, file('pink.wav'), 'synth', '30', 'pinknoise', 'vol', '0.006');
  sox('-n', ...SOX_RAW, file('hum.wav'), 'synth', '30', 'sine', '50', 'vol', '0.004');
  sox('-m', file('pink.wav'), file('hum.wav'), file('room.wav'));
  writeFileSync(file('keys.raw'), execFileSync('python3', ['-c', TYPING], { maxBuffer: 1 << 24 }));
  sox('-m', '-t', 'raw', ...SOX_RAW, file('keys.raw'), file('room.wav'), file('typing.wav'));
  const wav = file('ja.22k.wav');
  execFileSync('espeak-ng', ['-v', 'de', '-s', '150', '-w', wav, 'Ja.']);
  sox(wav, ...SOX_RAW, file('ja.wav'));
  sox(file('room.wav'), file('ja.wav'), file('room.wav'), file('ja-room.wav'), 'trim', '29', '4');
  return { answers: file('answers.wav'), typing: file('typing.wav'), german: file('ja-room.wav') };
}

const shown = (lines) => lines.map((line) => `${line.start.toFixed(2)} ${line.text}`).join('\n') || '(none)';
const asLines = (rows) => rows.map((row) => ({ text: row.text, start: row.audio_start_time }));

/** Every answer of `said` heard, and no word besides. */
function onlySaid(lines, said, where) {
  const heard = lines.flatMap((line) => words(line.text)).map((word) => (word === 'ok' ? 'okay' : word));
  assert.ok(heard.every((word) => said.includes(word)), `${where}: words nobody said:\n${shown(lines)}`);
  for (const word of said) assert.ok(heard.includes(word), `${where}: "${word}" not heard:\n${shown(lines)}`);
}

// What an import said before it completed.
const NOTHING_WRITTEN = {
  warning: 'Speech was detected, but the speech model wrote nothing down',
  details: 'The meeting was created without a transcript. Transcribe it again on this computer with another speech model, or with the language of the recording chosen.',
};

/** The lines of `file` imported with `model`; `warnings` gets the import's warnings. */
async function imported(app, file, model, language, warnings = []) {
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model });
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: file, title: path.basename(file, '.wav'), language, model,
    provider: 'localWhisper' });
  const done = await stream.next('import-complete', 300_000);
  stream.close();
  warnings.push(...done.skipped.filter((e) => e.event === 'import-warning').map((e) => e.payload));
  return asLines((await app.call('api_get_meeting', { meetingId: done.payload.meeting_id })).transcripts);
}

test('typing, breathing and a fan around short answers give no lines of their own', { skip: models.skip }, async (t) => {
  const files = tempFolder('quiet-room');
  t.after(() => rmSync(files, { recursive: true, force: true }));
  const sound = makeSound(t, files);
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny', 'whisper-base');

  for (const model of ['tiny', 'base']) {
    await t.test(`answers over a fan imported with ${model}`, async () => {
      onlySaid(await imported(app, sound.answers, model, null), ['yes', 'okay'], `answers imported with ${model}`);
    });
    await t.test(`typing, and a German answer, imported in German with ${model}`, async () => {
      const told = [];
      onlySaid(await imported(app, sound.typing, model, 'de', told), [], `typing imported with ${model}`);
      assert.deepEqual(told, [NOTHING_WRITTEN], `typing imported with ${model}`);
      told.length = 0;
      onlySaid(await imported(app, sound.german, model, 'de', told), ['ja'], `German imported with ${model}`);
      assert.deepEqual(told, [], `German imported with ${model}`);
    });
  }

  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });
  const samples = Buffer.concat([sound.answers, sound.typing].map((file) => readFileSync(file).subarray(44)));
  const { events, folder } = await recordSpeech(t, app, pulse, null, async ({ say }) => { await say(samples); }, STOP);
  assert.deepEqual(named(events, 'transcription-error'), []);
  const updates = named(events, 'transcript-update');

  await t.test('live', () => {
    onlySaid(updates.map((u) => ({ text: u.text, start: u.audio_start_time })), ['yes', 'okay'], 'live');
  });

  await t.test('transcribed again from its sources', async () => {
    const again = asLines(await transcribedAgain(app, updates, folder, 'Answers'));
    onlySaid(again, ['yes', 'okay'], 'transcribed again');
  });
});

// A meeting transcribed again in German from the typing in the room, where the models write no
// line: its lines stay as they were and the run says why and what to try, in the interface
// language, where it answered success with no line and the meeting had lost every line.
test('a retranscription whose speech the model writes none of keeps the meeting\'s lines and says why', { skip: models.skip }, async (t) => {
  const files = tempFolder('nothing-written');
  t.after(() => rmSync(files, { recursive: true, force: true }));
  const { typing } = makeSound(t, files);
  const folder = path.join(files, 'Notizen');
  mkdirSync(folder);
  copyFileSync(typing, path.join(folder, 'audio.wav'));
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny');
  await app.call('ui_language_set', { language: 'fr' });
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Notizen', folderPath: folder, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
    transcripts: [{
      id: 'a', text: 'Die Zahlen kommen am Freitag.', timestamp: '2027-01-04T09:00:00+00:00', sequence_id: 1, chunk_start_time: 2,
      is_partial: false, confidence: 0.9, audio_start_time: 2, audio_end_time: 4, duration: 2, speaker_key: 'mic',
    }],
  });
  const stream = await app.events();
  await app.call('start_retranscription_command', { meetingId: saved.meeting_id, meetingFolderPath: folder, language: 'de',
    model: 'tiny', provider: 'localWhisper' });
  let ended;
  do ended = await stream.next(undefined, 300_000);
  while (ended.event !== 'retranscription-error' && ended.event !== 'retranscription-complete');
  stream.close();
  assert.deepEqual([ended.event, ended.payload.error], ['retranscription-error',
    'De la parole a été détectée, mais le modèle vocal n’en a rien écrit : la transcription reste telle qu’elle était. '
    + 'Transcrivez de nouveau la réunion avec un autre modèle vocal, ou en choisissant la langue de l’enregistrement.']);
  const lines = (await app.call('api_get_meeting', { meetingId: saved.meeting_id })).transcripts;
  assert.deepEqual(lines.map((line) => line.text), ['Die Zahlen kommen am Freitag.']);
});

// The base model takes these sentences (by their sound as espeak-ng's French, whatever the rate of
// the MP3) for a window without speech, as it takes a fan's: the same judgement, 0.58 to 0.69,
// lost the whole meeting.
test('clear French sentences imported from an MP3 keep their lines', { skip: models.skip }, async (t) => {
  const files = tempFolder('french-mp3');
  t.after(() => rmSync(files, { recursive: true, force: true }));
  const spoken = path.join(files, 'spoken.wav');
  execFileSync('espeak-ng', ['-v', 'fr', '-s', '150', '-w', spoken,
    'Bonjour à tous. Réunion budgétaire du quatorze mars. Nous allons parler des dépenses du trimestre. '
    + 'Le budget marketing augmente de dix pour cent. Merci de votre attention.']);
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-base');
  // At 8 kHz the model, left to find the language, takes the sound for Thai: only French is asked there.
  for (const [rate, language] of [[22050, 'fr'], [22050, null], [8000, 'fr']]) {
    await t.test(`at ${rate} Hz, language ${language ?? 'found by the model'}`, async () => {
      const mp3 = path.join(files, `Réunion budgétaire ${rate}.mp3`);
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', spoken, '-ar', String(rate), mp3]);
      const told = [];
      const lines = await imported(app, mp3, 'base', language, told);
      assert.ok(lines.length >= 4, `only ${lines.length} lines:\n${shown(lines)}`);
      assert.deepEqual(told, []);
      if (language) assert.ok(words(lines.map((line) => line.text).join(' ')).includes('merci'), shown(lines));
    });
  }
});
