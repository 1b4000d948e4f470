// The meeting trash and the cleanup rule in the desktop program: a 40-second recording is asked
// about; a trashed meeting leaves the list and the search and comes back into its project; a purge
// removes the rows and the recording folder, but leaves a folder outside the recordings folders,
// and is refused while a further part of the meeting is being recorded into its folder.
// And the demo meetings of a release candidate, seeded once. In headless Chromium, the library's
// menu opens the trash, whose restore brings the meeting back into the list at once (a screenshot
// goes to tests/e2e/artifacts/).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { atRest, openMainWindow } from './browser.mjs';
import { fillDisk, scaled, smallFileSystem, startApp, startWithFreshLibrary, tempFolder } from './harness.mjs';
import { startPulse } from './pulse.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(20_000) };

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], {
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
  await assert.rejects(app.call('trash_restore', { meetingId: standup }), /^Error: This meeting is not in the trash$/);

  assert.equal(await app.call('trash_meetings', { meetingIds: [standup] }), 1);
  assert.equal(await app.call('trash_purge', { meetingIds: null }), 2);
  assert.equal(sql(app, `SELECT COUNT(*) FROM meetings`), '0');
  assert.equal(sql(app, `SELECT COUNT(*) FROM transcripts`), '0');
  assert.equal(existsSync(inside), false);
  assert.equal(existsSync(path.join(outside, 'metadata.json')), true);
  await app.waitForLog('cleanup: recording folder is outside the recordings folders; left in place');
  assert.deepEqual(await app.call('trash_list'), []);
});

// The library on a disk that is full: moving meetings to the trash is refused with the disk's
// reason (the cleanup page would otherwise tell of "0 meetings moved"); a meeting that is not
// there is still only passed over, and once space is back the same move works without a restart.
test('moving meetings to the trash on a full disk is refused as such, and works once space is back', async (t) => {
  const disk = smallFileSystem(t);
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const app = await startApp(t, { dataHome: disk });
  assert.equal(await app.call('check_first_launch'), true);
  assert.equal(await app.call('initialize_fresh_database'), null);
  const roots = await app.call('get_recordings_folder');
  const standup = await recording(app, path.join(roots.path, 'Standup'), 'Standup', 600);
  assert.equal(await app.call('trash_meetings', { meetingIds: ['missing'] }), 0);

  const filler = path.join(disk, 'filler');
  fillDisk(filler);
  await assert.rejects(app.call('trash_meetings', { meetingIds: ['missing', standup] }),
    { message: 'The disk is full, so the file could not be saved. Free some space, then try again.', kind: 'diskFull' });
  rmSync(filler);
  assert.deepEqual((await app.call('api_get_meetings')).map((meeting) => meeting.id), [standup]);
  assert.equal(await app.call('trash_meetings', { meetingIds: ['missing', standup] }), 1);
  assert.deepEqual((await app.call('trash_list')).map((entry) => entry.id), [standup]);
});

// A meeting deleted for good whose folder could not be removed (a file held open elsewhere; here
// its recording and metadata made immutable) keeps no way back: the folder is not offered as an
// unsaved recording, as if the deleted meeting had never been saved.
test('a meeting deleted for good whose folder stays is not offered back as an unsaved recording', async (t) => {
  const disk = smallFileSystem(t);
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const app = await startWithFreshLibrary(t);
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, save_folder: disk } });
  const folder = path.join(disk, 'Budget review');
  const id = await recording(app, folder, 'Budget review', 600);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=20', '-ac', '1', path.join(folder, 'audio.mp4')]);
  const held = ['audio.mp4', 'metadata.json'].map((name) => path.join(folder, name));
  try {
    execFileSync('chattr', ['+i', ...held], { stdio: 'ignore' });
  } catch {
    t.skip('this file system keeps no immutable files');
    return;
  }
  try {
    assert.equal(await app.call('trash_meetings', { meetingIds: [id] }), 1);
    assert.equal(await app.call('trash_purge', { meetingIds: [id] }), 1);
    assert.deepEqual(await app.call('trash_list'), []);
    assert.ok(existsSync(held[0]), 'the recording could not be removed');
    assert.deepEqual(await app.call('recording_folders_unsaved'), []);
  } finally {
    execFileSync('chattr', ['-i', ...held]);
  }
});

test('a meeting whose further part is being recorded is not deleted for good, and keeps its folder', async (t) => {
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server });
  await app.call('ui_language_set', { language: 'fr' });
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  const roots = await app.call('get_recordings_folder');
  const folder = path.join(roots.path, 'Réunion budget');
  const meeting = await recording(app, folder, 'Réunion budget', 300);
  writeFileSync(path.join(folder, 'metadata.json'), JSON.stringify({ version: '1.0', meeting_id: meeting, status: 'completed', duration_seconds: 300 }));

  // Continued with a second part, which records into the meeting's folder.
  const prepared = await app.call('recording_resume_prepare', { meetingId: meeting });
  assert.equal(prepared.folder, folder);
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Réunion budget' }, { timeoutMs: 60_000 });
  assert.equal(await app.call('get_meeting_folder_path'), folder);

  assert.equal(await app.call('trash_meetings', { meetingIds: [meeting] }), 1);
  await assert.rejects(app.call('trash_purge', { meetingIds: [meeting] }),
    /^Error: Cette réunion est en cours d’enregistrement ; arrêtez l’enregistrement avant de la supprimer définitivement$/);
  assert.deepEqual((await app.call('trash_list')).map((entry) => entry.id), [meeting]);
  assert.ok(existsSync(path.join(folder, 'metadata.json')));

  // Once the recording has stopped, the same purge goes through.
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  assert.equal(await app.call('trash_purge', { meetingIds: [meeting] }), 1);
  assert.equal(existsSync(folder), false);
});

test('at start the retention pass purges what stayed in the trash past its days, and nothing else', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('classify_set_settings', { settings: { autoClassify: false } });
  const roots = await app.call('get_recordings_folder');
  const old = await recording(app, path.join(roots.path, 'Old'), 'Old', 600);
  const recent = await recording(app, path.join(roots.path, 'Recent'), 'Recent', 600);
  assert.equal(await app.call('cleanup_set_settings', { settings: { enabled: true, minMinutes: 1, trashDays: 7 } }), null);
  assert.equal(await app.call('trash_meetings', { meetingIds: [old, recent] }), 2);
  sql(app, `UPDATE meetings SET deleted_at = '2020-01-01T00:00:00+00:00' WHERE id = '${old}'`);

  await app.restart();
  await app.waitForLog('cleanup: purged 1 meetings from the trash');
  assert.deepEqual((await app.call('trash_list')).map((entry) => entry.id), [recent]);
  assert.equal(existsSync(path.join(roots.path, 'Old')), false);
  assert.equal(existsSync(path.join(roots.path, 'Recent', 'metadata.json')), true);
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

test('the library menu opens the trash; a restored meeting is listed again and a purged one is gone', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const roots = await app.call('get_recordings_folder');
  const kept = await recording(app, path.join(roots.path, 'Budget review'), 'Budget review', 600);
  const dropped = await recording(app, path.join(roots.path, 'Test call'), 'Test call', 30);
  assert.equal(await app.call('trash_meetings', { meetingIds: [kept, dropped] }), 2);

  await page.getByTestId('rail-meetings').click();
  await page.getByTestId('library-panel').waitFor(WAIT).catch(fail);
  // Searched for while both are in the trash: nothing found yet.
  await page.getByRole('searchbox').fill('quokka');
  await page.getByTestId('library-list').getByText('No matching meetings').waitFor(WAIT).catch(fail);
  await page.getByTestId('library-more').getByRole('button').click();
  await page.getByRole('menuitem', { name: 'Trash' }).click();
  const dialog = page.getByTestId('trash-dialog');
  await dialog.getByTestId('trash-row').nth(1).waitFor(WAIT).catch(fail);
  assert.match(await dialog.textContent(), /Budget review.*Meeting of .* · deleted for good on /);
  mkdirSync(ARTIFACTS, { recursive: true });
  await atRest(page);
  await page.screenshot({ path: path.join(ARTIFACTS, 'trash-dialog.png') });

  await dialog.getByTestId('trash-row').filter({ hasText: 'Budget review' }).getByRole('button', { name: 'Restore' }).click();
  await dialog.getByTestId('trash-row').nth(1).waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await dialog.getByTestId('trash-row').getByRole('button', { name: 'Delete for good' }).click();
  const question = page.getByTestId('trash-confirm');
  assert.match(await question.textContent(), /Delete this meeting and its recording for good\? This cannot be undone\./);
  await question.getByRole('button', { name: 'Delete for good' }).click();
  await dialog.getByText('The trash is empty.').waitFor(WAIT).catch(fail);
  await question.waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', ...WAIT }).catch(fail);

  // The list and the search still typed were read again when the meeting came back: no reload,
  // no search typed anew.
  const list = page.getByTestId('library-list');
  await list.getByTestId('library-match').getByText('quokka').waitFor(WAIT).catch(fail);
  assert.match(await list.innerText(), /Budget review/);
  await page.getByRole('searchbox').fill('');
  await list.getByText('Budget review').waitFor(WAIT).catch(fail);
  assert.equal(await list.getByText('Test call').count(), 0);
  assert.deepEqual((await app.call('api_get_meetings')).map((meeting) => meeting.id), [kept]);
  assert.equal(existsSync(path.join(roots.path, 'Test call')), false);
});
