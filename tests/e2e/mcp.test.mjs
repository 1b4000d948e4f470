// tovrinax-mcp on a library the desktop program wrote: the MCP session an AI assistant holds with
// it (initialize, the tool list, each tool with good and bad arguments), the read-only promise,
// a database of an older version, a session held open while the user works in the program, and
// the command line.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { programPath, scaled, startApp, tempFolder } from './harness.mjs';

const DB = 'meeting_minutes.sqlite';

function mcpPath() {
  return path.join(path.dirname(programPath()), 'tovrinax-mcp');
}

function sql(file, statement) {
  return execFileSync('sqlite3', ['-batch', file, statement], { encoding: 'utf8' }).trim();
}

function fileState(file) {
  const info = statSync(file, { bigint: true });
  return { bytes: readFileSync(file).toString('base64'), mtime: info.mtimeNs };
}

/** One tovrinax-mcp process spoken to line by line, as an MCP client does. */
class McpSession {
  constructor(args, env = {}) {
    this.child = spawn(mcpPath(), args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk));
    this.lines = [];
    this.waiters = [];
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const waiter = this.waiters.shift();
      if (waiter) waiter(line);
      else this.lines.push(line);
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    this.nextId = 1;
  }

  /** Writes one line and answers the next reply line, parsed. */
  send(line) {
    this.child.stdin.write(line + '\n');
    return this.nextLine();
  }

  nextLine() {
    const queued = this.lines.shift();
    if (queued !== undefined) return Promise.resolve(JSON.parse(queued));
    return new Promise((resolve, reject) => {
      const limit = scaled(15_000);
      const timer = setTimeout(() => reject(new Error(`no reply within ${limit} ms; stderr:\n${this.stderr}`)), limit);
      this.waiters.push((line) => {
        clearTimeout(timer);
        resolve(JSON.parse(line));
      });
    });
  }

  async request(method, params) {
    const id = this.nextId++;
    const reply = await this.send(JSON.stringify({ jsonrpc: '2.0', id, method, ...(params === undefined ? {} : { params }) }));
    assert.equal(reply.id, id);
    return reply;
  }

  /** A tools/call: { isError, text, json } where json is the parsed answer when it is one. */
  async call(name, args) {
    const reply = await this.request('tools/call', { name, ...(args === undefined ? {} : { arguments: args }) });
    assert.ok(reply.result, JSON.stringify(reply));
    const { content, isError } = reply.result;
    assert.equal(content.length, 1);
    assert.equal(content[0].type, 'text');
    const text = content[0].text;
    return { isError, text, json: isError ? undefined : JSON.parse(text) };
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

// Meetings written through the desktop program's own commands; summaries and notes through SQL,
// as the program has no command for them yet.
async function writeLibrary(t) {
  const app = await startApp(t);
  assert.equal(await app.call('check_first_launch'), true);
  await app.call('initialize_fresh_database');
  const save = (meetingTitle, texts) =>
    app.call('api_save_transcript', {
      meetingTitle,
      transcripts: texts.map(([text, start, speaker], i) => ({
        id: `s${i}`, text, timestamp: `00:0${i}`, audio_start_time: start, audio_end_time: start + 4, duration: 4,
        ...(speaker ? { speaker_key: speaker } : {}),
      })),
    });
  const weekly = (await save('Weekly sync', [
    ['Good morning, the budget is approved', 0, 'mic'],
    ['我們要在月底前完成預算報告', 5, 'system'],
    ['Thanks, see you next week', 3725, 'mic'],
  ])).meeting_id;
  const planning = (await save('產品規劃', [['下一季的產品路線圖', 2]])).meeting_id;
  const trashed = (await save('Old secret', [['the zebra project is cancelled', 1]])).meeting_id;
  await app.call('api_rename_speaker', { meetingId: weekly, speakerKey: 'mic', displayName: 'Ann' });
  await app.call('api_delete_meeting', { meetingId: trashed });
  // The server answers in the interface language the desktop program saved beside the database.
  await app.call('ui_language_set', { language: 'zh-TW' });
  await app.stop();
  const file = path.join(app.dataDir, DB);
  sql(file, `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result)
             VALUES ('${weekly}', 'completed', '2024-05-01', '2024-05-01', '{"markdown":"## 摘要\\n預算已核准。"}')`);
  sql(file, `INSERT INTO meeting_notes (meeting_id, notes_markdown, created_at, updated_at)
             VALUES ('${planning}', 'Roadmap draft for Q3', '2024-05-01', '2024-05-01')`);
  return { app, file, weekly, planning, trashed };
}

test('an assistant reads the library through tovrinax-mcp and the database stays untouched', async (t) => {
  const { file, weekly, planning, trashed } = await writeLibrary(t);
  const before = fileState(file);
  const mcp = new McpSession(['--db', file]);
  t.after(() => mcp.child.kill());

  const init = await mcp.request('initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'test' } });
  assert.deepEqual(init.result.serverInfo, { name: 'tovrinax', title: 'Mirola 澄岫', version: '0.1.0' });
  assert.equal(init.result.protocolVersion, '2025-03-26');
  mcp.child.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');

  const { result: { tools } } = await mcp.request('tools/list');
  assert.deepEqual(tools.map((tool) => tool.name),
    ['list_meetings', 'get_meeting', 'search_meetings', 'list_projects', 'get_project_summary', 'list_open_items']);
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool), ['annotations', 'description', 'inputSchema', 'name', 'title']);
    assert.deepEqual(tool.annotations, { destructiveHint: false, idempotentHint: true, openWorldHint: false, readOnlyHint: true });
    assert.equal(tool.inputSchema.additionalProperties, false);
  }
  assert.deepEqual(Object.keys(tools[2].inputSchema.properties),
    ['date_from', 'date_to', 'infer_dates', 'kinds', 'limit', 'meeting_ids', 'project_id', 'query']);
  assert.deepEqual(tools[1].inputSchema.required, ['meeting_id']);

  // list_meetings: the two meetings outside the trash, newest first.
  const listed = await mcp.call('list_meetings');
  assert.equal(listed.isError, false);
  assert.equal(listed.json.total, 2);
  assert.deepEqual(listed.json.meetings.map((m) => m.id), [planning, weekly]);
  const weeklyRow = listed.json.meetings[1];
  assert.deepEqual(Object.keys(weeklyRow),
    ['createdAt', 'date', 'hasSummary', 'id', 'length', 'project', 'segments', 'summaryStatus', 'title']);
  assert.equal(weeklyRow.hasSummary, true);
  assert.equal(weeklyRow.length, '01:02:09');
  assert.equal(weeklyRow.segments, 3);
  assert.ok(listed.text.startsWith('{\n  "meetings": [\n'), 'answers are indented JSON');
  const badLimit = await mcp.call('list_meetings', { limit: '5' });
  assert.deepEqual([badLimit.isError, badLimit.text], [true, '參數錯誤：invalid type: string "5", expected i64']);

  // get_meeting: summary, notes, speakers and the transcript as time-stamped lines.
  const meeting = await mcp.call('get_meeting', { meeting_id: weekly, include_transcript: true });
  assert.equal(meeting.json.summary, '## 摘要\n預算已核准。');
  assert.deepEqual(meeting.json.speakers, [{ key: 'mic', name: 'Ann' }, { key: 'system', name: '對方' }]);
  assert.equal(meeting.json.transcript,
    '[00:00:00] Ann: Good morning, the budget is approved\n[00:00:05] 對方：我們要在月底前完成預算報告\n[01:02:05] Ann: Thanks, see you next week');
  assert.equal((await mcp.call('get_meeting', { meeting_id: planning })).json.notes, 'Roadmap draft for Q3');
  const gone = await mcp.call('get_meeting', { meeting_id: trashed });
  assert.deepEqual([gone.isError, gone.text], [true, `找不到會議：${trashed}（請先用 list_meetings 或 search_meetings 取得 id）`]);
  assert.equal((await mcp.call('get_meeting', { meeting_id: weekly, include_summary: 1 })).text,
    '參數錯誤：invalid type: integer `1`, expected a boolean');

  // search_meetings: a word of a transcript, a Chinese phrase, and never the meeting in the trash.
  const byWord = await mcp.call('search_meetings', { query: 'budget' });
  assert.deepEqual(byWord.json.hits.map((hit) => hit.meetingId), [weekly]);
  assert.equal(byWord.json.hits[0].time, '00:00:00');
  assert.equal(byWord.json.indexPending.searchedLive, 2);
  const byPhrase = await mcp.call('search_meetings', { query: '預算報告' });
  assert.deepEqual(byPhrase.json.terms, ['預算', '算報', '報告']);
  assert.equal(byPhrase.json.hits[0].meetingId, weekly);
  assert.ok(byPhrase.json.hits[0].snippet.includes('預算報告'), byPhrase.text);
  assert.ok(byPhrase.json.hits.some((hit) => hit.kind === 'summary'), 'the summary is searched too');
  const roadmap = await mcp.call('search_meetings', { query: '路線圖', kinds: ['transcript'] });
  assert.deepEqual(roadmap.json.hits.map((hit) => hit.meetingId), [planning]);
  const zebra = await mcp.call('search_meetings', { query: 'zebra' });
  assert.deepEqual(zebra.json.hits, []);
  assert.equal(zebra.json._note, '沒有找到相關內容。可以換個說法、用更短的關鍵字，或用 list_meetings 依日期瀏覽。');
  assert.equal((await mcp.call('search_meetings', { query: ' ' })).text, '請提供 query');

  // The project tools on a library without projects yet.
  assert.deepEqual((await mcp.call('list_projects', 'anything')).json, { projects: [] });
  assert.deepEqual((await mcp.call('list_open_items')).json, { items: [], total: 0 });
  const noProject = await mcp.call('get_project_summary', { project_id: 'p1' });
  assert.deepEqual([noProject.isError, noProject.text], [true, '找不到專案：p1（請先用 list_projects 取得 id）']);
  assert.equal((await mcp.call('list_open_items', { limit: -1 })).text, '參數錯誤：invalid value: integer `-1`, expected u64');

  // Protocol faults are answered and the server keeps serving.
  assert.deepEqual(await mcp.send('x'), { error: { code: -32700, message: 'Parse error: expected value at line 1 column 1' }, id: null, jsonrpc: '2.0' });
  assert.deepEqual(await mcp.send('{"jsonrpc":"1.0","id":9,"method":"ping"}'), { id: 9, jsonrpc: '2.0', result: {} });
  assert.deepEqual(await mcp.send('x'.repeat(100_000)), { error: { code: -32700, message: 'Parse error: expected value at line 1 column 1' }, id: null, jsonrpc: '2.0' });
  assert.deepEqual((await mcp.request('resources/read')).error, { code: -32601, message: 'Method not found: resources/read' });
  assert.deepEqual((await mcp.request('tools/call', { name: 'drop_tables' })).error, { code: -32602, message: 'Unknown tool: drop_tables' });
  assert.deepEqual((await mcp.request('ping')).result, {});

  assert.equal(await mcp.close(), 0);
  assert.equal(mcp.stderr, `tovrinax-mcp 0.1.0: read-only database ${file}\n`);
  assert.deepEqual(fileState(file), before, 'the database file keeps its bytes and modification time');
  assert.deepEqual(readdirSync(path.dirname(file)).filter((name) => name.startsWith(DB)), [DB], 'no file of the reading stays');
  assert.equal(sql(file, 'SELECT COUNT(*) FROM meetings'), '3');

  // A database of an older version, without the project tables.
  const old = path.join(path.dirname(file), 'old.sqlite');
  copyFileSync(file, old);
  sql(old, 'DROP TABLE project_item_overrides; DROP TABLE project_versions; DROP TABLE project_meetings; DROP TABLE projects;');
  const oldSession = new McpSession([`--db=${old}`]);
  t.after(() => oldSession.child.kill());
  assert.deepEqual((await oldSession.call('list_projects')).json, { _note: '這個 Mirola 版本還沒有專案功能', projects: [] });
  assert.deepEqual((await oldSession.call('list_open_items')).json, { _note: '這個 Mirola 版本還沒有專案功能', items: [] });
  const oldMeeting = (await oldSession.call('get_meeting', { meeting_id: weekly })).json;
  assert.equal('project' in oldMeeting, false);
  assert.equal((await oldSession.call('list_meetings', { project_id: 'p1' })).text, '這個 Mirola 版本還沒有專案功能');
  assert.equal((await oldSession.call('search_meetings', { query: 'budget' })).json.hits[0].meetingId, weekly);
  assert.equal(await oldSession.close(), 0);

  // A German interface: titles, notes and errors in German, never in Chinese.
  writeFileSync(path.join(path.dirname(file), 'ui_language.json'), '{"language":"de"}');
  const german = new McpSession(['--db', file]);
  t.after(() => german.child.kill());
  const started = await german.request('initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'test' } });
  const germanTools = (await german.request('tools/list')).result.tools;
  const answers = [
    started.result.serverInfo.title,
    started.result.instructions,
    JSON.stringify(germanTools),
    (await german.call('search_meetings', { query: 'zebra' })).json._note,
    (await german.call('get_meeting', { meeting_id: trashed })).text,
    (await german.call('list_open_items', { limit: -1 })).text,
    (await german.call('get_meeting', { meeting_id: weekly })).json.speakers[1].name,
  ];
  for (const text of answers) assert.doesNotMatch(text, /[\u3000-\u303f\u3400-\u9fff\uff01-\uff20]/u, text);
  assert.equal(germanTools[0].title, 'Meetings auflisten');
  assert.equal(answers[4], `Kein Meeting mit der ID ${trashed} (die IDs zuerst mit list_meetings oder search_meetings abrufen)`);
  assert.equal(answers[6], 'Andere');
  assert.match(answers[1], /interface language is German/);
  assert.equal(await german.close(), 0);
});

// An assistant's client (as a desktop assistant does) starts the server once and keeps it for
// days: every answer is the library as it is at that call, whatever the user did in between.
test('a session held open answers from the library as the user changes it', async (t) => {
  const app = await startApp(t);
  assert.equal(await app.call('check_first_launch'), true);
  const file = path.join(app.dataDir, DB);
  const client = new Client({ name: 'assistant', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mcpPath(), args: ['--db', file], env: { LANG: 'C.UTF-8' }, stderr: 'pipe' }));
  t.after(() => client.close());
  const call = async (name, args) => {
    const reply = await client.callTool({ name, arguments: args });
    assert.equal(reply.content.length, 1);
    return reply.isError ? { error: reply.content[0].text } : JSON.parse(reply.content[0].text);
  };
  const titles = async () => (await call('list_meetings')).meetings.map((meeting) => meeting.title);
  const found = async (query) => Object.fromEntries((await call('search_meetings', { query })).hits.map((hit) => [hit.meetingId, hit.meetingTitle]));
  const save = async (meetingTitle, text) => (await app.call('api_save_transcript', {
    meetingTitle, transcripts: [{ id: 's0', text, timestamp: '00:00', audio_start_time: 1, audio_end_time: 5, duration: 4 }],
  })).meeting_id;

  // Before the program has made its library the call says so; once it has, the same session reads it.
  assert.deepEqual(await call('list_meetings'), { error: `No Mirola database at ${file} (open Mirola and record at least one meeting first, or give the path with --db)` });
  await app.call('initialize_fresh_database');
  await app.call('ui_language_set', { language: 'zh-TW' });
  const weekly = await save('Weekly sync', 'the quokka budget is approved');
  assert.ok((await app.call('meeting_search_query', { query: 'quokka' })).hits.length > 0, 'the program has indexed the meeting');
  assert.deepEqual(await titles(), ['Weekly sync']);

  // Saved, renamed: the list, the meeting and the search say the title of now.
  const planning = await save('產品規劃', 'the quokka roadmap');
  await app.call('api_save_meeting_title', { meetingId: weekly, title: 'Budget review' });
  assert.deepEqual(await titles(), ['產品規劃', 'Budget review']);
  assert.equal((await call('get_meeting', { meeting_id: weekly })).title, 'Budget review');
  assert.deepEqual(await found('quokka'), { [weekly]: 'Budget review', [planning]: '產品規劃' });

  // In the trash: listed nowhere, found nowhere, and asked for by id it is not there.
  const notFound = (id) => `找不到會議：${id}（請先用 list_meetings 或 search_meetings 取得 id）`;
  assert.equal(await app.call('trash_meetings', { meetingIds: [weekly] }), 1);
  assert.deepEqual(await titles(), ['產品規劃']);
  assert.deepEqual(await found('budget'), {});
  assert.deepEqual(await found('quokka'), { [planning]: '產品規劃' });
  assert.deepEqual(await call('get_meeting', { meeting_id: weekly }), { error: notFound(weekly) });
  assert.equal(await app.call('trash_restore', { meetingId: weekly }), null);
  assert.deepEqual(await titles(), ['產品規劃', 'Budget review']);
  assert.deepEqual(await found('budget'), { [weekly]: 'Budget review' });

  // A project made, a meeting filed in it, the project renamed: names, never ids, of now.
  const project = await app.call('project_create', { name: 'Apollo' });
  await app.call('project_assign_meeting', { meetingId: planning, projectId: project.id });
  const projectOf = async (id) => (await call('list_meetings')).meetings.find((meeting) => meeting.id === id).project;
  assert.deepEqual(await projectOf(planning), { id: project.id, name: 'Apollo' });
  await app.call('project_rename', { projectId: project.id, name: 'Artemis' });
  assert.deepEqual(await projectOf(planning), { id: project.id, name: 'Artemis' });
  assert.deepEqual((await call('list_projects')).projects.map(({ name, meetingCount }) => ({ name, meetingCount })), [{ name: 'Artemis', meetingCount: 1 }]);
  assert.equal((await call('get_project_summary', { project_id: project.id })).project.name, 'Artemis');
  assert.deepEqual((await call('get_meeting', { meeting_id: planning })).project, { id: project.id, name: 'Artemis' });

  // The interface language switched between two calls: the next answer is in the new one.
  await app.call('ui_language_set', { language: 'en' });
  assert.deepEqual(await call('get_meeting', { meeting_id: 'gone' }), { error: 'No meeting with the id gone (get the ids with list_meetings or search_meetings first)' });
  await app.call('ui_language_set', { language: 'zh-CN' });
  assert.deepEqual(await call('get_meeting', { meeting_id: 'gone' }), { error: '找不到会议：gone（请先用 list_meetings 或 search_meetings 获取 id）' });
  assert.equal((await call('search_meetings', { query: 'zebra' }))._note, '没有找到相关内容。可以换个说法、用更短的关键字，或用 list_meetings 按日期浏览。');
  await app.call('ui_language_set', { language: 'zh-TW' });

  // The program closed: the library is still read as it was left; started again, a purge is seen.
  await app.stop();
  assert.deepEqual(await titles(), ['產品規劃', 'Budget review']);
  await app.launch();
  assert.equal(await app.call('trash_meetings', { meetingIds: [weekly] }), 1);
  assert.equal(await app.call('trash_purge', { meetingIds: [weekly] }), 1);
  assert.deepEqual(await titles(), ['產品規劃']);
  assert.deepEqual(await found('quokka'), { [planning]: '產品規劃' });
  assert.deepEqual(await call('get_meeting', { meeting_id: weekly }), { error: notFound(weekly) });

  // A text pasted as one line longer than an answer, with no sentence end: the answer is still
  // JSON, the line cut within it and the page after it named.
  const pasted = await save('Pasted notes', 'the "draft" of the plan, '.repeat(2800));
  const long = await call('get_meeting', { meeting_id: pasted, include_transcript: true });
  assert.equal(long.transcriptLineTruncated, true);
  assert.ok(long.transcript.startsWith('[00:00:01] the "draft" of the plan'), long.transcript.slice(0, 80));
  assert.ok(long.transcript.endsWith('…'));

  // The whole library as an assistant asks for it, and a time written without a zone.
  assert.deepEqual((await call('list_meetings', { date_from: '0001-01-01', date_to: '9999-12-31' })).total, 2);
  assert.deepEqual((await call('list_meetings', { date_from: '9999-01-01T00:00:00' })).total, 0);
});

test('the command line prints, refuses and finds the desktop program\'s database', async (t) => {
  const app = await startApp(t);
  await app.stop();
  const run = (args, env = {}) => spawnSync(mcpPath(), args, { env: { ...app.env, ...env }, encoding: 'utf8', input: '' });

  const version = run(['--version']);
  assert.deepEqual([version.status, version.stdout, version.stderr], [0, 'tovrinax-mcp 0.1.0\n', '']);
  assert.equal(run(['-V', '--bogus']).stdout, 'tovrinax-mcp 0.1.0\n');
  const help = run(['-h']);
  assert.equal(help.status, 0);
  assert.ok(help.stdout.startsWith('Mirola MCP server (read-only, stdio)\n\nUsage: tovrinax-mcp [--db <path>]'));
  assert.equal(help.stdout.split('\n').length, 12);

  const printed = run(['--print-db-path']);
  assert.deepEqual([printed.status, printed.stdout, printed.stderr], [0, path.join(app.dataDir, DB) + '\n', '']);
  assert.equal(run(['--print-db-path'], { TOVRINAX_DB: '/from/env.sqlite' }).stdout, '/from/env.sqlite\n');
  assert.equal(run(['--print-db-path', '--db', 'x'], { TOVRINAX_DB: '/from/env.sqlite' }).stdout, 'x\n');

  const noPath = run(['--db']);
  assert.equal(noPath.status, 2);
  assert.equal(noPath.stdout, '');
  assert.ok(noPath.stderr.startsWith('tovrinax-mcp: --db needs a path\n\nMirola MCP server'), noPath.stderr);
  const unknown = run(['--bogus', '--version']);
  assert.equal(unknown.status, 2);
  assert.ok(unknown.stderr.startsWith('tovrinax-mcp: unknown argument: --bogus\n\n'));
  assert.ok(unknown.stderr.endsWith('"<path to this exe>"}}}\n'));

  // Serving with no input: the start line and a clean exit, whatever the database.
  const served = run(['--db', '/nowhere/x.sqlite']);
  assert.deepEqual([served.status, served.stdout, served.stderr], [0, '', 'tovrinax-mcp 0.1.0: read-only database /nowhere/x.sqlite\n']);
});

// A library the desktop program has closed holds its database file alone: reading it makes SQLite's
// write-ahead log and shared-memory files beside it, which the server must take away again however
// it ends (its client closing the pipe, or a signal), and never while another program reads them.
test('the server leaves the library\'s folder as it found it, however it ends', async (t) => {
  const folder = tempFolder('mcp-ends');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, DB);
  sql(file, `PRAGMA journal_mode=WAL; CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL,
             updated_at TEXT NOT NULL, deleted_at TEXT); INSERT INTO meetings VALUES ('m1', 'Weekly sync', '2024-05-01', '2024-05-01', NULL);
             CREATE TABLE summary_processes (meeting_id TEXT PRIMARY KEY, status TEXT, created_at TEXT, updated_at TEXT, result TEXT);
             CREATE TABLE transcripts (id TEXT PRIMARY KEY, meeting_id TEXT, transcript TEXT, timestamp TEXT, audio_start_time REAL,
             audio_end_time REAL);`);
  const before = fileState(file);
  const ends = {
    'the client closes its input': (child) => child.stdin.end(),
    SIGTERM: (child) => child.kill('SIGTERM'),
    SIGINT: (child) => child.kill('SIGINT'),
    SIGHUP: (child) => child.kill('SIGHUP'),
  };
  for (const [how, end] of Object.entries(ends)) {
    const mcp = new McpSession(['--db', file], { LANG: 'C.UTF-8' });
    t.after(() => mcp.child.kill());
    assert.equal((await mcp.call('get_meeting', { meeting_id: 'm1' })).json.title, 'Weekly sync', how);
    assert.deepEqual(readdirSync(folder).sort(), [DB, `${DB}-shm`, `${DB}-wal`], `${how}: the library is open`);
    end(mcp.child);
    await mcp.exited;
    assert.deepEqual(readdirSync(folder), [DB], `${how}: ${mcp.stderr}`);
    assert.deepEqual(fileState(file), before, `${how}: the database keeps its bytes`);
  }

  // Another program reading the library (as the desktop program does) keeps its files, whether it
  // came before the server or while the server ran; one that closed while the server read leaves
  // them to the server, its last reader.
  const cases = [
    { holderFirst: true, holderEndsFirst: false },
    { holderFirst: false, holderEndsFirst: false },
    { holderFirst: true, holderEndsFirst: true },
  ];
  for (const { holderFirst, holderEndsFirst } of cases) {
    const label = JSON.stringify({ holderFirst, holderEndsFirst });
    const mcp = new McpSession(['--db', file], { LANG: 'C.UTF-8' });
    t.after(() => mcp.child.kill());
    const holder = spawn('sqlite3', ['-batch', file], { stdio: ['pipe', 'pipe', 'inherit'] });
    t.after(() => holder.kill());
    const holderEnded = new Promise((resolve) => holder.on('exit', resolve));
    const holderLines = createInterface({ input: holder.stdout })[Symbol.asyncIterator]();
    const holderReads = async () => {
      holder.stdin.write('SELECT title FROM meetings;\n');
      assert.equal((await holderLines.next()).value, 'Weekly sync', label);
    };
    const endHolder = async () => {
      holder.stdin.end();
      await holderEnded;
    };
    if (holderFirst) await holderReads();
    assert.equal((await mcp.call('get_meeting', { meeting_id: 'm1' })).json.title, 'Weekly sync', label);
    if (!holderFirst) await holderReads();
    if (holderEndsFirst) {
      await endHolder();
      assert.deepEqual(readdirSync(folder).sort(), [DB, `${DB}-shm`, `${DB}-wal`], `${label}: the server still reads`);
    }
    mcp.child.kill('SIGTERM');
    await mcp.exited;
    if (!holderEndsFirst) {
      assert.deepEqual(readdirSync(folder).sort(), [DB, `${DB}-shm`, `${DB}-wal`], `${label}: the files of the program reading stay`);
      await holderReads();
      await endHolder();
    }
    assert.deepEqual(readdirSync(folder), [DB], `${label}: the last reader took the files away`);
  }

  // The files of a program killed in the middle of its work are not the server's: they stay for
  // the desktop program to recover, the change they hold still read.
  const killed = spawn('sqlite3', ['-batch', file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const killedLines = createInterface({ input: killed.stdout })[Symbol.asyncIterator]();
  killed.stdin.write("INSERT INTO meetings VALUES ('m2', 'Budget review', '2024-05-02', '2024-05-02', NULL); SELECT 'written';\n");
  assert.equal((await killedLines.next()).value, 'written');
  killed.kill('SIGKILL');
  await new Promise((resolve) => killed.on('exit', resolve));
  const left = readdirSync(folder).sort();
  assert.deepEqual(left, [DB, `${DB}-shm`, `${DB}-wal`]);
  const mcp = new McpSession(['--db', file], { LANG: 'C.UTF-8' });
  t.after(() => mcp.child.kill());
  assert.equal((await mcp.call('get_meeting', { meeting_id: 'm2' })).json.title, 'Budget review');
  assert.equal(await mcp.close(), 0);
  assert.deepEqual(readdirSync(folder).sort(), left);
  assert.equal(sql(file, "SELECT title FROM meetings WHERE id = 'm2'"), 'Budget review');
});
