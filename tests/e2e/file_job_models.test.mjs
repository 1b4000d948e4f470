// A recording and an import that ask for two different whisper models, in both orders of starting:
// the import's transcript is whole and made by the model it asked for, the recording's live lines
// arrive, and whatever cannot be had is told before the long work. Two scripted models stand for
// the two (each says its own words whatever it hears); the one the import uses has the real tiny
// model's dimensions, so that each of its pieces takes a real model's time.
import assert from 'node:assert/strict';
import { closeSync, openSync, rmSync, writeSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startNotificationService } from './notification_service.mjs';
import { startPulse } from './pulse.mjs';
import { writeWav } from './real_models.mjs';
import { named, recordSpeech } from './speech_recording.mjs';
import { installSyntheticRecogniser, writeScriptedWhisperModel } from './speech_models.mjs';

const TINY = 'Heard by the tiny model.';
const BASE = 'Heard by the base model.';
const IMPORT = { language: 'en', model: 'tiny', provider: 'localWhisper' };

/** The program with both scripted models in its models folder and "base" chosen for recordings. */
async function withTwoModels(t, env = {}) {
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '', ...env });
  const models = path.join(app.dataDir, 'models', 'whisper.cpp');
  writeScriptedWhisperModel(path.join(models, 'ggml-tiny.bin'), `[0.00] ${TINY} [2.00]`, 'tiny');
  writeScriptedWhisperModel(path.join(models, 'ggml-base.bin'), `[0.00] ${BASE} [2.00]`, String(140 * 1024 * 1024));
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'base' });
  return { app, pulse };
}

/** `count` times the sentence with 3 s of silence after each: as many pieces for the import. */
function sentencesApart(t, speech, count) {
  const folder = tempFolder('file-job-models');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const pause = Buffer.alloc(3 * 16000 * 2);
  return writeWav(path.join(folder, 'long meeting.wav'), Buffer.concat(Array(count).fill([speech.samples, pause]).flat()));
}

/** Waits for the import's end, which must be a success; answers its payload and how many pieces it transcribed. */
async function importEnd(stream) {
  let pieces;
  for (;;) {
    const { event, payload } = await stream.next(undefined, 600_000);
    const piece = event === 'import-progress' && /Transcribing segment \d+ of (\d+)/.exec(payload.message);
    if (piece) pieces = Number(piece[1]);
    assert.notEqual(event, 'import-error', JSON.stringify(payload));
    if (event === 'import-complete') return { payload, pieces };
  }
}

/**
 * A recording started while an import transcribes with `fileModel`, another model than the
 * recording's `chosen`: every piece of the import and every live line is written by the file's
 * model (`fileLine` tells its lines), no run fails, and the user is told which model the
 * recording is heard with.
 */
async function recordingBesideImport(t, { setup, importArgs, fileLine, fileModel, chosen, fileName = fileModel, chosenName = chosen }) {
  const speech = spokenSentence(t);
  const notices = await startNotificationService(t);
  const { app, pulse } = await setup(t, notices.env);
  await waitUntil(() => app.call('is_notification_system_ready'), 15_000, () => 'no notification manager');
  assert.equal(await app.call('test_notification_with_auto_consent'), null);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: sentencesApart(t, speech, 40), title: 'Long meeting', ...importArgs });
  // The import has begun its pieces with its model.
  for (;;) {
    const step = await stream.next('import-progress', 300_000);
    if (step.payload.message.startsWith('Transcribing segment 2 ')) break;
  }

  const { events } = await recordSpeech(t, app, pulse, speech);
  const { payload, pieces } = await importEnd(stream);
  stream.close();
  const { transcripts } = await app.call('api_get_meeting', { meetingId: payload.meeting_id });
  assert.equal(transcripts.length, pieces, 'a line for every piece');
  assert.deepEqual(transcripts.filter((line) => !fileLine(line.text)), []);

  assert.deepEqual(named(events, 'transcription-error'), []);
  const live = named(events, 'transcript-update');
  assert.ok(live.length >= 1, 'no live line');
  assert.deepEqual(live.filter((line) => !fileLine(line.text)), []);
  const told = `A file is being transcribed with the “${fileName}” model, so this recording is transcribed live with “${fileName}” ` +
    `too, not with “${chosenName}”. To record with “${chosenName}”, start the recording again once the file is done.`;
  await waitUntil(() => notices.calls().some((call) => call.body === told), 10_000, () => JSON.stringify(notices.calls()));
}

/**
 * An import asking for `fileModel` while a recording transcribes with `chosen`: refused before the
 * file is copied or decoded, with the model in use and the way on, while the recording's live lines
 * (`recordingLine` tells them) go on. Answers the program and the file for what follows.
 */
async function importBesideRecording(t, { setup, importArgs, recordingLine, fileModel, chosen, fileName = fileModel, chosenName = chosen }) {
  const speech = spokenSentence(t);
  const { app, pulse } = await setup(t);
  const file = sentencesApart(t, speech, 10);
  let refused;
  const { events } = await recordSpeech(t, app, pulse, speech, async ({ say, hear }) => {
    await hear(await say());
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: file, title: 'Long meeting', ...importArgs });
    // Every event up to the import's end, so that an import let through fails at once.
    const skipped = [];
    for (;;) {
      refused = await stream.next(undefined, 300_000);
      skipped.push(...refused.skipped);
      if (refused.event === 'import-error' || refused.event === 'import-complete') break;
      skipped.push(refused);
    }
    refused.skipped = skipped;
    stream.close();
    await hear(await say());
  });
  assert.equal(refused.event, 'import-error', JSON.stringify(refused.payload));
  assert.equal(refused.payload.error, `A recording is transcribing with the “${chosenName}” model, so “${fileName}” cannot be loaded now. ` +
    `Choose “${chosenName}” for this file, or start again after the recording ends.`);
  assert.deepEqual(refused.skipped.filter((e) => e.event === 'import-progress'), []);
  assert.deepEqual(named(events, 'transcription-error'), []);
  const live = named(events, 'transcript-update');
  assert.ok(live.length >= 2, `${live.length} live lines`);
  assert.deepEqual(live.filter((line) => !recordingLine(line.text)), []);
  return { app, file };
}

const WHISPER = { setup: withTwoModels, importArgs: IMPORT, fileModel: 'tiny', chosen: 'base' };

test('a recording started while an import transcribes with another model leaves the import its model, and is heard live', async (t) => {
  await recordingBesideImport(t, { ...WHISPER, fileLine: (text) => text === TINY });
});

test('an import asking for another model than a running recording is told so at once, and the recording goes on', async (t) => {
  const { app, file } = await importBesideRecording(t, { ...WHISPER, recordingLine: (text) => text === BASE });
  assert.deepEqual(await app.call('api_get_meetings'), []);

  // With the recording's model the same file is imported whole, beside the recording's end.
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: file, title: 'Long meeting', ...IMPORT, model: 'base' });
  const { payload, pieces } = await importEnd(stream);
  stream.close();
  const { transcripts } = await app.call('api_get_meeting', { meetingId: payload.meeting_id });
  assert.equal(transcripts.length, pieces);
  for (const line of transcripts) assert.equal(line.text, BASE);
});

// The same two orders with two models of the speech helper: the synthetic recogniser installed as
// two catalogue entries that write different words ("A"/"B" and "X"/"Y").
const RECORDING_WORDS = /^[AaBb ]+$/;
const FILE_WORDS = /^[XxYy ]+$/;
const HELPER_IMPORT = { language: 'en', model: 'firered2-ctc-int8', provider: 'sherpa' };

async function withTwoHelperModels(t, env = {}) {
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, ...env });
  const models = path.join(app.dataDir, 'models');
  installSyntheticRecogniser(t, models);
  installSyntheticRecogniser(t, models, { as: 'firered2-ctc-int8', tokens: ['X', 'Y'] });
  await app.call('api_save_transcript_config', { provider: 'sherpa', model: 'firered2-ctc-fp32' });
  return { app, pulse };
}

// The user knows the helper's models by their names; two of one family are told apart by their ids.
const HELPER = {
  setup: withTwoHelperModels, importArgs: HELPER_IMPORT, fileModel: 'firered2-ctc-int8', chosen: 'firered2-ctc-fp32',
  fileName: 'Ostrel Ear · Simplified Chinese (firered2-ctc-int8)', chosenName: 'Ostrel Ear · Simplified Chinese (firered2-ctc-fp32)',
};

test('a recording started while an import transcribes with another helper model leaves the import its model', async (t) => {
  await recordingBesideImport(t, { ...HELPER, fileLine: (text) => FILE_WORDS.test(text) });
});

test('an import asking for another helper model than a running recording is told so at once', async (t) => {
  await importBesideRecording(t, { ...HELPER, recordingLine: (text) => RECORDING_WORDS.test(text) });
});

// An import heard by the helper chose a model that is on disk but will not load; a recording started
// while the import decodes its file loads that model for itself, finds it broken and is heard with
// its own. The import then ends with what keeps it from its model, the load's failure as an import
// alone would meet it, not with a refusal for the recording, and the recording goes on. The start
// tries the broken model once: each try takes the recording's own model out of the helper.
test('a recording that cannot load the helper model an import chose leaves the import the load\'s own failure', async (t) => {
  const speech = spokenSentence(t);
  const { app, pulse } = await withTwoHelperModels(t);
  const broken = path.join(app.dataDir, 'models', 'sherpa-onnx-fire-red-asr2-ctc-zh_en-int8-2026-02-25', 'model.int8.onnx');
  const fd = openSync(broken, 'r+');
  writeSync(fd, Buffer.alloc(4096, 0xff), 0, 4096, 0);
  closeSync(fd);
  // A file whose decode and speech detection take a while: the recording starts meanwhile.
  const file = sentencesApart(t, speech, 240);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: file, title: 'Long meeting', ...HELPER_IMPORT });
  while ((await stream.next('import-progress', 60_000)).payload.message !== 'Decoding audio file...');
  let ended;
  const { events } = await recordSpeech(t, app, pulse, speech, async ({ say, hear }) => {
    await hear(await say());
    for (;;) {
      ended = await stream.next(undefined, 600_000);
      if (ended.event === 'import-error' || ended.event === 'import-complete') break;
    }
    await hear(await say());
  });
  stream.close();
  const tries = app.readLog().match(/file job chose could not be loaded for the recording/g) ?? [];
  assert.equal(tries.length, 1, 'the recording\'s start tried the import\'s model once');
  assert.equal(ended.event, 'import-error', JSON.stringify(ended.payload));
  const live = named(events, 'transcript-update');
  assert.ok(live.length >= 2, `${live.length} live lines`);
  assert.deepEqual(live.filter((line) => !RECORDING_WORDS.test(line.text)), []);

  // The same import without a recording meets the same failure.
  const again = await app.events();
  await app.call('start_import_audio_command', { sourcePath: sentencesApart(t, speech, 2), title: 'Short meeting', ...HELPER_IMPORT });
  const alone = await again.next('import-error', 300_000);
  again.close();
  assert.equal(ended.payload.error, alone.payload.error);
  assert.doesNotMatch(ended.payload.error, /A recording is transcribing/);
  assert.deepEqual(await app.call('api_get_meetings'), []);
});
