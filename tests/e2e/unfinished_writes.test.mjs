// What a program killed in the middle of a write leaves behind goes at a later start, by the rules
// of the start's other sweeps: a temporary file of a process that is gone, and a clip's cut under
// way once it has rested ten minutes (another copy of the program may be cutting it). A user's own
// files beside them stay.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { programPath, scaled, startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';

const failingSync = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_sync', 'libfailing-sync.so');

function sql(app, statement) {
  return execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], {
    encoding: 'utf8',
  }).trim();
}

/** Kills the program and starts it again on the same folders, without the `dropped` variables. */
async function killAndStartAgain(app, dropped) {
  await app.stop('SIGKILL');
  app.env = { ...app.env };
  for (const name of dropped) delete app.env[name];
  await app.launch();
}

test('a prompt whose save was killed halfway leaves its temporary file only until the next start', async (t) => {
  const dataHome = realpathSync(tempFolder('killed-prompt'));
  t.after(() => rmSync(dataHome, { recursive: true, force: true }));
  const prompts = path.join(dataHome, 'Tovrinax', 'templates');
  // The prompts' disk stops answering: the save hangs once its temporary file is written.
  const app = await startWithFreshLibrary(t, { LD_PRELOAD: failingSync, FAILING_SYNC_FOLDER: prompts, FAILING_SYNC_HANGS: '1' }, { dataHome });
  app.call('api_create_custom_template', { name: 'Weekly', prompt: 'Summarise the week.' }, { timeoutMs: scaled(60_000) }).catch(() => {});
  const temporary = () => (existsSync(prompts) ? readdirSync(prompts).filter((name) => /\.tmp-\d+-\d+$/.test(name)) : []);
  await waitUntil(() => temporary().length === 1, scaled(20_000), () => `no temporary file in ${prompts}: ${readdirSync(prompts)}`);
  // A file of the user's that only looks like one of ours stays.
  writeFileSync(path.join(prompts, 'custom-notes.json.tmp-draft'), 'mine');

  await killAndStartAgain(app, ['LD_PRELOAD', 'FAILING_SYNC_FOLDER', 'FAILING_SYNC_HANGS']);
  await waitUntil(() => temporary().length === 0, scaled(20_000), () => `left in ${prompts}: ${readdirSync(prompts)}`);
  assert.deepEqual(readdirSync(prompts), ['custom-notes.json.tmp-draft']);
  const saved = await app.call('api_create_custom_template', { name: 'Weekly', prompt: 'Summarise the week.' });
  assert.deepEqual(readdirSync(prompts).sort(), [`${saved.id}.json`, 'custom-notes.json.tmp-draft'].sort());
});

test('a clip whose cut was killed leaves its file under way only until a start after it has rested', async (t) => {
  const work = tempFolder('killed-clip');
  t.after(() => rmSync(work, { recursive: true, force: true }));
  // An FFmpeg that starts the clip's file and then never ends, until the test stops it.
  const bin = path.join(work, 'bin');
  mkdirSync(bin);
  const stuck = path.join(work, 'ffmpeg.pid');
  writeFileSync(path.join(bin, 'ffmpeg'), `#!/bin/sh
for argument in "$@"; do last="$argument"; done
case "$last" in
  *.building.m4a) printf 'half a clip' > "\${last#file:}"; echo $$ > '${stuck}'; exec sleep 3600 ;;
esac
exec /usr/bin/ffmpeg "$@"
`);
  chmodSync(path.join(bin, 'ffmpeg'), 0o755);
  t.after(() => {
    try {
      process.kill(Number(readFileSync(stuck, 'utf8')), 'SIGKILL');
    } catch {}
  });
  const app = await startWithFreshLibrary(t, { PATH: `${bin}:${process.env.PATH}` });
  const recordings = (await app.call('get_recordings_folder')).path;
  const folder = path.join(recordings, 'Budget review');
  mkdirSync(folder, { recursive: true });
  execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6', '-c:a', 'aac', path.join(folder, 'audio.mp4')]);
  const { meeting_id: meetingId } = await app.call('api_save_transcript', {
    meetingTitle: 'Budget review',
    transcripts: [{ id: 's0', text: 'The budget is approved', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  sql(app, `UPDATE meetings SET folder_path = '${folder.replaceAll("'", "''")}' WHERE id = '${meetingId}'`);
  app.call('clip_create', { clip: { meetingId, startMs: 0, endMs: 3000, title: 'Approval' } }, { timeoutMs: scaled(60_000) }).catch(() => {});
  const clips = path.join(folder, 'clips');
  const building = () => (existsSync(clips) ? readdirSync(clips).filter((name) => name.endsWith('.building.m4a')) : []);
  await waitUntil(() => existsSync(stuck) && building().length === 1, scaled(20_000), () => `no cut under way in ${clips}`);
  const [cut] = building();
  writeFileSync(path.join(clips, 'my notes.txt'), 'mine');

  await app.stop('SIGKILL');
  // Rested an hour, it goes at the next start; a fresh one may be another copy's cut under way.
  const hourAgo = new Date(Date.now() - 3_600_000);
  utimesSync(path.join(clips, cut), hourAgo, hourAgo);
  writeFileSync(path.join(clips, 'Other_0123abcd.building.m4a'), 'a cut under way');
  await app.launch();
  await waitUntil(() => !existsSync(path.join(clips, cut)), scaled(20_000), () => `${cut} stayed in ${clips}: ${readdirSync(clips)}`);
  assert.deepEqual(readdirSync(clips).sort(), ['Other_0123abcd.building.m4a', 'my notes.txt']);
  assert.equal(sql(app, `SELECT COUNT(*) FROM clips WHERE meeting_id = '${meetingId}'`), '0');
});
