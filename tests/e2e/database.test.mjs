// The library's database through the running program: the first start, the first-run commands,
// repairs at a later start, a damaged file and the exit.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { APP_ID, fillDisk, programPath, scaled, smallFileSystem, startApp, startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';

const DB = 'meeting_minutes.sqlite';

function sql(file, statement) {
  return execFileSync('sqlite3', ['-batch', file, statement], { encoding: 'utf8' }).trim();
}

function inOrder(text, steps) {
  let from = 0;
  for (const step of steps) {
    const at = text.indexOf(step, from);
    assert.ok(at !== -1, `"${step}" missing after position ${from}:\n${text}`);
    from = at + step.length;
  }
}

test('a first start creates nothing, announces itself, and the fresh library gets its defaults', async (t) => {
  const started = Date.now();
  const app = await startApp(t);
  const stream = await app.events({ window: 'main' });

  const announced = await stream.next('first-launch-detected');
  const after = Date.now() - started;
  assert.equal(announced.payload, null);
  // The announcement waits half a second after the start; the upper bound only catches a lost
  // announcement, not a slow machine.
  assert.ok(after >= 400 && after <= 10000, `announced ${after} ms after start`);
  assert.equal(existsSync(path.join(app.dataDir, DB)), false);
  await assert.rejects(app.call('meeting_durations'), /state `AppState` .* is not managed for command `meeting_durations`/);
  assert.equal(await app.call('check_first_launch'), true);

  assert.equal(await app.call('initialize_fresh_database'), null);
  const initialized = await stream.next('database-initialized');
  assert.equal(initialized.payload, null);
  const file = path.join(app.dataDir, DB);
  assert.match(sql(file, "SELECT provider || '|' || model || '|' || whisperModel || '|' || ifnull(ollamaEndpoint, 'null') FROM settings WHERE id = '1'"),
    /^builtin-ai\|gemma4:e[24]b\|large-v3\|null$/);
  assert.equal(sql(file, "SELECT provider || '|' || model FROM transcript_settings WHERE id = '1'"), 'localWhisper|large-v3-turbo');
  assert.deepEqual(await app.call('meeting_durations'), {});
  assert.equal(await app.call('check_first_launch'), false);
});

test('a later start replaces parakeet, closes an interrupted summary and answers durations', async (t) => {
  const app = await startApp(t);
  await app.call('initialize_fresh_database');
  await app.stop();
  const file = path.join(app.dataDir, DB);
  const folder = path.join(app.dataDir, 'recordings', 'm1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'metadata.json'), JSON.stringify({ duration_seconds: 120 }));
  sql(file, `UPDATE transcript_settings SET provider = 'parakeet', model = 'tdt' WHERE id = '1';
    INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES
      ('m1', 'a', '2026-12-01 09:00:00', '2026-12-01 09:00:00', '${folder}'),
      ('m2', 'b', '2026-12-01 09:00:00', '2026-12-01 09:00:00', NULL);
    INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES
      ('t1', 'm1', 'x', '', 0.0, 95.0), ('t2', 'm2', 'y', '', 10.0, 130.0);
    INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m1', 'summarizing', 'x', 'x');`);

  await app.launch();
  await app.waitForLog('Database initialized successfully');
  assert.equal(sql(file, "SELECT provider || '|' || model FROM transcript_settings"), 'sherpa|sensevoice-int8');
  assert.equal(readFileSync(path.join(app.dataDir, 'parakeet-replaced.flag'), 'utf8'), '1');
  assert.equal(sql(file, "SELECT status || '|' || error FROM summary_processes"), 'failed|interrupted');
  assert.deepEqual(await app.call('meeting_durations'), { m1: 120, m2: 130 });

  // Another spelling is not the retired engine.
  await app.stop();
  rmSync(path.join(app.dataDir, 'parakeet-replaced.flag'));
  sql(file, "UPDATE transcript_settings SET provider = 'Parakeet'");
  await app.launch();
  await app.waitForLog('Database initialized successfully');
  assert.equal(sql(file, 'SELECT provider FROM transcript_settings'), 'Parakeet');
  assert.equal(existsSync(path.join(app.dataDir, 'parakeet-replaced.flag')), false);
});

test('SIGTERM with the database open checkpoints the write-ahead log and logs the exit in order', async (t) => {
  const app = await startApp(t);
  await app.call('initialize_fresh_database');
  const { code } = await app.stop('SIGTERM');
  assert.equal(code, 0);
  const wal = path.join(app.dataDir, `${DB}-wal`);
  assert.ok(!existsSync(wal) || statSync(wal).size === 0, 'the write-ahead log still holds data');
  inOrder(app.readLog(), [
    'Application exiting, cleaning up resources...',
    '[app_lib]', 'Starting database cleanup...',
    '[app_lib::database::manager]', 'Starting database cleanup...',
    'WAL checkpoint completed successfully',
    'Database connection pool closed',
    'Database cleanup completed successfully',
    'Cleaning up sidecar...',
    'Application cleanup complete',
  ]);
});

test('a database file that cannot be opened ends the program with the reason on standard error', async (t) => {
  const root = mkdtempSync(path.join(tmpdir(), 'tovrinax-e2e-garbage-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'data', APP_ID);
  mkdirSync(dataDir, { recursive: true });
  mkdirSync(path.join(root, 'runtime'), { mode: 0o700 });
  writeFileSync(path.join(dataDir, DB), 'this is not a database '.repeat(500));
  const env = { ...process.env, HOME: root, XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'runtime') };
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) delete env[key];

  const { code, stderr } = await new Promise((resolve) => {
    const child = spawn(programPath(), ['--headless'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const guard = setTimeout(() => child.kill('SIGKILL'), scaled(15_000));
    child.on('close', (code) => {
      clearTimeout(guard);
      resolve({ code, stderr });
    });
  });

  assert.notEqual(code, 0);
  assert.match(stderr, /Failed to initialize database: "Failed to initialize database manager: .*not a database/);
  // The damaged file is left as it was for the user to rescue.
  assert.match(readFileSync(path.join(dataDir, DB), 'utf8'), /^this is not a database/);
});

const unfinishedCopies = (folder) => readdirSync(folder).filter((name) => name.startsWith(`${DB}.import-`));

function sizeOrZero(file) {
  try {
    return statSync(file).size;
  } catch {
    return 0; // renamed or removed meanwhile
  }
}

test('a kill during the import of a large legacy library leaves the first-run state, never a damaged library', async (t) => {
  const folder = tempFolder('legacy');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  // Large enough that the copy is seen under way.
  const legacy = path.join(folder, 'meeting_minutes.db');
  sql(legacy, `PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;
    CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
    INSERT INTO meetings VALUES ('meeting-old', 'From before', '2025-01-01', '2025-01-01');
    CREATE TABLE attachments (content BLOB);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64)
      INSERT INTO attachments SELECT zeroblob(1048576) FROM n;`);
  const app = await startApp(t);
  const importing = app.invoke('import_and_initialize_database', { legacyDbPath: legacy }).catch(() => 'cut off');

  // Killed while the copy is being written.
  const copying = () => existsSync(app.dataDir) && unfinishedCopies(app.dataDir).some((name) => sizeOrZero(path.join(app.dataDir, name)) > 0);
  const deadline = Date.now() + scaled(10_000);
  while (!copying()) {
    assert.ok(Date.now() < deadline && app.child.exitCode === null, 'the copy was never seen under way');
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  await app.stop('SIGKILL');
  await importing;

  await app.launch();
  const file = path.join(app.dataDir, DB);
  if (await app.call('check_first_launch')) {
    // The usual outcome: cut off before the copy was renamed into place, and cleared away.
    assert.equal(existsSync(file), false);
    assert.match(app.readLog(), /Removed an unfinished database copy: /);
  } else {
    assert.equal(sql(file, 'PRAGMA integrity_check'), 'ok');
    assert.equal(sql(file, 'SELECT count(*) FROM attachments'), '64');
  }
  assert.deepEqual(unfinishedCopies(app.dataDir), []);
});

test('the data folder is its owner\'s alone: 0700, and 0600 for the library, its log files and the program\'s log', async (t) => {
  // An earlier version left the folder readable by everyone.
  const dataHome = tempFolder('data');
  t.after(() => rmSync(dataHome, { recursive: true, force: true }));
  mkdirSync(path.join(dataHome, APP_ID));
  chmodSync(path.join(dataHome, APP_ID), 0o755);
  const app = await startApp(t, { dataHome });
  await app.call('initialize_fresh_database');
  const mode = (name) => (statSync(path.join(app.dataDir, name)).mode & 0o777).toString(8);
  assert.deepEqual(
    Object.fromEntries(['.', DB, `${DB}-wal`, `${DB}-shm`, 'logs', 'logs/tovrinax.log'].map((name) => [name, mode(name)])),
    { '.': '700', [DB]: '600', [`${DB}-wal`]: '600', [`${DB}-shm`]: '600', logs: '700', 'logs/tovrinax.log': '600' },
  );
});

test('initializing a library that is already in use changes none of its settings', async (t) => {
  const app = await startApp(t);
  assert.equal(await app.call('check_first_launch'), true);
  await app.call('initialize_fresh_database');
  await app.call('api_save_model_config', { provider: 'ollama', model: 'llama3', whisperModel: 'small', apiKey: null, ollamaEndpoint: 'http://127.0.0.1:11434' });
  await app.call('api_save_transcript_config', { provider: 'sherpa', model: 'sense-voice' });
  const summary = await app.call('api_get_model_config');
  const transcription = await app.call('api_get_transcript_config');

  assert.equal(await app.call('initialize_fresh_database'), null);
  await app.restart();
  assert.equal(await app.call('initialize_fresh_database'), null);

  assert.deepEqual(await app.call('api_get_model_config'), summary);
  assert.deepEqual(await app.call('api_get_transcript_config'), transcription);
  assert.equal(summary.provider, 'ollama');
  assert.equal(transcription.provider, 'sherpa');
});

// Another program (a backup tool, a second copy of the library's reader) keeps the write lock
// longer than one statement's old wait of 5 s: every kind of write sent meanwhile, single
// statements as well as transactions, waits and succeeds once the lock is free.
test('writes sent while another program holds the write lock all succeed after it', async (t) => {
  const app = await startWithFreshLibrary(t);
  const file = path.join(app.dataDir, DB);
  const line = { id: 's1', text: 'Hello', timestamp: '00:00', audio_start_time: 0, audio_end_time: 1 };
  const doomed = await app.call('api_save_transcript', { meetingTitle: 'To delete', transcripts: [line] });

  const holder = spawn('python3', ['-c', [
    'import sqlite3, sys, time',
    'db = sqlite3.connect(sys.argv[1], isolation_level=None)',
    "db.execute('BEGIN IMMEDIATE')",
    "print('locked', flush=True)",
    'time.sleep(float(sys.argv[2]))',
    "db.execute('COMMIT')",
    "print('released', flush=True)",
  ].join('\n'), file, '8'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => holder.kill('SIGKILL'));
  let said = '';
  holder.stdout.on('data', (chunk) => { said += chunk; });
  await waitUntil(() => said.includes('locked'), 10_000, 'the other program to take the lock');
  const lockedAt = Date.now();

  const writes = {
    project_create: app.call('project_create', { name: 'Launch' }),
    api_delete_meeting: app.call('api_delete_meeting', { meetingId: doomed.meeting_id }),
    api_save_transcript: app.call('api_save_transcript', { meetingTitle: 'During the lock', transcripts: [line] }),
  };
  const answeredAt = {};
  const outcomes = await Promise.allSettled(Object.entries(writes).map(([name, call]) => call.then((value) => {
    answeredAt[name] = Date.now();
    return value;
  })));
  for (const [i, name] of Object.keys(writes).entries())
    assert.equal(outcomes[i].status, 'fulfilled', `${name}: ${outcomes[i].reason}`);
  // The lock is held for 8 s from before `lockedAt`: an answer earlier than that did not wait.
  for (const [name, at] of Object.entries(answeredAt)) assert.ok(at - lockedAt >= 7000, `${name} answered while the lock was held`);
  assert.match(said, /released/);

  assert.equal(sql(file, "SELECT count(*) FROM projects WHERE name = 'Launch'"), '1');
  assert.equal(sql(file, "SELECT count(*) FROM meetings WHERE title = 'During the lock'"), '1');
  assert.equal(sql(file, `SELECT count(*) FROM meetings WHERE id = '${doomed.meeting_id}' AND deleted_at IS NULL`), '0');
});

// The sentence the program says in `language` for catalogue `key`, with the library's path.
function catalogued(language, key, file) {
  const catalogue = JSON.parse(readFileSync(new URL(`../../app/text/catalogue/${language}.json`, import.meta.url), 'utf8'));
  return catalogue[key].replace('{path}', file);
}

// A library of the user's, in their interface language, that a later start cannot open: the user
// is told which file, that it was left as it is and what to do, in that language; the file is
// unchanged and, put back as it was, opens again with every meeting.
for (const c of [
  { name: 'cut off halfway by a copy that did not finish', language: 'de', key: 'startup.libraryDamaged',
    damage: (file) => execFileSync('truncate', ['-s', `${Math.floor(statSync(file).size / 2)}`, file]) },
  { name: 'with pages overwritten by zeros', language: 'ja', key: 'startup.libraryDamaged',
    damage: (file) => execFileSync('dd', ['if=/dev/zero', `of=${file}`, 'bs=4096', 'seek=1', 'count=3', 'conv=notrunc'], { stdio: 'ignore' }) },
  { name: 'replaced by a file that is no library at all', language: 'fr', key: 'startup.libraryDamaged',
    damage: (file) => writeFileSync(file, 'PK\u0003\u0004 a zip archive saved under the library\'s name '.repeat(300)) },
]) {
  test(`a library ${c.name} is named to the user in their language and left as it was`, async (t) => {
    const app = await startWithFreshLibrary(t);
    await app.call('ui_language_set', { language: c.language });
    const line = { id: 's1', text: 'مرحبا 🎉 hello', timestamp: '00:00', audio_start_time: 0, audio_end_time: 1 };
    for (const title of ['Réunion budget', 'اجتماع الميزانية', '予算会議']) await app.call('api_save_transcript', { meetingTitle: title, transcripts: [line] });
    await app.stop();
    const file = path.join(app.dataDir, DB);
    const intact = readFileSync(file);
    c.damage(file);
    const damaged = readFileSync(file);

    const second = await app.runAgain(['--headless'], 20_000);

    assert.notEqual(second.code, 0, second.stderr);
    assert.ok(second.stderr.includes(catalogued(c.language, c.key, file)), second.stderr);
    assert.deepEqual(readFileSync(file), damaged, 'the damaged library was changed');
    writeFileSync(file, intact);
    await app.launch();
    assert.equal((await app.call('api_get_meetings', {})).length, 3);
  });
}

/** A sqlite3 shell holding the library's write lock, as another program may; resolves to its release. */
async function holdLibrary(t, file) {
  const holder = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => holder.kill('SIGKILL'));
  let said = '';
  holder.stdout.on('data', (chunk) => { said += chunk; });
  holder.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'locked' FROM meetings LIMIT 1;\n");
  await waitUntil(() => said.includes('locked'), 10_000, 'the sqlite3 shell to take the lock');
  return async () => {
    holder.stdin.end('COMMIT;\n');
    await new Promise((resolve) => holder.on('exit', resolve));
  };
}

test('a start while another program holds the library asks the user to close it soon, and loses nothing', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('ui_language_set', { language: 'es' });
  const line = { id: 's1', text: 'Hola', timestamp: '00:00', audio_start_time: 0, audio_end_time: 1 };
  await app.call('api_save_transcript', { meetingTitle: 'Presupuesto 2027', transcripts: [line] });
  await app.stop();
  const file = path.join(app.dataDir, DB);
  const releaseLibrary = await holdLibrary(t, file);

  const started = Date.now();
  await app.launch();
  const stream = await app.events({ window: 'main' });
  const prompt = await stream.next('mirola-confirm', 60_000);
  const took = Date.now() - started;
  await app.call('confirm_answer', { id: prompt.payload.id, seen: true });
  // The user, who sees no window until then, is told within a few seconds, not after the 30 s a
  // write of a running program waits for such a lock.
  assert.ok(took < scaled(20_000), `the user was told after ${took} ms`);
  assert.equal(prompt.payload.body, `${catalogued('es', 'startup.libraryTitle', file)}\n\n${catalogued('es', 'startup.libraryBusy', file)}`);
  assert.equal(prompt.payload.lang, 'es');
  assert.equal(prompt.payload.cancel, null);
  // The answer ends the program, which may be gone before its reply is written.
  await app.call('confirm_answer', { id: prompt.payload.id, yes: true })
    .catch((error) => assert.match(error.message, /socket hang up|ECONNRESET|ECONNREFUSED/));
  stream.close();
  assert.notEqual((await app.exited).code, 0);

  await releaseLibrary();
  await app.launch();
  assert.deepEqual((await app.call('api_get_meetings', {})).map((m) => m.title), ['Presupuesto 2027']);
});

test('a start on a full disk says in the user\'s language to free space, and the library opens once there is room', async (t) => {
  const disk = smallFileSystem(t, '40m');
  if (!disk) return t.skip('mounting a small file system needs root');
  const app = await startApp(t, { dataHome: disk });
  await app.call('initialize_fresh_database');
  await app.call('ui_language_set', { language: 'hi' });
  const line = { id: 's1', text: 'नमस्ते', timestamp: '00:00', audio_start_time: 0, audio_end_time: 1 };
  await app.call('api_save_transcript', { meetingTitle: 'बजट बैठक', transcripts: [line] });
  await app.stop();
  const file = path.join(app.dataDir, DB);
  const filler = path.join(disk, 'filler');
  fillDisk(filler);

  const second = await app.runAgain(['--headless'], 20_000);

  assert.notEqual(second.code, 0, second.stderr);
  assert.ok(second.stderr.includes(catalogued('hi', 'startup.libraryNotOpened', file)), second.stderr);
  assert.doesNotMatch(second.stderr.split('\n').filter((l) => !l.includes('Failed to initialize database')).join('\n'), /disk I\/O error/);
  rmSync(filler);
  await app.launch();
  assert.deepEqual((await app.call('api_get_meetings', {})).map((m) => m.title), ['बजट बैठक']);
});

// A library of one meeting, opened by a later start whose own work on it is done, then held by
// another program: only what comes next meets the lock.
async function heldAfterOneMeeting(t) {
  const app = await startWithFreshLibrary(t);
  const line = { id: 's1', text: 'Hello', timestamp: '00:00', audio_start_time: 0, audio_end_time: 1 };
  await app.call('api_save_transcript', { meetingTitle: 'Before the lock', transcripts: [line] });
  await app.restart();
  await app.call('api_get_meetings', {});
  const releaseLibrary = await holdLibrary(t, path.join(app.dataDir, DB));
  return { app, line, releaseLibrary };
}

// SIGTERM, and how the program ended and how long it took.
async function terminate(app) {
  const asked = Date.now();
  app.child.kill('SIGTERM');
  const guard = setTimeout(() => app.child.kill('SIGKILL'), scaled(60_000));
  const ended = await app.exited;
  clearTimeout(guard);
  return { ended, took: Date.now() - asked };
}

// Once the other program lets go, the next start finds the meeting saved before the lock, alone.
async function onlyTheEarlierMeeting(app, releaseLibrary) {
  await releaseLibrary();
  await app.launch();
  assert.deepEqual((await app.call('api_get_meetings', {})).map((m) => m.title), ['Before the lock']);
}

test('SIGTERM while a save waits for another program to let go of the library ends soon, and the earlier meetings stay', async (t) => {
  const { app, line, releaseLibrary } = await heldAfterOneMeeting(t);
  // A save that waits for the lock (up to 30 s) when the user quits.
  const saves = () => readFileSync(app.logPath, 'utf8').split('Transcript save requested').length;
  const before = saves();
  const saving = app.call('api_save_transcript', { meetingTitle: 'During the lock', transcripts: [line] }).catch((error) => error);
  await waitUntil(() => saves() > before, 10_000, 'the save to reach the program');

  const { ended, took } = await terminate(app);
  await saving;
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.ok(took < scaled(15_000), `the exit took ${took} ms`);
  await onlyTheEarlierMeeting(app, releaseLibrary);
});

test('SIGTERM while another program holds the library ends soon, and the meetings are all there at the next start', async (t) => {
  const { app, releaseLibrary } = await heldAfterOneMeeting(t);
  const { ended, took } = await terminate(app);
  assert.deepEqual(ended, { code: 0, signal: null });
  // A write waits 30 s for such a lock; the exit's checkpoints do not wait that long, one after the other.
  const exitLog = readFileSync(app.logPath, 'utf8').split('Shutdown requested by a signal').pop();
  assert.ok(took < scaled(15_000), `the exit took ${took} ms:${exitLog}`);
  await onlyTheEarlierMeeting(app, releaseLibrary);
});
