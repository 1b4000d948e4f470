// A week of use of the real program in headless Chromium, as a person uses it over days, with
// several pages and restarts: a built-in summary model already on disk, Ollama (the provider
// stand-in) chosen for summaries and a speech model placed by hand (a scripted whisper model,
// tests/whisper_model) chosen for transcription; a restart and every page in turn; a recording
// started over the bridge and stopped from the recording bar while no page is open, found by the
// next page; a second recording killed (SIGKILL) while its speech had not been converted yet,
// recovered after the restart with that speech transcribed; the two merged, exported and found on
// the Ask page; a last restart. After each step no choice has changed and no recording is
// missing: each is a meeting or offered for recovery.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, startRecordingFromHome, visit } from './browser.mjs';
import { placeBuiltinModel, prepareBuiltinModel } from './builtin_model.mjs';
import { scaled, startApp, tempFolder, waitUntil } from './harness.mjs';
import { continuousSpeech, Microphone, spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { writeScriptedWhisperModel } from './speech_models.mjs';
import { startStandIn } from './stand_in.mjs';

const WAIT = { timeout: scaled(30_000) };
const WORDS = 'Words of the week of meetings.';
const SETTINGS_TABS = ['language', 'account', 'notifications', 'calendar', 'phone', 'recording', 'summaryModels', 'liveTranslation', 'liveCopilot', 'voiceprints', 'data'];
const PAGES = ['/', '/meetings', '/ask', '/todos', '/calendar', '/people', ...SETTINGS_TABS.map((tab) => `/settings?tab=${tab}`)];

test('a week of use: every choice stays made and every recording reaches the library', async (t) => {
  const pulse = await startPulse(t);
  for (const args of [['set-default-source', 'mic'], ['set-default-sink', 'spk']]) execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  const standIn = await startStandIn(t);
  const builtin = prepareBuiltinModel(t);
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server, ...standIn.env, ...builtin.env } });
  const { context, consoleLines } = await openBrowser(t);
  let page = context.pages()[0];
  const fail = (error) => {
    throw new Error(`${error.message}\npage: ${page.url()}\nconsole:\n${consoleLines.slice(-40).join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  // Every command the pages send; one that writes a choice is not expected all week.
  const pageWrites = [];
  const sent = [];
  context.on('request', (request) => {
    if (!request.url().endsWith('/ipc/invoke')) return;
    const cmd = JSON.parse(request.postData() ?? '{}').cmd;
    sent.push(cmd);
    if (['api_save_model_config', 'api_save_transcript_config'].includes(cmd)) pageWrites.push({ cmd, page: request.frame()?.url() });
  });
  const sentSince = (mark, cmd) => sent.slice(mark).filter((name) => name === cmd).length;
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  const sentence = spokenSentence(t);

  // Monday: the first run, the speech model placed by hand (which the home page takes up as the
  // only one that transcribes here), then the user's choices.
  await placeBuiltinModel(app, builtin.model);
  await visit(page, app.startUrl).catch(fail);
  await finishFirstRun(page, fail);
  writeScriptedWhisperModel(path.join(app.dataDir, 'models', 'ggml-tiny.bin'), `[0.00] ${WORDS} [2.00]`);
  await page.getByTestId('home-speech-ready').waitFor(WAIT).catch(fail);
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'llama3.2:1b', whisperModel: 'large-v3-turbo', apiKey: null, ollamaEndpoint: standIn.url() });
  const choices = async () => ({ summary: await app.call('api_get_model_config'), speech: await app.call('api_get_transcript_config') });
  const chosen = await choices();
  assert.equal(chosen.summary.provider, 'ollama');
  pageWrites.length = 0;

  const folders = [];
  const check = async (step) => {
    assert.deepEqual(await choices(), chosen, `${step}: a choice changed`);
    assert.deepEqual(pageWrites, [], `${step}: a page wrote a choice`);
    const offered = (await app.call('recording_folders_unsaved')).map((found) => found.folder);
    for (const folder of folders) {
      const { meetingId } = await app.call('recording_folder_lines', { meetingFolder: folder });
      assert.ok(meetingId || offered.includes(folder), `${step}: the recording in ${folder} is neither a meeting nor offered`);
    }
  };
  const offeredIn = async (tab) => {
    const dialog = tab.getByTestId('recovery-dialog');
    await dialog.waitFor(WAIT).catch(fail);
    return dialog;
  };
  const recover = async (tab, dialog) => {
    await dialog.getByTestId('recovery-recover').click();
    await tab.waitForURL(/\/meeting-details\?id=/, WAIT).catch(fail);
    return new URL(tab.url()).searchParams.get('id');
  };
  const lines = async (meetingId) => (await app.call('api_get_meeting_transcripts', { meetingId, limit: 200, offset: 0 })).transcripts;
  await check('Monday');

  // Tuesday: a restart, and every page in turn; the home page again for its periodic checks.
  await app.restart();
  await visit(page, app.startUrl).catch(fail);
  for (const route of PAGES) {
    await page.goto(`${app.url}${route}`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
    await check(`Tuesday, ${route}`);
  }
  // The home page checks the models when it opens and every 5 s: a second round has run once
  // it asks for the speech model a second time.
  const mark = sent.length;
  await page.goto(`${app.url}/`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('home-speech-ready').waitFor(WAIT).catch(fail);
  await waitUntil(() => sentSince(mark, 'api_get_transcript_config') >= 3, 30_000, () => 'the home page did not check its models again');
  await check('Tuesday, home');

  // Wednesday: a recording started over the bridge and stopped from the recording bar, no page open.
  await page.goto('about:blank');
  const events = await app.events({ window: 'main' });
  await app.call('start_recording', {}, { timeoutMs: 60_000 });
  folders.push(await app.call('get_meeting_folder_path'));
  await microphone.say(sentence.samples);
  await events.next('transcript-update', 60_000);
  assert.equal(await app.call('recbar_action', { action: 'stop' }, { window: 'recbar' }), null);
  await events.next('recording-stopped', 60_000);
  events.close();
  await check('Wednesday');

  // Thursday: the first page opened offers it, with the line the recording saved; it goes into the library.
  await visit(page, app.startUrl).catch(fail);
  const first = await offeredIn(page);
  assert.match(await first.getByTestId('recovery-meeting').innerText(), /[1-9]\d* lines?/);
  const wednesday = await recover(page, first);
  assert.ok((await lines(wednesday)).some((line) => line.text === WORDS), 'the line of the recording is kept');
  await page.goto(`${app.url}/meetings`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('library-list').getByTestId('meeting-row').first().waitFor(WAIT).catch(fail);
  await check('Thursday');

  // Friday: a second recording from the home page, killed while it hears speech without a pause
  // (so its last words were never converted into lines), and recovered after the restart.
  await page.goto(`${app.url}/`, { waitUntil: 'domcontentloaded' });
  await startRecordingFromHome(page, fail);
  folders.push(await app.call('get_meeting_folder_path'));
  await microphone.say(sentence.samples);
  await page.getByTestId('live-line').filter({ hasText: WORDS }).first().waitFor({ timeout: scaled(60_000) }).catch(fail);
  // Twelve seconds of the speech without a pause are recorded, whenever it began.
  const speechFrom = (await app.call('get_recording_state')).active_duration;
  void microphone.say(continuousSpeech(t, 30));
  await waitUntil(async () => (await app.call('get_recording_state')).active_duration >= speechFrom + 12, 60_000,
    'twelve seconds of the speech without a pause were not recorded');
  await app.stop('SIGKILL');
  await app.launch();
  page = await context.newPage();
  await visit(page, app.startUrl).catch(fail);
  const second = await offeredIn(page);
  const row = second.getByTestId('recovery-meeting');
  assert.equal(await row.count(), 1);
  assert.equal(await row.getByTestId('recovery-audio').count(), 1);
  const friday = await recover(page, second);
  // The toast's last word on it: the speech after the saved lines was transcribed.
  const outcome = page.getByText(/^The audio \(\d+:\d\d\) and \d+ transcript lines? came back(\. \d+ more lines? (was|were) transcribed from the audio after \d+:\d\d\.|, but the audio after \d+:\d\d was not transcribed: .*)$/);
  await outcome.waitFor({ timeout: scaled(180_000) }).catch(fail);
  const told = /and (\d+) transcript lines? came back\. (\d+) more lines? (?:was|were) transcribed from the audio after/.exec(await outcome.innerText());
  assert.ok(told, `the toast does not tell of speech transcribed after the saved lines: ${await outcome.innerText()}`);
  const recovered = await lines(friday);
  // The kept lines and the new ones, all of them in the meeting. The audio after the kept line is
  // heard from where its speech ended: a line ends 400 ms after its speech, but one cut inside
  // speech that never paused ends in the speech itself, so a new line may begin up to 400 ms
  // before the kept line's end (a word heard twice there is dropped), never earlier.
  assert.equal(recovered.length, Number(told[1]) + Number(told[2]), 'the meeting holds the kept and the new lines');
  const firstEnd = Math.min(...recovered.map((line) => line.audio_end_time));
  assert.ok(recovered.some((line) => line.audio_start_time >= firstEnd - 0.401), 'the speech after the last saved line is transcribed');
  await check('Friday');

  // Saturday: the two merged from the library's selection bar, the result exported and asked about.
  await page.goto(`${app.url}/meetings`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('library-list').getByTestId('meeting-row').nth(1).waitFor(WAIT).catch(fail);
  await page.getByTestId('library-select-mode').click();
  for (const box of await page.getByTestId('library-select').all()) await box.check();
  await page.getByTestId('library-selection-bar').getByTestId('library-merge').click();
  await page.getByTestId('merge-dialog').getByTestId('merge-confirm').click(WAIT).catch(fail);
  await page.waitForURL(`**/meeting-details?id=${encodeURIComponent(wednesday)}`, WAIT).catch(fail);
  await check('Saturday, merged');

  const exported = tempFolder('journey-export');
  t.after(() => rmSync(exported, { recursive: true, force: true }));
  await page.getByTestId('meeting-export').click();
  await page.getByTestId('export-dialog').waitFor(WAIT).catch(fail);
  await page.getByTestId('export-format-markdown').click();
  await page.getByTestId('export-run').click();
  const document = path.join(exported, 'week.md');
  await page.getByTestId('file-prompt-path').fill(document);
  await page.getByTestId('file-prompt-ok').click();
  await waitUntil(() => existsSync(document), 20_000, () => `nothing was exported: ${JSON.stringify(readdirSync(exported))}`);
  assert.ok(readFileSync(document, 'utf8').includes(WORDS), 'the exported meeting holds its lines');

  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: 'The week of meetings came up [1].' });
  await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('ask-input').fill('What was said about the week of meetings?');
  await page.getByTestId('ask-input').press('Enter');
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);
  await page.getByTestId('ask-cite-marker').first().click();
  await page.getByTestId('ask-source').first().waitFor(WAIT).catch(fail);
  await check('Saturday');

  // Sunday: a last restart; nothing changed, nothing is left to recover.
  await app.restart();
  page = await context.newPage();
  await visit(page, app.startUrl).catch(fail);
  await page.getByTestId('home-speech-ready').waitFor(WAIT).catch(fail);
  await check('Sunday');
  assert.deepEqual(await app.call('recording_folders_unsaved'), []);
  assert.equal(await page.getByTestId('recovery-dialog').count(), 0);
});
