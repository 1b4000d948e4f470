// Lines as they were said, with real speech through the program: a meeting of thirty turns with
// short pauses spoken by two piper voices (one the other real-speech tests do not use) becomes a
// line for each sentence at its moment when it is imported, so that search and a cited answer
// point at the words; and a recording of the two voices, one on the microphone and one on the
// computer's sound, killed while its lines lagged behind, gets the rest of its lines from each
// source after the restart, none in the silence after the last words, and keeps its sources when
// it is transcribed again. whisper.cpp runs the real tiny model; the models come from
// scripts/test-models.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { realModels, speak, WORD_ERROR_BOUND, wordErrorRate, words, writeWav } from './real_models.mjs';
import { playOnSpeakers, sleep, testMicrophone } from './speech_recording.mjs';
import { momentOf, placeLines, speakMeeting, TURNS } from './spoken_meeting.mjs';
import { startStandIn } from './stand_in.mjs';

const models = realModels('whisper-tiny', 'voice-cori', 'voice-john');
const voices = () => [models.path('voice-cori'), models.path('voice-john')];

/** The program with the real tiny model placed in its models folder and chosen for speech. */
async function withTinyModel(t, env = {}) {
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '', ...env });
  models.placeWhisper(app, 'whisper-tiny');
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });
  return app;
}

async function importFile(app, file, title) {
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: file, title, language: null, model: 'tiny', provider: 'localWhisper' });
  const done = await stream.next('import-complete', 300_000);
  stream.close();
  return done.payload.meeting_id;
}

const linesOf = async (app, meetingId) => (await app.call('api_get_meeting', { meetingId })).transcripts
  .map((line) => ({ text: line.text, start: line.audio_start_time, end: line.audio_end_time, speaker: line.speaker_key }))
  .sort((a, b) => a.start - b.start);

test('an imported meeting of many short turns has a line per sentence at its words, and search and answers cite them', { skip: models.skip }, async (t) => {
  const meeting = speakMeeting(t, voices());
  const folder = tempFolder('spoken-lines');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const standIn = await startStandIn(t);
  const app = await withTinyModel(t, standIn.env);
  const meetingId = await importFile(app, writeWav(path.join(folder, 'Launch review.wav'), meeting.samples), 'Launch review');

  const lines = await linesOf(app, meetingId);
  const heard = lines.map((line) => line.text).join(' ');
  const rate = wordErrorRate(TURNS.join(' '), heard);
  const placed = placeLines(meeting.sentences, lines);
  const offsets = placed.map(({ line, said }) => (said === null ? Infinity : line.start - said));
  console.log(`${lines.length} lines for ${TURNS.length} turns of ${meeting.seconds.toFixed(0)} s; starts ` +
    `${Math.min(...offsets).toFixed(2)} to ${Math.max(...offsets).toFixed(2)} s from their first words; ` +
    `word error rate ${(100 * rate).toFixed(1)} %`);
  assert.ok(rate <= WORD_ERROR_BOUND, `heard "${heard}": ${(100 * rate).toFixed(1)} % of the words wrong`);
  assert.ok(lines.length >= Math.ceil(0.9 * TURNS.length), `${lines.length} lines: ${JSON.stringify(lines)}`);
  for (const { line, said, word } of placed)
    assert.ok(said !== null && Math.abs(line.start - said) <= 1,
      `"${line.text}" starts at ${line.start.toFixed(2)} s, its first word "${word}" was said at ${said?.toFixed(2)} s`);

  // A hit points at the line that holds the words found, a second or less from when they were said.
  await waitUntil(async () => (await app.call('meeting_search_query', { query: 'Maria' })).hits.some((hit) => hit.meetingId === meetingId),
    60_000, () => 'the imported meeting is not in the search index');
  for (const [query, phrase] of [['Maria', 'Maria'], ['Peter', 'Peter'], ['regression', 'regression tests?']]) {
    const hit = (await app.call('meeting_search_query', { query })).hits.find((found) => found.meetingId === meetingId);
    const said = momentOf(meeting.sentences, phrase);
    console.log(`"${query}", said at ${said.toFixed(2)} s, is found at ${hit?.matchStart?.toFixed(2)} s`);
    assert.ok(hit && Math.abs(hit.matchStart - said) <= 1, `"${query}", said at ${said.toFixed(2)} s, found at ${hit?.matchStart} s`);
  }

  // An answer cites the excerpt with the words the question asks about, at their moment.
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'tiny', apiKey: null,
    ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: 'Maria draws a simpler layout [1].' });
  const answer = await app.call('meeting_search_ask', { question: 'What will Maria draw?' });
  assert.equal(answer.error, null, JSON.stringify(answer));
  const [cited] = answer.citations;
  const said = momentOf(meeting.sentences, 'Maria');
  console.log(`"Maria", said at ${said.toFixed(2)} s, is cited at ${cited?.matchStart?.toFixed(2)} s`);
  assert.ok(cited && cited.meetingId === meetingId && Math.abs(cited.matchStart - said) <= 1,
    `"Maria", said at ${said.toFixed(2)} s, is cited at ${cited?.matchStart} s: ${JSON.stringify(answer.citations)}`);
});

// Six turns of the meeting, the first voice on the microphone and the second on the computer's sound.
const RECORDED = TURNS.slice(22, 28);
const sourceOf = (turn) => (turn % 2 === 0 ? 'mic' : 'system');

/** The turn (an index into RECORDED) whose words `text` shares most of. */
function turnOf(text) {
  const heard = new Set(words(text));
  const shared = RECORDED.map((turn) => words(turn).filter((word) => heard.has(word)).length / words(turn).length);
  return shared.indexOf(Math.max(...shared));
}

test('a recording killed while its lines lag behind gets the rest from each source, nothing from its silence, and keeps its sources when heard again', { skip: models.skip }, async (t) => {
  const spoken = [0, 1].map((voice) => speak(t, voices()[voice], RECORDED.filter((_, i) => i % 2 === voice)));
  const turns = RECORDED.map((text, i) => ({ text, source: sourceOf(i), ...spoken[i % 2][Math.floor(i / 2)] }));
  const pulse = await startPulse(t);
  const app = await withTinyModel(t, { PULSE_SERVER: pulse.server });
  const microphone = testMicrophone(t, pulse);

  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Crash drill' }, { timeoutMs: 60_000 });
  const folder = await app.call('get_meeting_folder_path');
  // The side track (both sources as they come, 16-bit stereo at 16 kHz) tells how far the recording has come.
  const side = path.join(folder, '.sources.raw');
  const recorded = () => (statSync(side, { throwIfNoEntry: false })?.size ?? 0) / 64_000;
  await waitUntil(() => recorded() >= 1.5, 30_000, () => `the side track holds ${recorded()} s`);
  const starts = [];
  for (const turn of turns) {
    starts.push(recorded());
    if (turn.source === 'mic') await microphone.say(turn.samples);
    else await playOnSpeakers(pulse, turn.file);
    await sleep(600);
  }
  const spokenUntil = recorded();
  // Twenty seconds of a quiet room, then the program is killed.
  await waitUntil(() => recorded() >= spokenUntil + 20, 60_000, () => `the side track holds ${recorded()} s`);
  const killedAt = recorded();
  await app.stop('SIGKILL');
  microphone.close();

  // The live recogniser had not caught up: the lines of the last four turns never reached the
  // folder (taken out of it here, as a machine busy with other work leaves it).
  const file = path.join(folder, 'transcripts.json');
  const live = JSON.parse(readFileSync(file, 'utf8'));
  live.segments = live.segments.filter((line) => line.audio_end_time <= starts[2]);
  live.total_segments = live.segments.length;
  writeFileSync(file, JSON.stringify(live, null, 2));

  await app.launch();
  const unsaved = await app.call('recording_folders_unsaved');
  assert.ok(unsaved.some((found) => found.folder === folder), `the killed recording is offered: ${JSON.stringify(unsaved)}`);
  const { lines } = await app.call('recording_folder_lines', { meetingFolder: folder });
  assert.ok(lines.length >= 1, 'a line of the first turns was kept');
  const audio = await app.call('recover_audio_from_checkpoints', { meetingFolder: folder, sampleRate: 48_000 });
  assert.equal(audio.status, 'success', JSON.stringify(audio));
  assert.ok(audio.estimated_duration_seconds >= spokenUntil, `${audio.estimated_duration_seconds} s of audio recovered, the last words end at ${spokenUntil} s`);
  const { meeting_id: meetingId } = await app.call('api_save_transcript', {
    meetingTitle: 'Crash drill', transcripts: lines.map((line) => ({ ...line, id: String(line.id), is_partial: false })),
    folderPath: folder, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
  });
  // As the recovery page does it: the audio after the last kept line is transcribed.
  const lastLineEnd = Math.max(...lines.map((line) => line.audio_end_time));
  const runs = await app.events();
  await app.call('start_retranscription_command', { meetingId, meetingFolderPath: folder, fromSeconds: lastLineEnd,
    language: null, model: 'tiny', provider: 'localWhisper' });
  await runs.next('retranscription-complete', 300_000);
  const recovered = await linesOf(app, meetingId);
  const added = recovered.filter((line) => !lines.some((kept) => kept.text === line.text && kept.audio_start_time === line.start));
  console.log(`killed ${(killedAt - spokenUntil).toFixed(1)} s after the last words at ${spokenUntil.toFixed(1)} s; ` +
    `${lines.length} lines kept up to ${lastLineEnd.toFixed(1)} s, ${added.length} added:\n` +
    added.map((line) => `  ${line.start.toFixed(2)}-${line.end.toFixed(2)} ${line.speaker}: ${line.text}`).join('\n'));
  assert.ok(added.length >= 1);
  for (const line of added) {
    assert.ok(line.start <= spokenUntil, `"${line.text}" at ${line.start.toFixed(2)} s is in the silence after ${spokenUntil.toFixed(2)} s`);
    assert.equal(line.speaker, turns[turnOf(line.text)].source, `"${line.text}" keeps its source`);
  }
  const recoveredRate = wordErrorRate(RECORDED.join(' '), recovered.map((line) => line.text).join(' '));

  // The same recording imported as a file: the recovered lines hear it no worse.
  const imported = await linesOf(app, await importFile(app, path.join(folder, 'audio.mp4'), 'Crash drill, imported'));
  const importedRate = wordErrorRate(RECORDED.join(' '), imported.map((line) => line.text).join(' '));

  // Transcribed again from its recording, the meeting's lines keep their sources.
  await app.call('start_retranscription_command', { meetingId, meetingFolderPath: folder, language: null, model: 'tiny',
    provider: 'localWhisper' });
  await runs.next('retranscription-complete', 300_000);
  runs.close();
  const again = await linesOf(app, meetingId);
  const againRate = wordErrorRate(RECORDED.join(' '), again.map((line) => line.text).join(' '));
  console.log(`word error rate of the recording, tiny: imported ${(100 * importedRate).toFixed(1)} %, its tail recovered ` +
    `${(100 * recoveredRate).toFixed(1)} %, transcribed again ${(100 * againRate).toFixed(1)} %`);
  // A word more than the import may go where the seam between kept and new lines falls.
  const word = 1 / words(RECORDED.join(' ')).length;
  assert.ok(recoveredRate <= importedRate + word + 1e-9, `recovered: ${JSON.stringify(recovered)}`);
  assert.ok(againRate <= WORD_ERROR_BOUND, `transcribed again: ${JSON.stringify(again)}`);
  assert.deepEqual([...new Set(again.map((line) => line.speaker))].sort(), ['mic', 'system']);
  for (const source of ['mic', 'system']) {
    const rate = wordErrorRate(turns.filter((turn) => turn.source === source).map((turn) => turn.text).join(' '),
      again.filter((line) => line.speaker === source).map((line) => line.text).join(' '));
    assert.ok(rate <= WORD_ERROR_BOUND, `transcribed again, the ${source} source heard ${(100 * rate).toFixed(1)} % of its words wrong`);
  }
  for (const line of again) assert.equal(line.speaker, turns[turnOf(line.text)].source, `"${line.text}" keeps its source`);
});
