// The speakers commands in the running program: the analysis settings and their plan, an analysis
// refused for a meeting that does not exist (with its end event), and the empty voiceprint library.
// On the meeting page of a machine without the speaker models: the note that the speakers were
// not told apart, and an analysis asked for failing with the sentence that a model is missing.
// Whole analyses with the real kestrune are covered by app/speakers/analysis_test.cpp.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, realpathSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openMainWindow } from './browser.mjs';
import { fillDisk, programPath, scaled, smallFileSystem, startApp, startWithFreshLibrary, tempFolder } from './harness.mjs';

const WAIT = { timeout: scaled(20_000) };

test('speaker analysis settings, a refused analysis and the empty library through the bridge', async (t) => {
  const app = await startWithFreshLibrary(t);
  assert.deepEqual(await app.call('diarization_get_settings'), { useCpu: false, threads: 0 });
  assert.equal(await app.call('diarization_set_settings', { settings: { useCpu: true, threads: 4 } }), null);
  assert.deepEqual(await app.call('diarization_get_settings'), { useCpu: true, threads: 4 });
  assert.deepEqual(await app.call('diarization_exec_preview'), { provider: 'cpu', threads: 4, label: 'CPU (4 threads)', note: null });
  await assert.rejects(app.call('diarization_set_settings', { settings: { threads: -1 } }), /invalid args `settings`/);

  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  await assert.rejects(app.call('diarization_run', { meetingId: 'nobody' }), new Error('This meeting could not be found'));
  const { payload } = await stream.next('diarization-failed');
  assert.deepEqual(payload, { meetingId: 'nobody', code: 'error', message: 'This meeting could not be found' });
  assert.equal(await app.call('diarization_status'), null);
  assert.equal(await app.call('diarization_cancel', { meetingId: 'nobody' }), false);

  assert.deepEqual(await app.call('voiceprint_list'), []);
  await assert.rejects(app.call('voiceprint_merge', { fromId: 'a', intoId: 'a' }), new Error('A person cannot be merged with themselves'));
  const models = await app.call('diarization_models_status');
  assert.equal(models.activeModel, 'campplus_zh_en_16k_advanced@1');
});

// Imported or recorded lines keep the speaker keys of their sources ("unknown", "system") until an
// analysis tells the voices apart. Without the speaker models none can run: the statistics say the
// speakers were not told apart, an analysis asked for fails saying a speaker model is missing (the
// model file's path goes to the log), and the page's error toast says so in the interface language
// with a button to the settings tab that downloads the models; the page is ready to run again.
const MISSING = {
  de: {
    unanalysed: 'Sprecher nicht analysiert; mehrere Personen zählen als eine',
    sentence: 'Das Modell für die Sprechererkennung wurde auf diesem Computer nicht gefunden. Laden Sie die Sprechermodelle unter Einstellungen → Stimmabdrücke herunter und starten Sie die Analyse dann erneut.',
    toast: 'Sprecheranalyse fehlgeschlagen: ',
    button: 'Sprechermodelle herunterladen',
    logged: 'Das Modell für die Sprechererkennung wurde nicht gefunden: ',
  },
  ja: {
    unanalysed: '話者が未分析のため、複数の人が一人として数えられます',
    sentence: '話者認識モデルが見つかりません。「設定 → 声紋」で話者モデルをダウンロードしてから、もう一度分析してください。',
    toast: '話者分析に失敗しました：',
    button: '話者モデルをダウンロード',
    logged: '話者認識モデルが見つかりません：',
  },
};
test('a meeting page without the speaker models notes the speakers were not told apart and tells an analysis asked for that a model is missing', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const folder = tempFolder('meeting');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=16000:cl=mono', '-t', '12', path.join(folder, 'audio.wav')]);
  const line = (id, start, speaker_key, text) => ({ id, text, timestamp: '00:00', audio_start_time: start, audio_end_time: start + 3, speaker_key });
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Imported interview',
    folderPath: folder,
    transcripts: [line('s1', 0, 'unknown', 'Welcome to the interview'), line('s2', 4, 'unknown', 'Thank you for having me')],
  });
  const models = await app.call('diarization_models_status');
  assert.deepEqual(models.models.map((model) => [model.id, model.present]), [['segmentation', false], ['embedding', false]]);
  // Wide enough for the page's three columns, the statistics beside the transcript.
  await page.setViewportSize({ width: 1280, height: 800 });

  for (const [language, said] of Object.entries(MISSING)) {
    await app.call('ui_language_set', { language });
    await assert.rejects(app.call('diarization_run', { meetingId: saved.meeting_id }), { message: said.sentence, kind: 'speakerModelMissing' });
    await app.waitForLog(`${said.logged}${models.models[0].path}`);

    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(saved.meeting_id)}`, { waitUntil: 'domcontentloaded' });
    await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
    await page.getByTestId('stats-show').click({ timeout: WAIT.timeout }).catch(fail);
    await page.getByTestId('stats-unanalysed').waitFor(WAIT).catch(fail);
    assert.equal(await page.getByTestId('stats-unanalysed').textContent(), said.unanalysed);
    const run = page.locator('[data-testid="speaker-run"]:not([disabled])');
    await run.waitFor(WAIT).catch(fail);
    await run.click();
    const toast = page.locator('[data-sonner-toast][data-type="error"]', { hasText: `${said.toast}${said.sentence}` });
    await toast.waitFor(WAIT).catch(fail);
    await run.waitFor(WAIT).catch(fail);
    assert.equal(await app.call('diarization_status'), null);
    await toast.getByRole('button', { name: said.button }).click();
    await page.getByTestId('speaker-models-download').waitFor(WAIT).catch(fail);
    assert.equal(new URL(page.url()).search, '?tab=voiceprints');
  }
});

// A temporary folder whose own sync fails once the sample is renamed into it holds the sample whole:
// the sample is heard (here refused for want of the speaker models, not for the disk) and removed
// after, where the refusal said the disk failed and left the user's voice behind in the folder.
test('a voice sample written whole into a folder that alone cannot be synced is heard and removed', async (t) => {
  const temporary = realpathSync(tempFolder('unsynced-enroll'));
  t.after(() => rmSync(temporary, { recursive: true, force: true }));
  const shim = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_sync', 'libfailing-sync.so');
  const app = await startWithFreshLibrary(t, { TMPDIR: temporary, LD_PRELOAD: shim, FAILING_SYNC_FOLDER: temporary, FAILING_SYNC_FOLDER_ITSELF: '1' });
  const sample = { name: 'Ana', voiceprintId: null, audioPath: null, audioBytes: Array.from({ length: 64 * 1024 }, (_, i) => i % 251), extension: 'webm' };
  const heard = await app.call('voiceprint_enroll', sample).then(() => null, (error) => error.kind);
  assert.notEqual(heard, 'diskFailed');
  assert.deepEqual(readdirSync(temporary, { recursive: true }).filter((name) => /enroll/.test(name)), []);
  assert.match(app.readLog(), new RegExp(`cannot sync the folder of ${temporary}/[^\\n]*enroll`));
});

// The recording of a voice sample is written to the temporary folder first: a full disk there leaves
// no piece of it taking the space that was short, and says so in the interface language.
test('a voice sample that a full disk refuses leaves no file behind and says to free some space', async (t) => {
  const disk = smallFileSystem(t, '4m');
  if (!disk) return t.skip('mounting a file system of its own needs root');
  const app = await startWithFreshLibrary(t, { TMPDIR: disk });
  fillDisk(path.join(disk, 'filler'));
  const sample = { name: 'Ana', voiceprintId: null, audioPath: null, audioBytes: Array.from({ length: 256 * 1024 }, (_, i) => i % 251), extension: 'webm' };
  for (const [language, text] of [
    ['es', 'El disco está lleno y el archivo no se pudo guardar. Libera espacio y vuelve a intentarlo.'],
    ['ko', '디스크가 가득 차서 파일을 저장하지 못했습니다. 공간을 확보한 뒤 다시 시도하세요.'],
  ]) {
    await app.call('ui_language_set', { language });
    const refused = await app.call('voiceprint_enroll', sample).then(
      () => assert.fail('the sample was written'),
      (error) => ({ kind: error.kind, text: error.message }),
    );
    assert.equal(refused.kind, 'diskFull');
    assert.equal(refused.text, text);
    assert.deepEqual(readdirSync(disk, { recursive: true }).filter((name) => /enroll/.test(name)), []);
  }
  // With the space back the sample is written and heard (here refused for want of the speaker
  // models), and removed again.
  rmSync(path.join(disk, 'filler'));
  const heard = await app.call('voiceprint_enroll', sample).then(() => null, (error) => error.kind);
  assert.notEqual(heard, 'diskFull');
  assert.deepEqual(readdirSync(disk, { recursive: true }).filter((name) => /enroll/.test(name)), []);
});
