// Shared meetings and the online summary against the online service stand-in: the upload of a
// meeting package, the sharing level and invited people, an upload that got no answer, an online
// copy that is gone, the speakers of an online summary, and the offline switch.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { multipartFile, readZip, startSignedOut } from './cloud_stand_in.mjs';
import { scaled, waitUntil } from './harness.mjs';

const transcript = [
  { id: 's1', text: 'We ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4, speaker_key: 'SPEAKER_00' },
  { id: 's2', text: ' Agreed, with tests. ', timestamp: '00:04', audio_start_time: 4, audio_end_time: 9, duration: 5, speaker_key: 'SPEAKER_01' },
];

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();

async function signedIn(t) {
  const session = await startSignedOut(t, { freshLibrary: true });
  assert.deepEqual(await session.signIn(), { email: 'ana@example.com' });
  return session;
}

async function newMeeting(app, title) {
  return (await app.call('api_save_transcript', { meetingTitle: title, transcripts: transcript })).meeting_id;
}

/** meeting_share_set, answering the program's question with yes when it asks one. */
async function share(app, meetingId, level, emails = null) {
  const stream = await app.events({ window: 'main' });
  const pending = app.call('meeting_share_set', { meetingId, level, emails });
  const question = await Promise.race([stream.next('mirola-confirm', 5000).catch(() => null), pending.then(() => null)]);
  if (question) await app.call('confirm_answer', { id: question.payload.id, yes: true });
  const answer = await pending;
  stream.close();
  return answer;
}

async function shareState(app, meetingId, done, what) {
  let state;
  await waitUntil(async () => done((state = await app.call('meeting_share_get', { meetingId }))), 20_000, () => `${what}: ${JSON.stringify(state)}`);
  return state;
}

test('a shared meeting is uploaded as a package, its level and people follow, and unanswered or gone copies are handled', async (t) => {
  const { cloud, app } = await signedIn(t);
  const first = await newMeeting(app, 'Release planning');
  await share(app, first, 2);
  const uploaded = await shareState(app, first, (s) => s.onServer && s.syncedAt, 'the meeting was never uploaded');
  assert.equal(uploaded.issue, null);
  assert.equal(uploaded.pending, false);

  const [upload] = cloud.apiRequests('POST /api/v1/import/qvpkg');
  assert.deepEqual(upload.query, { share_level: '2', language: 'en' });
  assert.equal(upload.headers['x-qv-client-version'], 'desktop/2.1.9');
  const part = multipartFile(upload);
  assert.match(part.boundary, /^qv[0-9a-f]{32}$/);
  assert.equal(part.disposition, 'Content-Disposition: form-data; name="file"; filename="meeting.qvpkg"');
  assert.equal(part.contentType, 'Content-Type: application/zip');
  assert.ok(part.trailer, 'the body ends with the closing boundary and CR LF');
  const entries = readZip(part.bytes);
  assert.deepEqual(Object.keys(entries), ['manifest.json', `meetings/${first}.json`]);
  const manifest = JSON.parse(entries['manifest.json']);
  assert.deepEqual(Object.keys(manifest), ['app', 'app_version', 'exported_at', 'format', 'format_version', 'meetings']);
  assert.deepEqual(manifest.meetings, [{ id: first, title: 'Release planning' }]);
  assert.match(manifest.exported_at, /\+00:00$/);
  const tables = JSON.parse(entries[`meetings/${first}.json`]).tables;
  assert.equal(tables.meetings[0].title, 'Release planning');
  assert.deepEqual(tables.summary_processes, []);
  assert.deepEqual(tables.transcripts, [
    { audio_end_time: 4, audio_start_time: 0, duration: 4, speaker: 'Speaker 1', transcript: 'We ship on Friday.' },
    { audio_end_time: 9, audio_start_time: 4, duration: 5, speaker: 'Speaker 2', transcript: ' Agreed, with tests. ' },
  ]);

  // Level 4 with two people: the service is asked for the level and the invitations.
  await share(app, first, 4, ['bo@example.com', 'cy@example.com']);
  const invited = await shareState(app, first, (s) => s.level === 4 && s.syncedAt, 'level 4 was never sent');
  assert.equal(invited.issue, null);
  const puts = cloud.apiRequests('PUT /api/v1/meetings/srv-1/share-level');
  assert.equal(puts.length, 1);
  assert.deepEqual(JSON.parse(puts[0].body), {
    level: 4, confirmed: true, add_emails: ['bo@example.com', 'cy@example.com'], remove_invitation_ids: [], link_days: 7, new_link: false,
  });

  // An upload answered 500 may have reached the service: it is marked and never sent again on its own.
  const second = await newMeeting(app, 'Budget');
  cloud.script('POST /api/v1/import/qvpkg', { status: 500, json: { detail: 'boom' } });
  await share(app, second, 2);
  const unknown = await shareState(app, second, (s) => s.issue === 'upload_unknown', 'the unanswered upload was not marked');
  assert.equal(unknown.onServer, false);
  assert.equal(cloud.apiRequests('POST /api/v1/import/qvpkg').length, 2);

  // The next pass reads the first meeting's online copy, which is gone: back to this computer only.
  cloud.script('GET /api/v1/meetings/srv-1/share-level', { status: 404, json: { detail: { code: 'not_found' } } });
  await share(app, first, 5, ['bo@example.com']);
  const gone = await shareState(app, first, (s) => s.issue === 'gone', 'the gone copy was not noticed');
  assert.deepEqual(gone, { level: 1, emails: [], syncedAt: null, onServer: false, pending: false, issue: 'gone', link: null, linkExpires: null });
  assert.equal(cloud.apiRequests('POST /api/v1/import/qvpkg').length, 2, 'the unanswered upload was sent again');
  assert.equal((await app.call('meeting_share_get', { meetingId: second })).issue, 'upload_unknown');
});

test('an online summary sends speaker tags only and stores the answer with the names put back', async (t) => {
  const { cloud, app } = await signedIn(t);
  await app.call('cloud_accept_consent', { version: 'cloud-summary-2026-11-27' });
  const id = await newMeeting(app, 'Launch review');
  const names = { SPEAKER_00: 'Alice Chen', SPEAKER_01: '  Bob Stone ' };
  const refused = await app.call('cloud_summarize', { meetingId: id, speakerNames: names }).catch((e) => e.message);
  assert.deepEqual(JSON.parse(refused), { code: 'cloud.localonly', upgradeUrl: null, retryAfter: null });
  assert.equal(cloud.apiRequests('POST /api/v1/desktop/summarize').length, 0);

  await share(app, id, 2);
  cloud.script('POST /api/v1/desktop/summarize', { status: 200, json: { summary: 'SPK1 decided to ship; SPK2 asked for tests (SPK12 stays).' } });
  assert.equal(await app.call('cloud_summarize', { meetingId: id, speakerNames: names }), null);
  const [sent] = cloud.apiRequests('POST /api/v1/desktop/summarize');
  const body = JSON.parse(sent.body);
  assert.deepEqual(Object.keys(body), ['segments', 'language', 'client_meeting_id']);
  assert.deepEqual(body.segments.map((s) => [s.speaker, s.text]), [['SPK1', 'We ship on Friday.'], ['SPK2', 'Agreed, with tests.']]);
  for (const secret of ['Alice', 'Bob', 'SPEAKER_0']) assert.ok(!sent.body.includes(secret), `the request holds ${secret}`);

  const stored = await app.call('api_get_summary', { meetingId: id });
  const text = JSON.stringify(stored);
  assert.ok(text.includes('Alice Chen decided to ship; Bob Stone asked for tests (SPK12 stays).'), text);
  assert.ok(text.includes('"source":"cloud"'), text);
  assert.deepEqual(await app.call('cloud_summary_meetings'), [id]);

  // A refused request leaves the stored summary as it was.
  cloud.script('POST /api/v1/desktop/summarize', { status: 429, json: {} });
  const busy = await app.call('cloud_summarize', { meetingId: id, speakerNames: names }).catch((e) => e.message);
  assert.equal(JSON.parse(busy).code, 'cloud.busy');
  assert.equal(JSON.stringify(await app.call('api_get_summary', { meetingId: id })), text);

  // An answer that cannot be stored puts the previous summary back.
  sql(app, "CREATE TRIGGER refuse_completion BEFORE UPDATE OF status ON summary_processes WHEN NEW.status = 'completed' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  cloud.script('POST /api/v1/desktop/summarize', { status: 200, json: { summary: 'SPK2 changed everything.' } });
  const unsaved = await app.call('cloud_summarize', { meetingId: id, speakerNames: names }).catch((e) => e.message);
  assert.equal(JSON.parse(unsaved).code, 'cloud.storage');
  const restored = JSON.stringify(await app.call('api_get_summary', { meetingId: id }));
  assert.ok(restored.includes('Alice Chen decided to ship') && !restored.includes('changed everything'), restored);
  sql(app, 'DROP TRIGGER refuse_completion;');
});

test('with the network switch off nothing reaches the online service', async (t) => {
  const { cloud, app } = await signedIn(t);
  await app.call('cloud_accept_consent', { version: 'cloud-summary-2026-11-27' });
  const id = await newMeeting(app, 'Offline notes');
  assert.deepEqual(await app.call('net_mode_set', { online: false }), { online: false });
  const before = cloud.requests.length;
  await share(app, id, 3);
  assert.equal((await app.call('share_sync_retry', { meetingId: id })).level, 3);
  assert.equal(await app.call('summary_sync_meeting', { meetingId: id }), 'none');
  assert.equal(await app.call('meeting_share_link_refresh', { meetingId: id }), null);
  assert.equal(JSON.parse(await app.call('cloud_summarize', { meetingId: id, speakerNames: {} }).catch((e) => e.message)).code, 'cloud.netoff');
  assert.deepEqual(await app.call('share_sync_status', { check: true }), { available: null });
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(cloud.requests.slice(before).map((r) => `${r.method} ${r.path}`), []);
  assert.equal((await app.call('meeting_share_get', { meetingId: id })).onServer, false);
});

test("a shared meeting's online collaboration goes out through the program, and only its own calls do", async (t) => {
  const { cloud, app } = await signedIn(t);
  const collab = (request) => app.call('cloud_collab_request', { request });
  const local = await newMeeting(app, 'Kept here');
  const refused = await collab({ meetingId: local, method: 'GET', route: '/meetings/{m}/comments' }).catch((e) => e.message);
  assert.match(refused, /not shared online yet/);

  const id = await newMeeting(app, 'Release planning');
  await share(app, id, 2);
  await shareState(app, id, (s) => s.onServer && s.syncedAt, 'the meeting was never uploaded');
  const before = cloud.apiRequests().length;
  const posted = await collab({ meetingId: id, method: 'POST', route: '/meetings/{m}/comments', body: { body: 'hi @Ann ', start_ms: 4000, mentions: ['u-ann'] } });
  assert.equal(posted.status, 201);
  const listed = await collab({ meetingId: id, method: 'GET', route: '/meetings/{m}/comments' });
  assert.deepEqual(listed.body.map((c) => [c.body, c.start_ms, c.mentions, c.author.name]), [['hi @Ann ', 4000, ['u-ann'], 'Ana']]);
  const resolved = await collab({ meetingId: id, method: 'PATCH', route: '/comments/{id}', id: listed.body[0].id, body: { resolved: true } });
  assert.equal(resolved.body.resolved, true);
  // A refusal comes back with its code for the page to put in words.
  const short = await collab({ meetingId: id, method: 'POST', route: '/meetings/{m}/clips', body: { start_ms: 0, end_ms: 500, title: 'x' } });
  assert.deepEqual([short.status, short.body.detail.code], [422, 'bad_clip_length']);
  // The answer's cited meeting links to the copy here.
  const answer = await collab({ meetingId: id, method: 'POST', route: '/ask/meetings/{m}', body: { question: 'When?', thread_id: null } });
  assert.deepEqual(answer.body.citations, [{ meeting_id: 'srv-1', title: 'Cited', local_meeting_id: id }]);

  // The sync may run a pass meanwhile; only the collaboration's requests count here.
  const collaboration = () => cloud.apiRequests().slice(before).filter((r) => /\/(comments|clips|ask|action-items|me)\b/.test(r.path) || r.method === 'PUT' || r.method === 'DELETE');
  const sent = collaboration();
  assert.deepEqual(sent.map((r) => `${r.method} ${r.path}`), [
    'POST /api/v1/meetings/srv-1/comments',
    'GET /api/v1/meetings/srv-1/comments',
    `PATCH /api/v1/comments/${listed.body[0].id}`,
    'POST /api/v1/meetings/srv-1/clips',
    'POST /api/v1/ask/meetings/srv-1',
  ]);
  assert.ok(sent.every((r) => cloud.issued.includes(/^Bearer (.+)$/.exec(r.headers.authorization)?.[1])));

  // Calls outside the collaboration, and ids that would steer the path, never leave the program.
  for (const request of [
    { meetingId: id, method: 'PUT', route: '/meetings/{m}/share-level', body: { level: 5 } },
    { meetingId: id, method: 'DELETE', route: '/comments/{id}', id: '../meetings/srv-1' },
    { method: 'GET', route: '/me/action-items', status: 'open&all=1' },
  ]) {
    const message = await collab(request).then(() => 'answered', (e) => e.message);
    assert.match(message, /not part of online collaboration/, JSON.stringify(request));
  }
  assert.equal(collaboration().length, sent.length);
  const log = app.readLog();
  for (const token of cloud.issued) assert.ok(!log.includes(token), 'a token is in the log');
});
