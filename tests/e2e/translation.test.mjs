// Live translation in the desktop program: speech on the test microphone becomes caption lines
// translated by a local model (played by the provider stand-in), saved with the meeting and put
// on its transcript rows; repeated failures cool down; an online provider is refused without a
// request; a meeting's summary is translated and found stale after an edit, and the meeting page
// shows the translation and translates again; a run the model broke off or the program stopped in
// fails and keeps the translation made before.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, openMainWindow } from './browser.mjs';
import { scaled, startApp, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { installSyntheticRecogniser, named, pageLines, recordSpeech, sleep } from './speech_recording.mjs';
import { startStandIn } from './stand_in.mjs';

const INTERPRETER = 'real-time meeting interpreter';
const WAIT = { timeout: scaled(20_000) };
// Live translation on, into Traditional Chinese by the summary's model, as the settings page saves it.
const TRANSLATING = { enabled: true, target: 'zh-TW', provider: 'summary', model: '', fontSize: 26, opacity: 0.75, showOriginal: true, autoShow: false, bounds: null, defaultsRev: 1 };

async function translatingApp(t, env = {}, releaseCandidate = false) {
  const standIn = await startStandIn(t);
  let app;
  if (releaseCandidate) {
    app = await startApp(t, { releaseCandidate, env: { ...standIn.env, ...env } });
    assert.equal(await app.call('check_first_launch'), true);
    assert.equal(await app.call('initialize_fresh_database'), null);
  } else {
    app = await startWithFreshLibrary(t, { ...standIn.env, ...env });
  }
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  return { standIn, app };
}

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();
const summaryResult = (markdown) => `'${JSON.stringify({ markdown }).replaceAll("'", "''")}'`;

/** A program whose recordings are heard by the synthetic recogniser and translated by the stand-in, with its sound server and a sentence to say. */
async function recordingTranslator(t, { env = {}, releaseCandidate = false } = {}) {
  const speech = spokenSentence(t);
  const pulse = await startPulse(t);
  const { standIn, app } = await translatingApp(t, { PULSE_SERVER: pulse.server, ...env }, releaseCandidate);
  installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
  await app.call('api_save_transcript_config', { provider: 'sherpa', model: 'firered2-ctc-fp32' });
  return { speech, pulse, standIn, app };
}

const chatRequests = async (standIn) =>
  (await standIn.requests()).filter((r) => r.path === '/api/chat' || r.path === '/v1/chat/completions');

test('three sentences become pending, streaming and done captions, saved with the meeting and put on its rows', async (t) => {
  const { speech, pulse, standIn, app } = await recordingTranslator(t);
  await standIn.chatRule({ systemContains: INTERPRETER, chunks: ['早安', '，各位', '。'], intervalMs: 120 });
  const applied = await app.call('translator_set_settings', {
    settings: { enabled: true, target: 'zh-TW', provider: 'summary', model: '', fontSize: 26, opacity: 0.75, showOriginal: true, autoShow: false, bounds: null, defaultsRev: 0 },
  });
  assert.equal(applied.defaultsRev, 1);

  const { events, folder } = await recordSpeech(t, app, pulse, speech, async ({ say, hear, until }) => {
    for (let i = 0; i < 3; i++) {
      await hear(await say());
      await until('caption-update', (line) => line.status === 'done');
      await sleep(1500);  // keeps the sentences apart
    }
  });
  const updates = named(events, 'transcript-update').filter((u) => !u.is_partial);
  const captions = named(events, 'caption-update');
  const done = captions.filter((c) => c.status === 'done');
  assert.ok(done.length >= 3, JSON.stringify(captions));
  for (const line of done) {
    const stages = captions.filter((c) => c.ids.some((id) => line.ids.includes(id))).map((c) => c.status);
    assert.equal(stages[0], 'pending', JSON.stringify(stages));
    assert.ok(stages.includes('streaming'), JSON.stringify(stages));
    assert.equal(stages.at(-1), 'done');
    assert.deepEqual([line.translation, line.target], ['早安，各位。', 'zh-TW']);
  }
  assert.deepEqual(named(events, 'caption-status').at(-1), { state: 'ok', message: null, model: 'm' });
  // The system prompt names the target and the request carries the transcript's words.
  const [request, next] = await chatRequests(standIn);
  assert.match(String(request.body), /Traditional Chinese as used in Taiwan/);
  // The next request quotes the line before it, whole, as its context.
  const quoted = JSON.parse(next.body).messages[0].content.match(/<previous>(.*)<\/previous>/s)?.[1];
  assert.equal(quoted, done[0].source.trim());

  const saved = readFileSync(path.join(folder, 'translations.jsonl'), 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.equal(saved.length, done.length);
  assert.deepEqual(Object.keys(saved[0]), ['sequenceIds', 'audioStart', 'audioEnd', 'speakerKey', 'target', 'source', 'translation', 'model']);
  assert.deepEqual(saved.map((s) => s.sequenceIds), done.map((d) => d.ids));

  const meeting = await app.call('api_save_transcript', {
    meetingTitle: 'Planning', transcripts: pageLines(updates), folderPath: folder,
    meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
  });
  const rows = (await app.call('api_get_meeting', { meetingId: meeting.meeting_id })).transcripts;
  const attached = await app.call('translator_saved_translations', { meetingId: meeting.meeting_id });
  // Each saved line goes to a row of one of its own segments (a line of several segments to the last).
  const translatedIds = new Set(done.flatMap((d) => d.ids));
  const translatedRows = new Set(rows.filter((r) =>
    updates.some((u) => translatedIds.has(u.sequence_id) && u.audio_start_time === r.audio_start_time)).map((r) => r.id));
  assert.ok(attached.length > 0);
  for (const row of attached) {
    assert.ok(translatedRows.has(row.segmentId), JSON.stringify(row));
    assert.match(row.translation, /^早安，各位。( 早安，各位。)*$/);
    assert.equal(row.target, 'zh-TW');
  }
  assert.equal(attached.map((a) => a.translation.split(' ').length).reduce((a, b) => a + b), done.length);
  assert.deepEqual(await app.call('translator_saved_translations', { meetingId: 'none' }), []);
});

test('three failures in a row cool down, and an online provider is refused without a request', async (t) => {
  const { speech, pulse, standIn, app } = await recordingTranslator(t);
  await standIn.chatRule({ systemContains: INTERPRETER, status: 500, errorBody: 'model crashed' });
  await app.call('translator_set_settings', { settings: TRANSLATING });
  const { events } = await recordSpeech(t, app, pulse, speech, async ({ say, until }) => {
    for (let i = 0; i < 6 && (await app.call('translator_last_status'))?.state !== 'cooldown'; i++) {
      await say();
      await until('caption-update', (line) => line.status === 'error');
      await sleep(1000);
    }
  });
  const statuses = named(events, 'caption-status').map((s) => s.state);
  assert.deepEqual(statuses.slice(-2), ['error', 'cooldown'], JSON.stringify(statuses));
  assert.match(named(events, 'caption-status').at(-1).message, /20/);

  // An online summary provider: live translation refuses before anything is sent.
  const before = (await chatRequests(standIn)).length;
  await app.call('api_save_model_config', { provider: 'openai', model: 'gpt-4o-mini', whisperModel: 'small', apiKey: 'sk-test-key-123456', ollamaEndpoint: null });
  await assert.rejects(app.call('translator_test', { text: 'Good morning everyone', settings: TRANSLATING }),
    /^Error: Live translation only uses an AI that runs on this computer; an online service is connected now$/);
  await assert.rejects(app.call('translator_test', { text: '大家早安', settings: TRANSLATING }), /same_language/);
  assert.equal((await chatRequests(standIn)).length, before);
});

// Summaries by an online service: live translation never sends there, and the live view's banner
// says it needs the translation model on this computer, with its download, not that a download
// is missing; the refusal itself stays in the banner's details.
test('with summaries made online, the live banner says live translation needs the model on this computer', async (t) => {
  const { speech, pulse, app } = await recordingTranslator(t);
  const { page, fail } = await openMainWindow(t, app, { language: 'de' });
  await app.call('api_save_model_config', { provider: 'openai', model: 'gpt-4o-mini', whisperModel: 'small', apiKey: 'sk-test-key-123456', ollamaEndpoint: null });
  await app.call('translator_set_settings', { settings: TRANSLATING });
  await page.reload();  // the summaries' provider as the page reads it at its start
  await recordSpeech(t, app, pulse, speech, async ({ say, until }) => {
    await say();
    await until('caption-status', (status) => status.state === 'error');
    const banner = page.getByTestId('live-translation-banner');
    await banner.getByText('Die Live-Übersetzung braucht das eingebaute Übersetzungsmodell auf diesem Computer.').waitFor(WAIT).catch(fail);
    assert.equal(await banner.getByRole('button', { name: 'Übersetzungsmodell herunterladen' }).count(), 1);
    assert.equal(await banner.getByText('Das Übersetzungsmodell ist noch nicht heruntergeladen.').count(), 0);
    assert.match(await banner.locator('details').textContent(), /Die Live-Übersetzung nutzt nur eine KI, die auf diesem Computer läuft/);
  });
});

test('into English a Portuguese sentence is translated and an English one is left as it is', async (t) => {
  const { standIn, app } = await translatingApp(t);
  await standIn.chatRule({ systemContains: INTERPRETER, chunks: ['The approved budget is R$ 12,500.00.'] });
  const intoEnglish = { ...TRANSLATING, target: 'en' };
  const answer = await app.call('translator_test', { text: 'O orçamento aprovado é de R$ 12.500,00 até sexta-feira, 15/01.', settings: intoEnglish });
  assert.match(answer, /^The approved budget is R\$ 12,500\.00\.\n/);
  assert.ok(JSON.parse((await chatRequests(standIn)).at(-1).body).messages.some((m) => m.content.includes('orçamento aprovado')));
  const asked = (await chatRequests(standIn)).length;
  await assert.rejects(app.call('translator_test', { text: 'Good morning everyone, thank you for joining.', settings: intoEnglish }), /same_language/);
  assert.equal((await chatRequests(standIn)).length, asked);
});

test('at the heaviest load live translation asks no model: the lines stay as said and the status says paused', async (t) => {
  // The release candidate takes a forced load level.
  const { speech, pulse, standIn, app } = await recordingTranslator(t, { env: { TOVRINAX_LOAD_LEVEL: '3' }, releaseCandidate: true });
  await standIn.chatRule({ systemContains: INTERPRETER, reply: '早安。' });
  await app.call('translator_set_settings', {
    settings: TRANSLATING,
  });
  const { events } = await recordSpeech(t, app, pulse, speech, async ({ say, until }) => {
    await until('load-guard', (guard) => guard.level === 3);
    await say();
    await until('caption-update', (line) => line.status === 'original');
  });
  assert.equal(named(events, 'caption-status').at(-1)?.state, 'paused');
  assert.equal(named(events, 'caption-update').filter((line) => line.status === 'done').length, 0);
  assert.equal((await chatRequests(standIn)).length, 0, 'no model was asked');
});

test('a translation of the recording before that fails while the next one runs is not told in its captions', async (t) => {
  const { speech, pulse, standIn, app } = await recordingTranslator(t);
  await app.call('translator_set_settings', {
    settings: TRANSLATING,
  });
  // The first recording's line fails late, once the next recording runs; the next one's is translated.
  await standIn.chatRule({ systemContains: INTERPRETER, times: 1, delayMs: scaled(15_000), status: 500, errorBody: 'model crashed' });
  await standIn.chatRule({ systemContains: INTERPRETER, reply: '早安。' });
  const first = await recordSpeech(t, app, pulse, speech, async ({ say, until }) => {
    await say();
    await until('caption-update', (line) => line.status === 'pending');
  });
  const earlier = new Set(named(first.events, 'caption-update').flatMap((line) => line.ids));
  const second = await recordSpeech(t, app, pulse, speech, async ({ say, until }) => {
    assert.doesNotMatch(app.readLog(), /Live translation failed/, 'the first line failed before the next recording began');
    // The loop translates one line at a time: the next recording's line is done after the failure.
    await say();
    await until('caption-update', (line) => line.status === 'done');
  });
  assert.match(app.readLog(), /Live translation failed: serverError:500\|/);
  const told = named(second.events, 'caption-update');
  assert.deepEqual(told.filter((line) => line.ids.some((id) => earlier.has(id))), [], JSON.stringify(told));
  assert.deepEqual(named(second.events, 'caption-status'), [{ state: 'ok', message: null, model: 'm' }]);
  const recent = await app.call('translator_recent_lines');
  assert.ok(recent.length > 0 && recent.every((line) => line.status === 'done' && !line.ids.some((id) => earlier.has(id))), JSON.stringify(recent));
});

test('a line of the recording before that is translated while the next one runs is saved with its own meeting only', async (t) => {
  const { speech, pulse, standIn, app } = await recordingTranslator(t);
  await app.call('translator_set_settings', { settings: TRANSLATING });
  // The first recording's line is answered late, once the next recording runs.
  await standIn.chatRule({ systemContains: INTERPRETER, times: 1, delayMs: scaled(15_000), reply: '晚安。' });
  await standIn.chatRule({ systemContains: INTERPRETER, reply: '早安。' });
  const first = await recordSpeech(t, app, pulse, speech, async ({ say, hear }) => {
    await hear(await say());
    await waitUntil(async () => (await chatRequests(standIn)).length > 0, scaled(20_000), 'the line was never sent to the model');
  });
  const earlier = named(first.events, 'transcript-update').filter((u) => !u.is_partial).map((u) => u.sequence_id);
  const second = await recordSpeech(t, app, pulse, speech, async ({ say, until }) => {
    await say();
    // The loop translates one line at a time: the next recording's line is done after the late one.
    await until('caption-update', (line) => line.status === 'done');
  });
  const saved = (folder) => readFileSync(path.join(folder, 'translations.jsonl'), 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(saved(first.folder).map((s) => [s.sequenceIds, s.translation]), [[earlier, '晚安。']]);
  assert.ok(saved(second.folder).every((s) => s.translation === '早安。'), JSON.stringify(saved(second.folder)));
  assert.deepEqual(named(second.events, 'caption-update').filter((line) => line.translation === '晚安。'), [], 'the late line was told in the next recording');
});

test('lines still being translated when the recording stops are saved with its meeting', async (t) => {
  const { speech, pulse, standIn, app } = await recordingTranslator(t);
  await app.call('translator_set_settings', {
    settings: TRANSLATING,
  });
  // A slow model: the lines said last are translated after the stop.
  await standIn.chatRule({ systemContains: INTERPRETER, reply: '早安。', delayMs: scaled(6000) });
  const { events, folder } = await recordSpeech(t, app, pulse, speech, async ({ say, hear }) => {
    for (let i = 0; i < 3; i++) {
      await hear(await say());
      await sleep(1500);  // keeps the sentences apart
    }
  });
  const said = named(events, 'transcript-update').filter((u) => !u.is_partial).map((u) => u.sequence_id);
  assert.ok((await app.call('translator_recent_lines')).some((line) => line.status === 'pending'), 'every line was translated before the stop');
  await waitUntil(async () => (await app.call('translator_recent_lines')).every((line) => line.status === 'done'), scaled(60_000),
    'the lines were never translated');
  const saved = readFileSync(path.join(folder, 'translations.jsonl'), 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(saved.flatMap((s) => s.sequenceIds), said);
  assert.ok(saved.every((s) => s.translation === '早安。'));
});

test('lines waiting for a translation when it is switched off are shown as said', async (t) => {
  const { speech, pulse, standIn, app } = await recordingTranslator(t);
  await app.call('translator_set_settings', {
    settings: TRANSLATING,
  });
  // A slow model: the first line is being translated while the next ones wait.
  await standIn.chatRule({ systemContains: INTERPRETER, reply: '早安。', delayMs: scaled(15_000) });
  let lines = [];
  const waiting = async () => (lines = await app.call('translator_recent_lines')).filter((line) => line.status === 'pending');
  const { events } = await recordSpeech(t, app, pulse, speech, async ({ say }) => {
    for (let i = 0; i < 3; i++) {
      await say();
      await sleep(1500);  // keeps the sentences apart
    }
    await waitUntil(async () => (await waiting()).length === 3, scaled(20_000), () => `the lines did not wait: ${JSON.stringify(lines)}`);
    assert.equal(await app.call('caption_window_set', { visible: false }), false);
    // The line being translated ends as translated, also when its answer was streaming at the
    // switch; the others are shown as said, none left waiting.
    const settled = async () => (lines = await app.call('translator_recent_lines')).every((line) => line.status === 'original' || line.status === 'done');
    await waitUntil(settled, scaled(30_000), () => `lines wait for good: ${JSON.stringify(lines)}`);
  });
  assert.ok(lines.some((line) => line.status === 'original'), JSON.stringify(lines));
  assert.ok(lines.every((line) => line.status === 'original' || line.status === 'done'), JSON.stringify(lines));
  const said = named(events, 'transcript-update').filter((u) => !u.is_partial).map((u) => u.sequence_id);
  assert.deepEqual(lines.flatMap((line) => line.ids).sort((a, b) => a - b), said);
});

test('a summary is translated in the background, read back current, and stale after an edit', async (t) => {
  const { standIn, app } = await translatingApp(t);
  await standIn.chatRule({ systemContains: '會議記錄翻譯', reply: '```markdown\n## 決議\n週五出貨。\n```' });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Review', transcripts: [{ id: 's0', text: 'we ship friday', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, duration: 2 }],
  });
  await assert.rejects(app.call('bilingual_translate', { meetingId: id }), /^Error: This meeting has no summary yet$/);
  sql(app, `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result)
             VALUES ('${id}', 'completed', '2026-12-18T09:00:00Z', '2026-12-18T09:00:00Z', ${summaryResult('## Decisions\nWe ship on Friday.')})`);

  // An English user whose meetings are held in English only has nothing to translate into; one who
  // also chose Taiwan Chinese for their meetings gets that, also while recordings are set to
  // automatic.
  assert.equal((await app.call('bilingual_get', { meetingId: id })).target, null);
  await app.call('set_language_preference', { language: 'auto' });
  await app.call('set_meeting_languages', { languages: ['en'] });
  assert.equal((await app.call('bilingual_get', { meetingId: id })).target, null);
  await app.call('set_meeting_languages', { languages: ['en', 'zh-TW'] });
  assert.equal((await app.call('bilingual_get', { meetingId: id })).target, 'zh-TW');
  const stream = await app.events({ window: 'main' });
  assert.equal(await app.call('bilingual_translate', { meetingId: id }), null);
  const seen = [];
  for (;;) {
    const { payload } = await stream.next('summary-translation-updated', 30_000);
    seen.push([payload.status, payload.done, payload.total]);
    if (payload.status !== 'running') break;
  }
  stream.close();
  assert.deepEqual(seen, [['running', 0, 1], ['running', 1, 1], ['completed', 1, 1]]);
  const view = await app.call('bilingual_get', { meetingId: id });
  assert.equal(view.stale, false);
  assert.deepEqual([view.translation.language, view.translation.content, view.translation.status, view.target],
    ['zh-TW', '## 決議\n週五出貨。', 'completed', 'zh-TW']);
  sql(app, `UPDATE summary_processes SET result = ${summaryResult('## Decisions\nWe ship on Monday.')} WHERE meeting_id = '${id}'`);
  assert.equal((await app.call('bilingual_get', { meetingId: id })).stale, true);

  // The meeting page shows the translation in place of the summary, and a new run clears the staleness.
  // (The page shows a summary whose meeting has the record a summary run leaves.)
  sql(app, `INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at)
             VALUES ('${id}', 'we ship friday', 'ollama', 'm', '2026-12-18T09:00:00Z')`);
  const asked = (await chatRequests(standIn)).length;
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  // The first run chose the built-in summary model; the stand-in plays the model again.
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('bilingual-stale').waitFor(WAIT).catch(fail);
  await page.getByTestId('bilingual-select').click();
  assert.match(await page.getByTestId('bilingual-translation').innerText(), /週五出貨/);
  // The page sent the first run's meeting language as it opened; this user holds meetings in
  // Taiwan Chinese too.
  await app.call('set_language_preference', { language: 'zh-TW' });
  await page.getByTestId('bilingual-retranslate').click();
  // The click's run may not have reached the back end at the first look: wait for its request too,
  // and read the state after the request is seen, as a state read before it may predate the run.
  let after;
  for (const started = Date.now(); Date.now() - started < scaled(20_000); await sleep(200)) {
    const sent = (await chatRequests(standIn)).length > asked;
    after = await app.call('bilingual_get', { meetingId: id });
    if (sent && !after.running && after.translation.status !== 'running') break;
  }
  assert.deepEqual([after.running, after.stale, after.translation.status, after.translation.error], [false, false, 'completed', null]);
  assert.equal((await chatRequests(standIn)).length, asked + 1);
  // The page heard the run end and shows the new translation as current.
  await page.getByTestId('bilingual-stale').waitFor({ ...WAIT, state: 'detached' }).catch(fail);
  await page.getByTestId('bilingual-translation').waitFor(WAIT).catch(fail);

  // The model server is gone when a German user translates again. Read later in Japanese, the
  // failure kept with the translation says in Japanese that Ollama on this computer is not
  // answering, without its code or the German.
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: 'http://127.0.0.1:9' });
  await app.call('ui_language_set', { language: 'de' });
  await app.call('bilingual_translate', { meetingId: id });
  let failed;
  for (const started = Date.now(); Date.now() - started < scaled(20_000); await sleep(200)) {
    failed = await app.call('bilingual_get', { meetingId: id });
    if (!failed.running && failed.translation.status === 'failed') break;
  }
  assert.equal(failed.translation.status, 'failed');
  assert.match(failed.translation.error, /^refused\|/);
  await page.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'ja'));
  await page.reload();
  const shown = await page.getByTestId('bilingual-failed').innerText();
  assert.match(shown, /^翻訳が完了しませんでした/);
  assert.match(shown, /このコンピューターの Ollama が応答しません。/, shown);
  assert.doesNotMatch(shown, /refused\||Verbindung|antwortet|Computer|(?!Ollama)\b[A-Za-z]{4,}/, shown);
});

test('a translated summary survives a run the model broke off and one the program stopped in', async (t) => {
  const { standIn, app } = await translatingApp(t);
  await app.call('ui_language_set', { language: 'en' });
  await app.call('set_language_preference', { language: 'auto' });
  await app.call('set_meeting_languages', { languages: ['de', 'en'] });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Planung', transcripts: [{ id: 's0', text: '我們週五出貨', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2 }],
  });
  const summarise = (markdown) =>
    sql(app, `INSERT OR REPLACE INTO summary_processes (meeting_id, status, created_at, updated_at, result)
              VALUES ('${id}', 'completed', '2026-12-18T09:00:00Z', '2026-12-18T09:00:00Z', ${summaryResult(markdown)})`);
  const runEnds = async () => {
    let view;
    for (const started = Date.now(); Date.now() - started < scaled(20_000); await sleep(200)) {
      view = await app.call('bilingual_get', { meetingId: id });
      if (!view.running && view.translation && view.translation.status !== 'running') return view;
    }
    assert.fail(`the run did not end: ${JSON.stringify(view)}`);
  };
  summarise('## 決議\n週五出貨。');
  await standIn.chatRule({ systemContains: '會議記錄翻譯', reply: '## Decisions\nWe ship on Friday.', times: 1 });
  await app.call('bilingual_translate', { meetingId: id });
  const kept = '## Decisions\nWe ship on Friday.';
  assert.equal((await runEnds()).translation.content, kept);

  // The summary grows; the model stops at its answer budget half-way through the translation.
  summarise('## 決議\n週五出貨，下週一開始安裝，王小明負責聯絡客戶。');
  await standIn.chatRule({ systemContains: '會議記錄翻譯', reply: '## Decisions\nWe ship on Friday, installation', finishReason: 'length', times: 1 });
  await app.call('bilingual_translate', { meetingId: id });
  const broken = await runEnds();
  assert.deepEqual([broken.translation.status, broken.translation.error, broken.translation.content],
    ['failed', "The model's answer stopped before the end of a section", kept]);

  // The program stops while the model is still answering: at the next start the run is failed,
  // the earlier translation still there, and a new run can be started.
  await standIn.chatRule({ systemContains: '會議記錄翻譯', stallAfter: 0, stallMs: 0, heartbeatMs: 200, times: 1 });
  await app.call('bilingual_translate', { meetingId: id });
  for (const started = Date.now(); (await chatRequests(standIn)).length < 3; await sleep(100))
    assert.ok(Date.now() - started < scaled(20_000), 'the stalled request never came');
  await app.restart();
  const stopped = await app.call('bilingual_get', { meetingId: id });
  assert.deepEqual([stopped.running, stopped.translation.status, stopped.translation.error, stopped.translation.content],
    [false, 'failed', 'The translation was cut short when the program closed', kept]);
  await standIn.chatRule({ systemContains: '會議記錄翻譯', reply: '## Decisions\nWe ship on Friday; installation starts Monday.' });
  await app.call('bilingual_translate', { meetingId: id });
  const again = await runEnds();
  assert.deepEqual([again.translation.status, again.stale, again.translation.content],
    ['completed', false, '## Decisions\nWe ship on Friday; installation starts Monday.']);
});
