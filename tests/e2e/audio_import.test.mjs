// Audio files made into meetings, and meetings transcribed again from their recording, on the
// speech helper `kestrune` with its synthetic recogniser: the import's stages and its one-at-a-time
// rule, a cancelled import leaving nothing behind, and a retranscription that keeps the user's
// marked lines.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { fillDisk, programPath, scaled, smallFileSystem, startApp, startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';
import { installSyntheticRecogniser, writeScriptedWhisperModel, writeWhisperModel } from './speech_models.mjs';

const MIB = 1048576;
const SYNTHETIC_WORDS = /^(?:[AB]{1,3}|[ab]{4,})(?: (?:[AB]{1,3}|[ab]{4,}))*$/;
const SHERPA = { model: 'firered2-ctc-fp32', provider: 'sherpa' };
const MODEL_FOLDER = 'sherpa-onnx-fire-red-asr2-ctc-zh_en-2026-02-25';  // where the chosen model lives

/** Three spoken sentences with pauses between them, about 14 s, as WAV and as MP3. */
function spokenMeeting(t) {
  const dir = tempFolder('import-audio');
  t.after(() => execFileSync('rm', ['-rf', dir]));
  const sentences = [
    'Welcome to the quarterly review of the budget.',
    'Sales grew in every region during the last three months.',
    'We will meet again next week to plan the launch.',
  ];
  const parts = sentences.map((text, i) => {
    const raw = path.join(dir, `s${i}.wav`);
    execFileSync('espeak-ng', ['-v', 'en', '-w', raw, text]);
    const part = path.join(dir, `p${i}.wav`);
    execFileSync('sox', ['-G', raw, '-r', '16000', '-c', '1', '-b', '16', part, 'pad', '1.5', '0']);
    return part;
  });
  const wav = path.join(dir, 'talk.wav');
  execFileSync('sox', [...parts, wav, 'pad', '0', '1.5']);
  const mp3 = path.join(dir, 'talk.mp3');
  execFileSync('ffmpeg', ['-v', 'error', '-i', wav, '-c:a', 'libmp3lame', '-b:a', '64k', mp3]);
  return { dir, wav, mp3 };
}

async function helperApp(t, env = {}) {
  const app = await startWithFreshLibrary(t, env);
  installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
  await app.call('api_save_transcript_config', SHERPA);
  return app;
}

const meetingFolders = (app) => {
  const root = path.join(app.env.HOME, 'tovrinax-recordings');
  return existsSync(root) ? readdirSync(root) : [];
};

/** A meeting titled `meetingTitle` whose one line says `text`, with the recording `audio` in a folder the test removes; gives its id and folder. */
async function meetingWithRecording(t, app, audio, meetingTitle, text) {
  const folder = tempFolder('retranscribe-stopped');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  copyFileSync(audio, path.join(folder, 'audio.wav'));
  const saved = await app.call('api_save_transcript', {
    meetingTitle, folderPath: folder, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
    transcripts: [{
      id: 'a', text, timestamp: '2026-12-18T09:00:00+00:00', sequence_id: 1, chunk_start_time: 1, is_partial: false,
      confidence: 0.9, audio_start_time: 1, audio_end_time: 2, duration: 1, speaker_key: 'mic',
    }],
  });
  return { meetingId: saved.meeting_id, folder };
}

test('an MP3 becomes a meeting with its lines, through every stage, one import at a time', async (t) => {
  const app = await helperApp(t);
  const { mp3 } = spokenMeeting(t);

  const info = await app.call('validate_audio_file_command', { path: mp3 });
  assert.equal(info.filename, 'talk');
  assert.equal(info.format, 'MP3');
  assert.ok(Math.abs(info.duration_seconds - 14) < 3, JSON.stringify(info));
  await assert.rejects(app.call('validate_audio_file_command', { path: `${mp3}.txt` }), { message: `“${mp3}.txt” could not be found: it may have been moved, renamed or deleted.` });

  const stream = await app.events();
  const args = { sourcePath: mp3, title: 'Quarterly review', language: null, ...SHERPA };
  // Two starts at once: the first to claim the run holds it from that moment, so exactly one is
  // started and the other is refused (asked one after the other, a short import can be over before
  // the second start on a busy machine).
  const starts = await Promise.allSettled([app.call('start_import_audio_command', args), app.call('start_import_audio_command', args)]);
  assert.deepEqual(starts.filter((s) => s.status === 'fulfilled').map((s) => s.value), [{ message: 'Import started' }]);
  assert.deepEqual(starts.filter((s) => s.status === 'rejected').map((s) => String(s.reason)), ['Error: Import already in progress']);
  const done = await stream.next('import-complete', 180_000);
  const progress = done.skipped.filter((e) => e.event === 'import-progress').map((e) => e.payload);
  const stages = progress.map((p) => p.stage).filter((stage, i, all) => stage !== all[i - 1]);
  assert.deepEqual(stages, ['copying', 'decoding', 'resampling', 'vad', 'transcribing', 'saving', 'complete']);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i].progress_percentage >= progress[i - 1].progress_percentage);
  assert.deepEqual(done.skipped.filter((e) => e.event === 'import-error'), []);
  assert.equal(await app.call('is_import_in_progress_command'), false);
  await assert.rejects(app.call('cancel_import_command'), /^Error: No import in progress$/);

  const result = done.payload;
  assert.deepEqual(Object.keys(result), ['duration_seconds', 'meeting_id', 'segments_count', 'title']);
  assert.equal(result.title, 'Quarterly review');
  assert.ok(result.segments_count >= 1);
  const meeting = await app.call('api_get_meeting', { meetingId: result.meeting_id });
  assert.equal(meeting.title, 'Quarterly review');
  assert.equal(meeting.transcripts.length, result.segments_count);
  for (const line of meeting.transcripts) {
    assert.match(line.text, SYNTHETIC_WORDS);
    assert.ok(line.audio_end_time > line.audio_start_time && line.audio_end_time <= result.duration_seconds + 0.5);
  }

  const [folderName] = meetingFolders(app);
  const folder = path.join(app.folders.home, 'tovrinax-recordings', folderName);
  assert.deepEqual(readFileSync(path.join(folder, 'audio.mp3')), readFileSync(mp3));
  const metadata = JSON.parse(readFileSync(path.join(folder, 'metadata.json'), 'utf8'));
  assert.equal(metadata.source, 'import');
  assert.equal(metadata.meeting_id, result.meeting_id);
  assert.deepEqual(Object.keys(metadata), [...Object.keys(metadata)].sort());
  const transcripts = JSON.parse(readFileSync(path.join(folder, 'transcripts.json'), 'utf8'));
  assert.deepEqual(transcripts.segments.map((s) => s.text), meeting.transcripts.map((s) => s.text));
});

// A file whose name holds no name (" .mp3") is offered the interface language's title of an
// unnamed import; a meeting imported under it is titled by the program, not by the user, so the
// title its summary brings may replace it.
test('a file whose name holds no name is imported under a title of the program, which a summary may replace', async (t) => {
  const app = await helperApp(t);
  const { mp3 } = spokenMeeting(t);
  const nameless = path.join(path.dirname(mp3), ' .mp3');
  copyFileSync(mp3, nameless);
  await app.call('ui_language_set', { language: 'ko' });
  const info = await app.call('validate_audio_file_command', { path: nameless });
  assert.equal(info.filename, '가져온 회의');
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: nameless, title: info.filename, language: null, ...SHERPA });
  const done = await stream.next('import-complete', 180_000);
  stream.close();
  const stored = execFileSync('sqlite3', ['-batch', path.join(app.dataDir, 'meeting_minutes.sqlite'),
    `SELECT title || '|' || title_source FROM meetings WHERE id = '${done.payload.meeting_id}'`], { encoding: 'utf8' }).trim();
  assert.equal(stored, '가져온 회의|default');
});

test('a cancelled import ends with "Import cancelled" and leaves no meeting and no folder', async (t) => {
  const app = await helperApp(t);
  const { mp3 } = spokenMeeting(t);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: mp3, title: 'Stopped', language: null, ...SHERPA });
  await stream.next('import-progress');
  assert.equal(await app.call('cancel_import_command'), null);
  const failed = await stream.next('import-error', 120_000);
  assert.deepEqual(failed.payload, { error: 'Import cancelled' });
  assert.deepEqual(meetingFolders(app), []);
  assert.deepEqual(await app.call('api_get_meetings'), []);
  assert.equal(await app.call('is_import_in_progress_command'), false);
});

// A stop, and a stop asked for with nothing running, read in the interface language for an import
// and for a retranscription alike, where both stood in English on a Japanese page. The recording
// is long (about five minutes of speech in many stretches), so the stop lands while the run is busy.
test('a stopped import or retranscription, and a stop with none running, are told in the interface language', async (t) => {
  const app = await helperApp(t);
  await app.call('ui_language_set', { language: 'ja' });
  const { dir, wav } = spokenMeeting(t);
  const long = path.join(dir, 'long.wav');
  execFileSync('sox', [wav, long, 'repeat', '19']);
  await assert.rejects(app.call('cancel_import_command'), new Error('現在、インポートは行われていません'));
  await assert.rejects(app.call('cancel_retranscription_command'), new Error('現在、再文字起こしは行われていません'));

  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: long, title: '中止', language: null, ...SHERPA });
  await stream.next('import-progress');
  assert.equal(await app.call('cancel_import_command'), null);
  const stopped = await stream.next('import-error', 120_000);
  assert.deepEqual(stopped.payload, { error: 'インポートを中止しました' });
  assert.deepEqual(await app.call('api_get_meetings'), []);

  const saved = await meetingWithRecording(t, app, long, '定例', '古い行');
  await app.call('start_retranscription_command', { meetingId: saved.meetingId, meetingFolderPath: saved.folder, language: null, ...SHERPA });
  await stream.next('retranscription-progress');
  assert.equal(await app.call('cancel_retranscription_command'), null);
  const ended = await stream.next('retranscription-error', 120_000);
  assert.equal(ended.payload.error, '再文字起こしを中止しました');
  const kept = await app.call('api_get_meeting', { meetingId: saved.meetingId });
  assert.deepEqual(kept.transcripts.map((s) => s.text), ['古い行']);
});

// A stop that comes while the speech of a long recording is still being found (a phone memo of
// ten minutes) ends the import or the retranscription as stopped, in the interface language, with
// nothing changed: the detection that the stop ended is no failure of the detection.
test('an import or retranscription stopped while its speech is found ends as stopped, not as failed', async (t) => {
  const app = await helperApp(t);
  await app.call('ui_language_set', { language: 'fr' });
  const { dir, wav } = spokenMeeting(t);
  const long = path.join(dir, 'mémo vocal.wav');
  execFileSync('sox', [wav, long, 'repeat', '40']);
  const stream = await app.events();
  const stopAtSpeech = async (kind) => {
    for (;;) {
      const e = await stream.next(undefined, 120_000);
      assert.notEqual(e.event, `${kind}-error`, JSON.stringify(e.payload));
      if (e.event === `${kind}-progress` && e.payload.stage === 'vad') break;
    }
    assert.equal(await app.call(`cancel_${kind}_command`), null);
    return (await stream.next(`${kind}-error`, 120_000)).payload.error;
  };

  await app.call('start_import_audio_command', { sourcePath: long, title: 'Mémo', language: null, ...SHERPA });
  assert.equal(await stopAtSpeech('import'), 'Importation annulée');
  assert.deepEqual(await app.call('api_get_meetings'), []);
  assert.deepEqual(meetingFolders(app), []);

  const saved = await meetingWithRecording(t, app, long, 'Point', 'Ligne gardée');
  await app.call('start_retranscription_command', { meetingId: saved.meetingId, meetingFolderPath: saved.folder, language: null, ...SHERPA });
  assert.equal(await stopAtSpeech('retranscription'), 'Retranscription annulée');
  const kept = await app.call('api_get_meeting', { meetingId: saved.meetingId });
  assert.deepEqual(kept.transcripts.map((s) => s.text), ['Ligne gardée']);
});

// An English-only whisper model (a tiny.en file brought under tiny's name) hears every language as
// English: an import in Spanish is refused with the sentence that the model cannot transcribe it,
// in the interface language, and no meeting of English words never said is kept; in English the
// same model hears the file.
test('an English-only whisper model refuses an import in another language and hears one in English', async (t) => {
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  await app.call('ui_language_set', { language: 'es' });
  writeScriptedWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'), '[0.00] We ship on Friday. [2.00]', 'english-only');
  assert.equal((await app.call('whisper_get_available_models')).find((m) => m.name === 'tiny').status, 'Available');
  const { wav } = spokenMeeting(t);
  const whisper = { model: 'tiny', provider: 'localWhisper' };
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: wav, title: 'Reunión', language: 'es', ...whisper });
  const failed = await stream.next('import-error', 120_000);
  assert.ok(failed.payload.error.endsWith(
    'Este modelo de voz no puede transcribir el idioma elegido. Elige otro idioma o descarga un modelo adecuado en Configuración → Grabación y transcripción.'),
  failed.payload.error);
  assert.deepEqual(await app.call('api_get_meetings'), []);

  await app.call('start_import_audio_command', { sourcePath: wav, title: 'Planning', language: 'en', ...whisper });
  const done = await stream.next('import-complete', 300_000);
  stream.close();
  const { transcripts } = await app.call('api_get_meeting', { meetingId: done.payload.meeting_id });
  assert.ok(transcripts.length >= 1);
  for (const line of transcripts) assert.equal(line.text, 'We ship on Friday.');
});

// Speech that names applause or laughter is speech: a meeting whose piece said "there was a lot
// of laughter at the demo" came out with no line at all while the import said it was complete.
// The model's filler said alone still goes.
test('an imported meeting that speaks of laughter keeps its lines, and loses only the filler said alone', async (t) => {
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  writeScriptedWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'),
    '[0.00] There was a lot of laughter at the demo. [2.00] [2.00] We ship on Friday. [3.50] [3.50] Thanks for watching! [4.50]');
  const { wav } = spokenMeeting(t);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: wav, title: 'Demo review', language: 'en', model: 'tiny', provider: 'localWhisper' });
  const done = await stream.next('import-complete', 300_000);
  stream.close();
  const { transcripts } = await app.call('api_get_meeting', { meetingId: done.payload.meeting_id });
  const heard = [...new Set(transcripts.map((line) => line.text))];
  assert.deepEqual(heard, ['There was a lot of laughter at the demo.', 'We ship on Friday.']);
});

// A file picked and then moved away (a card taken out, a synced folder cleaned) before its import
// starts: the import says so in the interface language and leaves nothing behind.
test('a file gone before its import is told in the interface language, with no meeting left', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('ui_language_set', { language: 'es' });
  const gone = path.join(tempFolder('import-gone'), 'reunión.mp3');
  t.after(() => rmSync(path.dirname(gone), { recursive: true, force: true }));
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: gone, title: 'Reunión', language: null, ...SHERPA });
  const failed = await stream.next('import-error', 60_000);
  assert.deepEqual(failed.payload, { error: `No se encuentra «${gone}»: puede que se haya movido, cambiado de nombre o eliminado.` });
  assert.deepEqual(meetingFolders(app), []);
  assert.deepEqual(await app.call('api_get_meetings'), []);
});

// A speech helper that ends at each load of the model, or at a piece and at its retry, that refuses
// a piece or loads the model without naming it: the import fails with the reason in the interface
// language from its first word to its last, where the engine's English "Transcription engine
// failed: " stood in front of the translated reason, and a failed piece says it failed once, naming
// the piece by where it starts in the recording, where it gave its number counted from 0, and the
// engine as speech recognition, where it named the library "sherpa-onnx".
test('an import whose speech helper ends or refuses fails in the interface language alone', async (t) => {
  const standIn = path.resolve(path.dirname(programPath()), '..', 'tests', 'kestrune_stand_in', 'kestrune-stand-in');
  assert.ok(existsSync(standIn), `${standIn} is built with the tests`);
  const { wav } = spokenMeeting(t);
  const cases = [
    {
      language: 'de',
      helper: { KESTRUNE_STAND_IN_ASR_LOAD: 'crash-always' },
      error: 'Die Spracherkennung ist fehlgeschlagen: Das Programm für die Spracherkennung wurde unerwartet beendet; versuchen Sie es erneut',
      english: /Transcription|engine|failed|segment/,
    },
    {
      language: 'ja',
      helper: { KESTRUNE_STAND_IN_ASR_SCRIPT: 'crash,crash' },
      error: '音声認識が録音の 00:01 の箇所で失敗しました：音声認識プログラムが予期せず停止しました。もう一度お試しください',
      english: /[A-Za-z]/,
    },
    // The helper refuses the second piece, or loads the model without naming it: its own English words
    // ("another recognition is running", "helper returned no handle") stay in the log.
    {
      language: 'de',
      helper: { KESTRUNE_STAND_IN_ASR_SCRIPT: 'ok,busy' },
      error: 'Die Spracherkennung ist bei 00:05 der Aufnahme fehlgeschlagen: Das Programm für die Spracherkennung konnte diesen Teil der Aufnahme nicht transkribieren; versuchen Sie es erneut, und starten Sie Mirola neu, wenn es wieder geschieht',
      english: /Transcription|engine|failed|segment|recognition|running/,
    },
    // The helper cannot read the model: the folder is named, and the next step.
    {
      language: 'de',
      helper: { KESTRUNE_STAND_IN_ASR_LOAD: 'error' },
      error: (models) => `Die Spracherkennung ist fehlgeschlagen: Das Erkennungsmodell in ${path.join(models, MODEL_FOLDER)} konnte nicht geladen werden: Seine Dateien sind möglicherweise beschädigt. Laden Sie das Modell unter Einstellungen → Aufnahme & Transkription erneut herunter`,
      english: /Transcription|engine|failed|cannot|load/,
    },
    {
      language: 'ja',
      helper: { KESTRUNE_STAND_IN_ASR_LOAD: 'nohandle' },
      error: '文字起こしエンジンでエラーが発生しました：音声認識プログラムがモデルを用意しませんでした。もう一度お試しください。繰り返す場合は Mirola を再起動してください',
      english: /[A-Za-z]/,
    },
  ];
  for (const c of cases) {
    const requests = path.join(tempFolder('import-helper-requests'), 'requests');
    t.after(() => rmSync(path.dirname(requests), { recursive: true, force: true }));
    const app = await helperApp(t, { TOVRINAX_KESTRUNE: standIn, KESTRUNE_STAND_IN_REQUESTS: requests, ...c.helper });
    await app.call('ui_language_set', { language: c.language });
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: wav, title: 'Besprechung', language: null, ...SHERPA });
    const failed = await stream.next('import-error', 120_000);
    const models = path.join(app.dataDir, 'models');
    const error = typeof c.error === 'function' ? c.error(models) : c.error;
    assert.equal(failed.payload.error, error, c.language);
    const words = failed.payload.error.replace(path.join(models, MODEL_FOLDER), '').replace('Mirola', '');
    // The speech engine is named as the settings name it, never by the library it is built on.
    assert.doesNotMatch(words, /sherpa|onnx/i, c.language);
    assert.doesNotMatch(words, c.english, c.language);
    assert.deepEqual(await app.call('api_get_meetings'), [], c.language);
    await app.stop();
  }
});

// The home, and so the recordings folder, on a disk that fills up while the audio is copied: the
// import says the disk is full and leaves no folder with half a copy (which would keep the disk
// full); once space is back the same import makes its meeting, without a restart.
test('an import on a full disk says so, keeps no half copy, and succeeds once space is back', async (t) => {
  const disk = smallFileSystem(t);
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const app = await helperApp(t, { HOME: disk });
  const { wav } = spokenMeeting(t);
  const stream = await app.events();
  const recordings = path.join(disk, 'tovrinax-recordings');
  mkdirSync(recordings, { recursive: true });
  // Room for the meeting folder and a part of the copy, not for all of it.
  const slack = path.join(disk, 'slack');
  writeFileSync(slack, Buffer.alloc(128 * 1024));
  const filler = path.join(disk, 'filler');
  fillDisk(filler);
  rmSync(slack);
  const args = { sourcePath: wav, title: 'Full disk', language: null, ...SHERPA };
  // The reason is said in the interface language, not in the system's words.
  await app.call('ui_language_set', { language: 'de' });
  await app.call('start_import_audio_command', args);
  const failed = await stream.next('import-error', 60_000);
  assert.equal(
    failed.payload.error,
    'Die Audiodatei konnte nicht kopiert werden: Die Festplatte ist voll, die Datei konnte nicht gespeichert werden. Schaffen Sie Platz und versuchen Sie es erneut.',
  );
  assert.deepEqual(meetingFolders(app), [], 'nothing of the failed import is left on the disk');
  assert.deepEqual(await app.call('api_get_meetings'), []);

  rmSync(filler);
  await app.call('start_import_audio_command', args);
  const done = await stream.next('import-complete', 180_000);
  assert.deepEqual((await app.call('api_get_meetings')).map((m) => m.id), [done.payload.meeting_id]);
  assert.equal(meetingFolders(app).length, 1);
});

// A recording on a disk or network share that stops answering reads (an input/output error from
// its first byte, or half way through): the check before an import and the import say that the file
// could not be read and what to do, in the interface language, where the check called it no audio
// or gave the length of what it had read, and the import said this computer's disk had failed and
// nothing was saved. No meeting and no folder is left.
test('a recording whose disk stops answering reads is said to be unreadable, not our disk failing', async (t) => {
  const shim = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_read', 'libfailing-read.so');
  assert.ok(existsSync(shim), `${shim} is built with the tests`);
  const { wav } = spokenMeeting(t);
  const share = tempFolder('import-share');
  t.after(() => rmSync(share, { recursive: true, force: true }));
  const onShare = path.join(share, 'talk.wav');
  copyFileSync(wav, onShare);
  const unreadable =
    'Die Datei konnte nicht gelesen werden (ein Ein-/Ausgabefehler): Der Datenträger oder die Netzwerkfreigabe, auf der sie liegt, antwortet vielleicht nicht mehr, oder die Datei ist beschädigt. Prüfen Sie, ob der Datenträger oder die Freigabe noch verbunden ist, oder kopieren Sie die Datei auf diesen Computer, und versuchen Sie es dann erneut.';
  for (const after of ['0', String(Math.floor(readFileSync(wav).length / 2))]) {
    const app = await helperApp(t, { LD_PRELOAD: shim, FAILING_READ_FOLDER: realpathSync(share), FAILING_READ_AFTER: after });
    await app.call('ui_language_set', { language: 'de' });
    await assert.rejects(app.call('validate_audio_file_command', { path: onShare }), (error) => {
      assert.equal(error.message, unreadable, `checked, readable up to byte ${after}`);
      return true;
    });
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: onShare, title: 'Freigabe', language: null, ...SHERPA });
    const failed = await stream.next('import-error', 60_000);
    assert.equal(failed.payload.error, `Die Audiodatei konnte nicht kopiert werden: ${unreadable}`, `imported, readable up to byte ${after}`);
    assert.deepEqual(meetingFolders(app), []);
    assert.deepEqual(await app.call('api_get_meetings'), []);
    await app.stop();
  }
});

// A recordings folder on a disk that goes away between a rename and the sync of its folders: the
// import's mark, its copy of the audio, its lines and its metadata each stand whole under their
// names, so the import becomes a meeting, with warnings in the log, where it failed at its first
// step beside a mark that was there to be found. A disk that cannot flush the mark itself refuses
// the import and leaves nothing.
test('an import whose folders alone cannot be synced becomes a meeting, with warnings in the log', async (t) => {
  const home = tempFolder('unsynced-import');
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const recordings = path.join(home, 'tovrinax-recordings');
  mkdirSync(recordings);
  const shim = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_sync', 'libfailing-sync.so');
  const app = await helperApp(t, { HOME: home, LD_PRELOAD: shim, FAILING_SYNC_FOLDER: realpathSync(recordings), FAILING_SYNC_FOLDER_ITSELF: '1' });
  const { wav } = spokenMeeting(t);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: wav, title: 'Unsynced', language: null, ...SHERPA });
  let done;
  do done = await stream.next(undefined, 180_000);
  while (!['import-complete', 'import-error'].includes(done.event));
  assert.equal(done.event, 'import-complete', JSON.stringify(done.payload));
  assert.deepEqual((await app.call('api_get_meetings')).map((m) => m.id), [done.payload.meeting_id]);
  const [folderName, ...others] = readdirSync(recordings);
  assert.deepEqual(others, []);
  const folder = path.join(recordings, folderName);
  assert.deepEqual(readdirSync(folder).sort(), ['audio.wav', 'metadata.json', 'transcripts.json']);
  assert.deepEqual(readFileSync(path.join(folder, 'audio.wav')), readFileSync(wav));
  assert.equal(JSON.parse(readFileSync(path.join(folder, 'metadata.json'), 'utf8')).meeting_id, done.payload.meeting_id);
  assert.ok(JSON.parse(readFileSync(path.join(folder, 'transcripts.json'), 'utf8')).segments.length > 0);
  assert.match(app.readLog(), new RegExp(`cannot sync the folder of ${recordings}/[^\\n]*importing[^\\n]*; the import goes on`));
});

// An import killed while it decodes leaves its meeting folder with the copy of the audio and no
// meeting: the next start removes it, so no copy stays on the disk unseen, and says which import
// did not finish.
test('the folder of an import killed half way is gone after the next start', async (t) => {
  const app = await helperApp(t);
  const { dir, wav } = spokenMeeting(t);
  const long = path.join(dir, 'long.wav');
  execFileSync('sox', [wav, wav, wav, wav, wav, long]);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: long, title: 'Cut short', language: null, ...SHERPA });
  while ((await stream.next('import-progress', 60_000)).payload.stage !== 'decoding');
  await app.stop('SIGKILL');
  assert.equal(meetingFolders(app).length, 1, 'the kill left the folder behind');
  // An import another program (a release candidate beside the release) runs in the same
  // recordings folder: its folder is not this program's to remove.
  const other = path.join(app.env.HOME, 'tovrinax-recordings', 'Imported by the other program');
  mkdirSync(other);
  writeFileSync(path.join(other, '.importing'), 'com.example.other');
  writeFileSync(path.join(other, 'audio.wav'), 'its copy');

  await app.launch();
  await app.waitForLog('Removed the folder of an import that did not finish', 20_000);
  assert.deepEqual(meetingFolders(app), ['Imported by the other program']);
  assert.deepEqual(await app.call('api_get_meetings'), []);
  // The page that asks first tells the user which import to run again; no page is told twice.
  assert.deepEqual((await app.call('unfinished_imports_take')).map(({ kind, title }) => ({ kind, title })), [{ kind: 'audio', title: 'Cut short' }]);
  assert.deepEqual(await app.call('unfinished_imports_take'), []);
});

/** A 16 kHz mono 16-bit WAV header that declares `declaredBytes` of samples, followed by `dataBytes` of them. */
function wavBytes(declaredBytes, dataBytes) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + declaredBytes, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(declaredBytes, 40);
  return Buffer.concat([header, Buffer.alloc(dataBytes, 0x11)]);
}

// A 100-byte WAV holds 0.002 s of sound: no meeting is made of it, whether its header says so (it
// is refused when the page checks it) or claims ten seconds (refused once it is decoded, leaving no
// folder behind).
test('a file with almost no sound is refused with the reason and makes no meeting', async (t) => {
  const app = await helperApp(t);
  await app.call('ui_language_set', { language: 'en' });
  const dir = tempFolder('tiny-audio');
  t.after(() => execFileSync('rm', ['-rf', dir]));
  const honest = path.join(dir, 'honest.wav');
  writeFileSync(honest, wavBytes(56, 56));
  await assert.rejects(app.call('validate_audio_file_command', { path: honest }),
    new Error('This file holds only 0.002 s of sound, too little to make a meeting of. Choose the recording itself.'));

  const boastful = path.join(dir, 'boastful.wav');
  writeFileSync(boastful, wavBytes(320000, 56));
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: boastful, title: 'Tiny', language: null, ...SHERPA });
  const failed = await stream.next('import-error', 60_000);
  assert.match(failed.payload.error, /^This file holds only 0\.00\d s of sound/);
  assert.deepEqual(meetingFolders(app), []);
  assert.deepEqual(await app.call('api_get_meetings'), []);
});

test('a retranscription keeps the marked lines and replaces the others', async (t) => {
  const app = await helperApp(t);
  const { wav } = spokenMeeting(t);
  const folder = tempFolder('retranscribe');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  mkdirSync(folder, { recursive: true });
  copyFileSync(wav, path.join(folder, 'audio.wav'));
  const line = (id, text, start) => ({
    id, text, timestamp: '2026-12-18T09:00:00+00:00', sequence_id: start, chunk_start_time: start, is_partial: false,
    confidence: 0.9, audio_start_time: start, audio_end_time: start + 1, duration: 1, speaker_key: 'mic',
  });
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Review', folderPath: folder, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
    transcripts: [line('a', 'an old guess', 1), line('b', '★ Decision: ship it', 2), line('c', '★not a marker', 3), line('d', 'another old guess', 4)],
  });
  const before = await app.call('api_get_meeting', { meetingId: saved.meeting_id });
  const marked = before.transcripts.find((s) => s.text === '★ Decision: ship it');
  // The user's edit of a line keeps the short meeting out of the cleanup while the line is there.
  await app.call('transcript_edit_text', { transcriptId: before.transcripts.find((s) => s.text === 'an old guess').id, text: 'an old guess, fixed' });
  assert.equal(await app.call('cleanup_check', { meetingId: saved.meeting_id }), null);

  const stream = await app.events();
  const started = await app.call('start_retranscription_command', {
    meetingId: saved.meeting_id, meetingFolderPath: folder, language: null, ...SHERPA,
  });
  assert.deepEqual(started, { meeting_id: saved.meeting_id, message: 'Retranscription started' });
  const done = await stream.next('retranscription-complete', 180_000);
  assert.deepEqual(Object.keys(done.payload), ['duration_seconds', 'language', 'meeting_id', 'segments_count']);
  assert.ok(done.payload.segments_count >= 1);
  const stages = done.skipped.filter((e) => e.event === 'retranscription-progress').map((e) => e.payload.stage);
  assert.deepEqual(stages.filter((stage, i) => stage !== stages[i - 1]), ['decoding', 'vad', 'transcribing', 'saving', 'complete']);

  const after = await app.call('api_get_meeting', { meetingId: saved.meeting_id });
  const kept = after.transcripts.filter((s) => s.text.startsWith('★ '));
  assert.deepEqual(kept.map((s) => [s.id, s.text]), [[marked.id, marked.text]]);
  const fresh = after.transcripts.filter((s) => s.id !== marked.id);
  assert.equal(fresh.length, done.payload.segments_count);
  for (const s of fresh) assert.match(s.text, SYNTHETIC_WORDS);
  assert.equal((await app.call('cleanup_check', { meetingId: saved.meeting_id }))?.reason, 'short', 'the edit went with the line it changed');
  const metadata = JSON.parse(readFileSync(path.join(folder, 'metadata.json'), 'utf8'));
  assert.equal(metadata.status, 'completed');
  assert.ok(metadata.retranscribed_at);
  assert.equal(await app.call('is_retranscription_in_progress_command'), false);
});

test('a retranscription of a meeting continued with audio keeps the lines of the part saved without it', async (t) => {
  const app = await helperApp(t);
  const { wav } = spokenMeeting(t);
  const folder = tempFolder('retranscribe-parts');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  mkdirSync(folder, { recursive: true });
  const line = (id, text, start) => ({
    id, text, timestamp: '2026-12-18T09:00:00+00:00', sequence_id: Math.round(start), chunk_start_time: start,
    is_partial: false, confidence: 0.9, audio_start_time: start, audio_end_time: start + 1, duration: 1, speaker_key: 'mic',
  });
  // Part 1 was recorded with audio saving off: its lines are all there is of it.
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Planning', folderPath: folder, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
    transcripts: [line('p1a', 'We agreed on the budget first', 1), line('p1b', 'Then the hiring plan', 3)],
  });
  const id = saved.meeting_id;
  writeFileSync(path.join(folder, 'metadata.json'), JSON.stringify({ version: '1.0', meeting_id: id, status: 'completed' }));
  const prepared = await app.call('recording_resume_prepare', { meetingId: id });
  const offset = prepared.offsetSeconds;
  assert.ok(offset >= 4, JSON.stringify(prepared));
  execFileSync('ffmpeg', ['-v', 'error', '-i', wav, '-ar', '48000', '-c:a', 'aac', path.join(folder, 'audio_part2.mp4')]);
  await app.call('api_append_recording_part', {
    meetingId: id, partIndex: 2, offsetSeconds: offset, transcripts: [{ ...line('p2a', 'a live guess', offset + 2), part_index: 2 }],
  });
  const fullIndex = () => {
    try { return JSON.parse(readFileSync(path.join(folder, '.full.json'), 'utf8')); } catch { return null; }
  };
  await waitUntil(() => fullIndex()?.audio != null, 30_000, 'the combined audio of both parts');
  const before = await app.call('api_get_meeting', { meetingId: id });
  const partOne = before.transcripts.filter((s) => s.audio_start_time < offset).map((s) => [s.id, s.text]);
  assert.equal(partOne.length, 2);

  const stream = await app.events();
  await app.call('start_retranscription_command', { meetingId: id, meetingFolderPath: folder, language: null, ...SHERPA });
  const done = await stream.next('retranscription-complete', 180_000);
  assert.ok(done.payload.segments_count >= 1);
  const after = await app.call('api_get_meeting', { meetingId: id });
  assert.deepEqual(after.transcripts.filter((s) => s.audio_start_time < offset).map((s) => [s.id, s.text]), partOne,
    'no audio can give back the lines of part 1');
  const fresh = after.transcripts.filter((s) => s.audio_start_time >= offset);
  assert.equal(fresh.length, done.payload.segments_count);
  assert.ok(!fresh.some((s) => s.text === 'a live guess'));
  for (const s of fresh) assert.match(s.text, SYNTHETIC_WORDS);
});

// A retranscription whose speech the model writes none of (a model scripted to say only the filler
// dropped alone) is no success, for a meeting imported without lines as for one with lines: each
// keeps what it had and is told why, in the interface language, where the lineless one ended as
// complete with 0 lines.
test('a retranscription that writes nothing fails in the interface language, with lines or without', async (t) => {
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  writeScriptedWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'), '[0.00] Thanks for watching! [1.50]');
  const whisper = { model: 'tiny', provider: 'localWhisper' };
  const { wav } = spokenMeeting(t);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: wav, title: 'Heard empty', language: 'en', ...whisper });
  const imported = await stream.next('import-complete', 300_000);
  assert.deepEqual(await app.call('api_get_meeting', { meetingId: imported.payload.meeting_id }).then((m) => m.transcripts), []);
  const [importedFolder] = meetingFolders(app);
  const lineless = { meetingId: imported.payload.meeting_id, folder: path.join(app.env.HOME, 'tovrinax-recordings', importedFolder) };
  const withLines = await meetingWithRecording(t, app, wav, 'Review', 'an old guess');
  const texts = async (meetingId) => (await app.call('api_get_meeting', { meetingId })).transcripts.map((s) => s.text);
  for (const [language, meeting, lines] of [
    ['ko', lineless, []],
    ['fr', lineless, []],
    ['ko', withLines, ['an old guess']],
  ]) {
    await app.call('ui_language_set', { language });
    await app.call('start_retranscription_command', { meetingId: meeting.meetingId, meetingFolderPath: meeting.folder, language: 'en', ...whisper });
    let ended;
    do ended = await stream.next(undefined, 180_000);
    while (!['retranscription-error', 'retranscription-complete'].includes(ended.event));
    assert.deepEqual([ended.event, ended.payload.error], ['retranscription-error', {
      ko: '말소리는 감지되었지만 음성 모델이 아무것도 받아 적지 않아 녹취록을 그대로 두었습니다. 다른 음성 모델로, 또는 녹음의 언어를 골라 회의를 다시 변환하세요.',
      fr: 'De la parole a été détectée, mais le modèle vocal n’en a rien écrit : la transcription reste telle qu’elle était. Transcrivez de nouveau la réunion avec un autre modèle vocal, ou en choisissant la langue de l’enregistrement.',
    }[language]], `${language} ${JSON.stringify(lines)}`);
    assert.deepEqual(await texts(meeting.meetingId), lines);
    await waitUntil(async () => (await app.call('is_retranscription_in_progress_command')) === false);
  }
  stream.close();
});

// A meeting that its project's glossary corrected, transcribed again (by a whisper model scripted
// to mishear a name): the new lines hold the misheard name again, so the meeting no longer counts
// as corrected (the page offers to apply the glossary), and the pass before a summary corrects the
// new lines instead of returning at once.
test('a retranscription leaves the meeting not corrected by its glossary until the next pass corrects it again', async (t) => {
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  writeScriptedWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'), '[0.00] Tovrina grew in every region. [2.00]');
  await app.call('llm_options_set', { options: { glossaryAutoCorrect: false } });
  const { wav } = spokenMeeting(t);
  const { meetingId, folder } = await meetingWithRecording(t, app, wav, 'Budget review', 'an old guess');
  const stream = await app.events();
  const texts = async () => (await app.call('api_get_meeting', { meetingId })).transcripts.map((s) => s.text);
  const retranscribe = async () => {
    await app.call('start_retranscription_command', { meetingId, meetingFolderPath: folder, language: 'en', model: 'tiny', provider: 'localWhisper' });
    await stream.next('retranscription-complete', 180_000);
    return texts();
  };
  const heard = await retranscribe();
  assert.ok(heard.length >= 1 && heard.every((text) => text === 'Tovrina grew in every region.'), JSON.stringify(heard));
  const project = await app.call('project_create', { name: 'Finance' });
  await app.call('glossary_save', { projectId: project.id, id: null, term: { term: 'Tovrinax', misheard: ['Tovrina'], category: 'product' } });
  await app.call('project_assign_meeting', { meetingId, projectId: project.id });
  for (;;) if ((await stream.next('glossary-applied', 60_000)).payload.meetingId === meetingId) break;
  const fixed = heard.map(() => 'Tovrinax grew in every region.');
  assert.deepEqual(await texts(), fixed);
  const corrected = await app.call('glossary_meeting_status', { meetingId });
  assert.equal(corrected.corrections.length, heard.length);

  assert.deepEqual(await retranscribe(), heard);
  const status = await app.call('glossary_meeting_status', { meetingId });
  assert.deepEqual([status.projectName, status.state, status.stale, status.corrections], ['Finance', null, false, []]);
  // The corrections of the replaced lines went with them: none is left naming a line that is gone.
  const stored = execFileSync('sqlite3', ['-batch', path.join(app.dataDir, 'meeting_minutes.sqlite'), 'SELECT count(*) FROM transcript_corrections'], { encoding: 'utf8' });
  assert.equal(stored.trim(), '0');

  const prepared = await app.call('glossary_prepare_meeting', { meetingId });
  assert.equal(prepared?.replaceCount, heard.length);
  assert.deepEqual(await texts(), fixed);
  const again = await app.call('glossary_meeting_status', { meetingId });
  assert.deepEqual(again.corrections.map((c) => [c.original, c.corrected]), heard.map(() => ['Tovrina', 'Tovrinax']));
});

/** `seconds` of speech (the sentence again and again with pauses) as `name`, made by FFmpeg with `codec` in `dir`. */
function spokenFile(dir, name, seconds, codec) {
  const raw = path.join(dir, `${name}.raw.wav`);
  execFileSync('espeak-ng', ['-v', 'en', '-w', raw, 'The budget review starts now. We look at the figures.']);
  const file = path.join(dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-stream_loop', '-1', '-i', raw, '-af', 'apad=pad_dur=1', '-t', String(seconds), '-ar', '16000', '-ac', '1', ...codec, file]);
  return file;
}

/** The first `share` of the file's bytes, as `head -c` leaves a copy cut short. */
function cutShort(file, share) {
  const cut = file.replace(/(\.\w+)$/, ' cut$1');
  writeFileSync(cut, readFileSync(file).subarray(0, Math.floor(readFileSync(file).length * share)));
  return cut;
}

/** The WAV file with the sizes of a recorder that streamed it: all ones in its RIFF and data headers. */
function streamedWav(file) {
  const bytes = readFileSync(file);
  bytes.writeUInt32LE(0xffffffff, 4);
  bytes.writeUInt32LE(0xffffffff, bytes.indexOf('data') + 4);
  writeFileSync(file, bytes);
  return file;
}

// A file cut short keeps the length its header was written with: the import makes a meeting of
// what it holds and tells, in the interface language, how much of it was read and what to do.
// A file whose header states no length (Opus in Ogg, whose end is its last page; a WAV file that a
// recorder streamed) or that a player could not have played either (an M4A whose index was at its
// end) is no such case; an M4A whose index is at its front is one.
test('an import of a file cut short tells the user how much was read of how much, and the next step', async (t) => {
  const app = await helperApp(t);
  await app.call('ui_language_set', { language: 'ja' });
  const dir = tempFolder('cut-short');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // Each cut keeps a share of the bytes, and so about that share of the sound.
  const cases = [
    { name: 'flac', file: cutShort(spokenFile(dir, 'talk.flac', 41, ['-c:a', 'flac']), 0.1), share: 0.1, stated: '00:41' },
    { name: 'mp3 with its length in its first frame', file: cutShort(spokenFile(dir, 'talk.mp3', 40, ['-c:a', 'libmp3lame', '-b:a', '64k']), 0.25), share: 0.25, stated: '00:40' },
    { name: 'wav whose header states more than its data', file: cutShort(spokenFile(dir, 'talk.wav', 30, ['-c:a', 'pcm_s16le']), 0.5), share: 0.5, stated: '00:30' },
    { name: 'm4a with its index at its front', file: cutShort(spokenFile(dir, 'front.m4a', 30, ['-c:a', 'aac', '-movflags', '+faststart']), 0.6), share: 0.6, stated: '00:30' },
    { name: 'whole flac', file: spokenFile(dir, 'whole.flac', 12, ['-c:a', 'flac']) },
    { name: 'wav streamed, whose header states no length', file: streamedWav(spokenFile(dir, 'streamed.wav', 12, ['-c:a', 'pcm_s16le'])) },
    { name: 'opus, whose length is where its pages end', file: cutShort(spokenFile(dir, 'talk.ogg', 30, ['-c:a', 'libopus']), 0.5) },
  ];
  const clock = (seconds) => `00:${String(Math.floor(seconds)).padStart(2, '0')}`;
  for (const { name, file, share, stated } of cases) {
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: file, title: name, language: null, ...SHERPA });
    const done = await stream.next('import-complete', 180_000);
    const warnings = done.skipped.filter((e) => e.event === 'import-warning').map((e) => e.payload);
    if (!stated) {
      assert.deepEqual(warnings, [], name);
      continue;
    }
    const held = done.payload.duration_seconds;
    const statedSeconds = Number(stated.slice(3));
    assert.ok(Math.abs(held - share * statedSeconds) < 3, `${name}: ${held} s read`);
    assert.deepEqual(warnings, [{
      warning: `このファイルのヘッダーでは長さが ${stated} ですが、読み取れたのは ${clock(held)} だけでした。ファイルが途中で切れているため、会議には読み取れた部分だけが入っています。`,
      details: '元のファイルが不完全な可能性があります。録音の完全なコピーからもう一度取り込んでください。',
    }], name);
    assert.ok(done.payload.segments_count >= 1, name);
  }

  // An M4A cut short lost the index a recorder writes at its end: nothing can be read, and the
  // import says why and where a whole copy is, not that the file is of a kind it cannot read.
  const m4a = cutShort(spokenFile(dir, 'talk.m4a', 30, ['-c:a', 'aac']), 0.5);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: m4a, title: 'm4a', language: null, ...SHERPA });
  const failed = await stream.next('import-error', 60_000);
  assert.equal(
    failed.payload.error,
    'fileDamaged|このファイルには、録音機が録音を止めるときに書き込むインデックスがありません。録音が途中で切れたか、このコピーが不完全です。録音した機器から録音全体をもう一度コピーするか、別のコピーを選んでください。',
  );
  assert.equal((await app.call('api_get_meetings')).length, cases.length);
});

// A file cut short is told of once its meeting is saved, after its transcription, which for a long
// file takes far longer than the decode that found the cut: the warning is worded then, in the
// interface language the user chose meanwhile, not in the one in force at the decode.
test('the warning of a file cut short is told in the interface language of the moment the import ends', async (t) => {
  const build = path.dirname(path.dirname(programPath()));
  // The stand-in of whisper.cpp takes four seconds (on an idle machine) for each piece: the
  // language changes while the file is transcribed, well before the import ends.
  const app = await startWithFreshLibrary(t, {
    TOVRINAX_WHISPER_DIR: path.join(build, 'tests', 'whisper-stand-in', '1.9.3'),
    WHISPER_STAND_IN_STEP_MS: String(scaled(1000)),
  });
  writeWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'), 66 * MIB);
  await app.call('ui_language_set', { language: 'de' });
  const dir = tempFolder('cut-short-told');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = cutShort(spokenFile(dir, 'talk.wav', 30, ['-c:a', 'pcm_s16le']), 0.5);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: file, title: 'Cut', language: 'en', model: 'tiny', provider: 'localWhisper' });
  while (!(await stream.next('import-progress', 120_000)).payload.message.startsWith('Transcribing segment'));
  await app.call('ui_language_set', { language: 'ja' });
  const done = await stream.next('import-complete', 180_000);
  stream.close();
  const held = `00:${String(Math.floor(done.payload.duration_seconds)).padStart(2, '0')}`;
  assert.deepEqual(done.skipped.filter((e) => e.event === 'import-warning').map((e) => e.payload), [{
    warning: `このファイルのヘッダーでは長さが 00:30 ですが、読み取れたのは ${held} だけでした。ファイルが途中で切れているため、会議には読み取れた部分だけが入っています。`,
    details: '元のファイルが不完全な可能性があります。録音の完全なコピーからもう一度取り込んでください。',
  }]);
});

// A recording in which nothing is heard is transcribed all the same: the import says so, a batch's
// job carries the same words, and the meeting is known as one whose recording was transcribed, not
// as one waiting for it.
test('a file without speech is told as heard and empty, in a single import, a batch, and on its meeting', async (t) => {
  const app = await helperApp(t);
  await app.call('ui_language_set', { language: 'de' });
  const dir = tempFolder('no-speech');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const quiet = path.join(dir, 'quiet room.wav');
  // The noise of one seed: FFmpeg draws another every run unless told, and now and then one
  // holds a burst that the amplified listening of a quiet recording hears as speech.
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anoisesrc=color=pink:amplitude=0.002:duration=60:sample_rate=16000:seed=1', quiet]);
  const said = {
    warning: 'In der Audiodatei wurde keine Sprache erkannt',
    details: 'Die Datei wurde importiert, aber die Spracherkennung hat darin keine Sprache gefunden. Die Besprechung wurde angelegt, enthält aber kein Transkript.',
  };

  let stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: quiet, title: 'Quiet', language: null, ...SHERPA });
  const done = await stream.next('import-complete', 180_000);
  assert.deepEqual(done.skipped.filter((e) => e.event === 'import-warning').map((e) => e.payload), [said]);
  assert.equal(done.payload.segments_count, 0);
  const header = await app.call('api_get_meeting_metadata', { meetingId: done.payload.meeting_id });
  assert.equal(header.recording_transcribed, true);

  stream = await app.events();
  await app.call('batch_import_start', { files: [{ path: quiet, title: 'Quiet batch', recordedAt: null }], options: { language: null, ...SHERPA, summarize: false } });
  const settled = await batchSettled(stream);
  assert.deepEqual(settled.jobs[0].warnings, [said.warning, said.details]);

  // A meeting saved with its recording and no line was never transcribed.
  const folder = tempFolder('never-transcribed');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  copyFileSync(quiet, path.join(folder, 'audio.wav'));
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Untouched', folderPath: folder, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null, transcripts: [],
  });
  // The key is written only for a recording transcribed whole: the header keeps its usual keys.
  assert.equal('recording_transcribed' in (await app.call('api_get_meeting_metadata', { meetingId: saved.meeting_id })), false);
});

// What the meeting page says of a recording without lines, read in Chromium as the user reads it.
test('the meeting page says no speech was heard in a recording transcribed without a line, and that one never transcribed was not', async (t) => {
  const app = await startApp(t);
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { language: 'ko' });
  installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
  await app.call('api_save_transcript_config', SHERPA);
  const dir = tempFolder('heard-nothing');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const quiet = path.join(dir, 'hum.mp3');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anoisesrc=color=brown:amplitude=0.003:duration=45:sample_rate=44100:seed=1', '-c:a', 'libmp3lame', quiet]);
  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: quiet, title: 'Hum', language: null, ...SHERPA });
  const imported = (await stream.next('import-complete', 180_000)).payload.meeting_id;
  const folder = tempFolder('never-transcribed');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  copyFileSync(quiet, path.join(folder, 'audio.mp3'));
  const untouched = (await app.call('api_save_transcript', { meetingTitle: 'Untouched', folderPath: folder, transcripts: [] })).meeting_id;

  const card = async (id) => {
    await page.evaluate((to) => {
      window.history.pushState({}, '', to);
      window.dispatchEvent(new PopStateEvent('popstate'));
    }, `/meeting-details?id=${encodeURIComponent(id)}`);
    const shown = page.locator(`[data-testid="transcript-empty-card"]`);
    await page.locator(`[data-testid="meeting-details"]`).waitFor({ timeout: scaled(20_000) }).catch(fail);
    await shown.waitFor({ timeout: scaled(20_000) }).catch(fail);
    return [...(await shown.locator('p').allInnerTexts()), await shown.getByTestId('transcript-empty-here').innerText()];
  };
  assert.deepEqual(await card(imported), [
    '이 녹음에서는 음성이 들리지 않았습니다',
    '변환은 끝났지만 음성으로 인식된 부분이 없습니다. 다른 음성 모델이나 언어라면 들릴 수도 있습니다. 이 컴퓨터에서 다시 변환하거나, 녹음 파일을 온라인 서비스에 올려 변환할 수 있습니다.',
    '이 컴퓨터에서 다시 변환',
  ]);
  assert.deepEqual(await card(untouched), [
    '이 회의의 녹음은 아직 텍스트로 변환되지 않았습니다',
    '오디오는 저장되어 있습니다. 이 컴퓨터에서 음성 모델로 변환하거나, 녹음 파일을 온라인 서비스에 올려 변환할 수 있습니다.',
    '이 컴퓨터에서 변환',
  ]);
  // After a restart the meeting is still one heard and empty: the fact lives with its recording.
  await app.restart();
  assert.equal((await app.call('api_get_meeting_metadata', { meetingId: imported })).recording_transcribed, true);
  assert.equal('recording_transcribed' in (await app.call('api_get_meeting_metadata', { meetingId: untouched })), false);
});

/** "batch-import-updated" until the worker has stopped with every job finished. */
async function batchSettled(stream) {
  for (;;) {
    const { payload } = await stream.next('batch-import-updated', 600_000);
    const finished = payload.jobs.every((job) => ['done', 'failed', 'cancelled', 'skipped'].includes(job.status));
    if (!payload.running && payload.jobs.length > 0 && finished) return payload;
  }
}

// What the import tells of its file speaks of the meeting made of it: an import that fails after
// reading a file cut short (no speech model to transcribe it) made no meeting to hold what was
// read, and neither the import's page nor the batch's job is told that one does.
test('an import that fails after reading a file cut short tells only its failure', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('ui_language_set', { language: 'fr' });
  const dir = tempFolder('cut-short-failed');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const cut = cutShort(spokenFile(dir, 'talk.flac', 30, ['-c:a', 'flac']), 0.5);

  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: cut, title: 'Coupé', language: null, ...SHERPA });
  const failed = await stream.next('import-error', 120_000);
  assert.deepEqual(failed.skipped.filter((e) => e.event === 'import-warning'), []);
  assert.deepEqual(await app.call('api_get_meetings'), []);

  await app.call('batch_import_start', { files: [{ path: cut, title: 'Coupé, lot', recordedAt: null }], options: { language: null, ...SHERPA, summarize: false } });
  const settled = await batchSettled(stream);
  assert.equal(settled.jobs[0].status, 'failed');
  assert.deepEqual(settled.jobs[0].warnings, []);
});
