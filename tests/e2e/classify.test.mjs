// Classification in the desktop program: a batch that files an unfiled meeting by its people and
// terms, applied and undone; an application that fails half-way leaves nothing filed; titles the
// assistant model (played by the provider stand-in) writes from a summary; tags by hand and the
// groups the batch review offers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { scaled, startWithFreshLibrary } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const DB = 'meeting_minutes.sqlite';
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, DB), statement], { encoding: 'utf8' }).trim();
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;

/** A meeting with one transcript line, its named speakers and its start time. */
async function meeting(app, title, text, speakers = [], createdAt = '2026-03-02T09:00:00+00:00') {
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: title,
    transcripts: [{ id: 's0', text, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  sql(app, `UPDATE meetings SET created_at = ${quoted(createdAt)} WHERE id = '${id}'`);
  speakers.forEach((name, i) =>
    sql(app, `INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('${id}', 'S${i}', ${quoted(name)})`));
  return id;
}

function glossaryTerm(app, projectId, term) {
  sql(app, `INSERT INTO glossary_terms (id, project_id, term, created_at, updated_at)
            VALUES (${quoted(`${projectId}-${term}`)}, '${projectId}', ${quoted(term)}, 'x', 'x')`);
}

/** Two projects with their people and terms, and three unfiled meetings of which the first is A's. */
async function library(t) {
  const app = await startWithFreshLibrary(t);
  // A saved meeting is filed in the background two seconds later, by then with the attendees this
  // helper adds: on a slow machine that would file "Follow-up" before the batch sees it.
  await app.call('classify_set_settings', { settings: { autoClassify: false } });
  const a = await app.call('project_create', { name: 'Apollo' });
  const b = await app.call('project_create', { name: 'Borealis' });
  const filedA = await meeting(app, 'Apollo kickoff', 'Zephyr rollout plan', ['Ann Lee', 'Bo Chen']);
  const filedB = await meeting(app, 'Borealis review', 'warehouse inventory counts', ['Cy Park']);
  await app.call('project_assign_meeting', { meetingId: filedA, projectId: a.id });
  await app.call('project_assign_meeting', { meetingId: filedB, projectId: b.id });
  for (const term of ['Zephyr', 'Quokka', 'Marlin']) glossaryTerm(app, a.id, term);
  glossaryTerm(app, b.id, 'Pallet');
  const words = 'Zephyr Quokka Marlin '.repeat(4);
  const unfiled = [
    await meeting(app, 'Follow-up', `${words}next steps`, ['ann lee', 'Bo Chen']),
    await meeting(app, 'Lunch chat', 'holiday plans and recipes', [], '2026-03-03T09:00:00+00:00'),
    await meeting(app, 'Random', 'garden tools', [], '2026-03-04T09:00:00+00:00'),
  ];
  return { app, a, b, unfiled };
}

async function runBatch(app) {
  const stream = await app.events({ window: 'main' });
  assert.equal(await app.call('classify_batch_start', {}), 3);
  const progress = [];
  for (;;) {
    const event = await stream.next('classify-progress', 30_000);
    progress.push(event.payload);
    if (!event.payload.running) break;
  }
  stream.close();
  return progress;
}

const filing = (app, id) => sql(app, `SELECT project_id FROM project_meetings WHERE meeting_id = '${id}'`);

test('a batch proposes the project whose people and terms a meeting shares, files it and undoes it', async (t) => {
  const { app, a, unfiled } = await library(t);
  const progress = await runBatch(app);
  assert.deepEqual(progress.map((p) => [p.running, p.done, p.total]), [[true, 1, 3], [true, 2, 3], [true, 3, 3], [false, 3, 3]]);
  const proposals = progress.at(-1).proposals;
  assert.deepEqual(proposals.map((p) => p.meetingId), unfiled);
  const first = proposals[0];
  assert.deepEqual(Object.keys(first), ['meetingId', 'title', 'projectId', 'projectName', 'confidence', 'source', 'reason', 'meetingType', 'typeSource']);
  assert.deepEqual([first.projectId, first.projectName, first.confidence, first.source], [a.id, 'Apollo', 'high', 'auto']);
  assert.match(first.reason, /^Attendees: ann lee, Bo Chen; Terms “Marlin, Quokka, Zephyr” found 12 times/);
  assert.deepEqual(await app.call('classify_batch_state'), progress.at(-1));

  const stream = await app.events({ window: 'main' });
  const result = await app.call('classify_apply', { rows: [{ meetingId: unfiled[0], projectId: a.id }] });
  assert.equal((await stream.next('classify-updated')).payload, '');
  stream.close();
  assert.equal(result.applied, 1);
  assert.match(result.batchId, /^batch-[0-9a-f]{32}$/);
  assert.equal(filing(app, unfiled[0]), a.id);
  assert.equal(sql(app, `SELECT applied_json FROM classify_batches WHERE id = '${result.batchId}'`),
    JSON.stringify([{ meetingId: unfiled[0], projectId: a.id }]));
  const classified = await app.call('classify_get', { meetingId: unfiled[0] });
  assert.deepEqual([classified.projectSource, classified.projectReason], ['auto', first.reason]);

  assert.equal(await app.call('classify_undo', { batchId: result.batchId }), 1);
  assert.equal(filing(app, unfiled[0]), '');
  assert.equal((await app.call('classify_get', { meetingId: unfiled[0] })).projectSource, null);
  assert.equal(await app.call('classify_undo', { batchId: result.batchId }), 0);
  await assert.rejects(app.call('classify_undo', { batchId: 'batch-none' }), /This filing batch could not be found/);
});

test('an application leaves out the meetings deleted meanwhile and files nothing when a project is gone', async (t) => {
  const { app, a, b, unfiled } = await library(t);
  await runBatch(app);
  // While the user reviews the batch, one meeting goes to the trash and one is deleted for good.
  await app.call('api_delete_meeting', { meetingId: unfiled[1] });
  sql(app, `DELETE FROM meetings WHERE id = '${unfiled[2]}'`);
  const chosen = unfiled.map((meetingId) => ({ meetingId, projectId: a.id }));
  const result = await app.call('classify_apply', { rows: chosen });
  assert.equal(result.applied, 1);
  assert.equal(sql(app, `SELECT applied_json FROM classify_batches WHERE id = '${result.batchId}'`),
    JSON.stringify([{ meetingId: unfiled[0], projectId: a.id }]));
  assert.deepEqual(unfiled.map((id) => filing(app, id)), [a.id, '', '']);
  assert.equal(await app.call('classify_undo', { batchId: result.batchId }), 1);

  // A project removed meanwhile stops the whole application: nothing is filed and no batch kept.
  const later = await meeting(app, 'Inventory check', 'pallet counts');
  sql(app, `DELETE FROM projects WHERE id = '${b.id}'`);
  await assert.rejects(
    app.call('classify_apply', { rows: [{ meetingId: unfiled[0], projectId: a.id }, { meetingId: later, projectId: b.id }] }),
    /This project could not be found/);
  assert.deepEqual([filing(app, unfiled[0]), filing(app, later)], ['', '']);
  assert.equal(sql(app, 'SELECT COUNT(*) FROM classify_batches'), '1');
  assert.equal(sql(app, `SELECT project_source IS NULL FROM meeting_classification WHERE meeting_id = '${unfiled[0]}'`), '1');
});

test('a model that copies the answer form names a project without a made-up reason', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('classify_set_settings', { settings: { autoClassify: false, autoTags: false } });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  // Two projects that the scores cannot tell apart, so the model is asked.
  const projects = [await app.call('project_create', { name: 'Lancement' }), await app.call('project_create', { name: '採購' })];
  for (const [i, project] of projects.entries()) {
    await app.call('project_assign_meeting', { meetingId: await meeting(app, `Earlier ${i}`, 'unrelated words'), projectId: project.id });
    for (const term of ['Zephyr', 'Quokka', 'Marlin']) glossaryTerm(app, project.id, term);
  }
  await standIn.chatRule({ userContains: '候選專案', reply: JSON.stringify({ project_id: projects[1].id, confidence: 'high', reason: '一句話原因', meeting_type: '類型 id 或 null' }) });
  const id = await meeting(app, 'Planning', 'Zephyr Quokka Marlin '.repeat(4));
  const stream = await app.events({ window: 'main' });
  assert.equal(await app.call('classify_batch_start', { meetingIds: [id] }), 1);
  while ((await stream.next('classify-progress', 30_000)).payload.running);
  stream.close();
  const [proposal] = (await app.call('classify_batch_state')).proposals;
  assert.deepEqual([proposal.projectName, proposal.confidence, proposal.source, proposal.meetingType], ['採購', 'high', 'llm', null]);
  assert.match(proposal.reason, /^Terms “Marlin, Quokka, Zephyr” found 12 times/);
});

test('a regenerated title carries the meeting date and never replaces a title the user typed', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ userContains: 'Current title:', reply: '<think>hmm</think>\n標題：嘉新報價與交期討論' });
  const year = new Date().getFullYear();
  const id = await meeting(app, 'Meeting 1_5_2026', 'quote and delivery', [], `${year}-01-05T12:00:00+00:00`);
  assert.deepEqual(await app.call('auto_title_state', { meetingId: id }), { source: 'default' });
  await assert.rejects(app.call('auto_title_regenerate', { meetingId: id }), /This meeting has no summary yet, so no title can be made/);
  const summary = quoted(JSON.stringify({ markdown: '# 報價\n嘉新要求新的報價與交期。' }));
  sql(app, `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('${id}', 'completed', 'x', 'x', ${summary})`);

  const stream = await app.events({ window: 'main' });
  assert.equal(await app.call('auto_title_regenerate', { meetingId: id }), 'Jan 5 嘉新報價與交期討論');
  assert.deepEqual((await stream.next('meeting-title-updated')).payload, { meetingId: id, title: 'Jan 5 嘉新報價與交期討論' });
  stream.close();
  assert.equal(sql(app, `SELECT title || '|' || title_source FROM meetings WHERE id = '${id}'`), 'Jan 5 嘉新報價與交期討論|auto');

  sql(app, `UPDATE meetings SET title = 'My own title', title_source = 'manual' WHERE id = '${id}'`);
  assert.equal(await app.call('auto_title_regenerate', { meetingId: id }), 'Jan 5 嘉新報價與交期討論');
  assert.equal(sql(app, `SELECT title || '|' || title_source FROM meetings WHERE id = '${id}'`), 'My own title|manual');
  assert.deepEqual(await app.call('auto_title_batch_suggest', { meetingIds: [id, 'none'] }), []);

  // A reply with nothing usable in it is said as such: the meeting has its summary.
  sql(app, `UPDATE meetings SET title = 'Meeting 1_5_2026', title_source = 'default' WHERE id = '${id}'`);
  await standIn.clearChatRules();
  await standIn.chatRule({ userContains: 'Current title:', reply: '```\n```' });
  await assert.rejects(app.call('auto_title_regenerate', { meetingId: id }),
    { message: "The model wrote no usable title from this meeting's summary. Try again, or choose a larger model in Settings → Summary." });
  assert.equal(await app.call('auto_title_suggest', { meetingId: id }), null);
  assert.equal(sql(app, `SELECT title || '|' || title_source FROM meetings WHERE id = '${id}'`), 'Meeting 1_5_2026|default');
});

test('in a Japanese interface the title, tag and type commands say so when the meeting is gone', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('ui_language_set', { language: 'ja' });
  const id = await meeting(app, 'Meeting 1_5_2026', '見積と納期');
  sql(app, `DELETE FROM meetings WHERE id = '${id}'`);
  const gone = { message: 'この会議が見つかりません' };
  for (const command of ['auto_title_state', 'auto_title_suggest', 'auto_title_regenerate'])
    await assert.rejects(app.call(command, { meetingId: id }), gone, command);
  assert.deepEqual(await app.call('auto_title_batch_suggest', { meetingIds: [id] }), []);
  await assert.rejects(app.call('tag_add', { meetingId: id, name: '見積' }), gone);
  await assert.rejects(app.call('classify_set_type', { meetingId: id, typeId: 'client' }), gone);
  assert.deepEqual(await app.call('tag_list_all'), []);
});

test('a suggested project is made for the suggested meetings still in the library', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('classify_set_settings', { settings: { autoClassify: false, autoTags: false } });
  const ids = [];
  for (const title of ['Kestrune kickoff', 'Kestrune pricing', 'Kestrune launch review', 'Kestrune retro'])
    ids.push(await meeting(app, title, 'launch plans', [], new Date().toISOString()));
  const [suggestion] = await app.call('classify_project_suggestions');
  assert.deepEqual([suggestion.name, suggestion.meetingIds], ['kestrune', [...ids].sort()]);
  // While the notice is shown, one meeting goes to the trash and one is deleted for good.
  await app.call('api_delete_meeting', { meetingId: ids[1] });
  sql(app, `DELETE FROM meetings WHERE id = '${ids[2]}'`);
  const project = await app.call('classify_create_project_from_suggestion', { name: 'Kestrune', meetingIds: suggestion.meetingIds });
  assert.deepEqual(ids.map((id) => filing(app, id)), [project, '', '', project]);
  assert.equal(sql(app, `SELECT name FROM projects WHERE id = '${project}'`), 'Kestrune');

  // With none of them left, no project is made.
  await assert.rejects(app.call('classify_create_project_from_suggestion', { name: 'Gone', meetingIds: [ids[1], ids[2]] }),
    /This meeting could not be found/);
  assert.equal(sql(app, 'SELECT COUNT(*) FROM projects'), '1');
});

test('tags added by hand merge on rename and go with their tag', async (t) => {
  const app = await startWithFreshLibrary(t);
  const one = await meeting(app, 'One', 'x');
  const two = await meeting(app, 'Two', 'y');
  await app.call('tag_add', { meetingId: one, name: '  ## Design ' });
  await app.call('tag_add', { meetingId: two, name: 'design' });
  // Pasted with the direction marks of right-to-left text around it: the same tag.
  await app.call('tag_add', { meetingId: two, name: '\u200Fdesign\u200F' });
  // Typed with a Chinese or Japanese input method's full-width letters: the same tag.
  await app.call('tag_add', { meetingId: two, name: 'ＤＥＳＩＧＮ' });
  await app.call('tag_add', { meetingId: two, name: 'ux' });
  await assert.rejects(app.call('tag_add', { meetingId: one, name: ' # ' }), /A tag cannot be blank/);
  assert.deepEqual(await app.call('tag_list_all'), [{ name: 'Design', count: 2 }, { name: 'ux', count: 1 }]);
  await app.call('tag_rename', { old: 'UX', new: 'DESIGN' });
  assert.deepEqual(await app.call('tag_list_all'), [{ name: 'Design', count: 2 }]);
  assert.deepEqual((await app.call('tag_meetings', { name: ' design ' })).sort(), [one, two].sort());
  await app.call('tag_remove', { meetingId: one, name: 'DESIGN' });
  assert.deepEqual((await app.call('classify_get', { meetingId: two })).tags, [{ name: 'Design', source: 'manual' }]);
  await app.call('tag_delete', { name: 'design' });
  assert.deepEqual(await app.call('tag_list_all'), []);

  // Names typed with full-width letters find the tag in every command, as in tag_add: a rename
  // into a full-width spelling of another tag merges the two, where it made a second "AI".
  await app.call('tag_add', { meetingId: one, name: 'AI' });
  await app.call('tag_add', { meetingId: two, name: 'ml' });
  await app.call('tag_rename', { old: 'ＭＬ', new: 'ａｉ' });
  assert.deepEqual(await app.call('tag_list_all'), [{ name: 'AI', count: 2 }]);
  assert.deepEqual((await app.call('tag_meetings', { name: 'ＡＩ' })).sort(), [one, two].sort());
  await app.call('tag_remove', { meetingId: one, name: 'Ａｉ' });
  assert.deepEqual(await app.call('tag_list_all'), [{ name: 'AI', count: 1 }]);
  await app.call('tag_delete', { name: 'ＡＩ' });
  assert.deepEqual(await app.call('tag_list_all'), []);
  // A name pasted from a Mac, its accent a mark of its own, is the tag of the composed name.
  await app.call('tag_add', { meetingId: one, name: 'Caf\u00e9' });
  await app.call('tag_add', { meetingId: two, name: 'Cafe\u0301' });
  assert.deepEqual(await app.call('tag_list_all'), [{ name: 'Caf\u00e9', count: 2 }]);
  await app.call('tag_delete', { name: 'CAFe\u0301' });
  assert.deepEqual(await app.call('tag_list_all'), []);
  // Names pasted with the direction marks of right-to-left text around them, in every command.
  await app.call('tag_add', { meetingId: one, name: 'ux' });
  await app.call('tag_add', { meetingId: two, name: 'design' });
  await app.call('tag_rename', { old: '\u200Fux\u200F', new: '\u200Edesign\u200E' });
  assert.deepEqual(await app.call('tag_list_all'), [{ name: 'design', count: 2 }]);
  await app.call('tag_remove', { meetingId: one, name: '\u200Fdesign' });
  assert.deepEqual(await app.call('tag_meetings', { name: 'design\u200F' }), [two]);
  await app.call('tag_delete', { name: '\u200Fdesign' });
  assert.deepEqual(await app.call('tag_list_all'), []);

  // The batch review's groups: a shared tag first; the rest would go to the model.
  const three = await meeting(app, 'Three', 'z');
  await app.call('tag_add', { meetingId: two, name: 'budget' });
  await app.call('tag_add', { meetingId: three, name: 'budget' });
  const ids = [one, two, three, 'missing'];
  assert.deepEqual(await app.call('classify_batch_extras', { meetingIds: ids, useLlm: false }),
    { short: [], groups: [{ name: 'budget', meetingIds: [two, three].sort(), reason: 'tag' }], llmUnavailable: false });
  const asked = await app.call('classify_batch_extras', { meetingIds: ids, shortMinutes: 0 });
  assert.deepEqual(asked.groups, [{ name: 'budget', meetingIds: [two, three].sort(), reason: 'tag' }]);
});
