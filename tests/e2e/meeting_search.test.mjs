// Meeting search in the desktop program: the index the program keeps of every meeting (brought up
// to date before each search), dates read from the question, the trash, edits, and the same
// answers from tovrinax-mcp, which only reads that index.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { callMcpTool, saveMeeting, scaled, startWithFreshLibrary } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const DB = 'meeting_minutes.sqlite';

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, DB), statement], { encoding: 'utf8' }).trim();

const freshLibrary = startWithFreshLibrary;

const mcpSearch = (file, query) => callMcpTool(file, 'search_meetings', { query });

test('the index follows the meetings: dates from the question, the trash, edits', async (t) => {
  const app = await freshLibrary(t);
  const lastWeek = await saveMeeting(app, '預算會議', ['我們討論了明年的預算', '預算要在月底前送出']);
  const english = await saveMeeting(app, 'Weekly sync', ['The budget review is on Friday', 'The 預算 table is attached']);
  const trashed = await saveMeeting(app, 'Old plan', ['the zebra 預算 is cancelled']);
  sql(app, `UPDATE meetings SET created_at = strftime('%Y-%m-%dT12:00:00+00:00', 'now', '-7 days') WHERE id = '${lastWeek}'`);
  await app.call('api_delete_meeting', { meetingId: trashed });

  const before = await app.call('meeting_search_status');
  assert.deepEqual(Object.keys(before), ['indexedMeetings', 'chunks', 'pending']);
  // Queued, or already taken up by the indexing task that follows the library.
  assert.ok(before.pending + before.indexedMeetings >= 2, JSON.stringify(before));

  const dated = await app.call('meeting_search_query', { query: '預算 上週' });
  assert.deepEqual(Object.keys(dated), ['hits', 'terms', 'dateRange', 'dateRangeRelaxed']);
  assert.deepEqual(dated.terms, ['預算']);
  assert.equal(dated.dateRange.label, '上週');
  assert.equal(dated.dateRangeRelaxed, false);
  assert.ok(dated.hits.length > 0);
  assert.deepEqual([...new Set(dated.hits.map((hit) => hit.meetingId))], [lastWeek]);
  for (const hit of dated.hits) assert.match(hit.snippet, /預算/);
  assert.deepEqual(Object.keys(dated.hits[0]),
    ['chunkId', 'meetingId', 'meetingTitle', 'meetingDate', 'kind', 'seq', 'text', 'snippet', 'startTime', 'endTime', 'segmentIds', 'score',
      'matchStart', 'matchEnd', 'snippetMarks']);
  assert.deepEqual(await app.call('meeting_search_status'), { indexedMeetings: 2, chunks: 2, pending: 0 });

  // Without a date every live meeting holding the word is found; the one in the trash never is.
  const all = await app.call('meeting_search_query', { query: '預算', filters: { limit: 0 } });
  assert.equal(all.hits.length, 1, 'a limit of 0 counts as 1');
  const wide = await app.call('meeting_search_query', { query: '預算 zebra', filters: { inferDates: false } });
  assert.deepEqual(new Set(wide.hits.map((hit) => hit.meetingId)), new Set([lastWeek, english]));
  assert.equal((await app.call('meeting_search_query', { query: 'zebra' })).hits.length, 0);

  // An edited line is found by its new text at the next search, and no longer by the old one.
  sql(app, `UPDATE transcripts SET transcript = 'The quarterly forecast review is on Friday' WHERE meeting_id = '${english}' AND transcript LIKE 'The budget review%'`);
  const edited = await app.call('meeting_search_query', { query: 'forecast' });
  assert.deepEqual(edited.hits.map((hit) => hit.meetingId), [english]);
  assert.equal((await app.call('meeting_search_query', { query: 'budget' })).hits.length, 0);

  // A restored meeting comes back; a full re-index counts what it rebuilt and what it removed.
  const reindexed = await app.call('meeting_search_reindex');
  assert.deepEqual(reindexed, { meetingsIndexed: 2, meetingsRemoved: 1 });
  await assert.rejects(app.call('meeting_search_query', { query: 'x', filters: { limit: 'many' } }), /filters/);
});

test('a saved meeting becomes searchable by itself, one Chinese character included, in the program and through tovrinax-mcp', async (t) => {
  const app = await freshLibrary(t);
  // The indexing task's first run comes 10 s after the start, so the start is not slowed.
  await app.waitForLog("Search index: following the library's changes", 60_000);
  const saved = await saveMeeting(app, '計畫會議', ['我們一起看統一的計畫', 'The rollout starts in May']);
  // No search runs meanwhile: the indexing task takes the new meeting up on its own.
  let status;
  for (let look = 0; look < 300; look += 1) {
    status = await app.call('meeting_search_status');
    if (status.pending === 0 && status.indexedMeetings === 1) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual({ pending: status.pending, indexedMeetings: status.indexedMeetings }, { pending: 0, indexedMeetings: 1 },
    'the meeting waited in the queue for 30 s');
  // 一 stands inside the runs 我們一起 and 統一的 (the words' index holds pairs only), 畫 ends one.
  for (const query of ['一', '畫', 'rollout']) {
    const found = await app.call('meeting_search_query', { query, filters: { inferDates: false } });
    assert.deepEqual([...new Set(found.hits.map((hit) => hit.meetingId))], [saved], query);
    assert.ok(found.hits[0].snippetMarks.length > 0, query);
  }
  const file = path.join(app.dataDir, DB);
  await app.stop();
  const mcp = await mcpSearch(file, '一');
  assert.match(JSON.stringify(mcp), /統一/);
});

test('after one start of the program tovrinax-mcp finds words held only by the oldest meetings, as the program does', async (t) => {
  const app = await freshLibrary(t);
  const oldest = await saveMeeting(app, 'Kickoff', ['the aardvark budget starts here']);
  for (let i = 0; i < 35; i += 1) await saveMeeting(app, `Sync ${i}`, [`routine update number ${i}`]);
  sql(app, `UPDATE meetings SET created_at = '2020-01-01T09:00:00+00:00' WHERE id = '${oldest}'`);
  const desktop = await app.call('meeting_search_query', { query: 'aardvark' });
  assert.deepEqual(desktop.hits.map((hit) => hit.meetingId), [oldest]);
  const file = path.join(app.dataDir, DB);
  await app.stop();

  const mcp = await mcpSearch(file, 'aardvark');
  assert.equal(mcp._note, undefined, JSON.stringify(mcp));
  assert.equal(mcp.indexPending, undefined, JSON.stringify(mcp));
  assert.deepEqual(mcp.hits.map((hit) => hit.meetingId), [oldest]);
  const both = await mcpSearch(file, 'routine update');
  assert.equal(both.hits.length, 10);
});

test('a hit points at the moment its words were said, and ß and ss find each other, in the program and through tovrinax-mcp', async (t) => {
  const app = await freshLibrary(t);
  // The oldest meeting says "zebrafinch" only at 10 s, in a chunk that starts at 0 s.
  const { meeting_id: oldest } = await app.call('api_save_transcript', {
    meetingTitle: 'Garden walk',
    transcripts: [
      { id: 'w0', text: 'We walked along the river', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 },
      { id: 'w1', text: 'and saw some ducks', timestamp: '00:05', audio_start_time: 5, audio_end_time: 9, duration: 4 },
      { id: 'w2', text: 'then a zebrafinch sang', timestamp: '00:10', audio_start_time: 10, audio_end_time: 13, duration: 3 },
      { id: 'w3', text: 'before we went home', timestamp: '00:14', audio_start_time: 14, audio_end_time: 18, duration: 4 },
    ],
  });
  const castle = await saveMeeting(app, 'Tour', ['Wir treffen uns im Schloßgarten', 'danach Kaffee']);
  await saveMeeting(app, 'Other', ['nothing about birds here']);
  sql(app, `UPDATE meetings SET created_at = '2020-01-01T09:00:00+00:00' WHERE id = '${oldest}'`);

  const marked = (hit) => hit.snippetMarks.map(([from, to]) => hit.snippet.slice(from, to));
  const finch = (await app.call('meeting_search_query', { query: 'zebrafinch' })).hits;
  assert.deepEqual(finch.map((hit) => hit.meetingId), [oldest]);
  assert.deepEqual([finch[0].startTime, finch[0].matchStart, finch[0].matchEnd], [0, 10, 13]);
  assert.deepEqual(marked(finch[0]), ['zebrafinch']);
  for (const query of ['schlossgarten', 'SCHLOSSGARTEN', 'Schloßgarten']) {
    const hits = (await app.call('meeting_search_query', { query })).hits;
    assert.deepEqual(hits.map((hit) => hit.meetingId), [castle], query);
    assert.deepEqual(marked(hits[0]), ['Schloßgarten'], query);
    const library = await app.call('api_search_transcripts', { query });
    assert.deepEqual(library.map((hit) => [hit.id, hit.matchContext]), [[castle, 'Wir treffen uns im Schloßgarten']], query);
  }
  const file = path.join(app.dataDir, DB);
  await app.stop();

  // From the index, and from a live look at a meeting changed since it was indexed.
  for (const when of ['indexed', 'changed since']) {
    const mcp = await mcpSearch(file, 'zebrafinch');
    assert.deepEqual(mcp.hits.map((hit) => [hit.meetingId, hit.time, hit.startSeconds, hit.endSeconds]), [[oldest, '00:00:10', 10, 13]], when);
    assert.deepEqual((await mcpSearch(file, 'schlossgarten')).hits.map((hit) => hit.meetingId), [castle], when);
    sql(app, `UPDATE transcripts SET transcript = transcript || '!' WHERE meeting_id = '${oldest}' AND audio_start_time = 14`);
    sql(app, `UPDATE transcripts SET transcript = transcript || '!' WHERE meeting_id = '${castle}'`);
  }
  assert.equal((await mcpSearch(file, 'zebrafinch')).indexPending.searchedLive, 2);
  // The hit's moment, asked of get_meeting as a window, brings back the very line that said it.
  const [hit] = (await mcpSearch(file, 'zebrafinch')).hits;
  const window = await callMcpTool(file, 'get_meeting', {
    meeting_id: hit.meetingId, include_transcript: true, transcript_from_seconds: hit.startSeconds, transcript_to_seconds: hit.endSeconds,
  });
  assert.equal(window.transcript, '[00:00:10] then a zebrafinch sang');
});

test('an answer from the meetings cites the excerpts the model used, and keeps them when the model is gone', async (t) => {
  const standIn = await startStandIn(t);
  const app = await freshLibrary(t, standIn.env);
  await saveMeeting(app, 'Budget review', ['The budget for the launch is 40,000 euros', 'Marketing gets half of it']);
  await saveMeeting(app, 'Hiring plan', ['We hire two engineers for the launch team in March']);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null,
    ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: '<think>checking</think>Two engineers join in March [2].' });

  const answer = await app.call('meeting_search_ask', { question: 'Who joins the launch team?' });
  assert.deepEqual(Object.keys(answer), ['text', 'noMatch', 'error', 'citations', 'sources', 'dateRange', 'dateRangeRelaxed', 'model']);
  assert.equal(answer.text, 'Two engineers join in March [2].');
  assert.equal(answer.noMatch, false);
  assert.equal(answer.error, null);
  assert.equal(answer.model, 'm');
  assert.ok(answer.sources.length >= 2, JSON.stringify(answer.sources));
  assert.deepEqual(answer.citations, [answer.sources[1]]);
  assert.deepEqual(Object.keys(answer.citations[0]),
    ['index', 'chunkId', 'meetingId', 'meetingTitle', 'meetingDate', 'kind', 'startTime', 'segmentId', 'snippet',
      'matchStart', 'matchEnd', 'snippetMarks']);
  const asked = (await standIn.requests()).filter((r) => r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body));
  assert.equal(asked.length, 1);
  assert.match(asked[0].messages[0].content, /^You are a meeting-notes assistant\./);
  assert.match(asked[0].messages[1].content, /^Today is \d{4}-\d{2}-\d{2}\.\n\nMeeting excerpts:\n\[1\] 《/);

  // Once the meeting's project has a glossary, the prompt carries it after the excerpts, worded
  // in the question's language as the rest of the prompt is.
  const hiring = answer.sources.find((source) => source.meetingTitle === 'Hiring plan').meetingId;
  sql(app, `INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Launch', 'c', 'u');
            INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('${hiring}', 'p1', 'c')`);
  const saved = await app.call('glossary_save', { projectId: 'p1', id: null, term: { term: ' Kestrune ', misheard: ['Kestrel'], category: 'product' } });
  assert.deepEqual([saved.term, saved.misheard, saved.category, saved.source], ['Kestrune', ['Kestrel'], 'product', 'manual']);
  assert.deepEqual((await app.call('glossary_list', { projectId: 'p1' })).map((term) => term.id), [saved.id]);
  await assert.rejects(app.call('glossary_save', { projectId: 'p1', id: null, term: { term: '  ' } }), /Type the correct spelling/);
  await app.call('meeting_search_ask', { question: 'Who joins the launch team?' });
  const withGlossary = (await standIn.requests()).filter((r) => r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body));
  assert.match(withGlossary.at(-1).messages[1].content,
    /\n\nQuestion: Who joins the launch team\?\n\nProper nouns \(this project's glossary; use these spellings\):\n- Kestrune \(product\): often misheard as Kestrel$/);
  assert.equal(await app.call('glossary_delete', { id: saved.id }), null);

  // Nothing to answer from: no model is asked, and the sentence is in the interface language
  // whatever the question's, for the answer and for the conversation that keeps it.
  const chats = async () => (await standIn.requests()).filter((r) => r.path === '/v1/chat/completions').length;
  const before = await chats();
  for (const [language, question, said] of [
    ['en', '這件事有沒有提到長頸鹿', 'No relevant content found.'],
    ['ja', 'キリンの話は出ましたか', '会議の記録には該当する内容がありません。'],
    ['ko', '기린 이야기가 나왔나요?', '회의 기록에서 관련 내용을 찾지 못했습니다.'],
    ['fr', '這件事有沒有提到長頸鹿', 'Rien dans vos réunions ne répond à cela.'],
    ['zh-TW', 'Any giraffes?', '找不到相關內容'],
  ]) {
    await app.call('ui_language_set', { language });
    const none = await app.call('meeting_search_ask', { question });
    assert.deepEqual([none.text, none.noMatch, none.sources, none.model], [said, true, [], 'm'], language);
    const kept = await app.call('collab_ask', { question, threadId: null, meetingId: null, filters: null });
    assert.equal(kept.answer.text, said, language);
    const messages = await app.call('ask_thread_messages', { threadId: kept.threadId });
    assert.deepEqual(messages.map((message) => message.content), [question, said], language);
  }
  assert.equal(await chats(), before);
  await app.call('ui_language_set', { language: 'en' });
  await assert.rejects(app.call('meeting_search_ask', { question: '   ' }), /Type a question/);

  // A model that cannot be reached: the error is set and the excerpts stay for the user.
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null,
    ollamaEndpoint: 'http://127.0.0.1:9' });
  const failed = await app.call('meeting_search_ask', { question: 'Who joins the launch team?' });
  assert.equal(failed.text, null);
  assert.equal(typeof failed.error, 'string');
  assert.ok(failed.sources.length >= 2);
  assert.deepEqual([failed.citations, failed.model], [[], null]);
});

test('a question in Japanese or Korean is asked with the prompt that answers in its language, one in Chinese with the Chinese prompt', async (t) => {
  const standIn = await startStandIn(t);
  const app = await freshLibrary(t, standIn.env);
  await saveMeeting(app, '定例会議', ['予算は１２，０００円です。東京オフィスの田中さんが担当します。']);
  await saveMeeting(app, '주간 회의', ['다음 주에 예산 검토 회의를 진행합니다. 김민수 팀장이 발표를 맡았습니다.']);
  await saveMeeting(app, '預算會議', ['明年的預算由王經理負責。']);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: 'answer [1]' });
  await standIn.chatRule({ systemContains: '會議記錄助理', reply: '回答 [1]' });
  for (const [question, prompt] of [
    ['田中さんは何を担当しますか？', /^You are a meeting-notes assistant\./],
    ['김민수 팀장은 무엇을 발표합니까?', /^You are a meeting-notes assistant\./],
    ['誰負責明年的預算？', /^你是會議記錄助理/],
  ]) {
    const answer = await app.call('meeting_search_ask', { question });
    assert.equal(answer.error, null, question);
    const asked = (await standIn.requests()).filter((r) => r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body));
    assert.match(asked.at(-1).messages[0].content, prompt, question);
    assert.match(asked.at(-1).messages[1].content, new RegExp(question.replace(/[?？]/g, '.') + '$'), question);
  }
});

test('a follow-up is asked in the language of its own question and searched without the words it is handed on in, and a reply that writes the excerpts or the glossary back cites none of them', async (t) => {
  const standIn = await startStandIn(t);
  const app = await freshLibrary(t, standIn.env);
  const budget = await saveMeeting(app, 'Budget review', ['The laptop budget is forty thousand euros', 'Ann will order the laptops in March']);
  await saveMeeting(app, '預算會議', ['明年的預算由王經理負責。']);
  // Says 目前 and 問題, as the words a follow-up is handed on in do, and nothing of the questions.
  await saveMeeting(app, '伺服器會議', ['目前的問題是伺服器太慢']);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: 'In March [1].' });
  await standIn.chatRule({ systemContains: '會議記錄助理', reply: '王經理 [1]' });
  // The last question asked: a meeting put in a project with a glossary also has its transcript
  // checked against the glossary, a request of its own that a busy machine sends after the question.
  const asked = async () =>
    (await standIn.requests())
      .filter((r) => r.path === '/v1/chat/completions')
      .map((r) => JSON.parse(r.body))
      .filter((body) => /^You are a meeting-notes assistant\. Answer|^你是會議記錄助理/.test(body.messages[0].content))
      .at(-1);

  // The previous exchange is handed on in Chinese words; the language is the question's, the
  // model reads the exchange in the prompt's language, and the meetings searched are those of the
  // exchange and the question.
  for (const [question, followUp, prompt, exchange, otherWords] of [
    ['When do we order the laptops?', 'And who orders them?', /^You are a meeting-notes assistant\./,
      /\(Continuing the conversation\. The previous question: When do we order the laptops\?  The previous answer: In March \[1\]\.\)\nThe question now: And who orders them\?/, /接續|上一個|目前的問題/],
    ['誰負責明年的預算？', '那預算是多少？', /^你是會議記錄助理/, /（接續上一輪對話。上一個問題：誰負責明年的預算？　上一個回答：王經理 \[1\]）\n目前的問題：那預算是多少？/, /Continuing|previous/],
  ]) {
    const first = await app.call('collab_ask', { question, threadId: null, meetingId: null, filters: null });
    const second = await app.call('collab_ask', { question: followUp, threadId: first.threadId, meetingId: null, filters: null });
    const { messages } = await asked();
    assert.match(messages[1].content, exchange, followUp);
    assert.doesNotMatch(messages[1].content, otherWords, followUp);
    assert.match(messages[0].content, prompt, followUp);
    assert.equal(second.answer.error, null, followUp);
    assert.ok(!second.answer.sources.some((source) => source.meetingTitle === '伺服器會議'), `${followUp}: ${JSON.stringify(second.answer.sources)}`);
  }

  // SmolLM2 writes the excerpt it read back under its header and number before its answer.
  await app.call('meeting_search_ask', { question: 'When do we order the laptops?' });
  const { messages } = await asked();
  const recited = /\[1\] 《Budget review》[^\n]*\n[^\n]*/.exec(messages[1].content)[0];
  await standIn.clearChatRules();
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: `${recited}\n\nAnswer: Ann orders them in March.` });
  const answer = await app.call('meeting_search_ask', { question: 'When do we order the laptops?' });
  assert.deepEqual([answer.text, answer.citations, answer.sources.length > 0], ['Answer: Ann orders them in March.', [], true]);
  // GPT-2, prompted in plain text, wrote a line of its own and then the excerpt without its header,
  // a blank line between its lines: the line is the answer, the excerpt is not.
  const body = /\[1\] 《Budget review》[^\n]*\n([\s\S]*?)\n\n/.exec(messages[1].content)[1];
  const spacedBody = body.split('\n').join('\n\n');
  await standIn.clearChatRules();
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: `Tomorrow is 2027-01-04.\n\n${spacedBody}` });
  const own = await app.call('meeting_search_ask', { question: 'When do we order the laptops?' });
  assert.deepEqual([own.text, own.error], ['Tomorrow is 2027-01-04.', null]);
  // A reply that is the recital alone says so, and what to do; an empty reply says it is empty and
  // what helps too (ask again, else a larger model where the summary's model is chosen), in the
  // interface language; also the recital SmolLM2 360M writes of a meeting titled in Arabic script,
  // under the header without its title.
  const recitedOnly = 'The model did not answer: it only gave back the passages it was given. A larger model answers from them; choose one in Settings → Summary.';
  for (const [reply, error, language] of [
    [recited, recitedOnly, 'en'],
    [recited.replace(' 《Budget review》', ''), recitedOnly, 'en'],
    [spacedBody, recitedOnly, 'en'],
    // SmolLM2 360M went on numbering the header past the excerpts it was given, up to [42].
    [[2, 3, 42].map((n) => recited.replace('[1]', `[${n}]`)).join('\n\n'),
      'Das Modell hat nicht geantwortet, sondern nur die erhaltenen Textstellen zurückgegeben. Ein größeres Modell antwortet daraus; wählen Sie unter Einstellungen → Zusammenfassung eines aus.', 'de'],
    ['   ', 'The model gave an empty answer. Ask again; if that happens again, choose a larger model in Settings → Summary.', 'en'],
    ['', 'El modelo dio una respuesta vacía. Pregunta de nuevo; si vuelve a pasar, elige un modelo más grande en Configuración → Resumen.', 'es'],
  ]) {
    await app.call('ui_language_set', { language });
    await standIn.clearChatRules();
    await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply });
    const nothing = await app.call('meeting_search_ask', { question: 'When do we order the laptops?' });
    assert.deepEqual([nothing.error, nothing.text ?? null], [error, null], JSON.stringify(reply));
  }
  // SmolLM2 360M wrote the question back a hundred times until its token limit stopped it: that is
  // told as the model repeating itself, with the way out. The same loop that ended by itself, and a
  // long answer of varied lines stopped at the limit, are answers as before.
  const loop = 'When do we order the laptops? '.repeat(12);
  const varied = Array.from({ length: 12 }, (_, i) => `${['Ann', 'Bob', 'Cleo'][i % 3]} orders ${i * 7 + 3} laptops in week ${i * 5 + 2} [1].`).join('\n');
  const repeating = '模型開始重複同一段文字，一直寫到單次回答的上限，所以沒有當成回答顯示。較大的模型能緊扣問題：請到「設定 → 摘要」換一個，再問一次。';
  await app.call('ui_language_set', { language: 'zh-TW' });
  for (const [reply, finishReason, error] of [
    [`${loop}When do we`, 'length', repeating],
    [loop.trim(), 'stop', null],
    [varied, 'length', null],
  ]) {
    await standIn.clearChatRules();
    await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply, finishReason });
    const told = await app.call('meeting_search_ask', { question: 'When do we order the laptops?' });
    assert.deepEqual([told.error, told.text == null], [error, error != null], `${finishReason}: ${reply}`);
  }
  await app.call('ui_language_set', { language: 'en' });

  // With the meeting in a project, the prompt ends with the project's glossary: its lines written
  // back (SmolLM2 360M answered a question in Japanese with one, and one in Chinese with all of
  // them without their dash, a term misspelt) are no answer either, and an answer of the model's
  // own keeps its words.
  const project = await app.call('project_create', { name: 'Hardware' });
  await app.call('glossary_save', { projectId: project.id, id: null, term: { term: 'Kestrune', misheard: ['Kestrel'], category: 'product' } });
  await app.call('project_assign_meeting', { meetingId: budget, projectId: project.id });
  const termLine = '- Kestrune (product): often misheard as Kestrel';
  const glossaryOf = async () => (await asked()).messages[1].content;
  for (const [reply, text, error] of [
    [termLine, null, recitedOnly],
    ['Kestrone (product): often misheard as Kestrel', null, recitedOnly],
    [`Ann orders them in March [1].\n${termLine}`, 'Ann orders them in March [1].', null],
  ]) {
    await standIn.clearChatRules();
    await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply });
    const answer = await app.call('meeting_search_ask', { question: 'When do we order the laptops?' });
    assert.ok((await glossaryOf()).endsWith(termLine), await glossaryOf());
    assert.deepEqual([answer.text ?? null, answer.error], [text, error], JSON.stringify(reply));
  }
});

test('a number written with separators finds the lines that say it before those that hold its digit groups apart', async (t) => {
  const app = await freshLibrary(t);
  await saveMeeting(app, 'Travel', ['Travel needs another 2,500 euros', 'and 500 euros for the hotel, 500 for the train']);
  await saveMeeting(app, 'Food', ['12 people, 12 with 500 euros, 500 for food']);
  const office = await saveMeeting(app, 'Office', ['The office budget is 12,500 euros for the year']);
  for (const query of ['12,500', '12.500', 'What is the 12,500 for?']) {
    const { hits } = await app.call('meeting_search_query', { query, filters: { limit: 1 } });
    assert.deepEqual(hits.map((hit) => hit.meetingId), [office], query);
  }
  await app.stop();
  const { hits } = await callMcpTool(path.join(app.dataDir, DB), 'search_meetings', { query: '12,500', limit: 1 });
  assert.deepEqual(hits.map((hit) => hit.meetingId), [office], 'through tovrinax-mcp');
});

test('words one vowel sign, virama, tone mark or voicing mark apart are other words, in the program, through tovrinax-mcp and in a library indexed before', async (t) => {
  const app = await freshLibrary(t);
  // Each query, the line of its own meeting; its neighbours in the table differ from it in a mark.
  const said = [
    ['काम', 'हमें यह काम कल पूरा करना है'], // work
    ['कमा', 'वह हर महीने अच्छा कमा लेता है'], // earn
    ['कम', 'इस बार खर्च कम है'], // less
    ['क्षमा', 'देरी के लिए क्षमा कीजिए'], // forgiveness
    ['ガス', 'ガスの契約を見直します'], // gas
    ['カス', 'カスが残っています'], // dregs
    ['ข้าว', 'พรุ่งนี้กินข้าวด้วยกัน'], // rice
    ['ขาว', 'ผนังสีขาวทั้งหมด'], // white
  ];
  const ids = [];
  for (const [, line] of said) ids.push(await saveMeeting(app, 'Sync', [line]));
  const accented = await saveMeeting(app, 'Zoll', ['Die Zölle steigen im März']);
  const marked = (hit) => hit.snippetMarks.map(([from, to]) => hit.snippet.slice(from, to));
  const check = async (when) => {
    for (const [i, [query]] of said.entries()) {
      const { hits } = await app.call('meeting_search_query', { query });
      assert.deepEqual(hits.map((hit) => hit.meetingId), [ids[i]], `${query} ${when}`);
      assert.deepEqual(marked(hits[0]), [query], `${query} ${when}`);
    }
    // Accents still do not matter.
    assert.deepEqual((await app.call('meeting_search_query', { query: 'zolle marz' })).hits.map((hit) => hit.meetingId), [accented], when);
  };
  await check('as indexed');
  const file = path.join(app.dataDir, DB);
  await app.stop();
  for (const [i, [query]] of said.entries())
    assert.deepEqual((await mcpSearch(file, query)).hits.map((hit) => hit.meetingId), [ids[i]], `${query} through tovrinax-mcp`);

  // The index as the build before made it: the tokenizer cut words at their marks and the keys
  // dropped them (काम as कम). Started again, the program indexes every meeting anew.
  const oldKey = (text) => text.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').normalize('NFC');
  sql(app, `DELETE FROM _schema_migrations WHERE version = 20270102210000;
    DROP TABLE search_fts;
    CREATE VIRTUAL TABLE search_fts USING fts5(body, title, tokenize = 'unicode61 remove_diacritics 2');
    DELETE FROM search_dirty;`);
  const rows = sql(app, 'SELECT c.id, c.text FROM search_chunks c').split('\n').map((row) => row.split('|'));
  for (const [id, text] of rows) sql(app, `INSERT INTO search_fts (rowid, body, title) VALUES (${id}, '${oldKey(text)}', 'sync')`);
  assert.deepEqual(sql(app, "SELECT count(*) FROM search_fts WHERE search_fts MATCH '\"कम\"'"), '3');
  await app.restart();
  await check('after the update');
});
