// The meetings data interface through the running program on a fresh library: a saved recording
// becomes a meeting that can be listed, opened, paged, renamed, searched and deleted; settings
// refuse what would break later reads; the custom endpoint test against a stand-in; outside links.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setOnline, startApp } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const DB = 'meeting_minutes.sqlite';

function sql(app, statement) {
  return execFileSync('sqlite3', ['-batch', path.join(app.dataDir, DB), statement], { encoding: 'utf8' }).trim();
}

// As the first-run page does: the library is created once the start-up knows this is the first
// launch (commands wait for the start-up's own check of the data folder).
async function freshLibrary(t) {
  const app = await startApp(t);
  assert.equal(await app.call('check_first_launch'), true);
  assert.equal(await app.call('initialize_fresh_database'), null);
  return app;
}

const segments = [
  { id: 's1', text: 'Good morning, 台中 office', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2.5, duration: 2.5, speaker_key: 'mic' },
  { id: 's2', text: 'The budget is approved', timestamp: '00:05', audio_start_time: 5, audio_end_time: 7, duration: 2, speaker_key: 'system',
    original_text: 'The budge is approved', is_partial: false, confidence: 0.9 },
  { id: 's3', text: 'Thanks, see you', timestamp: '00:09', audio_start_time: 9, audio_end_time: 10 },
];

test('a saved transcript is listed, opened, paged, renamed, searched and deleted', async (t) => {
  const app = await freshLibrary(t);
  const saved = await app.call('api_save_transcript', { meetingTitle: 'Weekly sync', transcripts: segments, meetingMode: ' online ', expectedSpeakersMax: 3 });
  assert.deepEqual(Object.keys(saved), ['status', 'message', 'meeting_id']);
  assert.equal(saved.status, 'success');
  assert.equal(saved.message, 'Transcript saved successfully');
  assert.match(saved.meeting_id, /^meeting-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const id = saved.meeting_id;

  const list = await app.call('api_get_meetings', {});
  assert.equal(list.length, 1);
  assert.deepEqual(Object.keys(list[0]), ['id', 'title', 'created_at', 'share_level', 'share_pending', 'share_issue', 'share_synced_at']);
  assert.equal(list[0].id, id);
  assert.equal(list[0].title, 'Weekly sync');
  assert.match(list[0].created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  assert.equal(list[0].share_level, 1);
  assert.equal(list[0].share_pending, false);

  const meeting = await app.call('api_get_meeting', { meetingId: id });
  assert.deepEqual(Object.keys(meeting), ['id', 'title', 'created_at', 'updated_at', 'transcripts']);
  assert.deepEqual(meeting.transcripts.map((s) => s.text), segments.map((s) => s.text));
  assert.deepEqual(Object.keys(meeting.transcripts[0]), ['id', 'text', 'timestamp', 'audio_start_time', 'audio_end_time', 'duration', 'speaker_key']);
  assert.deepEqual(Object.keys(meeting.transcripts[2]), ['id', 'text', 'timestamp', 'audio_start_time', 'audio_end_time']);
  assert.match(meeting.transcripts[0].id, /^transcript-/);
  assert.equal(sql(app, `SELECT original_text || '|' || source FROM transcript_edits WHERE meeting_id = '${id}'`), 'The budge is approved|user');
  assert.equal(sql(app, `SELECT meeting_mode || '|' || expected_speakers_min || '|' || expected_speakers_max FROM meetings WHERE id = '${id}'`), 'online|3|3');

  const header = await app.call('api_get_meeting_metadata', { meetingId: id });
  assert.deepEqual(Object.keys(header), ['id', 'title', 'created_at', 'updated_at']);

  const first = await app.call('api_get_meeting_transcripts', { meetingId: id, limit: 2, offset: 0 });
  assert.deepEqual(Object.keys(first), ['transcripts', 'total_count', 'has_more']);
  assert.deepEqual([first.transcripts.length, first.total_count, first.has_more], [2, 3, true]);
  const rest = await app.call('api_get_meeting_transcripts', { meetingId: id, limit: 2, offset: 2 });
  assert.deepEqual([rest.transcripts.map((s) => s.text), rest.has_more], [['Thanks, see you'], false]);
  await assert.rejects(app.call('api_get_meeting_transcripts', { meetingId: id, limit: 10.5, offset: 0 }), /limit/);

  assert.deepEqual(await app.call('api_save_meeting_title', { meetingId: id, title: 'Budget review' }), { message: 'Meeting title saved successfully' });
  assert.equal(sql(app, `SELECT title || '|' || title_source FROM meetings WHERE id = '${id}'`), 'Budget review|manual');
  assert.match(sql(app, `SELECT updated_at FROM meetings WHERE id = '${id}'`), /T.*\+00:00$/);

  assert.equal(await app.call('api_rename_speaker', { meetingId: id, speakerKey: 'mic', displayName: '  Ann  ' }), null);
  const speakers = await app.call('api_get_meeting_speakers', { meetingId: id });
  assert.deepEqual(speakers.speakers.map((s) => [s.speaker_key, s.display_name]), [['mic', 'Ann']]);
  assert.deepEqual(Object.keys(speakers.speakers[0]), ['meeting_id', 'speaker_key', 'display_name', 'voiceprint_id', 'match_state',
    'suggested_voiceprint_id', 'suggested_name', 'suggested_score', 'speech_seconds']);
  const settings = { meeting_mode: 'online', expected_speakers_min: 3, expected_speakers_max: 3 };
  assert.deepEqual([speakers.meeting_mode, speakers.expected_speakers_min, speakers.expected_speakers_max], Object.values(settings));
  assert.deepEqual(speakers.settings, settings);

  const hits = await app.call('api_search_transcripts', { query: '臺中' });
  // The words found are marked, and the hit says when its line was said.
  assert.deepEqual(hits, [{ id, title: 'Budget review', matchContext: 'Good morning, 台中 office', timestamp: '00:00',
    matchMarks: [[14, 16]], startTime: 0, endTime: 2.5 }]);

  assert.deepEqual(await app.call('api_delete_meeting', { meetingId: id }), { status: 'success', message: 'Meeting deleted successfully' });
  assert.deepEqual(await app.call('api_get_meetings'), []);
  assert.deepEqual(await app.call('api_search_transcripts', { query: 'budget' }), []);
  // A meeting in the trash still has a header, which says when it went there, so that a page
  // opened on it from an old link tells it apart from a meeting of the library.
  const trashedHeader = await app.call('api_get_meeting_metadata', { meetingId: id });
  assert.equal(trashedHeader.id, id);
  assert.deepEqual(Object.keys(trashedHeader), ['id', 'title', 'created_at', 'updated_at', 'deleted_at']);
  assert.equal(trashedHeader.deleted_at, sql(app, `SELECT deleted_at FROM meetings WHERE id = '${id}'`));
  // Deleted again from a list that still shows it: said without its id.
  await assert.rejects(app.call('api_delete_meeting', { meetingId: id }), /^Error: This meeting could not be found; it may be in the trash already\. Look for it in the trash, or choose another meeting in the meeting list\.$/);
});

test('the same save issued twice at once gives one meeting', async (t) => {
  const app = await freshLibrary(t);
  const folder = path.join(app.dataDir, 'recordings', 'sync');
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'metadata.json'), JSON.stringify({ created_at: '2026-11-30T08:15:00.250+01:00' }));
  const args = { meetingTitle: 'Stand-up', transcripts: segments, folderPath: folder };
  const [a, b] = await Promise.all([app.call('api_save_transcript', args), app.call('api_save_transcript', args)]);
  assert.equal(a.meeting_id, b.meeting_id);
  assert.equal(sql(app, 'SELECT COUNT(*) FROM meetings'), '1');
  assert.equal(sql(app, 'SELECT COUNT(*) FROM transcripts'), '3');
  assert.equal(sql(app, 'SELECT created_at FROM meetings'), '2026-11-30T07:15:00.250+00:00', 'the recording start from metadata.json');
});

test('a different transcript saved for a folder that has a meeting is stored, a repeated one is not', async (t) => {
  const app = await freshLibrary(t);
  const folder = path.join(app.dataDir, 'recordings', 'shared');
  mkdirSync(folder, { recursive: true });
  const first = await app.call('api_save_transcript', { meetingTitle: 'Morning', transcripts: segments, folderPath: folder });
  const other = [{ id: 'o1', text: 'A different talk', timestamp: '00:01' }];

  const second = await app.call('api_save_transcript', { meetingTitle: 'Afternoon', transcripts: other, folderPath: folder });
  assert.notEqual(second.meeting_id, first.meeting_id);
  assert.deepEqual((await app.call('api_get_meeting', { meetingId: second.meeting_id })).transcripts.map((s) => s.text), ['A different talk']);

  // Segments a meeting of the folder already holds are answered with that meeting, nothing stored.
  for (const again of [segments, segments.slice(1), other]) {
    const answer = await app.call('api_save_transcript', { meetingTitle: 'Retry', transcripts: again, folderPath: folder });
    assert.equal(answer.meeting_id, again === other ? second.meeting_id : first.meeting_id);
  }
  // Same text at another time is another segment.
  const moved = [{ ...segments[0], timestamp: '00:30' }];
  const third = await app.call('api_save_transcript', { meetingTitle: 'Later', transcripts: moved, folderPath: folder });
  assert.ok(![first.meeting_id, second.meeting_id].includes(third.meeting_id));
  assert.equal(sql(app, 'SELECT COUNT(*) FROM meetings'), '3');
  assert.equal(sql(app, 'SELECT COUNT(*) FROM transcripts'), '5');
});

test('segments with values no recording has are refused and nothing is stored', async (t) => {
  const app = await freshLibrary(t);
  const base = { id: 's', text: 'Hello', timestamp: '00:05', audio_start_time: 5, audio_end_time: 7, duration: 2 };
  const refused = [
    [{ audio_start_time: -1e308 }, 'audio_start_time'],
    [{ audio_start_time: 1e300, audio_end_time: 1e300 }, 'audio_start_time'],
    [{ audio_end_time: 1e300 }, 'audio_end_time'],
    [{ duration: -2 }, 'duration'],
    [{ audio_start_time: 9, audio_end_time: 7 }, 'audio_end_time not before audio_start_time'],
    [{ timestamp: 'not a time' }, 'timestamp'],
    [{ timestamp: '5:7' }, 'timestamp'],
  ];
  for (const [change, expected] of refused) {
    const transcripts = [{ ...base, id: 'ok' }, { ...base, ...change }];
    await assert.rejects(
      app.call('api_save_transcript', { meetingTitle: 'Bad', transcripts }),
      (error) => error.message.startsWith('Invalid transcript data format: invalid value: ') && error.message.includes(expected) &&
        error.message.endsWith('. Please check the data structure.'),
      JSON.stringify(change),
    );
  }
  assert.equal(sql(app, 'SELECT COUNT(*) FROM meetings'), '0');
  assert.deepEqual(await app.call('meeting_durations'), {});

  // What recordings and imports do send.
  const labels = ['00:05', '1:02:03', '[00:05]', '00:05.250', '2026-12-01T09:30:00Z', '2026-12-01 09:30:00', ''];
  const transcripts = labels.map((timestamp, i) => ({ ...base, id: `l${i}`, timestamp }));
  transcripts.push({ id: 'bare', text: 'No times', timestamp: '00:00' });
  const saved = await app.call('api_save_transcript', { meetingTitle: 'Good', transcripts });
  assert.equal((await app.call('api_get_meeting', { meetingId: saved.meeting_id })).transcripts.length, labels.length + 1);
});

test('search hits and the meeting list go out in chunks, one row a line, as they are read', async (t) => {
  const app = await freshLibrary(t);
  const clock = (i) => `${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`;
  const lines = Array.from({ length: 2000 }, (_, i) => ({ id: `b${i}`, text: `budget line ${i} "quoted" \\ 預算`, timestamp: clock(i) }));
  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: 'Long review', transcripts: lines });

  for (const [cmd, args, rows] of [['api_search_transcripts', { query: '預算' }, 2000], ['api_get_meetings', {}, 1]]) {
    const res = await app.request('POST', '/ipc/invoke', { body: { cmd, args } });
    assert.equal(res.status, 200);
    assert.equal(res.headers['transfer-encoding'], 'chunked', cmd);
    const body = res.body.split('\n');
    assert.equal(body[0], '{"ok":true,"value":[');
    assert.equal(body.at(-1), ']}');
    assert.equal(body.length, rows + 2, cmd);
    const parsed = body.slice(1, -1).map((line) => JSON.parse(line.replace(/,$/, '')));
    assert.deepEqual(JSON.parse(res.body).value, parsed);
    assert.equal(parsed[0].id, id);
  }
  const hits = await app.call('api_search_transcripts', { query: '預算' });
  assert.deepEqual(hits[1999], { id, title: 'Long review', matchContext: 'budget line 1999 "quoted" \\ 預算', timestamp: '33:19',
    matchMarks: [[28, 30]], startTime: null, endTime: null });
});

test('a search query longer than anyone types is refused with a clear error', async (t) => {
  const app = await freshLibrary(t);
  await app.call('api_save_transcript', { meetingTitle: 'Weekly sync', transcripts: segments });
  await assert.rejects(app.call('api_search_transcripts', { query: 'a'.repeat(50_000) }),
    new Error('Failed to search transcripts: the query is longer than 1000 characters'));
  assert.deepEqual(await app.call('api_search_transcripts', { query: '台'.repeat(1000) }), []);
});

test('an unknown provider is refused and the stored configuration stays', async (t) => {
  const app = await freshLibrary(t);
  const before = await app.call('api_get_model_config');
  await assert.rejects(app.call('api_save_model_config', { provider: 'OpenAI', model: 'gpt-4o', whisperModel: 'large-v3', apiKey: 'sk-test' }),
    /^Error: encountered unexpected or invalid data: Invalid provider: OpenAI$/);
  assert.deepEqual(await app.call('api_get_model_config'), before);
  await assert.rejects(app.call('api_save_transcript_config', { provider: 'Deepgram', model: 'nova' }),
    /^Error: encountered unexpected or invalid data: Invalid provider: Deepgram$/);

  assert.deepEqual(await app.call('api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'large-v3', apiKey: ' sk-test ' }),
    { status: 'success', message: 'Model configuration saved successfully' });
  assert.equal(sql(app, "SELECT openaiApiKey FROM settings WHERE id = '1'"), '@windows-credential-manager');
  assert.deepEqual(await app.call('api_get_model_config'),
    { provider: 'openai', model: 'gpt-4o', whisperModel: 'large-v3', apiKey: 'sk-test', ollamaEndpoint: null });
  assert.equal(await app.call('api_get_api_key', { provider: 'openai' }), 'sk-test');
  assert.ok(!app.readLog().includes('sk-test'), 'the key never reaches the log');
});

test('the custom endpoint test answers success, then the error of a 401 and of a body that is not JSON', async (t) => {
  const app = await freshLibrary(t);
  const service = await startStandIn(t);
  const answer = (status, body, contentType = 'application/json') =>
    service.answer({ method: 'POST', path: '/v1/chat/completions', status, body, contentType });
  const args = { endpoint: service.url('/v1/'), apiKey: 'sk-local', model: 'llama3' };
  await answer(200, '{"choices":[{"message":{"content":"Hello"}}]}');
  assert.deepEqual(await app.call('api_test_custom_openai_connection', args),
    { http_status: 200, message: 'Connection successful and response validated', status: 'success' });
  const [first] = await service.requests();
  assert.deepEqual({ url: first.path, auth: first.headers.authorization, body: first.body }, { url: '/v1/chat/completions',
    auth: 'Bearer sk-local', body: '{"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"llama3"}' });
  await answer(401, '{"error":"bad key"}');
  await assert.rejects(app.call('api_test_custom_openai_connection', args),
    /^Error: Connection failed with status 401 Unauthorized: \{"error":"bad key"\}$/);
  await answer(200, '<html>proxy</html>', 'text/html');
  await assert.rejects(app.call('api_test_custom_openai_connection', { ...args, apiKey: '  ' }),
    /^Error: Endpoint is reachable but returned invalid JSON: .*\. Response: <html>proxy<\/html>$/);
  assert.equal((await service.requests())[2].headers.authorization, undefined, 'a blank key sends no Authorization header');
  await assert.rejects(app.call('api_test_custom_openai_connection', { ...args, endpoint: 'ftp://127.0.0.1/' }),
    /^Error: Endpoint must start with http:\/\/ or https:\/\/$/);
});

test('outside links: only https addresses reach the opener, once each', async (t) => {
  const app = await startApp(t);
  // The opener is registered by the start-up, which commands wait for (the first-launch event comes
  // half a second after it and may beat a slow listener).
  await app.call('check_first_launch');
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'http://example.org', 'mailto:ann@example.org'])
    await assert.rejects(app.call('open_external_url', { url }), /^Error: Only HTTPS external URLs are allowed$/, url);
  await assert.rejects(app.call('open_external_url', { url: 'example.org' }), /^Error: Invalid external URL$/);
  await setOnline(app);
  assert.equal(await app.call('open_external_url', { url: 'https://example.org' }), null);
  const log = await app.waitForLog('Headless opener asked to open');
  const opened = log.split('\n').filter((line) => line.includes('Headless opener asked to open'));
  assert.equal(opened.length, 1, log);
  assert.match(opened[0], /Headless opener asked to open https:\/\/example\.org\/$/);
});

// Rows damaged by hand in the library (a creation time no reader parses, a title stored as binary
// data, a line whose start is a word) are left out of the lists that meet them, with a warning in
// the log; every other meeting and line is still listed, by either way the list is read.
test('a row damaged in the library leaves the lists working without it', async (t) => {
  const app = await freshLibrary(t);
  const ids = [];
  for (const title of ['Alpha', 'Beta', 'Gamma', 'Delta']) {
    const saved = await app.call('api_save_transcript', {
      meetingTitle: title,
      transcripts: [
        { id: 'a', text: `first line of ${title}`, timestamp: '00:00', audio_start_time: 0, audio_end_time: 1, duration: 1 },
        { id: 'b', text: `second line of ${title}`, timestamp: '00:01', audio_start_time: 1, audio_end_time: 2, duration: 1 },
      ],
    });
    ids.push(saved.meeting_id);
  }
  const titles = async () => (await app.call('api_get_meetings', {})).map((m) => m.title).sort();

  // Every creation time in the stored form: the list is read straight from the table.
  sql(app, `UPDATE meetings SET title = x'00ff' WHERE id = '${ids[1]}'`);
  assert.deepEqual(await titles(), ['Alpha', 'Delta', 'Gamma']);
  // A creation time of another form: the list is read in order of the instants.
  sql(app, `UPDATE meetings SET created_at = 'yesterday' WHERE id = '${ids[0]}'`);
  assert.deepEqual(await titles(), ['Delta', 'Gamma']);
  await app.waitForLog(`Left out a row of meetings that cannot be read (${ids[0]}): error occurred while decoding column "created_at": invalid date-time`);

  sql(app, `UPDATE transcripts SET audio_start_time = 'soon' WHERE meeting_id = '${ids[2]}' AND transcript LIKE 'first%'`);
  const meeting = await app.call('api_get_meeting', { meetingId: ids[2] });
  assert.deepEqual(meeting.transcripts.map((s) => s.text), ['second line of Gamma']);
  const page = await app.call('api_get_meeting_transcripts', { meetingId: ids[2], limit: 10, offset: 0 });
  assert.deepEqual(page.transcripts.map((s) => s.text), ['second line of Gamma']);
  const found = await app.call('meeting_search_query', { query: 'line' });
  assert.ok(found.hits.length > 0);
});
