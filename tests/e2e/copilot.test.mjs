// The live assistant during a recording on the test microphone, its model played by the provider
// stand-in: live notes and an answered question reach the page's events and the panel, the session
// file lands in the meeting folder, and the saved meeting keeps the data and gives it to its
// summary and its page; a follow-up suggestion shows in the panel; an answer that comes back after
// its recording ended never reaches the next recording; a question the program closed on before
// its answer came reads as unanswered after the restart; switching the assistant off for the
// recording ends the request it waits for; and a transcription that falls behind
// raises the load guard, and the assistant holds back.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { QUIET_ASSISTANT, whisperAssistantApp } from './assistant_recording.mjs';
import { installSyntheticRecogniser, pageLines, named, recordSpeech, sleep, testMicrophone } from './speech_recording.mjs';
import { startStandIn } from './stand_in.mjs';

const NOTES = '## 重點\n- [00:05] 報價 100 元';

async function assistantApp(t) {
  const speech = spokenSentence(t);
  const pulse = await startPulse(t);
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, { ...standIn.env, PULSE_SERVER: pulse.server });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
  await app.call('api_save_transcript_config', { provider: 'sherpa', model: 'firered2-ctc-fp32' });
  const stored = await app.call('copilot_set_settings', { settings: QUIET_ASSISTANT });
  assert.equal(stored.enabled, true);
  return { speech, pulse, standIn, app };
}

/** Waits for the sentence's final line: the assistant reads no provisional ones. */
async function heardInFull(sentence, hear, until) {
  const heard = await hear(sentence);
  if (heard.payload.is_partial) await until('transcript-update', (update) => !update.is_partial);
}

const notesRequests = async (standIn) =>
  (await standIn.requests()).filter((r) => String(r.body).includes('# 目前的會議記錄'));

const WAIT = { timeout: scaled(20_000) };

/**
 * Asks for live notes until `done`: the assistant takes a heard line in on its own loop, and a
 * refresh that comes first finds nothing new to note and starts nothing, so the test asks again,
 * as a user would.
 */
async function refreshNotesUntil(app, done, what) {
  const deadline = Date.now() + scaled(60_000);
  for (;;) {
    await app.call('copilot_refresh_notes');
    if (await done()) return;
    if (Date.now() > deadline) throw new Error(`${what} ${scaled(60_000) / 1000} s after the line was heard`);
    await sleep(1_000);
  }
}

/** The panel beside the live view shows the session's notes and answers, in English and in Chinese. */
async function checkPanel(page, fail) {
  const panel = page.getByTestId('copilot-panel');
  await panel.waitFor(WAIT).catch(fail);
  await panel.getByTestId('copilot-notes').filter({ hasText: '報價 100 元' }).waitFor(WAIT).catch(fail);
  assert.match(await panel.getByTestId('copilot-notes').innerText(), /Key points[\s\S]*報價 100 元[\s\S]*Covers the recording up to/);
  await panel.getByTestId('copilot-tab-questions').click();
  await panel.getByTestId('copilot-questions').filter({ hasText: '價格是 100 元' }).waitFor(WAIT).catch(fail);
  assert.match(await panel.getByTestId('copilot-status').innerText(), /Listening|Working/);

  await page.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'zh-TW'));
  await page.reload();
  await page.getByTestId('copilot-tab-notes').filter({ hasText: '筆記' }).click({ timeout: scaled(20_000) }).catch(fail);
  assert.match(await page.getByTestId('copilot-notes').innerText(), /重點[\s\S]*報價 100 元[\s\S]*已整理到錄音/);
  await page.getByTestId('copilot-tab-questions').filter({ hasText: '提問' }).click();
  assert.match(await page.getByTestId('copilot-questions').innerText(), /價格多少？[\s\S]*價格是 100 元/);
}

test('a recording gets live notes and an answer, shown in the panel and kept with the saved meeting', async (t) => {
  const { speech, pulse, standIn, app } = await assistantApp(t);
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  // The first run chose its own speech and summary models; the test uses the synthetic recogniser
  // and the stand-in.
  await app.call('api_save_transcript_config', { provider: 'sherpa', model: 'firered2-ctc-fp32' });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ userContains: '# 目前的會議記錄', reply: NOTES });
  await standIn.chatRule({ userContains: '# 問題', reply: '價格是 100 元 [00:05]' });

  let asked;
  const { events, folder } = await recordSpeech(t, app, pulse, speech, async ({ say, hear, until }) => {
    await heardInFull(await say(), hear, until);
    await refreshNotesUntil(app, async () => (await app.call('copilot_get_state')).data.notes.keyPoints.length > 0, 'no live notes');
    await until('copilot-update', (s) => s.data.notes.keyPoints.length > 0);
    asked = await app.call('copilot_ask', { question: '價格多少？' });
    await until('copilot-update', (s) => s.data.qa.some((q) => q.status === 'done'));
    await checkPanel(page, fail);
  });

  assert.deepEqual([asked.status, asked.question, asked.answer], ['pending', '價格多少？', null]);
  const updates = named(events, 'copilot-update');
  const last = updates.at(-1).data;
  assert.deepEqual(last.notes.keyPoints.map((k) => k.text), ['報價 100 元']);
  assert.deepEqual(last.qa.map((q) => [q.question, q.status, q.answer]), [['價格多少？', 'done', '價格是 100 元 [00:05]']]);
  assert.ok(named(events, 'copilot-status').some((s) => s.state === 'working'));

  // The session file, in the meeting folder, holds the session once it ended (6 s after the stop).
  const file = path.join(folder, 'copilot.json');
  await waitUntil(async () => !(await app.call('copilot_get_state')).recording, 15_000, () => 'the end of the session');
  await waitUntil(() => existsSync(file), 5_000, () => 'copilot.json');
  const saved = JSON.parse(readFileSync(file, 'utf8'));
  assert.equal(saved.sessionId, last.sessionId);
  assert.deepEqual(saved.notes.keyPoints, last.notes.keyPoints);

  const transcript = named(events, 'transcript-update').filter((u) => !u.is_partial);
  const meeting = await app.call('api_save_transcript', {
    meetingTitle: 'Planning', transcripts: pageLines(transcript), folderPath: folder,
    meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
  });
  assert.equal(await app.call('copilot_attach_meeting', { meetingId: meeting.meeting_id }), true);
  const stored = await app.call('copilot_get_meeting', { meetingId: meeting.meeting_id });
  assert.equal(stored.meetingId, meeting.meeting_id);
  assert.deepEqual([stored.notes, stored.qa], [saved.notes, saved.qa]);
  const input = await app.call('copilot_summary_input', { meetingId: meeting.meeting_id });
  assert.match(input.text, /# 現場記錄\n## 重點\n- \[00:05\] 報價 100 元/);
  assert.equal(input.notesAppendix, null);
  await assert.rejects(app.call('copilot_ask', { question: '   ' }), /請輸入問題/);

  // The meeting page shows what the assistant kept, folded into one line until it is opened.
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meeting.meeting_id)}`, { waitUntil: 'domcontentloaded' });
  const section = page.getByTestId('meeting-copilot');
  await section.getByTestId('meeting-copilot-summary').filter({ hasText: '現場記錄' }).waitFor(WAIT).catch(fail);
  await section.getByTestId('meeting-copilot-toggle').click();
  assert.match(await section.getByTestId('copilot-notes').innerText(), /重點[\s\S]*報價 100 元/);
  await section.getByTestId('meeting-copilot-tab-questions').click();
  assert.match(await section.getByTestId('copilot-questions').innerText(), /價格多少？[\s\S]*價格是 100 元/);
});

test('a follow-up suggestion of the recording shows in the panel in English and in Chinese', async (t) => {
  const suggestion = '報價是否含稅？';
  const { speech, pulse, standIn, app, configure } = await whisperAssistantApp(t, {
    script: 'We will send the quote by Friday and confirm the delivery date next week.',
    assistant: { ...QUIET_ASSISTANT, followUp: true },
  });
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  await configure();  // the first run chose its own models
  await standIn.chatRule({ userContains: '# 最近的對話', reply: JSON.stringify([{ text: suggestion, score: 9 }]) });

  const { events } = await recordSpeech(t, app, pulse, speech, async ({ say, hear, until }) => {
    await hear(await say());
    // The follow-up check runs 20 s into the session, on the forty characters of that line.
    await until('copilot-update', (s) => s.data.suggestions.length > 0);
    const panel = page.getByTestId('copilot-panel');
    await panel.getByTestId('copilot-tab-suggestions').click({ timeout: scaled(20_000) }).catch(fail);
    await panel.getByTestId('copilot-suggestions').filter({ hasText: suggestion }).waitFor(WAIT).catch(fail);
    assert.match(await panel.getByTestId('copilot-suggestions').innerText(), /Follow-up[\s\S]*報價是否含稅？/);

    await page.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'zh-TW'));
    await page.reload();
    await page.getByTestId('copilot-tab-suggestions').filter({ hasText: '建議' }).click({ timeout: scaled(20_000) }).catch(fail);
    await page.getByTestId('copilot-suggestions').filter({ hasText: suggestion }).waitFor(WAIT).catch(fail);
    assert.match(await page.getByTestId('copilot-suggestions').innerText(), /追問[\s\S]*報價是否含稅？/);
  });
  const kept = named(events, 'copilot-update').at(-1).data.suggestions;
  assert.deepEqual(kept.map((s) => [s.kind, s.text]), [['followUp', suggestion]]);
  assert.ok((await standIn.requests()).some((r) => String(r.body).includes('We will send the quote by Friday')));
});

test('an answer that arrives after its recording ended is not written into the next one', async (t) => {
  const { speech, pulse, standIn, app } = await assistantApp(t);
  await standIn.chatRule({ userContains: '# 目前的會議記錄', reply: '## 重點\n- [00:01] 上一場的重點', delayMs: 12_000 });
  let first;
  await recordSpeech(t, app, pulse, speech, async ({ say, hear, until }) => {
    await heardInFull(await say(), hear, until);
    await refreshNotesUntil(app, async () => (await notesRequests(standIn)).length > 0, 'no notes request');
    first = (await app.call('copilot_get_state')).data.sessionId;
  });
  await recordSpeech(t, app, pulse, speech, async () => {
    const state = await app.call('copilot_get_state');
    assert.notEqual(state.data.sessionId, first);
    assert.match(state.data.sessionId, /-2$/);
    await sleep(13_000);  // the slow answer has come back meanwhile
    const after = await app.call('copilot_get_state');
    assert.equal(after.data.sessionId, state.data.sessionId);
    assert.deepEqual(after.data.notes.keyPoints, []);
  });
});

test('a question the program closed on before its answer came reads as unanswered, not as still waiting', async (t) => {
  const { speech, pulse, standIn, app } = await assistantApp(t);
  await app.call('ui_language_set', { language: 'fr' });
  // A slow local model: the answer is far off when the user stops, saves and quits.
  await standIn.chatRule({ userContains: '# 問題', reply: 'Vendredi [00:01].', delayMs: 120_000 });
  const { events, folder } = await recordSpeech(t, app, pulse, speech, async ({ say, hear, until }) => {
    await heardInFull(await say(), hear, until);
    await app.call('copilot_ask', { question: 'Quand part le devis ?' });
    await waitUntil(async () => (await standIn.requests()).some((r) => String(r.body).includes('# 問題')), scaled(20_000),
      () => 'the question never reached the model');
  });
  await waitUntil(async () => !(await app.call('copilot_get_state')).recording, 15_000, () => 'the end of the session');
  await waitUntil(() => existsSync(path.join(folder, 'copilot.json')), 5_000, () => 'copilot.json');
  const meeting = await app.call('api_save_transcript', {
    meetingTitle: 'Devis', transcripts: pageLines(named(events, 'transcript-update').filter((u) => !u.is_partial)), folderPath: folder,
    meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
  });
  assert.equal(await app.call('copilot_attach_meeting', { meetingId: meeting.meeting_id }), true);
  // While its session is the last one, the answer may still come.
  assert.equal((await app.call('copilot_get_meeting', { meetingId: meeting.meeting_id })).qa[0].status, 'pending');

  await app.restart();
  const [entry] = (await app.call('copilot_get_meeting', { meetingId: meeting.meeting_id })).qa;
  assert.deepEqual([entry.question, entry.status, entry.answer], ['Quand part le devis ?', 'error', null]);
  assert.match(entry.error, /^Aucune réponse n’est arrivée .*« Poser une question sur cette réunion »$/);
});

test('switching the assistant off for the recording ends the model request it waits for', async (t) => {
  const { speech, pulse, standIn, app } = await assistantApp(t);
  // The assistant is off, and the user turns it on for this recording only.
  await app.call('copilot_set_settings', { settings: { ...QUIET_ASSISTANT, enabled: false } });
  // A local model that has not begun to answer the notes.
  await standIn.chatRule({ userContains: '# 目前的會議記錄', chunks: [NOTES], stallAfter: 0, stallMs: 0, heartbeatMs: 200 });
  await recordSpeech(t, app, pulse, speech, async ({ say, hear, until }) => {
    await app.call('copilot_enable_for_session', { on: true });
    await heardInFull(await say(), hear, until);
    await refreshNotesUntil(app, async () => (await notesRequests(standIn)).length > 0, 'no notes request');
    await app.call('copilot_enable_for_session', { on: false });
    // Not left to hold the model for its four minutes.
    await waitUntil(async () => (await standIn.streamCloses()) === 1, scaled(20_000), () => 'the notes request still waits');
    assert.deepEqual((await app.call('copilot_get_state')).data.notes.keyPoints, []);
  });
});

test('a transcription that falls behind raises the load guard and the assistant holds back', async (t) => {
  const { pulse, speech, app } = await whisperAssistantApp(t, {
    script: 'A line from the stand-in.',
    assistant: { ...QUIET_ASSISTANT, followUp: true },
    // Each run takes twenty seconds, twice the load guard's look: the chunks said meanwhile (one
    // every five seconds) wait at every look, however the looks fall against the runs, though a
    // run hears all the chunks that waited for it.
    stepMs: 5000,
  });
  const microphone = testMicrophone(t, pulse);
  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Busy' }, { timeoutMs: 60_000 });

  let raised = null;
  const waited = stream.next('load-guard', 180_000).then((event) => { raised = event; });
  for (let said = 0; !raised && said < 40; said++) {
    await microphone.say(speech.samples);
    await sleep(700);
  }
  await waited;
  assert.deepEqual(raised.payload, { level: 1 });
  const log = await app.waitForLog('Load guard: level 0 -> 1 (backlog');
  assert.match(log, /Load guard: level 0 -> 1 \(backlog ([4-9]|\d{2,}),/, 'the backlog raised it');
  const guarded = (s) => s.state === 'guarded';
  let status = raised.skipped.filter((e) => e.event === 'copilot-status').map((e) => e.payload).find(guarded);
  while (!status) {
    const next = await stream.next('copilot-status', 20_000);
    if (guarded(next.payload)) status = next.payload;
  }
  assert.ok(status.recording);
  assert.ok(status.message, 'the status says why the assistant holds back');
});
