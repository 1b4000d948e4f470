// The work after a stored summary, with the provider stand-in as the local model: the user's own
// note lines get supplement lines from their part of the transcript, the page follows through
// "notes-enrich-updated" and the status command, an edited note makes the result stale and a retry
// runs again, ending the question a pass before it still waits for; a pass the program closed on
// says so and its retry asks the lines left; a failing title request ends only its own step; a
// chain that a crash cut off runs again at the next start; the summary's to-dos become action
// items once, also when a later summary repeats them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { assertInOrder, scaled, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], {
    encoding: 'utf8',
  }).trim();

const NOTE_PROMPT = '# 使用者的筆記';
const transcript = [
  { id: 's0', text: '報價是 100 元', timestamp: '00:00', audio_start_time: 5, audio_end_time: 8, duration: 3 },
  { id: 's1', text: '這個價格含稅嗎？', timestamp: '01:10', audio_start_time: 70, audio_end_time: 73, duration: 3 },
  { id: 's2', text: '交期確認在下週五', timestamp: '10:00', audio_start_time: 600, audio_end_time: 604, duration: 4 },
];

async function meetingWithNotes(t) {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null,
    ollamaEndpoint: standIn.url() });
  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: 'Meeting 1_5_2026', transcripts: transcript });
  sql(app, `UPDATE transcripts SET speaker = CASE WHEN audio_start_time = 70 THEN 'system' ELSE 'mic' END WHERE meeting_id = '${id}'`);
  const notes = JSON.stringify([{ text: '報價', time_sec: 10 }, { text: '交期確認', time_sec: null }]);
  sql(app, `INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at)
            VALUES ('${id}', '報價\n交期確認', '${notes}', 'c', 'u')`);
  // The summary, and its copy in the English cache that the stored result is read from.
  const summary = '# 報價與交期\n- 報價 100 元，交期下週五\n## 待辦事項\n- [ ] 寄出含稅報價\n- [ ] 確認交期';
  await standIn.chatRule({ systemContains: 'filling in the provided Markdown', reply: summary });
  await standIn.chatRule({ systemContains: 'precise English Markdown editor', reply: summary });
  return { app, standIn, id };
}

async function summarize(app, id) {
  await app.call('api_process_transcript', { text: transcript.map((line) => line.text).join('\n'), model: 'ollama', modelName: 'm',
    meetingId: id, templateId: 'standard_meeting' });
}

const notePrompts = async (standIn) =>
  (await standIn.requests())
    .filter((r) => r.path === '/v1/chat/completions')
    .map((r) => JSON.parse(r.body).messages)
    .filter((messages) => messages[1]?.content.startsWith(NOTE_PROMPT))
    .map((messages) => messages[1].content);

async function enrichment(app, id, until) {
  let last;
  await waitUntil(async () => until((last = await app.call('notes_enrich_get', { meetingId: id }))), 30_000,
    () => `the enrichment never settled: ${JSON.stringify(last)}`);
  return last;
}

test('a stored summary enriches each own note line from its part of the transcript, and an edited note is enriched again', async (t) => {
  const { app, standIn, id } = await meetingWithNotes(t);
  await standIn.chatRule({
    userContains: NOTE_PROMPT,
    reply: '- [00:05] 報價 100 元\n- [01:10] 對方問是否含稅\n- [01:10] 對方問是否含稅\n- （無）\n- 第四行\n- 第五行',
  });
  const stream = await app.events({ window: 'main' });
  await summarize(app, id);

  assert.deepEqual((await stream.next('notes-enrich-updated')).payload, { meetingId: id });
  const done = await enrichment(app, id, (record) => record.status === 'completed');
  stream.close();
  assert.deepEqual(Object.keys(done), ['status', 'items', 'error', 'updatedAt', 'hasNotes', 'stale']);
  assert.equal(done.error, null);
  assert.equal(done.hasNotes, true);
  assert.equal(done.stale, false);
  assert.deepEqual(done.items.map((item) => [item.text, item.timeSec, item.status]), [['報價', 10, 'ok'], ['交期確認', null, 'ok']]);
  assert.deepEqual(done.items[0].additions, [{ text: '報價 100 元', t: 5 }, { text: '對方問是否含稅', t: 70 }, { text: '第四行', t: null }]);
  assert.ok(done.items.every((item) => item.additions.length <= 3));

  // The timed note sees the talk around its time with both sides labelled; the other note the line
  // that shares its words.
  const prompts = await notePrompts(standIn);
  assert.equal(prompts.length, 2);
  assert.match(prompts[0], /^# 使用者的筆記（寫在錄音 \[00:10\]）\n報價\n/);
  assert.ok(prompts[0].includes('[00:05] 我方：報價是 100 元\n[01:10] 對方：這個價格含稅嗎？\n'), prompts[0]);
  assert.ok(!prompts[0].includes('交期確認在下週五'));
  assert.ok(prompts[1].endsWith('片段（方括號內是錄音時間）\n[10:00] 交期確認在下週五\n\n請只輸出補充（最多 3 行）。'), prompts[1]);
  // Stored for exports in the interface language (English here), with its own parentheses.
  const stored = sql(app, `SELECT status || '|' || markdown FROM meeting_notes_enrichment WHERE meeting_id = '${id}'`);
  assert.ok(stored.startsWith('completed|## My notes + AI details\n- [00:10] 報價\n  - (AI) [00:05] 報價 100 元\n'), stored);

  // Editing a note makes the result stale; the retry asks every line again.
  sql(app, `UPDATE meeting_notes SET notes_json = '[{"text":"報價（含稅）","time_sec":10},{"text":"交期確認","time_sec":null}]' WHERE meeting_id = '${id}'`);
  const stale = await app.call('notes_enrich_get', { meetingId: id });
  assert.equal(stale.stale, true);
  await standIn.clear();
  assert.equal(await app.call('notes_enrich_retry', { meetingId: id }), null);
  const again = await enrichment(app, id, (record) => record.status === 'completed' && !record.stale);
  assert.equal(again.items[0].text, '報價（含稅）');
  assert.equal((await notePrompts(standIn)).length, 2);
});

test('a pass the program closed on reads as interrupted in the interface language, and the retry asks only the lines left', async (t) => {
  const { app, standIn, id } = await meetingWithNotes(t);
  await app.call('ui_language_set', { language: 'de' });
  await standIn.chatRule({ userContains: `${NOTE_PROMPT}（寫在錄音`, reply: '- [00:05] Angebot 100' });
  // The second line's answer is far off when the user quits.
  await standIn.chatRule({ userContains: NOTE_PROMPT, reply: '- [10:00] Liefertermin Freitag', delayMs: 120_000 });
  await summarize(app, id);
  await waitUntil(async () => (await notePrompts(standIn)).length === 2, 30_000, () => 'the second line was never asked');
  await app.restart();

  const left = await app.call('notes_enrich_get', { meetingId: id });
  assert.deepEqual([left.status, left.error], ['failed', 'Das Ergänzen der Details wurde unterbrochen']);
  assert.deepEqual(left.items.map((item) => [item.text, item.status, item.additions.map((a) => a.text)]),
    [['報價', 'ok', ['Angebot 100']], ['交期確認', 'failed', []]]);

  await standIn.clear();
  await standIn.clearChatRules();
  await standIn.chatRule({ userContains: NOTE_PROMPT, reply: '- [10:00] Liefertermin Freitag' });
  assert.equal(await app.call('notes_enrich_retry', { meetingId: id }), null);
  const done = await enrichment(app, id, (record) => record.status === 'completed');
  assert.deepEqual(done.items.map((item) => item.additions.map((a) => a.text)), [['Angebot 100'], ['Liefertermin Freitag']]);
  assert.equal((await notePrompts(standIn)).length, 1);
});

test('a retry while a pass waits for its answer ends that question, and the retried pass keeps the row', async (t) => {
  const { app, standIn, id } = await meetingWithNotes(t);
  // The first pass's answer for its first line never comes on its own.
  await standIn.chatRule({ userContains: `${NOTE_PROMPT}（寫在錄音 [00:10]）\n報價\n`, chunks: ['- [00:05] 舊的'], stallAfter: 0, stallMs: 0,
    heartbeatMs: 200 });
  await standIn.chatRule({ userContains: NOTE_PROMPT, reply: '- [00:05] 含稅 100 元' });
  await summarize(app, id);
  await waitUntil(async () => (await notePrompts(standIn)).length === 1, 30_000, () => 'the first line was never asked');

  sql(app, `UPDATE meeting_notes SET notes_json = '[{"text":"報價含稅","time_sec":10},{"text":"交期確認","time_sec":null}]' WHERE meeting_id = '${id}'`);
  assert.equal(await app.call('notes_enrich_retry', { meetingId: id }), null);
  const done = await enrichment(app, id, (record) => record.status === 'completed');
  assert.deepEqual(done.items.map((item) => [item.text, item.additions.map((a) => a.text)]),
    [['報價含稅', ['含稅 100 元']], ['交期確認', ['含稅 100 元']]]);
  // The waiting question was ended, not left to hold the model for its four minutes.
  await waitUntil(async () => (await standIn.streamCloses()) === 1, 30_000, () => 'the first pass still waits for its answer');
  assert.equal((await app.call('notes_enrich_get', { meetingId: id })).status, 'completed');
});

// The program ended (a kill, or a quit) after the summary was stored and while the title was still
// being asked: the title and the steps after it never ran and no page said so. The next start
// runs the chain again for that meeting, once.
test('a chain that the end of the program cut off runs again at the next start, once', async (t) => {
  for (const signal of ['SIGKILL', 'SIGTERM']) {
    const { app, standIn, id } = await meetingWithNotes(t);
    await cutOffAndResumed(app, standIn, id, signal);
  }
});

async function cutOffAndResumed(app, standIn, id, signal) {
  await standIn.chatRule({ userContains: NOTE_PROMPT, reply: '- [00:05] 報價 100 元' });
  await standIn.chatRule({ userContains: 'Current title:', reply: '報價與交期', delayMs: 120_000 });
  await standIn.chatRule({ systemContains: '你是會議標籤助理', reply: '{"tags": ["報價"]}' });
  await summarize(app, id);
  await waitUntil(async () => (await standIn.requests()).some((r) => r.body.includes('Current title:')), 30_000,
    () => 'the title was never asked');
  await app.stop(signal);
  assert.equal(sql(app, `SELECT COUNT(*) FROM meeting_tags WHERE meeting_id = '${id}'`), '0', `${signal}: the tags came after the title`);

  await standIn.clearChatRules();
  await standIn.chatRule({ userContains: NOTE_PROMPT, reply: '- [00:05] 報價 100 元' });
  await standIn.chatRule({ userContains: 'Current title:', reply: '報價與交期' });
  await standIn.chatRule({ systemContains: '你是會議標籤助理', reply: '{"tags": ["報價"]}' });
  const from = app.logSize();
  await app.launch();
  const chainEnd = `After-summary step model keep-alive finished for meeting ${id}`;
  await waitUntil(() => readFileSync(app.logPath).subarray(from).toString('utf8').includes(chainEnd), 60_000,
    () => `${signal}: the chain did not run again`);
  assert.match(sql(app, `SELECT title || '|' || title_source FROM meetings WHERE id = '${id}'`), /報價與交期\|auto$/);
  assert.equal(sql(app, `SELECT t.name || '|' || mt.source FROM meeting_tags mt JOIN tags t ON t.id = mt.tag_id WHERE mt.meeting_id = '${id}'`),
    '報價|auto');
  assert.deepEqual((await app.call('action_items_list', { meetingId: id, status: 'all' })).map((item) => item.text).sort(),
    ['寄出含稅報價', '確認交期'], 'the to-dos taken before the end are not taken twice');

  // Finished, the chain does not run at the start after.
  const again = `The after-summary work of meeting ${id} was cut off`;
  assert.equal(app.readLog().split(again).length, 2, signal);
  await app.restart();
  await app.call('notes_enrich_get', { meetingId: id });
  assert.equal(app.readLog().split(again).length, 2, `${signal}: the chain ran again after it had finished`);
}

test('a failing title request ends only its own step; the later steps of the chain still run', async (t) => {
  const { app, standIn, id } = await meetingWithNotes(t);
  await standIn.chatRule({ userContains: NOTE_PROMPT, reply: '- [00:05] 報價 100 元' });
  await standIn.chatRule({ userContains: 'Current title:', status: 500 });
  await standIn.chatRule({ systemContains: '你是會議標籤助理', reply: '{"tags": ["報價"]}' });
  await summarize(app, id);

  const log = await app.waitForLog(`After-summary step model keep-alive finished for meeting ${id}`);
  assertInOrder(log, [
    `2 action item(s) taken from the summary of meeting ${id}`,
    `After-summary step action items finished for meeting ${id}`,
    `Notes enrichment for meeting ${id}: 2 line(s)`,
    `After-summary step notes enrichment finished for meeting ${id}`,
    'auto title failed: ',
    `After-summary step title finished for meeting ${id}`,
    `After-summary step summary translation finished for meeting ${id}`,
    `After-summary step tags finished for meeting ${id}`,
    `After-summary step Obsidian export finished for meeting ${id}`,
    `After-summary step project update finished for meeting ${id}`,
  ]);
  assert.deepEqual(await app.call('auto_title_state', { meetingId: id }), { source: 'default' });
  assert.equal(sql(app, `SELECT t.name || '|' || mt.source FROM meeting_tags mt JOIN tags t ON t.id = mt.tag_id WHERE mt.meeting_id = '${id}'`),
    '報價|auto');
  assert.equal((await app.call('notes_enrich_get', { meetingId: id })).status, 'completed');

  // The to-dos are on the user's list without "Import from summary"; one done there and a second
  // summary with the same lines leave the list as it was.
  const open = await app.call('action_items_list', { meetingId: null, status: 'open' });
  assert.deepEqual(open.map((item) => item.text).sort(), ['寄出含稅報價', '確認交期']);
  await app.call('action_item_update', { id: open[0].id, patch: { status: 'done' } });
  await summarize(app, id);
  const chainEnd = `After-summary step model keep-alive finished for meeting ${id}`;
  await waitUntil(() => app.readLog().split(chainEnd).length > 2, 30_000, () => 'the second chain never ended');
  const all = await app.call('action_items_list', { meetingId: id, status: 'all' });
  assert.deepEqual(all.map((item) => [item.text, item.status]).sort(), [[open[0].text, 'done'], [open[1].text, 'open']].sort());
});
