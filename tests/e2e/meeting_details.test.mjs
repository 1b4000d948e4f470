// The meeting details page in headless Chromium against the real program: a saved meeting with
// a recording opens with its transcript and speaker names, a line's time seeks the player (the
// recording comes from the bridge's media route, by byte range), the summary states, its tables,
// to-dos, blocks of code and quotes as the reader sees them and as the block editor takes them, and
// screenshots in English and Simplified Chinese (tests/e2e/artifacts/).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { finishFirstRun, openBrowser, waitInPage } from './browser.mjs';
import { scaled, startApp, tempFolder, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const VIEWPORT = { width: 1100, height: 700 };
const WAIT = { timeout: scaled(15_000) };
// A dictionary key shown instead of its text ("layout.tabSummary", "up.SummaryPanel.x3", ...).
const UNTRANSLATED = /\b(?:summaryPanel|onlineSummary|builtinModel|up|layout|v1[89]\d?|v20|summaryUi|player|playback|talkLib|speakerLib|retx|export|sidebar|ctx|common|x151)\.[A-Za-z0-9_.]*[A-Za-z0-9_]\b/;

const SEGMENTS = [
  { id: 's1', text: 'Good morning, everyone', timestamp: '00:00', audio_start_time: 0.5, audio_end_time: 3, speaker_key: 'mic' },
  { id: 's2', text: 'The budget is approved', timestamp: '00:05', audio_start_time: 5, audio_end_time: 8, speaker_key: 'system' },
  { id: 's3', text: 'Then we ship on Friday', timestamp: '00:12', audio_start_time: 12, audio_end_time: 15, speaker_key: 'system:2' },
];

/** A 20-second mono 16-bit WAV with a steady tone, so its bytes are known. */
function wavFile(seconds = 20, rate = 8000) {
  const samples = seconds * rate;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

/** One raw GET answering the body as bytes. */
function getBytes(port, urlPath, headers = {}, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers: { host: `127.0.0.1:${port}`, ...headers }, agent: false }, (res) => {
      const parts = [];
      res.on('data', (chunk) => parts.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, body: Buffer.concat(parts) }));
    });
    req.on('error', reject);
    req.end();
  });
}

async function open(t, options = {}) {
  const { page, consoleLines } = await openBrowser(t);
  await page.setViewportSize(VIEWPORT);
  const app = await startApp(t, options);
  await page.goto(app.startUrl);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await finishFirstRun(page, fail, WAIT);
  return { page, app, fail };
}

/** A meeting with a recording folder holding "audio.wav"; answers its id, folder and the audio bytes. */
async function savedMeeting(t, app) {
  const folder = tempFolder('meeting');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  const audio = wavFile();
  writeFileSync(path.join(folder, 'audio.wav'), audio);
  const saved = await app.call('api_save_transcript', { meetingTitle: 'Budget review', transcripts: SEGMENTS, folderPath: folder });
  return { id: saved.meeting_id, folder, audio };
}

async function screenshot(t, page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const notices = page.locator('[data-sonner-toast]');
  for (const text of await notices.allTextContents()) t.diagnostic(`notice closed before the ${name} screenshot: ${text}`);
  for (const close of await notices.locator('[data-close-button]').all()) await close.click().catch(() => {});
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(700);
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

async function untranslated(page) {
  const text = await page.getByTestId('main-area').innerText();
  return text.match(UNTRANSLATED)?.[0] ?? null;
}

/** Whether the program answers this command at all (an unknown one answers "... not found"). */
async function hasCommand(app, command, args = {}) {
  const { answer } = await app.invoke(command, args);
  return !(answer && answer.ok === false && /command `[^`]+` not found/.test(String(answer.error)));
}

test('a saved meeting opens with its transcript and speakers, and a line time seeks the player', async (t) => {
  const { page, app, fail } = await open(t);
  const { id } = await savedMeeting(t, app);
  // Wide enough for the three columns: the transcript shows beside the summary.
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.locator('[data-testid="meeting-details"][data-layout="three-column"]').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('meeting-title').textContent(), 'Budget review');
  const lines = page.getByTestId('transcript-segment');
  assert.equal(await lines.count(), 3);
  assert.deepEqual(await page.getByTestId('segment-speaker').allTextContents(), ['Me', 'Others', 'Speaker 2']);
  assert.deepEqual(await page.getByTestId('segment-time').allTextContents(), ['0:00', '0:05', '0:12']);
  // Without a summary (the summary commands may be absent) the empty state shows and the rows stay.
  await page.getByTestId('summary-empty').waitFor(WAIT).catch(fail);

  // The recording plays from the bridge and knows its length.
  const audio = page.getByTestId('player-audio');
  await audio.waitFor({ state: 'attached', ...WAIT }).catch(fail);
  await waitInPage(page, () => document.querySelector('[data-testid="player-audio"]')?.duration > 19, 15_000).catch(fail);
  assert.match(await audio.getAttribute('src'), /^\/media\/[0-9a-f]{64}$/);
  // The meeting's length is the recording's: the statistics say what the player says.
  await page.locator('[data-testid="player-time"]', { hasText: '/ 0:20' }).waitFor(WAIT).catch(fail);
  await page.locator('[data-testid="stats-length"]', { hasText: '0:20' }).waitFor(WAIT).catch(fail);

  await page.getByTestId('segment-time').nth(2).click();
  await waitInPage(page, () => {
    const element = document.querySelector('[data-testid="player-audio"]');
    return element && element.currentTime >= 11.8 && element.currentTime < 15;
  }, 15_000).catch(fail);
  await page.getByTestId('segment-time').nth(1).click();
  await waitInPage(page, () => {
    const element = document.querySelector('[data-testid="player-audio"]');
    return element && element.currentTime >= 4.8 && element.currentTime < 8;
  }, 15_000).catch(fail);
  // The line being heard is marked.
  await page.locator('[data-testid="transcript-segment"][data-active="true"]', { hasText: 'budget' }).waitFor(WAIT).catch(fail);

  // The address's `t` seeks once the recording's length is known.
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}&t=9999`, { waitUntil: 'domcontentloaded' });
  await waitInPage(page, () => {
    const element = document.querySelector('[data-testid="player-audio"]');
    return element && element.duration > 19 && element.currentTime >= 19.4;
  }, 15_000).catch(fail);
});

test('the media route serves an allowed recording by byte range, and nothing else', async (t) => {
  const app = await startApp(t);
  assert.equal(await app.call('check_first_launch'), true);
  await app.call('initialize_fresh_database');
  const { id, folder, audio } = await savedMeeting(t, app);

  assert.equal(await app.call('get_meeting_audio_file', { meetingId: 'no-such-meeting' }), null);
  await assert.rejects(app.call('media_address', { path: path.join(folder, 'audio.wav') }), /file not allowed/);
  const file = await app.call('get_meeting_audio_file', { meetingId: id });
  assert.equal(file, path.join(folder, 'audio.wav'));
  const address = await app.call('media_address', { path: file });
  assert.match(address.path, /^\/media\/[0-9a-f]{64}$/);
  assert.equal(address.url, `http://127.0.0.1:${app.port}${address.path}`);
  // Allowing the same file again changes nothing.
  await app.call('get_meeting_audio_file', { meetingId: id });
  assert.deepEqual(await app.call('media_address', { path: file }), address);

  // No cookie and no bearer token: the file's token is the key (the desktop pages' player sends neither).
  const whole = await getBytes(app.port, address.path);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers['accept-ranges'], 'bytes');
  assert.equal(whole.headers['content-type'], 'audio/wav');
  assert.ok(whole.body.equals(audio));
  const part = await getBytes(app.port, address.path, { range: 'bytes=100-199' });
  assert.equal(part.status, 206);
  assert.equal(part.headers['content-range'], `bytes 100-199/${audio.length}`);
  assert.ok(part.body.equals(audio.subarray(100, 200)));
  const tail = await getBytes(app.port, address.path, { range: 'bytes=-10' });
  assert.equal(tail.status, 206);
  assert.ok(tail.body.equals(audio.subarray(audio.length - 10)));
  // Ranges that end past the file, ask for nothing, or cannot be read (RFC 9110): the announced
  // length is the length sent, a 416 names the size once, and a header the server may ignore
  // gives the whole file.
  const size = audio.length;
  const ranges = [
    [`bytes=${size - 1}-${size + 500}`, 206, size - 1, size],
    [`bytes=${size - 10}-`, 206, size - 10, size],
    [`bytes=0-0`, 206, 0, 1],
    [`bytes=-${size + 5}`, 206, 0, size],
    [`BYTES = 5-9`, 206, 5, 10],
    [`bytes=-0`, 416],
    [`bytes=${size}-${size + 10}`, 416],
    [`bytes=${size + 10}-`, 416],
    [`bytes=99999999999999999999999-`, 416],
    [`bytes=9-5`, 200],
    [`bytes=0-1,5-9`, 200],
    [`items=0-9`, 200],
  ];
  for (const [range, status, from, to] of ranges) {
    const answer = await getBytes(app.port, address.path, { range });
    assert.equal(answer.status, status, range);
    if (status === 416) {
      assert.equal(answer.headers['content-range'], `bytes */${size}`, range);
      assert.equal(answer.rawHeaders.filter((name) => name.toLowerCase() === 'content-range').length, 1, range);
    } else if (status === 206) {
      assert.equal(answer.headers['content-range'], `bytes ${from}-${to - 1}/${size}`, range);
      assert.equal(Number(answer.headers['content-length']), to - from, range);
      assert.ok(answer.body.equals(audio.subarray(from, to)), range);
    } else {
      assert.equal(answer.headers['content-range'], undefined, range);
      assert.ok(answer.body.equals(audio), range);
    }
  }

  const unknown = `/media/${'0'.repeat(64)}`;
  assert.equal((await getBytes(app.port, unknown)).status, 404);
  assert.equal((await getBytes(app.port, address.path, {}, 'POST')).status, 405);
  assert.equal((await getBytes(app.port, address.path, { host: 'evil.example' })).status, 403);
  // The route opens the media files only: the rest of the bridge still wants the token.
  assert.equal((await getBytes(app.port, '/ipc/events')).status, 401);

  // The recorder's own file names come first: "audio.mp4" before "audio.wav". The joined audio of
  // a meeting in parts comes before both only while its index matches the part files: a bare one
  // may be stale and is not played.
  const both = tempFolder('both-meeting');
  t.after(() => execFileSync('rm', ['-rf', both]));
  writeFileSync(path.join(both, 'audio.wav'), audio);
  writeFileSync(path.join(both, 'audio.mp4'), audio);
  const twice = await app.call('api_save_transcript', { meetingTitle: 'Two files', transcripts: SEGMENTS.slice(0, 1), folderPath: both });
  assert.equal(await app.call('get_meeting_audio_file', { meetingId: twice.meeting_id }), path.join(both, 'audio.mp4'));
  writeFileSync(path.join(both, 'audio_full.mp4'), audio);
  assert.equal(await app.call('get_meeting_audio_file', { meetingId: twice.meeting_id }), path.join(both, 'audio.mp4'));

  // A meeting whose folder holds no recording has none.
  const empty = tempFolder('empty-meeting');
  t.after(() => execFileSync('rm', ['-rf', empty]));
  const other = await app.call('api_save_transcript', { meetingTitle: 'No audio', transcripts: SEGMENTS.slice(0, 1), folderPath: empty });
  assert.equal(await app.call('get_meeting_audio_file', { meetingId: other.meeting_id }), null);
  assert.match(app.readLog(), new RegExp(`No playable audio for meeting ${other.meeting_id}`));

  // A deleted meeting's recording is no longer served, also not under the address given before.
  await app.call('api_delete_meeting', { meetingId: id });
  assert.equal((await getBytes(app.port, address.path)).status, 404);
  await assert.rejects(app.call('media_address', { path: file }), /file not allowed/);
});

/**
 * The page of a saved meeting whose summary the stand-in model server writes as `reply`, its run
 * started from the empty summary; null (the test skipped) when this build cannot summarise yet.
 */
async function summarisedMeeting(t, reply, delayMs = 0) {
  const standIn = await startStandIn(t);
  const { page, app, fail } = await open(t, { env: standIn.env });
  if (!(await hasCommand(app, 'api_process_transcript', {})) || !(await hasCommand(app, 'api_get_summary', { meetingId: 'x' }))) {
    t.skip('summaries are started with api_process_transcript and read with api_get_summary, which this build does not have yet (summaries issue 32)');
    return null;
  }
  const { id } = await savedMeeting(t, app);
  await standIn.chatRule({ reply, delayMs });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'llama3:8b', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: standIn.url() });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click();
  await page.getByTestId('summary-options-start').click();
  return { standIn, page, app, fail, id };
}

// A new summary that could not be made leaves the earlier one with why; the line under it does
// not go on to say the summary was completed.
test('a regeneration that fails keeps the earlier summary, says why, and claims no completed summary', async (t) => {
  const opened = await summarisedMeeting(t, '# Decisions\n- The budget is approved');
  if (!opened) return;
  const { standIn, page, fail } = opened;
  await page.getByTestId('summary-view').waitFor({ timeout: scaled(60_000) }).catch(fail);
  await standIn.clearChatRules();
  await standIn.chatRule({ status: 500, errorBody: '{"error":{"message":"the model went away"}}' });
  await page.getByTestId('summary-generate').click();
  await page.getByTestId('summary-options-start').click();
  // The failure and the line under the summary come in one render: the line would be there now.
  await page.getByTestId('summary-error').waitFor({ timeout: scaled(60_000) }).catch(fail);
  assert.match(await page.getByTestId('summary-view').textContent(), /budget is approved/);
  assert.deepEqual(await page.getByTestId('summary-status').allTextContents(), []);
});

test('a failed summary shows its reason and keeps the transcript', async (t) => {
  const { page, app, fail } = await open(t);
  if (!(await hasCommand(app, 'api_get_summary', { meetingId: 'x' }))) {
    t.skip('the stored summary is read with api_get_summary, which this build does not have yet (summaries issue 32)');
    return;
  }
  const { id } = await savedMeeting(t, app);
  // The built-in model is the first run's choice, and none is installed: the run fails and says why.
  await app.call('api_process_transcript', { text: SEGMENTS.map((s) => s.text).join('\n'), model: 'builtin-ai', modelName: 'gemma4:e4b', meetingId: id });
  let stored;
  await waitUntil(async () => (stored = await app.call('api_get_summary', { meetingId: id })).status === 'failed', 10_000,
    () => `the run's failure; last answer ${JSON.stringify(stored)}`);
  assert.ok(stored.error, 'the failure carries its reason');
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-error').waitFor(WAIT).catch(fail);
  assert.ok((await page.getByTestId('summary-error').textContent()).includes(stored.error));
  assert.equal(await page.getByTestId('transcript-segment').count(), 3);
});

test('generating a summary with the stand-in model server: progress, the summary, an edit that survives a reload, a cancelled second run', async (t) => {
  // The summary's action items come as a table and to-do lines, as the templates ask.
  const reply = [
    '# Decisions', '- The budget is approved', '## Action items', '| Owner | Task | Due |', '| --- | --- | --- |',
    '| Ana | Send the **offer** | Friday |', '- [ ] Book the room', '- [x] Share the notes', '- We ship on Friday',
  ].join('\n');
  const opened = await summarisedMeeting(t, reply, 1500);
  if (!opened) return;
  const { standIn, page, fail } = opened;
  await page.getByTestId('summary-running').waitFor(WAIT).catch(fail);
  await page.getByTestId('summary-view').waitFor({ timeout: scaled(60_000) }).catch(fail);
  assert.match(await page.getByTestId('summary-view').textContent(), /budget is approved/);
  // The table is a table and the to-do lines have their boxes, not their Markdown.
  const table = page.getByTestId('summary-table');
  assert.deepEqual(await table.locator('th').allTextContents(), ['Owner', 'Task', 'Due']);
  assert.deepEqual(await table.locator('td').allTextContents(), ['Ana', 'Send the offer', 'Friday']);
  assert.deepEqual(await page.getByTestId('summary-block-check').evaluateAll((boxes) => boxes.map((box) => box.checked)), [false, true]);
  assert.doesNotMatch(await page.getByTestId('summary-view').textContent(), /\||\[ \]|\[x\]/);

  // The last bullet opens for editing where it is clicked; Enter at its end starts another bullet,
  // and "/" turns a block into a heading.
  await page.getByTestId('summary-block-text').filter({ hasText: 'We ship on Friday' }).click();
  const field = page.getByTestId('summary-block-input');
  await field.press('End');
  await field.press('Enter');
  await page.keyboard.type('Edited by hand');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Follow-up /head');
  await page.getByTestId('summary-slash-heading2').click();
  await page.locator('[data-testid="summary-block"][data-kind="heading2"]').filter({ hasText: 'Follow-up' }).waitFor(WAIT).catch(fail);
  // A to-do typed as Markdown becomes a to-do.
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('- [ ] Call Bo');
  await screenshot(t, page, 'meeting-details-block-editor');
  await page.getByTestId('summary-save').click();
  await page.locator('[data-testid="summary-save"][data-dirty="false"]').waitFor(WAIT).catch(fail);
  await page.goto(page.url(), { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-view').waitFor(WAIT).catch(fail);
  assert.match(await page.getByTestId('summary-view').textContent(), /Edited by hand/);
  const blocks = await page.getByTestId('summary-block').evaluateAll((all) => all.map((block) => `${block.dataset.kind}:${block.textContent}`));
  assert.deepEqual(blocks.slice(-4), ['bulletListItem:We ship on Friday', 'bulletListItem:Edited by hand', 'heading2:Follow-up', 'checkListItem:Call Bo']);
  // The saved table is still a table.
  assert.deepEqual(await page.getByTestId('summary-table').locator('th').allTextContents(), ['Owner', 'Task', 'Due']);

  // A second run over the edited summary asks first; stopped, the first summary (with the edit) comes back.
  await standIn.clearChatRules();
  await standIn.chatRule({ reply: '# Other\n- Replaced', delayMs: 20_000 });
  await page.getByTestId('summary-generate').click();
  await page.getByTestId('summary-options-start').click();
  await page.getByTestId('summary-replace-edited-yes').click();
  await page.getByTestId('summary-stop').waitFor(WAIT).catch(fail);
  await page.getByTestId('summary-stop').click();
  await page.getByTestId('summary-generate').waitFor(WAIT).catch(fail);
  assert.match(await page.getByTestId('summary-view').textContent(), /Edited by hand/);
});

// A long meeting is summarised in parts, minutes on a slow machine: the line under the summary says
// which part of how many the run is on, also on the page opened again meanwhile, and nothing of a
// part once the run was stopped.
test('a long meeting summarised in parts says which part it is on, also on a page opened again', async (t) => {
  const standIn = await startStandIn(t);
  const { page, app, fail } = await open(t, { env: standIn.env });
  // The local server's model reads 8,192 tokens: the meeting below takes several parts.
  await standIn.answer({ method: 'GET', path: '/api/ps', body: JSON.stringify({ models: [{ name: 'llama3:8b', context_length: 8192 }] }) });
  const lines = Array.from({ length: 600 }, (_, n) => ({ id: `s${n}`, text: `Point number ${n} of the budget was discussed.`,
    timestamp: '00:00', audio_start_time: n * 4, audio_end_time: n * 4 + 4, duration: 4 }));
  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: 'Long review', transcripts: lines });
  await standIn.chatRule({ userContains: '<transcript_chunk>', reply: 'part', times: 1 });
  // The second part's answer starts and then waits until the run lets it go.
  await standIn.chatRule({ userContains: '<transcript_chunk>', chunks: ['pa', 'rt'], stallAfter: 1, heartbeatMs: 50, times: 1 });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'llama3:8b', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: standIn.url() });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click();
  await page.getByTestId('summary-options-start').click();

  const onPart = page.getByTestId('summary-status').filter({ hasText: /^Summarising part 2 of \d+…$/ });
  await onPart.waitFor({ timeout: scaled(30_000) }).catch(fail);
  const stored = await app.call('api_get_summary', { meetingId: id });
  assert.deepEqual([stored.status, stored.progress?.stage, stored.progress?.piece], ['pending', 'sections', 2]);
  assert.equal(await onPart.textContent(), `Summarising part 2 of ${stored.progress.pieces}…`);
  assert.ok(stored.progress.pieces > 2, JSON.stringify(stored.progress));

  await page.goto(page.url(), { waitUntil: 'domcontentloaded' });
  await onPart.waitFor(WAIT).catch(fail);
  await page.getByTestId('summary-stop').click();
  await page.getByTestId('summary-empty-generate').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByText(/Summarising part/).count(), 0);
});

// The program is killed while a long summary runs and is started again; the browser tab outlives
// it. The run ended with the program: the tab, told the program was started again, names no part
// any longer, and says the summary was interrupted.
test('a summary a program restart cut short names no part under the restarted notice', async (t) => {
  const standIn = await startStandIn(t);
  const { page, app, fail } = await open(t, { env: standIn.env });
  await standIn.answer({ method: 'GET', path: '/api/ps', body: JSON.stringify({ models: [{ name: 'llama3:8b', context_length: 8192 }] }) });
  const lines = Array.from({ length: 600 }, (_, n) => ({ id: `s${n}`, text: `Punkt ${n} des Haushalts wurde besprochen.`,
    timestamp: '00:00', audio_start_time: n * 4, audio_end_time: n * 4 + 4, duration: 4 }));
  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: 'Haushalt', transcripts: lines });
  await standIn.chatRule({ userContains: '<transcript_chunk>', reply: 'Teil', times: 1 });
  await standIn.chatRule({ userContains: '<transcript_chunk>', chunks: ['Te', 'il'], stallAfter: 1, heartbeatMs: 50, times: 1 });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'llama3:8b', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: standIn.url() });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click();
  await page.getByTestId('summary-options-start').click();
  await page.getByTestId('summary-status').filter({ hasText: /^Summarising part 2 of \d+…$/ }).waitFor({ timeout: scaled(30_000) }).catch(fail);

  await app.stop('SIGKILL');
  await app.launch();
  await page.locator('[data-testid="program-gone"][data-state="restarted"]').waitFor(WAIT).catch(fail);
  await page.getByTestId('summary-error').filter({ hasText: 'The last summary was interrupted when the program closed.' }).waitFor(WAIT).catch(fail);
  assert.equal(await page.getByText(/Summarising part/).count(), 0);
  assert.equal(await page.getByTestId('summary-running').count(), 0);
  // What the started program keeps of the run says the same.
  const kept = await app.call('api_get_summary', { meetingId: id });
  assert.deepEqual([kept.status, kept.error, kept.progress], ['failed', 'interrupted', null]);
});

test('a summary with blocks of code, a quote, steps, escaped marks and paragraphs shows them as the exports read them, and a save keeps them', async (t) => {
  const reply = [
    '## Setup', '1. Build it:', '   ```sh', '   # install first', '   make  -j4', '   ```', '2. Run it:', '   - on *staging*', '~~~python',
    'total = price * count  # *not* emphasis', '~~~', '> Bo said:', '> ```', '> ## keep', '> ```', '\\# Not a heading, \\*not emphasis\\*',
    '', 'We meet again on Monday.',
  ].join('\n');
  const opened = await summarisedMeeting(t, reply);
  if (!opened) return;
  const { page, app, fail, id } = opened;
  await page.getByTestId('summary-code').first().waitFor({ timeout: scaled(60_000) }).catch(fail);
  const storedMarkdown = async () => JSON.stringify(await app.call('api_get_summary', { meetingId: id }));
  const before = await storedMarkdown();

  const shown = async () => {
    assert.deepEqual(await page.getByTestId('summary-code').allTextContents(), ['# install first\nmake  -j4', 'total = price * count  # *not* emphasis', '## keep']);
    assert.deepEqual(await page.locator('[data-testid="summary-block"][data-kind^="heading"]').allTextContents(), ['Setup']);
    const kinds = await page.getByTestId('summary-block').evaluateAll((all) => all.map((block) => block.dataset.kind));
    assert.deepEqual(kinds, ['heading2', 'numberedListItem', 'codeBlock', 'numberedListItem', 'bulletListItem', 'codeBlock', 'quote', 'codeBlock', 'paragraph', 'paragraph']);
    assert.deepEqual(await page.locator('[data-testid="summary-block"][data-kind="numberedListItem"]').allTextContents(), ['1.Build it:', '2.Run it:']);
    const text = await page.getByTestId('summary-view').textContent();
    assert.match(text, /Bo said:/);
    assert.match(text, /# Not a heading, \*not emphasis\*/);
    assert.doesNotMatch(text, /```|~~~|\\|>/);
  };
  await shown();

  // Opened and left without a change, the summary saved is the summary stored.
  await page.getByTestId('summary-block-text').filter({ hasText: 'Bo said:' }).click();
  await page.getByTestId('summary-block-input').press('End');
  await page.getByTestId('summary-save').click();
  await page.getByText('Summary saved').first().waitFor(WAIT).catch(fail);
  assert.equal(await storedMarkdown(), before);

  // An edit of another line keeps the blocks of code, the quote, the steps, the escapes and the
  // paragraphs apart.
  await page.getByTestId('summary-block-text').filter({ hasText: 'Bo said:' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' yes');
  await page.locator('[data-testid="summary-save"][data-dirty="true"]').waitFor(WAIT).catch(fail);
  await page.getByTestId('summary-save').click();
  await page.locator('[data-testid="summary-save"][data-dirty="false"]').waitFor(WAIT).catch(fail);
  const markdown = (await app.call('api_get_summary', { meetingId: id })).data.markdown;
  assert.equal(markdown, reply.replace('> Bo said:', '> Bo said: yes'));
  await page.goto(page.url(), { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-code').first().waitFor(WAIT).catch(fail);
  await shown();
});

test('screenshots of the page in English and Simplified Chinese, with no untranslated key', async (t) => {
  const { page, app, fail } = await open(t);
  const { id } = await savedMeeting(t, app);
  // The page itself is the window less the rail: 1100 px gives about 1000 (tabs), 1400 about 1300.
  for (const [language, width] of [['en', 1400], ['zh-CN', 1400], ['en', 1100], ['zh-CN', 1100]]) {
    await page.setViewportSize({ width, height: VIEWPORT.height });
    await page.evaluate((code) => {
      localStorage.setItem('tovrinax.uiLanguage', code);
      localStorage.removeItem('tovrinax.meetingDetails.layout');
    }, language);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
    await page.locator(`html[lang="${language}"]`).waitFor(WAIT).catch(fail);
    await page.getByTestId('transcript-segment').first().waitFor({ state: 'attached', ...WAIT }).catch(fail);
    await page.getByTestId('player-audio').waitFor({ state: 'attached', ...WAIT }).catch(fail);
    assert.equal(await untranslated(page), null, `${language} at ${width} px`);
    if (language === 'zh-CN') assert.match(await page.getByTestId('main-area').innerText(), /[\u4e00-\u9fff]/);
    const layout = await page.getByTestId('meeting-details').getAttribute('data-layout');
    assert.equal(layout, width >= 1400 ? 'three-column' : 'tabs');
    await screenshot(t, page, `meeting-details-${language}-${width}`);
    if (width === 1100) {
      await page.getByTestId('tab-transcript').click();
      assert.equal(await untranslated(page), null, `${language} transcript tab`);
      await screenshot(t, page, `meeting-details-${language}-${width}-transcript`);
      // Choosing the columns is kept: a reload at the same width shows them.
      await page.getByTestId('layout-to-columns').click();
      await page.goto(page.url(), { waitUntil: 'domcontentloaded' });
      await page.locator('[data-testid="meeting-details"][data-layout="three-column"]').waitFor(WAIT).catch(fail);
    }
  }
});
