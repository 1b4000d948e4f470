// The meeting trash and the cleanup rule in the desktop program: a 40-second recording is asked
// about; a trashed meeting leaves the list and the search and comes back into its project; a purge
// removes the rows and the recording folder, but leaves a folder outside the recordings folders.
// And the demo meetings of a release candidate, seeded once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, startWithFreshLibrary, tempFolder } from './harness.mjs';

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', '.timeout 5000', path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], {
    encoding: 'utf8',
  }).trim();

async function recording(app, folder, title, seconds) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'metadata.json'), JSON.stringify({ duration_seconds: seconds }));
  const saved = await app.call('api_save_transcript', {
    meetingTitle: title,
    folderPath: folder,
    transcripts: [{ id: 's0', text: `${title} quokka`, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  return saved.meeting_id;
}

test('trash: asked about, gone from list and search, restored into its project, purged inside the roots only', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('classify_set_settings', { settings: { autoClassify: false } });
  const roots = await app.call('get_recordings_folder');
  const inside = path.join(roots.path, 'Standup');
  const outsideRoot = tempFolder('outside');
  t.after(() => rmSync(outsideRoot, { recursive: true, force: true }));
  const outside = path.join(outsideRoot, 'Elsewhere');
  const standup = await recording(app, inside, 'Standup', 40);
  const elsewhere = await recording(app, outside, 'Elsewhere', 600);

  const verdict = await app.call('cleanup_check', { meetingId: standup });
  assert.deepEqual(verdict, { reason: 'short', seconds: 40, speechSeconds: 4, chars: 13 });
  const project = await app.call('project_create', { name: 'Apollo' });
  await app.call('project_assign_meeting', { meetingId: standup, projectId: project.id });

  assert.equal(await app.call('trash_meetings', { meetingIds: [standup, elsewhere, 'missing'] }), 2);
  assert.deepEqual(await app.call('api_get_meetings'), []);
  assert.equal((await app.call('meeting_search_query', { query: 'quokka' })).hits.length, 0);
  assert.deepEqual((await app.call('trash_list')).map((entry) => entry.id).sort(), [elsewhere, standup].sort());
  assert.equal(await app.call('cleanup_check', { meetingId: standup }), null);

  assert.equal(await app.call('trash_restore', { meetingId: standup }), null);
  assert.equal(sql(app, `SELECT project_id FROM project_meetings WHERE meeting_id = '${standup}'`), project.id);
  assert.deepEqual((await app.call('api_get_meetings')).map((meeting) => meeting.id), [standup]);
  assert.deepEqual([...new Set((await app.call('meeting_search_query', { query: 'quokka' })).hits.map((hit) => hit.meetingId))], [standup]);
  await assert.rejects(app.call('trash_restore', { meetingId: standup }), /^Error: 這場會議不在垃圾桶裡$/);

  assert.equal(await app.call('trash_meetings', { meetingIds: [standup] }), 1);
  assert.equal(await app.call('trash_purge', { meetingIds: null }), 2);
  assert.equal(sql(app, `SELECT COUNT(*) FROM meetings`), '0');
  assert.equal(sql(app, `SELECT COUNT(*) FROM transcripts`), '0');
  assert.equal(existsSync(inside), false);
  assert.equal(existsSync(path.join(outside, 'metadata.json')), true);
  await app.waitForLog('cleanup: recording folder is outside the recordings folders; left in place');
  assert.deepEqual(await app.call('trash_list'), []);
});

test('a release candidate started with TOVRINAX_DEMO=1 seeds the five demo meetings once', async (t) => {
  const app = await startApp(t, { releaseCandidate: true, env: { TOVRINAX_DEMO: '1' } });
  assert.equal(await app.call('initialize_fresh_database'), null);
  await app.restart();
  await app.waitForLog('5 demo meetings were created');
  const ids = (await app.call('api_get_meetings')).map((meeting) => meeting.id).sort();
  assert.deepEqual(ids, ['demo-en', 'demo-fr', 'demo-interrupted', 'demo-zh-CN', 'demo-zh-TW']);
  assert.equal(existsSync(path.join(app.dataDir, 'demo-meetings', 'demo-fr', 'translations.jsonl')), true);
  await app.restart();
  await app.waitForLog('0 demo meetings were created');
  assert.equal((await app.call('api_get_meetings')).length, 5);
});
