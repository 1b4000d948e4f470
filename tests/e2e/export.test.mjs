// Document export through the running program: a meeting's Obsidian note written into the vault,
// found unchanged the second time, reported as a conflict once the user edited it and replaced on
// request; an automatic export after a summary that cannot write its note tells the user; the to-do text in the interface language, from a summary headed in it; a PDF written by the headless program; on a
// desktop, an in-person recording's DOCX, PDF and Markdown documents, saved through the save dialog
// and read back by python-docx, pdftotext and pandoc, name its speakers as the meeting page does.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { finishFirstRun, openBrowser, openMainWindow } from './browser.mjs';
import { accessible, startDisplay, startSessionBus } from './display.mjs';
import { fillDisk, programPath, scaled, smallFileSystem, startApp, startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';
import { startNotificationService } from './notification_service.mjs';
import { startStandIn } from './stand_in.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(15_000) };

const summary =
  '## 決議\n預算確定。\n\n## 待辦事項\n| 事項 | 負責人 | 期限 |\n| --- | --- | --- |\n| 寄出報價單 | 王小明 | 3/15 |\n';

async function addMeeting(app, text = summary) {
  const saved = await app.call('api_save_transcript', {
    meetingTitle: '季度規劃會議',
    transcripts: [{ id: 's1', text: '預算確定', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 }],
  });
  const result = JSON.stringify({ markdown: text }).replaceAll("'", "''");
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'),
    `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ` +
    `('${saved.meeting_id}', 'completed', '2024-05-01T06:30:00Z', '2024-05-01T06:30:00Z', '${result}')`]);
  return saved.meeting_id;
}

async function meetingWithSummary(t) {
  const app = await startWithFreshLibrary(t);
  return { app, meetingId: await addMeeting(app) };
}

// The automatic export after a summary runs in the background: a vault folder that is gone, or a
// note that cannot be written, is told to the user by a notification naming the meeting, in the
// interface language, with where to look, where it went to the log alone and the user believed
// the note was in their vault.
test('an automatic export to Obsidian that writes no note tells the user which meeting and why', async (t) => {
  const notices = await startNotificationService(t);
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, { ...notices.env, ...standIn.env });
  await waitUntil(() => app.call('is_notification_system_ready'), 15_000, () => 'no notification manager');
  await app.call('ui_language_set', { language: 'fr' });
  assert.equal(await app.call('test_notification_with_auto_consent'), null);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'filling in the provided Markdown', reply: '# Budget\n\nLe budget est validé.' });
  const vault = tempFolder('vault');
  t.after(() => rmSync(vault, { recursive: true, force: true }));
  const cases = [
    // The vault's disk was removed: its folder is gone.
    { name: 'missing vault', vault: path.join(vault, 'gone'), reason: /Le dossier du coffre Obsidian choisi est introuvable/ },
    // A file stands where the note's folder goes.
    { name: 'unwritable note', vault, prepare: () => appendFileSync(path.join(vault, 'Tovrinax'), 'x'), reason: /Impossible de créer le dossier/ },
  ];
  for (const c of cases) {
    c.prepare?.();
    assert.equal(await app.call('export_save_settings', { settings: { obsidian: { vault: c.vault, autoExport: true } } }), null);
    const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: `Revue ${c.name}`,
      transcripts: [{ id: 's1', text: 'Le budget est validé.', timestamp: '00:00' }] });
    const before = notices.calls().length;
    await app.call('api_process_transcript', { text: 'Le budget est validé.', model: 'ollama', modelName: 'm', meetingId });
    await app.waitForLog(`After-summary step Obsidian export finished for meeting ${meetingId}`, 60_000);
    await waitUntil(() => notices.calls().length > before, 10_000, () => `${c.name}: no notice; ${JSON.stringify(notices.calls())}`);
    const notice = notices.calls().at(-1);
    assert.equal(notice.summary, 'Mirola', c.name);
    assert.ok(notice.body.startsWith(`« Revue ${c.name} » n’a pas été exportée automatiquement vers Obsidian : `), notice.body);
    assert.match(notice.body, c.reason, c.name);
    assert.match(notice.body, /Paramètres → Confidentialité et données → Export/, c.name);
  }
  assert.deepEqual(readdirSync(vault), ['Tovrinax'], 'no note was written anywhere');
});

test('Obsidian notes: written, unchanged, conflict after an edit, replaced with overwrite', async (t) => {
  const { app, meetingId } = await meetingWithSummary(t);
  await app.call('ui_language_set', { language: 'zh-TW' });
  const vault = tempFolder('vault');
  t.after(() => rmSync(vault, { recursive: true, force: true }));
  const settings = await app.call('export_get_settings');
  assert.deepEqual(settings.obsidian, { vault: null, subfolder: 'Tovrinax', wikilinks: true, autoExport: false });
  const options = { ...settings.options };
  const request = { meetingIds: [meetingId], format: 'obsidian', options, overwrite: [] };

  await assert.rejects(app.call('export_meetings', { request }), /Obsidian 儲存庫/);
  assert.equal(await app.call('export_save_settings', { settings: { obsidian: { vault } } }), null);

  const first = await app.call('export_meetings', { request });
  assert.deepEqual(Object.keys(first), ['cancelled', 'files', 'folder', 'printDialog', 'conflicts']);
  assert.equal(first.files.length, 1);
  assert.equal(first.folder, path.join(vault, 'Tovrinax'));
  const note = first.files[0];
  assert.equal(path.dirname(note), path.join(vault, 'Tovrinax'));
  const written = readFileSync(note, 'utf8');
  assert.match(written, new RegExp(`tovrinax_id: "${meetingId}"`));
  assert.match(written, /- \[ \] 寄出報價單（王小明，3\/15 前）/);

  const again = await app.call('export_meetings', { request });
  assert.deepEqual(again.files, [note]);
  assert.deepEqual(again.conflicts, []);
  assert.equal(readFileSync(note, 'utf8'), written);

  appendFileSync(note, '\nmy own line\n');
  const conflicted = await app.call('export_meetings', { request });
  assert.deepEqual(conflicted.files, []);
  assert.deepEqual(conflicted.conflicts, [{ id: meetingId, title: '季度規劃會議', path: note, edited: true }]);
  assert.match(readFileSync(note, 'utf8'), /my own line/);

  const replaced = await app.call('export_meetings', { request: { ...request, overwrite: [meetingId] } });
  assert.deepEqual(replaced.files, [note]);
  assert.equal(readFileSync(note, 'utf8'), written);
  assert.deepEqual(readdirSync(path.join(vault, 'Tovrinax')), [path.basename(note)]);

  const remembered = await app.call('export_get_settings');
  assert.equal(remembered.format, 'obsidian');
  assert.equal(remembered.lastDir, null);
});

// A summary is written in the language the user chose and heads its sections in it: the copied
// to-dos come from under those headings, the same ones the to-do import takes, and a section of
// decisions gives none.
test('to-dos are copied from a summary headed in the interface language, as the import takes them', async (t) => {
  const app = await startWithFreshLibrary(t);
  const cases = [
    {
      language: 'de',
      summary: '## Entscheidungen\n- Budget freigegeben\n\n## Aufgaben\n| Verantwortlich | Aufgabe | Fällig |\n| --- | --- | --- |\n| Tom | Angebot schicken | Freitag |\n',
      copied: 'Angebot schicken (Tom, bis Freitag)',
    },
    { language: 'zh-CN', summary: '## 决议事项\n- 采用方案 A\n\n## 待办事项\n- 寄报价单\n- 订机票\n', copied: '寄报价单\n订机票' },
    { language: 'ja', summary: '## 決定事項\n- A案\n\n## アクションアイテム\n- 見積もりを送る\n', copied: '見積もりを送る' },
  ];
  for (const { language, summary: text, copied } of cases) {
    const meetingId = await addMeeting(app, text);
    await app.call('ui_language_set', { language });
    assert.equal(await app.call('export_todos_text', { meetingId }), copied, language);
    assert.equal(await app.call('action_items_import_from_summary', { meetingId }), copied.split('\n').length, language);
  }
});

test('to-do text follows the interface language; a PDF is written headless with embedded fonts and a true text layer', async (t) => {
  const { app, meetingId } = await meetingWithSummary(t);
  await app.call('ui_language_set', { language: 'en' });
  assert.equal(await app.call('export_todos_text', { meetingId }), '寄出報價單 (王小明, by 3/15)');
  await app.call('ui_language_set', { language: 'zh-TW' });
  assert.equal(await app.call('export_todos_text', { meetingId }), '寄出報價單（王小明，3/15 前）');
  assert.equal(await app.call('export_todos_text', { meetingId: 'no-such-meeting' }), '');

  await assert.rejects(
    app.call('export_meetings', { request: { meetingIds: [], format: 'pdf', options: {} } }),
    /沒有選擇會議/,
  );
  await assert.rejects(
    app.call('export_meetings', { request: { meetingIds: [meetingId], format: 'PDF', options: {} } }),
    /unknown variant `PDF`/,
  );

  const out = tempFolder('pdf-out');
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const target = path.join(out, 'meeting.pdf');
  const stream = await app.events({ window: 'main' });
  const exported = app.call('export_meetings', { request: { meetingIds: [meetingId], format: 'pdf', options: {} } }, { timeoutMs: 30_000 });
  const { payload } = await stream.next('mirola-file-prompt');
  assert.equal(payload.suggestedName.endsWith('季度規劃會議.pdf'), true, payload.suggestedName);
  await app.call('file_prompt_answer', { id: payload.id, path: target });
  const result = await exported;
  assert.deepEqual(result, { cancelled: false, files: [target], folder: out, printDialog: false, conflicts: [] });
  // The PDF writer's library is mapped now, on its first use (the start-up test sees it absent).
  assert.match(readFileSync(`/proc/${app.child.pid}/maps`, 'utf8'), /libtovrinax-pdf\.so/);

  // A document in the user's folder follows the user's umask, not the data folder's privacy.
  assert.equal(statSync(target).mode & 0o777, 0o666 & ~process.umask());
  const text = execFileSync('pdftotext', ['-enc', 'UTF-8', target, '-'], { encoding: 'utf8' });
  for (const expected of ['季度規劃會議', '預算確定。', '寄出報價單（王小明，3/15 前）', 'Mirola AI 助理（https://mirola.app）']) {
    assert.ok(text.includes(expected), `${expected} missing from:\n${text}`);
  }
  // A PDF holds no transcript, whatever the switch says.
  assert.ok(!text.includes('逐字稿'), text);
  const fonts = execFileSync('pdffonts', [target], { encoding: 'utf8' }).trim().split('\n').slice(2);
  assert.ok(fonts.length > 0);
  for (const font of fonts) assert.doesNotMatch(font, /Type 3/);
  assert.equal((await app.call('export_get_settings')).lastDir, out);
});

// The main window's page on a busy machine: the save prompt reaches its open event stream, and the
// page says it shows it, and the user's path comes, only after the few seconds in which the program
// waits to hear from a page when none was open. The export is written where the user said.
test('an export whose save prompt the open page shows late is written to the path the user gives', async (t) => {
  const { app, meetingId } = await meetingWithSummary(t);
  const out = tempFolder('late-prompt');
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const target = path.join(out, 'meeting.md');
  const stream = await app.events({ window: 'main' });
  const exported = app.call('export_meetings', { request: { meetingIds: [meetingId], format: 'markdown', options: {} } });
  const { payload } = await stream.next('mirola-file-prompt');
  await new Promise((resolve) => setTimeout(resolve, 4000));  // the busy page, past those seconds
  await app.call('file_prompt_answer', { id: payload.id, seen: true });
  await app.call('file_prompt_answer', { id: payload.id, path: target });
  assert.deepEqual(await exported, { cancelled: false, files: [target], folder: out, printDialog: false, conflicts: [] });
  assert.ok(existsSync(target));
  stream.close();
});

// Exports the meeting as Markdown, answering the save prompt with `target`: the files written, or
// the refusal's kind and text. The refusal is taken up at once: it may come before the answer to
// the prompt does.
async function markdownExportInto(app, stream, meetingId, target) {
  const request = { meetingIds: [meetingId], format: 'markdown', options: {} };
  const done = app.call('export_meetings', { request }, { timeoutMs: 30_000 }).then(
    (answer) => answer.files,
    (error) => ({ kind: error.kind, text: error.message }),
  );
  const { payload } = await stream.next('mirola-file-prompt');
  await app.call('file_prompt_answer', { id: payload.id, path: target });
  return done;
}

test('an export onto a disk that refuses it says why in the interface language', async (t) => {
  const readOnly = smallFileSystem(t, '1m');
  if (!readOnly) return t.skip('mounting a file system of its own needs root');
  execFileSync('mount', ['-o', 'remount,ro', readOnly]);
  const { app, meetingId } = await meetingWithSummary(t);
  const stream = await app.events({ window: 'main' });
  const exportInto = (target) => markdownExportInto(app, stream, meetingId, target);
  await app.call('ui_language_set', { language: 'de' });
  assert.deepEqual(await exportInto(path.join(readOnly, 'notes', 'meeting.md')), {
    kind: 'readOnly',
    text: 'Der Ordner konnte nicht erstellt werden: Der Datenträger ist schreibgeschützt, daher kann Mirola dort nicht schreiben. Wählen Sie einen anderen Ordner oder heben Sie den Schreibschutz auf.',
  });
  await app.call('ui_language_set', { language: 'ja' });
  assert.deepEqual(await exportInto(path.join(readOnly, 'meeting.md')), {
    kind: 'readOnly',
    text: 'ファイルを書き込めませんでした：ディスクが読み取り専用のため、Mirola はそこへ書き込めません。別のフォルダーを選ぶか、ディスクを書き込み可能にしてください。',
  });
  stream.close();
});

// /proc is a folder that is there but takes no file of ours: the system answers "no such file" for
// the file (and for a folder made inside it), which is no missing folder to look for.
test('an export into a folder that takes no files says it cannot be written there, in the interface language', async (t) => {
  const { app, meetingId } = await meetingWithSummary(t);
  const stream = await app.events({ window: 'main' });
  const exportInto = (target) => markdownExportInto(app, stream, meetingId, target);
  for (const [language, target, text] of [
    ['en', '/proc/meeting.md',
      'The file could not be written: Mirola is not allowed to write there. Choose another folder, or give Mirola access to this one.'],
    ['de', '/proc/notes/meeting.md',
      'Der Ordner konnte nicht erstellt werden: Mirola darf dort nicht schreiben. Wählen Sie einen anderen Ordner oder geben Sie Mirola Zugriff auf diesen.'],
    ['ja', '/proc/self/meeting.md',
      'ファイルを書き込めませんでした：Mirola にはそこへ書き込む権限がありません。別のフォルダーを選ぶか、このフォルダーへのアクセスを Mirola に許可してください。'],
  ]) {
    await app.call('ui_language_set', { language });
    assert.deepEqual(await exportInto(target), { kind: 'noPermission', text }, `${language} ${target}`);
  }
  stream.close();
});

// A full disk refuses an export and the export settings alike: each says so, the folder and the
// data folder keep no piece of what could not be written (the space it took stays free, and the
// vault shows no stray file), the settings saved before stay, and with space back both are written.
test('an export and the export settings refused by a full disk leave nothing behind', async (t) => {
  const disk = smallFileSystem(t, '24m');
  if (!disk) return t.skip('mounting a file system of its own needs root');
  const app = await startWithFreshLibrary(t, {}, { dataHome: disk });
  const meetingId = await addMeeting(app);
  await app.call('ui_language_set', { language: 'ja' });
  const notes = path.join(disk, 'Notes');
  mkdirSync(notes);
  assert.equal(await app.call('export_save_settings', { settings: { obsidian: { vault: notes } } }), null);
  const stream = await app.events({ window: 'main' });
  const exportInto = (target) => markdownExportInto(app, stream, meetingId, target);
  const strays = () => readdirSync(disk, { recursive: true }).filter((name) => /tmp/.test(name));
  const filler = path.join(disk, 'filler');
  fillDisk(filler);

  assert.deepEqual(await exportInto(path.join(notes, 'meeting.md')), {
    kind: 'diskFull',
    text: 'ファイルを書き込めませんでした：ディスクがいっぱいで、ファイルを保存できませんでした。空き容量を作ってから、もう一度お試しください。',
  });
  await assert.rejects(app.call('export_save_settings', { settings: { obsidian: { vault: disk } } }), {
    kind: 'diskFull',
    message: 'ディスクがいっぱいで、ファイルを保存できませんでした。空き容量を作ってから、もう一度お試しください。',
  });
  assert.deepEqual(readdirSync(notes), []);
  assert.deepEqual(strays(), []);
  assert.equal((await app.call('export_get_settings')).obsidian.vault, notes);

  rmSync(filler);
  assert.deepEqual(await exportInto(path.join(notes, 'meeting.md')), [path.join(notes, 'meeting.md')]);
  assert.equal(await app.call('export_save_settings', { settings: { obsidian: { vault: disk } } }), null);
  assert.equal((await app.call('export_get_settings')).obsidian.vault, disk);
  assert.deepEqual(strays(), []);
  stream.close();
});

// A disk that takes the bytes but cannot flush them (a failing disk, a share whose server went
// away) refuses an export and a meeting package before they take the place of the earlier files:
// after a power cut a name that was already renamed could point at an empty file. The refusal says
// so in the interface language; the earlier export and package stay as they were, and no temporary
// file is left beside them.
test('an export and a package that cannot reach the disk keep the earlier files and say why', async (t) => {
  const shim = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_sync', 'libfailing-sync.so');
  const notes = realpathSync(tempFolder('unflushed-exports'));
  t.after(() => rmSync(notes, { recursive: true, force: true }));
  const app = await startWithFreshLibrary(t, { LD_PRELOAD: shim, FAILING_SYNC_FOLDER: notes });
  const meetingId = await addMeeting(app);
  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  const into = async (call, args, target) => {
    const done = app.call(call, args, { timeoutMs: 30_000 }).then(
      () => assert.fail(`${target} was written`),
      (error) => ({ kind: error.kind, text: error.message }),
    );
    const { payload } = await stream.next('mirola-file-prompt');
    await app.call('file_prompt_answer', { id: payload.id, path: target });
    return done;
  };
  const note = path.join(notes, 'meeting.md'), pack = path.join(notes, 'meetings.qvpkg');
  writeFileSync(note, 'the earlier export\n');
  writeFileSync(pack, 'the earlier package\n');

  await app.call('ui_language_set', { language: 'de' });
  const refused = await into('export_meetings', { request: { meetingIds: [meetingId], format: 'markdown', options: {} } }, note);
  assert.deepEqual(refused, {
    kind: 'diskFailed',
    text: 'Die Datei konnte nicht geschrieben werden: Der Datenträger konnte die Datei nicht lesen oder schreiben (ein Ein-/Ausgabefehler), daher wurde nichts gespeichert. Prüfen Sie, ob der Datenträger noch verbunden ist und freien Platz hat und ob Mirola in seinen Ordner schreiben darf, und versuchen Sie es dann erneut.',
  });
  const packed = await into('qvpkg_export', { meetingIds: [meetingId], includeAudio: false }, pack);
  // The system's words ("Input/output error") go to the log; the page reads the kind's sentence.
  assert.equal(packed.kind, 'diskFailed');
  assert.match(packed.text, /^Der Datenträger konnte die Datei nicht lesen oder schreiben/);
  assert.equal(readFileSync(note, 'utf8'), 'the earlier export\n');
  assert.equal(readFileSync(pack, 'utf8'), 'the earlier package\n');
  assert.deepEqual(readdirSync(notes).sort(), ['meeting.md', 'meetings.qvpkg']);

  // Outside the failing disk both are written.
  const elsewhere = tempFolder('flushed-exports');
  t.after(() => rmSync(elsewhere, { recursive: true, force: true }));
  const written = app.call('export_meetings', { request: { meetingIds: [meetingId], format: 'markdown', options: {} } });
  await app.call('file_prompt_answer', { id: (await stream.next('mirola-file-prompt')).payload.id, path: path.join(elsewhere, 'meeting.md') });
  assert.deepEqual((await written).files, [path.join(elsewhere, 'meeting.md')]);
});

// A disk that goes away between a rename and the sync of its folder leaves each export whole
// under its name: the export is done, and only the log warns that the new name may not outlive a
// power cut. Told as failed, the user would export again a file that is already there.
test('an export whose folder alone cannot be synced is done and kept, with a warning in the log', async (t) => {
  const shim = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_sync', 'libfailing-sync.so');
  const folder = realpathSync(tempFolder('unsynced-exports'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const app = await startWithFreshLibrary(t, { LD_PRELOAD: shim, FAILING_SYNC_FOLDER: folder, FAILING_SYNC_FOLDER_ITSELF: '1' });
  const meetingId = await addMeeting(app);
  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  await app.call('ui_language_set', { language: 'ja' });
  const saved = async (call, args, target) => {
    const done = app.call(call, args, { timeoutMs: 30_000 });
    const { payload } = await stream.next('mirola-file-prompt');
    await app.call('file_prompt_answer', { id: payload.id, path: target });
    return done;
  };
  const documents = { markdown: 'meeting.md', docx: 'meeting.docx', pdf: 'meeting.pdf' };
  for (const [format, name] of Object.entries(documents)) {
    const exported = await saved('export_meetings', { request: { meetingIds: [meetingId], format, options: {} } }, path.join(folder, name));
    assert.deepEqual(exported.files, [path.join(folder, name)], format);
  }
  assert.match(readFileSync(path.join(folder, 'meeting.md'), 'utf8'), /寄出報價單/);
  assert.equal(readFileSync(path.join(folder, 'meeting.pdf')).subarray(0, 5).toString(), '%PDF-');
  assert.equal(readFileSync(path.join(folder, 'meeting.docx')).subarray(0, 2).toString(), 'PK');

  assert.equal(await app.call('export_save_settings', { settings: { obsidian: { vault: folder } } }), null);
  const noted = await app.call('export_meetings', { request: { meetingIds: [meetingId], format: 'obsidian', options: {}, overwrite: [] } });
  assert.equal(noted.files.length, 1);
  assert.match(readFileSync(noted.files[0], 'utf8'), new RegExp(`tovrinax_id: "${meetingId}"`));

  const packed = await saved('qvpkg_export', { meetingIds: [meetingId], includeAudio: false }, path.join(folder, 'meetings.qvpkg'));
  assert.equal(packed.path, path.join(folder, 'meetings.qvpkg'));
  assert.equal(packed.meetings, 1);
  assert.equal(readFileSync(packed.path).subarray(0, 2).toString(), 'PK');

  assert.deepEqual(readdirSync(folder).sort(), ['Tovrinax', 'meeting.docx', 'meeting.md', 'meeting.pdf', 'meetings.qvpkg']);
  assert.deepEqual(readdirSync(path.join(folder, 'Tovrinax')), [path.basename(noted.files[0])]);
  const warned = app.readLog().split('\n').filter((line) => line.includes(`cannot sync the folder of ${folder}`));
  assert.equal(warned.length, 5, app.readLog());
});

test('the meeting page exports a note into the vault through its dialog', async (t) => {
  const { page, consoleLines } = await openBrowser(t);
  const app = await startApp(t);
  await page.goto(app.startUrl);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await finishFirstRun(page, fail, WAIT);
  const meetingId = await addMeeting(app);
  const vault = tempFolder('vault');
  t.after(() => rmSync(vault, { recursive: true, force: true }));
  await app.call('export_save_settings', { settings: { obsidian: { vault, subfolder: '' } } });

  await page.goto(`${app.url}/meeting-details?id=${meetingId}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('meeting-export').click();
  await page.getByTestId('export-dialog').waitFor(WAIT).catch(fail);
  await page.getByTestId('export-format-obsidian').click();
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.getByTestId('export-dialog').screenshot({ path: path.join(ARTIFACTS, 'export-dialog.png') });
  await page.getByTestId('export-run').click();
  await page.getByTestId('export-dialog').waitFor({ state: 'detached', ...WAIT }).catch(fail);
  const notes = readdirSync(vault);
  assert.equal(notes.length, 1);
  assert.ok(notes[0].endsWith('季度規劃會議.md'), notes[0]);
  assert.ok(existsSync(path.join(vault, notes[0])));
  await page.locator('[data-sonner-toast]', { hasText: notes[0] }).waitFor(WAIT).catch(fail);
});

// Read by python-docx: the text of every paragraph of the body, those in tables included, a line each.
const DOCX_TEXT = `
import sys, docx
from docx.oxml.ns import qn
document = docx.Document(sys.argv[1])
for paragraph in document.element.body.iter(qn('w:p')):
    print(''.join(t.text or '' for t in paragraph.iter(qn('w:t'))))
`;

/**
 * The text another program reads from an exported file, with ligatures as letters, emphasis marks
 * dropped and white space collapsed (a PDF's table row reads as its cells side by side).
 */
function readBack(file) {
  const run = (program, args) => execFileSync(program, args, { encoding: 'utf8' });
  const text = file.endsWith('.docx')
    ? run('/usr/bin/python3', ['-c', DOCX_TEXT, file])
    : file.endsWith('.pdf')
      ? run('pdftotext', ['-layout', '-enc', 'UTF-8', file, '-'])
      : run('pandoc', ['-f', 'markdown', '-t', 'plain', '--wrap=none', file]);
  return text.normalize('NFKC').replaceAll('*', '').replace(/\s+/g, ' ');
}

test('an in-person recording exported as DOCX, PDF and Markdown names its speakers as the meeting page does', async (t) => {
  const display = await startDisplay(t);
  const bus = await startSessionBus(t);
  // The main window stays hidden: the first run is taken in Chromium, and a second first-run page
  // in the window would go on with it. The save dialog shows all the same.
  const app = await startApp(t, { display, args: ['--minimized'], env: { DBUS_SESSION_BUS_ADDRESS: bus } });
  await app.waitForLog('Application setup complete', 20_000);
  // With a display the program runs its desktop window system too; under the whole suite's load
  // its first run and meeting page have been seen to take over 20 s.
  const { page, fail } = await openMainWindow(t, app, { timeout: scaled(60_000) });
  // Wide enough for the transcript beside the summary.
  await page.setViewportSize({ width: 1400, height: 800 });

  // Three voices the speaker analysis told apart, one of them named, and a line it could not place.
  const line = (id, start, speaker_key, text) => ({ id, text, timestamp: '00:00', audio_start_time: start, audio_end_time: start + 2.5, speaker_key });
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Design review',
    transcripts: [
      line('s1', 0, 'mic:1', 'Welcome everyone'),
      line('s2', 4, 'mic:2', 'Thanks for having me'),
      line('s3', 7, 'mic:unknown', 'Someone at the back'),
      line('s4', 10, 'mic:1', 'Let us begin'),
    ],
  });
  const meetingId = saved.meeting_id;
  await app.call('api_set_meeting_speaker_settings', { meetingId, meetingMode: 'in_person', expectedSpeakersMin: null, expectedSpeakersMax: null });
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'),
    `INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('${meetingId}', 'mic:2', 'Dana Whitfield')`]);

  await page.goto(`${app.url}/meeting-details?id=${meetingId}`, { waitUntil: 'domcontentloaded' });
  await page.locator('[data-testid="segment-speaker"]').first().waitFor({ timeout: scaled(60_000) }).catch(fail);
  const shown = await page.getByTestId('segment-speaker').allTextContents();
  assert.deepEqual(shown, ['Speaker 1', 'Dana Whitfield', 'Speaker', 'Speaker 1']);
  assert.doesNotMatch(await page.getByTestId('main-area').innerText(), /\b(?:mic|system):/);

  const folder = tempFolder('exported');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  await app.call('ui_language_set', { language: 'en' });
  const exported = {};
  for (const [format, extension] of [['docx', 'docx'], ['pdf', 'pdf'], ['markdown', 'md']]) {
    const target = path.join(folder, `review.${extension}`);
    const answer = app.call('export_meetings', { request: { meetingIds: [meetingId], format, options: {} } }, { timeoutMs: 60_000 });
    await waitUntil(() => accessible(bus, 'type', 'text', '', target, 'file chooser').typed === true, 30_000, () =>
      `no save dialog for the ${format} export`);
    // The dialog's Save button may reach the accessibility bus a moment after its name field.
    let pressed;
    await waitUntil(() => (pressed = accessible(bus, 'press', 'push button', '_?Save', 'file chooser')).pressed === true, 30_000, () =>
      `no Save button in the ${format} export's dialog (${JSON.stringify(pressed)}); the buttons: ${JSON.stringify(accessible(bus, 'names', 'push button'))}`);
    const result = await answer;
    assert.deepEqual(result.files, [target], `${format}: ${JSON.stringify(result)}`);
    exported[format] = readBack(target);
  }
  for (const [format, text] of Object.entries(exported)) {
    assert.match(text, /Attendees:? Speaker 1, Dana Whitfield, Speaker\b/, `${format}: ${text}`);
    assert.doesNotMatch(text, /\b(?:mic|system|unknown):/, `${format}: ${text}`);
    if (format === 'pdf') continue;
    for (const expected of ['[00:00] Speaker 1: Welcome everyone', '[00:04] Dana Whitfield: Thanks for having me', '[00:07] Speaker: Someone at the back', '[00:10] Speaker 1: Let us begin'])
      assert.ok(text.includes(expected), `${format} lacks "${expected}": ${text}`);
  }
});

// The East Asian language of every run python-docx reads from a document's body: the run's own
// tag, else the document's default.
const DOCX_EAST_ASIAN = `
import sys, json, docx
from docx.oxml.ns import qn
document = docx.Document(sys.argv[1])
default = document.styles.element.find('.//' + qn('w:rPrDefault')).find('.//' + qn('w:lang')).get(qn('w:eastAsia'))
runs = []
for run in document.element.body.iter(qn('w:r')):
    text = ''.join(t.text or '' for t in run.iter(qn('w:t')))
    own = run.find(qn('w:rPr') + '/' + qn('w:lang'))
    tag = own.get(qn('w:eastAsia')) if own is not None and own.get(qn('w:eastAsia')) else default
    runs.append([text, tag])
print(json.dumps(runs))
`;

// A title of Chinese characters alone says nothing of its language: 議 and 橋 read as Traditional
// Chinese, though a Japanese meeting writes them too. The export writes it in its meeting's
// language, which the meeting's lines tell: a Japanese font and tag for a Japanese meeting, the
// Korean ones for a Korean meeting's hanja, and a Chinese meeting's own script.
test('a title of Chinese characters alone is exported in the language of its meeting', async (t) => {
  const app = await startWithFreshLibrary(t);
  await app.call('ui_language_set', { language: 'pt' });
  const out = tempFolder('cjk-out');
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const cases = [
    { title: '港湾橋梁予算会議議事録', line: '皆さん、おはようございます。今日は橋の予算について話します。', font: 'jp', tag: 'ja-JP' },
    { title: '港灣橋梁豫算會議', line: '여러분 안녕하세요, 오늘은 다리 예산에 대해 이야기합니다.', font: 'kr', tag: 'ko-KR' },
    { title: '港灣橋梁預算會議', line: '大家早安，今天我們討論橋梁的預算與時程。', font: 'tc', tag: 'zh-TW' },
    { title: '港湾桥梁预算会议', line: '大家早上好，今天我们讨论桥梁的预算和时间表。', font: 'sc', tag: 'zh-CN' },
  ];
  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  for (const { title, line, font, tag } of cases) {
    const saved = await app.call('api_save_transcript', {
      meetingTitle: title,
      transcripts: [
        { id: 's1', text: line, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4 },
        { id: 's2', text: line, timestamp: '00:05', audio_start_time: 5, audio_end_time: 9 },
      ],
    });
    const written = {};
    for (const format of ['pdf', 'docx']) {
      const target = path.join(out, `${tag}.${format}`);
      const exported = app.call('export_meetings', { request: { meetingIds: [saved.meeting_id], format, options: {} } }, { timeoutMs: 30_000 });
      const { payload } = await stream.next('mirola-file-prompt');
      await app.call('file_prompt_answer', { id: payload.id, path: target });
      assert.deepEqual((await exported).files, [target]);
      written[format] = target;
    }
    assert.ok(execFileSync('pdftotext', ['-enc', 'UTF-8', written.pdf, '-'], { encoding: 'utf8' }).includes(title));
    const faces = new Set(execFileSync('pdffonts', [written.pdf], { encoding: 'utf8' }).match(/NotoSansCJK[a-z]+/gi)?.map((name) => name.slice(11).toLowerCase()));
    // Pango may take a Japanese face for a Korean text's bold Chinese characters; never the
    // Traditional Chinese one outside a Taiwanese meeting.
    assert.ok(faces.has(font), `${title}: ${[...faces]}`);
    for (const other of ['tc', 'sc']) if (other !== font) assert.ok(!faces.has(other), `${title}: ${[...faces]}`);
    const runs = JSON.parse(execFileSync('/usr/bin/python3', ['-c', DOCX_EAST_ASIAN, written.docx], { encoding: 'utf8' }));
    const eastAsian = runs.filter(([text]) => /\p{Script=Han}|\p{Script=Hangul}|\p{Script=Hiragana}/u.test(text));
    assert.ok(eastAsian.some(([text]) => text.includes(title)), JSON.stringify(runs));
    assert.ok(eastAsian.some(([text]) => text.includes(line)), JSON.stringify(runs));
    for (const [text, runTag] of eastAsian) assert.equal(runTag, tag, `${title}: "${text}"`);
  }
});

// A Chinese meeting whose words are all characters that both scripts write alike (大家早安, 主管)
// says nothing of its script by its letters: the language kept for the meeting decides, whatever
// the interface language, so a Taiwanese meeting and a mainland one are each drawn with their
// script's face and tagged with it, in the PDF and in every run of the DOCX (as pandoc reads it too).
test('a Chinese meeting of characters common to both scripts is exported in the script of its language', async (t) => {
  const app = await startWithFreshLibrary(t);
  const out = tempFolder('common-han-out');
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  const title = '主管早安';
  const line = '大家早安，今天主管和我一起看工作。';
  const cases = [
    { kept: 'zh-TW', ui: 'en', font: 'tc' },
    { kept: 'zh-CN', ui: 'en', font: 'sc' },
    { kept: 'zh-CN', ui: 'zh-TW', font: 'sc' },
    { kept: 'zh-TW', ui: 'zh-CN', font: 'tc' },
  ];
  for (const { kept, ui, font } of cases) {
    await app.call('ui_language_set', { language: ui });
    const folder = path.join(out, `${kept}-${ui}-recording`);
    mkdirSync(folder);
    const saved = await app.call('api_save_transcript', {
      meetingTitle: title,
      folderPath: folder,
      transcripts: [{ id: 's1', text: line, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4 }],
    });
    await app.call('api_save_meeting_detected_summary_language', { meetingId: saved.meeting_id, detectedSummaryLanguage: kept });
    const written = {};
    for (const format of ['pdf', 'docx']) {
      const target = path.join(out, `${kept}-${ui}.${format}`);
      const exported = app.call('export_meetings', { request: { meetingIds: [saved.meeting_id], format, options: {} } }, { timeoutMs: 30_000 });
      const { payload } = await stream.next('mirola-file-prompt');
      await app.call('file_prompt_answer', { id: payload.id, path: target });
      assert.deepEqual((await exported).files, [target]);
      written[format] = target;
    }
    const label = `${kept} meeting, ${ui} interface`;
    assert.ok(execFileSync('pdftotext', ['-enc', 'UTF-8', written.pdf, '-'], { encoding: 'utf8' }).includes(title), label);
    const faces = new Set(execFileSync('pdffonts', [written.pdf], { encoding: 'utf8' }).match(/NotoSansCJK[a-z]+/gi)?.map((name) => name.slice(11).toLowerCase()));
    assert.deepEqual([...faces], [font], label);
    const runs = JSON.parse(execFileSync('/usr/bin/python3', ['-c', DOCX_EAST_ASIAN, written.docx], { encoding: 'utf8' }));
    const han = runs.filter(([text]) => /\p{Script=Han}/u.test(text));
    assert.ok(han.some(([text]) => text.includes(line)), JSON.stringify(runs));
    for (const [text, tag] of han) assert.equal(tag, kept, `${label}: "${text}"`);
    const html = execFileSync('pandoc', ['-s', '-f', 'docx', '-t', 'html', written.docx], { encoding: 'utf8' });
    assert.ok(html.includes(title) && html.includes(line), `${label}: pandoc reads ${html}`);
  }
});

// A meeting spoken in a language of Latin letters has no Chinese characters of its own: those of
// its document are the interface's headings and names (日時, 記録者, 話者), written in the
// interface's language, though 時, 記 and 話 alone read as Traditional Chinese. A Japanese reader's
// export of a Spanish meeting is drawn with the Japanese face and tagged Japanese throughout, as a
// Chinese reader's is in their own script.
test('the headings of a meeting without Chinese characters are exported in the interface language\'s writing', async (t) => {
  const app = await startWithFreshLibrary(t);
  const out = tempFolder('interface-writing-out');
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Reunión de planificación',
    transcripts: [
      { id: 's1', text: 'Buenos días a todos, empezamos la reunión.', timestamp: '00:00', audio_start_time: 1, audio_end_time: 4, speaker_key: 'unknown' },
      { id: 's2', text: 'La próxima reunión será en Barcelona.', timestamp: '00:05', audio_start_time: 41, audio_end_time: 44, speaker_key: 'unknown' },
    ],
  });
  const cases = [
    { ui: 'ja', font: 'jp', tag: 'ja-JP' },
    { ui: 'zh-TW', font: 'tc', tag: 'zh-TW' },
    { ui: 'zh-CN', font: 'sc', tag: 'zh-CN' },
  ];
  for (const { ui, font, tag } of cases) {
    await app.call('ui_language_set', { language: ui });
    const written = {};
    for (const format of ['pdf', 'docx']) {
      const target = path.join(out, `${ui}.${format}`);
      const exported = app.call('export_meetings', { request: { meetingIds: [saved.meeting_id], format, options: {} } }, { timeoutMs: 30_000 });
      const { payload } = await stream.next('mirola-file-prompt');
      await app.call('file_prompt_answer', { id: payload.id, path: target });
      assert.deepEqual((await exported).files, [target]);
      written[format] = target;
    }
    const faces = new Set(execFileSync('pdffonts', [written.pdf], { encoding: 'utf8' }).match(/NotoSansCJK[a-z]+/gi)?.map((name) => name.slice(11).toLowerCase()));
    assert.deepEqual([...faces], [font], `${ui} interface`);
    const runs = JSON.parse(execFileSync('/usr/bin/python3', ['-c', DOCX_EAST_ASIAN, written.docx], { encoding: 'utf8' }));
    const han = runs.filter(([text]) => /\p{Script=Han}/u.test(text));
    assert.ok(han.length > 0, JSON.stringify(runs));
    for (const [text, runTag] of han) assert.equal(runTag, tag, `${ui} interface: "${text}"`);
    const lines = execFileSync('/usr/bin/python3', ['-c', 'import sys, docx; print("\\n".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))', written.docx], { encoding: 'utf8' });
    assert.match(lines, /\[00:41\] .+La próxima reunión será en Barcelona\./, `${ui} interface`);
  }

  // A title of the user's own in Simplified Chinese keeps its own writing in a Japanese reader's
  // export: the interface's writing stands only where the meeting holds no Chinese characters.
  const titled = await app.call('api_save_transcript', {
    meetingTitle: '项目进度会议 planning',
    transcripts: [{ id: 's1', text: 'Buenos días a todos.', timestamp: '00:00', audio_start_time: 1, audio_end_time: 4, speaker_key: 'unknown' }],
  });
  await app.call('ui_language_set', { language: 'ja' });
  const target = path.join(out, 'titled.docx');
  const exported = app.call('export_meetings', { request: { meetingIds: [titled.meeting_id], format: 'docx', options: {} } }, { timeoutMs: 30_000 });
  const { payload } = await stream.next('mirola-file-prompt');
  await app.call('file_prompt_answer', { id: payload.id, path: target });
  assert.deepEqual((await exported).files, [target]);
  const runs = JSON.parse(execFileSync('/usr/bin/python3', ['-c', DOCX_EAST_ASIAN, target], { encoding: 'utf8' }));
  const title = runs.filter(([text]) => text.includes('项目进度会议'));
  assert.ok(title.length > 0, JSON.stringify(runs));
  for (const [text, runTag] of title) assert.equal(runTag, 'zh-CN', `the title "${text}"`);
});
