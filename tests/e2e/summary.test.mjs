// A meeting's summary through the running program, with the stand-in as the local Ollama server:
// started, polled until stored, made again in another language from the kept English text,
// cancelled, and made with a custom prompt.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fillDisk, scaled, setOnline, smallFileSystem, startApp, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const transcript =
  'Alice: The quarterly budget review went well and the team agreed to ship the release next week.\n' +
  'Bob: I will prepare the release notes and send them to the customers on Monday.\n';

async function meetingWithTranscript(t) {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null,
    ollamaEndpoint: standIn.url() });
  const saved = await app.call('api_save_transcript', { meetingTitle: 'Weekly sync',
    transcripts: [{ id: 's1', text: transcript, timestamp: '00:00' }] });
  return { app, standIn, meetingId: saved.meeting_id };
}

async function waitForEnd(app, meetingId, processId) {
  let answer;
  await waitUntil(async () => {
    answer = await app.call('api_get_summary', { meetingId });
    return answer.start === processId && answer.status !== 'pending';
  }, 20_000, () => `the end of summary run ${processId}; last answer ${JSON.stringify(answer)}`);
  return answer;
}

const chatSystems = async (standIn) =>
  (await standIn.requests()).filter((r) => r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body).messages[0].content);

test('a summary is stored with its English text, and another language only translates', async (t) => {
  const { app, standIn, meetingId } = await meetingWithTranscript(t);
  await standIn.chatRule({ systemContains: 'filling in the provided Markdown', reply: '# Sync\n\n**Key Points**\nShip next week.' });
  await standIn.chatRule({ systemContains: 'precise translator', userContains: 'into Spanish', reply: 'La próxima semana.' });
  await standIn.chatRule({ systemContains: 'precise translator', userContains: 'into Italian', reply: 'La prossima settimana.' });

  const started = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId,
    templateId: 'standard_meeting', summaryLanguage: 'es' });
  assert.deepEqual(Object.keys(started), ['message', 'process_id']);
  assert.match(started.process_id, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z$/);
  const done = await waitForEnd(app, meetingId, started.process_id);
  assert.equal(done.status, 'completed', JSON.stringify(done));
  assert.deepEqual(Object.keys(done), ['status', 'meetingName', 'meeting_id', 'start', 'end', 'data', 'error', 'progress']);
  assert.equal(done.meetingName, 'Weekly sync');
  assert.deepEqual(Object.keys(done.data).sort(),
    ['context_info', 'english_cache', 'markdown', 'normalization_fallback', 'reasoning_stripped', 'source']);
  assert.equal(done.data.markdown, 'La próxima semana.');
  assert.equal(done.data.english_cache.output_language, 'Spanish');
  assert.equal(done.data.context_info.mode, 'single');

  await standIn.clear();
  const again = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId,
    templateId: 'standard_meeting', summaryLanguage: 'it' });
  const second = await waitForEnd(app, meetingId, again.process_id);
  assert.equal(second.data.markdown, 'La prossima settimana.');
  // Every stored summary also has the model pick the meeting's tags (asked in the summary's
  // language, or the output language where it is too short to tell); of the summary's own requests
  // only the translation runs.
  const systems = (await chatSystems(standIn)).filter((system) => !/^(你是會議標籤助理|You tag meetings)/.test(system));
  assert.equal(systems.length, 1);
  assert.match(systems[0], /^You are a precise translator\./);
});

// The work after a summary asks the model again (the title of a meeting with a made-up title, its
// tags): the meeting's usage lists each of those calls beside the summary.
test("a meeting's usage lists the summary and every model call of the work after it", async (t) => {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: 'New Meeting', transcripts: [{ id: 's1', text: transcript, timestamp: '00:00' }] });
  await standIn.chatRule({ systemContains: 'filling in the provided Markdown', reply: '# Sync\n\n**Key Points**\nShip next week.' });
  await standIn.chatRule({ systemContains: 'You title meetings', reply: 'Release planning' });
  const started = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId, templateId: 'standard_meeting' });
  assert.equal((await waitForEnd(app, meetingId, started.process_id)).status, 'completed');
  const tasks = async () => (await app.call('usage_meeting', { meetingId })).rows.map((row) => row.task).sort();
  await waitUntil(async () => (await tasks()).includes('tags'), 30_000, () => 'the tags step booked no usage row');
  assert.deepEqual(await tasks(), ['summary', 'tags', 'title']);
});

// The disk fills while the model writes: the summary cannot be stored, and says so with the next
// step instead of reading "pending" (a spinner without end) until the next start; with space back,
// the summary made again is stored, without a restart.
test('a summary that a full disk keeps from being stored says so, and is made once space is back', async (t) => {
  const disk = smallFileSystem(t, '40m');
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const standIn = await startStandIn(t);
  const app = await startApp(t, { dataHome: disk, env: standIn.env });
  assert.equal(await app.call('check_first_launch'), true);
  assert.equal(await app.call('initialize_fresh_database'), null);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: 'Weekly sync', transcripts: [{ id: 's1', text: transcript, timestamp: '00:00' }] });
  const rule = { systemContains: 'filling in the provided Markdown', reply: '# Sync\n\n**Key Points**\nShip next week.' };
  // Long enough for the disk to be filled while the model "writes", on a slow machine too.
  await standIn.chatRule({ ...rule, delayMs: scaled(5000) });
  const summarize = () => app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId, templateId: 'standard_meeting' });

  const first = await summarize();
  await waitUntil(async () => (await standIn.requests()).some((r) => r.path === '/v1/chat/completions'), 20_000, 'the summary asked of the model');
  const filler = path.join(disk, 'filler');
  fillDisk(filler);
  const failed = await waitForEnd(app, meetingId, first.process_id);
  assert.deepEqual([failed.status, failed.error], ['failed', 'The disk is full, so the file could not be saved. Free some space, then try again.']);

  rmSync(filler);
  await standIn.chatRule(rule);
  const again = await summarize();
  const done = await waitForEnd(app, meetingId, again.process_id);
  assert.equal(done.status, 'completed', JSON.stringify(done));
  assert.match(done.data.markdown, /Ship next week/);
});

// A custom prompt written or changed on a full disk is refused as such and keeps no piece of itself
// in the prompts' folder; the prompt saved before keeps its words, and with space back it is saved.
test('a custom prompt that a full disk refuses leaves no piece of itself, and the earlier one stays', async (t) => {
  const disk = smallFileSystem(t);
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const app = await startWithFreshLibrary(t, {}, { dataHome: disk });
  await app.call('ui_language_set', { language: 'fr' });
  const haiku = await app.call('api_create_custom_template', { name: 'Haïku', prompt: 'Écris un haïku sur la réunion.' });
  const folder = path.join(disk, 'Tovrinax', 'templates');
  assert.deepEqual(readdirSync(folder), [`${haiku.id}.json`]);
  const filler = path.join(disk, 'filler');
  fillDisk(filler);

  const full = { kind: 'diskFull', message: 'Le disque est plein : le fichier n’a pas pu être enregistré. Libérez de la place, puis réessayez.' };
  await assert.rejects(app.call('api_create_custom_template', { name: 'Compte rendu', prompt: 'Résume la réunion. '.repeat(200) }), full);
  await assert.rejects(app.call('api_update_custom_template', { templateId: haiku.id, name: 'Haïku', prompt: 'Un autre haïku. '.repeat(200) }), full);
  assert.deepEqual(readdirSync(folder), [`${haiku.id}.json`]);
  assert.deepEqual(await app.call('api_list_custom_templates'), [haiku]);

  rmSync(filler);
  const minutes = await app.call('api_create_custom_template', { name: 'Compte rendu', prompt: 'Résume la réunion.' });
  assert.deepEqual(readdirSync(folder).sort(), [`${haiku.id}.json`, `${minutes.id}.json`].sort());
});

test('cancelling a running summary brings the previous one back; a custom prompt is used by its id', async (t) => {
  const { app, standIn, meetingId } = await meetingWithTranscript(t);
  const custom = await app.call('api_create_custom_template', { name: 'Haiku', prompt: 'Write a haiku about it.' });
  const listed = await app.call('api_list_templates');
  assert.equal(listed[0].id, custom.id);
  assert.equal(listed[0].is_custom, true);
  await assert.rejects(app.call('api_create_custom_template', { name: ' ', prompt: 'p' }), /^Error: Type a name$/);

  await standIn.chatRule({ systemContains: 'Write a haiku about it.', reply: '# H\n\nold pond', times: 1 });
  const first = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId,
    templateId: custom.id, templateChosen: true });
  assert.equal((await waitForEnd(app, meetingId, first.process_id)).data.markdown, 'old pond');

  await standIn.chatRule({ systemContains: 'filling in', reply: '# T\n\nnever stored', delayMs: 3000 });
  const slow = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await app.call('api_cancel_summary', { meetingId, processId: slow.process_id }),
    { cancelled: true, meeting_id: meetingId, message: 'Summary generation cancelled successfully' });
  const after = await app.call('api_get_summary', { meetingId });
  assert.equal(after.status, 'cancelled');
  assert.equal(after.data.markdown, 'old pond');
});

test('a quit while a summary is made again gives the earlier one back, with the word that the new one was not made', async (t) => {
  const { app, standIn, meetingId } = await meetingWithTranscript(t);
  await standIn.chatRule({ systemContains: 'filling in', reply: '# T\n\nearlier summary', times: 1 });
  const first = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId });
  assert.equal((await waitForEnd(app, meetingId, first.process_id)).data.markdown, 'earlier summary');

  await standIn.chatRule({ systemContains: 'filling in', reply: '# T\n\nnever stored', delayMs: scaled(30_000) });
  const again = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId });
  // The run says what it is doing once it asks for the report (the first run's tags may have been
  // asked for after its summary, so the stand-in's count of requests does not tell when); once the
  // program has quit, nothing claims that it still does.
  let during;
  await waitUntil(async () => (during = await app.call('api_get_summary', { meetingId })).progress !== null, 10_000,
    () => `the second run's stage: ${JSON.stringify(during)}`);
  assert.equal(during.start, again.process_id);
  assert.deepEqual(during.progress, { stage: 'report', piece: 0, pieces: 0, again: false });
  await app.restart();
  const after = await app.call('api_get_summary', { meetingId });
  assert.deepEqual([after.status, after.error, after.data?.markdown, after.progress], ['completed', 'interrupted', 'earlier summary', null]);
});

/** The highest resident memory of the program so far, in bytes (VmHWM of /proc). */
function peakMemory(app) {
  const status = readFileSync(`/proc/${app.child.pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

test('an answer without end fails the run with little memory and can be cancelled; a key repeated in an error is not stored', async (t) => {
  const { app, standIn, meetingId } = await meetingWithTranscript(t);
  await standIn.chatRule({ floodBytes: 300_000_000, times: 1 });
  const flooded = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId });
  const failed = await waitForEnd(app, meetingId, flooded.process_id);
  assert.equal(failed.status, 'failed', JSON.stringify(failed).slice(0, 300));
  assert.match(failed.error, /The model kept answering past what this request allows/);
  assert.match(app.readLog(), /longer than the request allows: .*larger than \d+ bytes/, 'the limit goes to the log');
  assert.ok(peakMemory(app) < 300 * 1024 * 1024, `the program's memory peaked at ${peakMemory(app)} bytes`);

  // Cancelled while the answer pours in.
  await standIn.chatRule({ floodBytes: 300_000_000, intervalMs: 100, times: 1 });
  await standIn.clear();
  const slow = await app.call('api_process_transcript', { text: transcript, model: 'ollama', modelName: 'm', meetingId });
  const closed = await standIn.streamCloses();
  await waitUntil(async () => (await standIn.requests()).some((r) => r.path === '/v1/chat/completions'), 15_000,
    () => 'the chat request did not come');
  assert.deepEqual(await app.call('api_cancel_summary', { meetingId, processId: slow.process_id }),
    { cancelled: true, meeting_id: meetingId, message: 'Summary generation cancelled successfully' });
  await waitUntil(async () => (await standIn.streamCloses()) > closed, 15_000, () => 'the program kept the stream open');

  // A provider that repeats the key in its error.
  const key = `sk-e2e-${process.pid}-repeated`;
  await app.call('api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'small', apiKey: key });
  await setOnline(app);
  await standIn.chatRule({ status: 401, errorBody: `{"error":{"message":"Incorrect API key provided: ${key}"}}` });
  const refused = await app.call('api_process_transcript', { text: transcript, model: 'openai', modelName: 'gpt-4o', meetingId });
  const stored = await waitForEnd(app, meetingId, refused.process_id);
  assert.equal(stored.status, 'failed');
  assert.match(stored.error, /Incorrect API key provided: \*\*\*/);
  assert.ok(!stored.error.includes(key));
  await app.stop();
  const database = readdirSync(app.dataDir).filter((file) => /\.sqlite(-wal)?$/.test(file))
    .map((file) => readFileSync(path.join(app.dataDir, file), 'latin1')).join('');
  assert.ok(database.length > 0);
  assert.ok(!database.includes(key), 'the database holds the key');
});
