// A watched folder as other programs fill it: a browser's and a sync tool's temporary names renamed
// when done, a cloud drive's empty placeholder filled later, a meeting tool's recording in a
// subfolder, files that are not recordings, a name from an old share in Latin-1 and a name near the
// file system's limit. Each finished recording becomes one meeting (the synthetic recogniser of
// `kestrune`), the rest stays where it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { scaled, startWithFreshLibrary, tempFolder } from './harness.mjs';
import { installSyntheticRecogniser } from './speech_models.mjs';

const SHERPA = { model: 'firered2-ctc-fp32', provider: 'sherpa' };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();

/** A spoken sentence, padded with `pad` seconds of silence so that every file has its own content. */
function speech(t, pad, extension) {
  const dir = tempFolder('speech');
  t.after(() => execFileSync('rm', ['-rf', dir]));
  const raw = path.join(dir, 'raw.wav');
  execFileSync('espeak-ng', ['-v', 'en', '-w', raw, 'The budget review moved to Thursday.']);
  const out = path.join(dir, `out.${extension}`);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', raw, '-af', `apad=pad_dur=${pad}`, '-ar', '16000', ...(extension === 'm4a' ? ['-c:a', 'aac'] : []), out]);
  return out;
}

test('a watched folder takes each finished recording once, as other programs write them', async (t) => {
  const app = await startWithFreshLibrary(t, { TZ: 'Asia/Taipei' });
  installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
  await app.call('api_save_transcript_config', SHERPA);
  const source = tempFolder('watched');
  const dest = tempFolder('moved');
  t.after(() => execFileSync('rm', ['-rf', source, dest]));
  await app.call('watch_folder_save', { folder: { id: '', sourcePath: source, includeSubfolders: true, destPath: dest, mode: 'auto', projectId: null, language: 'en', enabled: true } });

  const chinese = '會'.repeat(83);
  const zoom = path.join(source, '2026-12-30 14.00.05 Weekly sync');
  mkdirSync(zoom);
  const put = (pad, extension, where) => copyFileSync(speech(t, pad, extension), where);
  put(1, 'm4a', path.join(source, 'meeting.m4a.crdownload'));
  put(2, 'm4a', path.join(source, '.syncthing.Voice 001.m4a.tmp'));
  writeFileSync(path.join(source, 'placeholder.m4a'), '');
  put(3, 'm4a', path.join(zoom, 'audio1234567890.m4a'));
  put(4, 'wav', path.join(source, 'REC_20261230_140522.wav'));
  // Named on a share that writes Latin-1: "Müller" with ü as the one byte 0xfc.
  put(5, 'wav', Buffer.from(`${source}/Besprechung M\xfcller.wav`, 'latin1'));
  put(6, 'm4a', path.join(source, `${chinese}.m4a`));
  writeFileSync(path.join(source, 'notes.txt'), 'agenda');
  writeFileSync(path.join(source, 'photo.jpg'), Buffer.from([0xff, 0xd8, 0xff, 0xe0]));

  assert.equal(await app.call('watch_folder_scan_now'), 0);
  // The downloads and the sync finish, the cloud drive fetches the placeholder's content.
  renameSync(path.join(source, 'meeting.m4a.crdownload'), path.join(source, 'meeting.m4a'));
  renameSync(path.join(source, '.syncthing.Voice 001.m4a.tmp'), path.join(source, 'Voice 001.m4a'));
  put(7, 'm4a', path.join(source, 'placeholder.m4a'));

  const expected = ['meeting', 'Voice 001', 'placeholder', 'audio1234567890', 'REC_20261230_140522', 'Besprechung M\uFFFDller', '會'.repeat(79)];
  const deadline = Date.now() + scaled(180_000);
  let rows = [];
  for (;;) {
    await app.call('watch_folder_scan_now');
    rows = await app.call('watch_imports_list', { limit: 50 });
    if (rows.length >= expected.length && rows.every((row) => ['done', 'review', 'failed'].includes(row.status))) break;
    assert.ok(Date.now() < deadline, JSON.stringify(rows, null, 1));
    await sleep(3000);
  }
  // Recordings under two minutes are imported without a summary and left for review.
  assert.deepEqual(rows.map((row) => [row.status, row.error]), expected.map(() => ['review', null]), JSON.stringify(rows, null, 1));
  const meetings = sql(app, 'SELECT id, title, created_at FROM meetings').split('\n').map((line) => line.split('|'));
  assert.deepEqual(meetings.map(([, title]) => title).sort(), [...expected].sort());
  assert.deepEqual(rows.map((row) => row.meetingId).sort(), meetings.map(([id]) => id).sort());
  for (const row of rows) assert.ok(row.durationSeconds > 1, JSON.stringify(row));
  const rec = meetings.find(([, title]) => title === 'REC_20261230_140522');
  assert.equal(rec[2], '2026-12-30T06:05:22+00:00');
  assert.deepEqual(readdirSync(source, { recursive: true }).sort(), ['2026-12-30 14.00.05 Weekly sync', 'notes.txt', 'photo.jpg']);
  assert.equal((await app.call('watch_folder_status')).failed, 0);
});
