// A new user's first run in Chromium on a machine without any speech model, in French and in
// German (languages the speech helper's fast model does not hear, so a whisper model is offered):
// the files screen offers that whisper model, the download from the loopback model hub stand-in
// passes its pinned SHA-1, the home page reports the model ready, and a recording on the test
// sound server shows the model's words live and in the saved meeting.
// The served file is a scripted model (tests/whisper_model) under the real file name, made as
// large as the catalogue expects, run by the whisper.cpp library built with the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, mkdirSync, rmSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openBrowser, recordWordsFromHome } from './browser.mjs';
import { programPath, scaled, setOnline, startApp, tempFolder } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { startStandIn } from './stand_in.mjs';

const MIB = 1048576;
const WAIT = { timeout: scaled(30_000) };
const HUB = 'https://huggingface.co';
const WHISPER_FOLDER = '/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/';
const WORDS = 'Good morning from the first run.';

// What each interface language's pages say.
const RUNS = [
  { language: 'fr', speech: 'Reconnaissance vocale : français', byHand: /^Un fichier de modèle vocal que vous avez déjà \(ggml-….bin\) peut aussi être placé dans /,
    ready: 'Le modèle vocal est prêt' },
  { language: 'de', speech: 'Spracherkennung: Deutsch', byHand: /^Eine Sprachmodelldatei, die Sie schon haben \(ggml-….bin\), können Sie auch in /,
    ready: 'Das Sprachmodell ist bereit' },
];

const sha1 = (file) =>
  new Promise((resolve, reject) => {
    const hash = createHash('sha1');
    createReadStream(file).on('data', (chunk) => hash.update(chunk)).on('end', () => resolve(hash.digest('hex'))).on('error', reject);
  });

/**
 * The whisper model the first run offers on this machine (no graphics card here): the strong or
 * the light processor's pick by the count of physical cores. The stand-in serves a scripted model
 * under its file name, as large as the catalogue's row asks, and the catalogue file pins its SHA-1.
 */
async function serveOfferedModel(t, app, standIn, catalogue) {
  const cores = await app.call('cpu_physical_cores');
  const model = typeof cores !== 'number' || cores >= 8 ? 'large-v3-turbo-q5_0' : 'small';
  await app.call('whisper_init');
  const row = (await app.call('whisper_get_available_models')).find((m) => m.name === model);
  assert.equal(row.downloadable, true, `${model} is offered for download`);
  const folder = tempFolder('offered-model');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, `ggml-${model}.bin`);
  const build = path.dirname(path.dirname(programPath()));
  execFileSync(path.join(build, 'tests', 'whisper_model', 'scripted-whisper-model'), [
    file, `[0.00] ${WORDS} [2.00]`, 'en', String(Math.ceil(row.size_mb * 0.9) * MIB),
  ]);
  const urlPath = `${WHISPER_FOLDER}ggml-${model}.bin`;
  await standIn.serveFile({ path: urlPath, source: file });
  writeFileSync(catalogue, JSON.stringify({ pins: { [HUB + urlPath]: await sha1(file) } }));
  return { model, urlPath, size: statSync(file).size };
}

/**
 * One user's first run in the interface language of `run`, up to the saved meeting. `offered`
 * answers the served model once the program can say which one it offers.
 */
async function firstRun(t, run, { standIn, catalogue, speech, offered }) {
  const pulse = await startPulse(t);
  for (const args of [['set-default-source', 'mic'], ['set-default-sink', 'spk']]) execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  const app = await startApp(t, { env: { ...standIn.env, TOVRINAX_MODEL_CATALOGUE: catalogue, PULSE_SERVER: pulse.server } });
  const served = await offered(app);
  await setOnline(app);
  const { page, consoleLines, close } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${run.language}: ${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };

  await page.goto(app.startUrl);
  await page.getByTestId(`ui-language-${run.language}`).click(WAIT).catch(fail);
  await page.getByTestId('first-run-start').click();
  await page.getByTestId('first-run-next').click();
  const files = page.locator('[data-testid="first-run-files"][aria-busy="false"]');
  await files.waitFor(WAIT).catch(fail);
  const speechBox = files.getByRole('checkbox', { name: run.speech, exact: true });
  assert.equal(await speechBox.isChecked(), true, `${run.language}: the speech model is offered and ticked`);
  assert.match(await page.getByTestId('first-run-by-hand').innerText(), run.byHand);
  // Only the speech model: the other files of the list have no pin in this test.
  for (const box of await files.getByRole('checkbox').all()) {
    if ((await box.getAttribute('aria-label')) !== run.speech && (await box.isChecked())) await box.uncheck();
  }
  await page.getByTestId('first-run-download').click().catch(fail);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);

  // The download runs from the home page, which says when the model is ready.
  await page.getByText(run.ready).waitFor({ timeout: scaled(90_000) }).catch(fail);
  await page.getByTestId('home-readiness').waitFor({ state: 'detached', ...WAIT }).catch(fail);
  const file = path.join(app.dataDir, 'models', 'whisper.cpp', `ggml-${served.model}.bin`);
  assert.equal(statSync(file).size, served.size);
  assert.deepEqual(await app.call('api_get_transcript_config'), { provider: 'localWhisper', model: served.model, apiKey: null });

  // A recording hears the speech and shows the model's words live, then in the saved meeting.
  const meetingId = await recordWordsFromHome(t, page, pulse, { samples: speech.samples, words: WORDS }, fail);
  await page.getByTestId('transcript-segment').filter({ hasText: WORDS }).first().waitFor(WAIT).catch(fail);
  const meeting = await app.call('api_get_meeting', { meetingId });
  assert.ok(meeting.transcripts.length >= 1);
  for (const line of meeting.transcripts) assert.equal(line.text, WORDS);
  assert.match(app.readLog(), /whisper\.cpp 1\.9\.1 loaded from /);

  await close();
  await app.stop();
  rmSync(file, { force: true });
}

/**
 * A first run in `language` up to its files screen, with nothing downloaded; `fail` throws the
 * error with the page's console and the program's log.
 */
async function openFilesScreen(t, language) {
  const app = await startApp(t);
  const { page, consoleLines, close } = await openBrowser(t);
  t.after(close);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await page.getByTestId(`ui-language-${language}`).click(WAIT).catch(fail);
  await page.getByTestId('first-run-start').click();
  await page.getByTestId('first-run-next').click();
  const files = page.locator('[data-testid="first-run-files"][aria-busy="false"]');
  await files.waitFor(WAIT).catch(fail);
  return { app, page, files, fail };
}

/** The whisper models folder of `app` and a maker of scripted model files of 90 % of a listed model's size in it. */
async function modelMaker(app) {
  await app.call('whisper_init');
  const rows = await app.call('whisper_get_available_models');
  const folder = path.join(app.dataDir, 'models', 'whisper.cpp');
  mkdirSync(folder, { recursive: true });
  const tool = path.join(path.dirname(path.dirname(programPath())), 'tests', 'whisper_model', 'scripted-whisper-model');
  return (name) => {
    const file = path.join(folder, `ggml-${name}.bin`);
    const size = Math.ceil(rows.find((m) => m.name === name).size_mb * 0.9) * MIB;
    execFileSync(tool, [file, `[0.00] ${WORDS} [2.00]`, 'en', String(size)]);
    return file;
  };
}

test('the first run downloads the offered whisper model, the home page has it ready and a recording shows its words, in French and in German', async (t) => {
  const speech = spokenSentence(t);
  const standIn = await startStandIn(t);
  const config = tempFolder('catalogue');
  t.after(() => rmSync(config, { recursive: true, force: true }));
  const catalogue = path.join(config, 'catalogue.json');
  writeFileSync(catalogue, '{}');
  // Both users share the stand-in and its file, made once by whichever program answers first.
  let served = null;
  const offered = (app) => (served ??= serveOfferedModel(t, app, standIn, catalogue));

  await Promise.all(RUNS.map((run) => firstRun(t, run, { standIn, catalogue, speech, offered })));
  const { urlPath } = await served;
  const downloads = (await standIn.requests()).filter((r) => r.method === 'GET' && r.path === urlPath);
  assert.equal(downloads.length, RUNS.length, 'one download for each user');
});

test('a speech model placed in the folder the files screen names, while the screen is open, is shown ready and no longer offered for download', async (t) => {
  const { app, files, fail } = await openFilesScreen(t, 'de');
  const speechBox = files.getByRole('checkbox', { name: RUNS[1].speech, exact: true });
  assert.equal(await speechBox.isChecked(), true, 'the speech model is offered and ticked');
  // The user keeps the summary model they ticked, to see that the re-read leaves their choices.
  const others = await files.getByRole('checkbox').all();
  const otherLabels = [];
  for (const box of others) {
    const label = await box.getAttribute('aria-label');
    if (label === RUNS[1].speech) continue;
    if (!(await box.isChecked())) await box.check();
    otherLabels.push(label);
  }

  // The user copies the model file they already have into that folder, as the screen says.
  const cores = await app.call('cpu_physical_cores');
  (await modelMaker(app))(typeof cores !== 'number' || cores >= 8 ? 'large-v3-turbo-q5_0' : 'small');

  await speechBox.waitFor({ state: 'detached', timeout: scaled(60_000) }).catch(fail);
  const ready = files.locator('li').filter({ hasText: RUNS[1].speech });
  assert.equal(await ready.getByTestId('first-run-badge').innerText(), 'Bereit');
  for (const label of otherLabels) {
    assert.equal(await files.getByRole('checkbox', { name: label, exact: true }).isChecked(), true, `${label} stays ticked`);
  }
});

test('a whole speech model of another name placed in the folder the files screen names makes the language ready with it, and a file cut short does not count', async (t) => {
  const { app, page, files, fail } = await openFilesScreen(t, 'zh-CN');
  // Chinese is offered the speech helper's model, not a whisper one: no file the user copies matches it.
  const speech = '语音识别：中文';
  const speechBox = files.getByRole('checkbox', { name: speech, exact: true });
  assert.equal(await speechBox.isChecked(), true, 'the speech model is offered and ticked');

  // A larger model whose copy stopped half-way, then a whole smaller one: only the whole one counts.
  const make = await modelMaker(app);
  const cut = make('base');
  truncateSync(cut, Math.floor(statSync(cut).size / 2));
  make('tiny');

  const line = files.locator('li').filter({ hasText: speech });
  await line.filter({ hasText: '正在使用 tiny' }).waitFor({ timeout: scaled(60_000) }).catch(async (error) =>
    fail(new Error(`${error.message}\nrow: ${await line.innerText().catch(() => '')}`)));
  assert.equal(await line.getByTestId('first-run-badge').innerText(), '已就绪');
  assert.equal(await speechBox.count(), 0, 'the speech file is no longer offered for download');
  // Nothing else is needed: one button starts the program, none downloads.
  assert.equal(await page.getByTestId('first-run-download').count(), 0);
  assert.equal(await page.getByTestId('first-run-finish').innerText(), '开始使用');
});
