// The glossary in the desktop program: filing a meeting in a project runs the glossary pass in the
// background (exact replacement, then proofreading by the local model, played by the provider
// stand-in), the meeting page's commands list and revert the corrections, and a correction reverted
// for good stays reverted through the next pass. A pass the program's kill cuts off during the
// proofreading is shown after the restart as failed, in the interface language, with its retry.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { scaled, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();

/** The next "glossary-applied" of the meeting, with the "transcript-changed" that follows it. */
async function applied(stream, meetingId) {
  for (;;) {
    const event = await stream.next('glossary-applied');
    if (event.payload.meetingId !== meetingId) continue;
    assert.deepEqual((await stream.next('transcript-changed')).payload, { meetingId });
    return event.payload;
  }
}

test('filing a meeting corrects its transcript, and a correction reverted for good stays reverted', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null,
    ollamaEndpoint: standIn.url() });
  // Two fixes for the second line; the second names text the line does not hold.
  await standIn.chatRule({ systemContains: '逐字稿校對員', reply: JSON.stringify({ fixes: [
    { id: 'S2', original: '佳鑫', corrected: '嘉新' }, { id: 'S2', original: '加心', corrected: '嘉新' }] }) });

  const project = await app.call('project_create', { name: 'Launch' });
  await app.call('glossary_save', { projectId: project.id, id: null, term: { term: 'Tovrinax', misheard: ['托瓦納'], category: 'product' } });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Kickoff',
    transcripts: [
      { id: 's0', text: '托瓦納 上線了', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3, duration: 3 },
      { id: 's1', text: '佳鑫那邊回覆了', timestamp: '00:03', audio_start_time: 3, audio_end_time: 6, duration: 3 },
    ],
  });
  const lines = () => sql(app, `SELECT transcript FROM transcripts WHERE meeting_id = '${id}' ORDER BY audio_start_time`).split('\n');

  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  await app.call('project_assign_meeting', { meetingId: id, projectId: project.id });
  assert.deepEqual(await applied(stream, id), { meetingId: id, afterAssign: true });
  assert.deepEqual(lines(), ['Tovrinax 上線了', '嘉新那邊回覆了']);
  assert.deepEqual(sql(app, `SELECT original_text || '|' || source FROM transcript_edits WHERE meeting_id = '${id}' ORDER BY original_text`).split('\n'),
    ['佳鑫那邊回覆了|glossary', '托瓦納 上線了|glossary']);

  const status = await app.call('glossary_meeting_status', { meetingId: id });
  assert.deepEqual(Object.keys(status), ['projectId', 'projectName', 'termCount', 'state', 'stale', 'corrections']);
  assert.equal(status.projectName, 'Launch');
  assert.equal(status.stale, false);
  assert.deepEqual([status.state.replaceCount, status.state.llmStatus, status.state.llmCount, status.state.error], [1, 'done', 1, null]);
  assert.deepEqual(status.corrections.map((c) => [c.original, c.corrected, c.kind]), [['托瓦納', 'Tovrinax', 'replace'], ['佳鑫', '嘉新', 'llm']]);

  // Reverted for good: the text goes back and the project never makes that change again.
  assert.equal(await app.call('glossary_revert_correction', { correctionId: status.corrections[0].id, neverAgain: true }), true);
  assert.deepEqual(await applied(stream, id), { meetingId: id, afterAssign: false });
  assert.deepEqual(lines(), ['托瓦納 上線了', '嘉新那邊回覆了']);
  assert.equal(sql(app, `SELECT original || '>' || corrected FROM glossary_exceptions WHERE project_id = '${project.id}'`), '托瓦納>Tovrinax');

  assert.equal(await app.call('glossary_reapply', { meetingId: id }), null);
  assert.deepEqual(await applied(stream, id), { meetingId: id, afterAssign: true });
  assert.deepEqual(lines(), ['托瓦納 上線了', '嘉新那邊回覆了']);
  const after = await app.call('glossary_meeting_status', { meetingId: id });
  assert.deepEqual(after.corrections.map((c) => c.kind), ['llm']);

  // Before a summary nothing is left to do: the stored state comes back as it is.
  const prepared = await app.call('glossary_prepare_meeting', { meetingId: id });
  assert.deepEqual(prepared, after.state);
  const proofreads = (await standIn.requests()).filter((r) => r.path === '/v1/chat/completions' && r.body.includes('逐字稿校對員'));
  assert.equal(proofreads.length, 2);

  // The corrected line deleted for good takes its corrections with its text from before them.
  const lineId = sql(app, `SELECT id FROM transcripts WHERE transcript = '嘉新那邊回覆了'`);
  await app.call('transcript_trash_segments', { ids: [lineId] });
  const [entry] = await app.call('transcript_trash_list', { meetingId: id });
  assert.equal(await app.call('transcript_trash_purge', { ids: [entry.id] }), 1);
  assert.equal(sql(app, `SELECT (SELECT count(*) FROM transcript_corrections WHERE transcript_id = '${lineId}') || '/' ||
    (SELECT count(*) FROM transcript_edits WHERE transcript_id = '${lineId}')`), '0/0');
  assert.equal(sql(app, `SELECT count(*) FROM transcript_corrections WHERE meeting_id = '${id}'`), '1', 'the other line keeps its own');
});

test('a pass cut off by a kill during the proofreading is failed after the restart, and its retry runs it', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('ui_language_set', { language: 'de' });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null,
    ollamaEndpoint: standIn.url() });
  // The model takes longer than the test: the program is killed while it is asked.
  await standIn.chatRule({ delayMs: 3_600_000, reply: JSON.stringify({ fixes: [] }) });
  const project = await app.call('project_create', { name: 'Vertrieb' });
  await app.call('glossary_save', { projectId: project.id, id: null, term: { term: 'Tovrinax', misheard: ['Tofrinax'], category: 'product' } });
  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: 'Quartalsbesprechung', transcripts: [
    { id: 's0', text: 'Tofrinax ist jetzt online', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3, duration: 3 },
    { id: 's1', text: 'Frau Kühn hat zugestimmt', timestamp: '00:03', audio_start_time: 3, audio_end_time: 6, duration: 3 },
  ] });
  await app.call('project_assign_meeting', { meetingId: id, projectId: project.id });
  const status = () => app.call('glossary_meeting_status', { meetingId: id });
  await waitUntil(async () => (await status()).state?.llmStatus === 'running', 30_000, () => 'the proofreading never started');

  await app.stop('SIGKILL');
  await app.launch();
  const cut = await status();
  assert.deepEqual([cut.state.llmStatus, cut.state.error, cut.state.replaceCount],
    ['failed', 'Die KI-Korrektur wurde beim Beenden des Programms unterbrochen. Wählen Sie „Erneut versuchen“, um sie noch einmal auszuführen.', 1]);
  assert.deepEqual(cut.corrections.map((c) => [c.original, c.corrected]), [['Tofrinax', 'Tovrinax']], 'the replacement made before the kill stays');
  assert.equal(sql(app, `SELECT llm_status FROM glossary_meeting_state WHERE meeting_id = '${id}'`), 'running', 'the stored state is left as it was');

  // The retry the page then offers runs the pass again, which the model now answers.
  await standIn.clearChatRules();
  await standIn.chatRule({ reply: JSON.stringify({ fixes: [{ id: 'S2', original: 'Kühn', corrected: 'Kuehn' }] }) });
  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  assert.equal(await app.call('glossary_reapply', { meetingId: id }), null);
  await applied(stream, id);
  const after = await status();
  assert.deepEqual([after.state.llmStatus, after.state.error], ['done', null]);
  assert.deepEqual(after.corrections.map((c) => c.kind), ['replace', 'llm']);
});
