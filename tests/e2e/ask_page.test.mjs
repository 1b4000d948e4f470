// The ask page in Chromium: a question across the meetings is answered with numbered citations,
// a marker leads to its source, and the source's play button plays the recorded passage from
// where its words were said. A conversation kept across renames, the trash, a purge, a merge and a
// restart names its sources as they are now, in the interface language chosen meanwhile, and an
// open one follows what commands from elsewhere change meanwhile. An answer read back after a
// restart leads each of its markers to the passage of that number, which opens on its line.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, visit, waitInPage } from './browser.mjs';
import { saveMeeting, scaled, startApp, tempFolder, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const WAIT = { timeout: scaled(20_000) };

/** The program with the model stand-in, its first run finished in a browser, and how a failed wait
 * reports the page's console and the program's log. */
async function startOnAskPage(t) {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  const { context, page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail);
  return { standIn, app, context, page, consoleLines, fail };
}

/** The stand-in as the program's summary model, answering every question with `reply`. */
async function answerWith(app, standIn, reply) {
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply });
}

test('a question on the ask page is answered with citations whose passage plays', async (t) => {
  const { standIn, app, page, fail } = await startOnAskPage(t);

  const folder = tempFolder('ask-meeting');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30', '-ac', '1', path.join(folder, 'audio.wav')]);
  // The oldest meeting says "zebrafinch" only at 10 s, in a passage that starts at 0 s.
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Garden walk',
    folderPath: folder,
    transcripts: [
      { id: 's0', text: 'We walked along the river', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4 },
      { id: 's1', text: 'and saw some ducks', timestamp: '00:05', audio_start_time: 5, audio_end_time: 9 },
      { id: 's2', text: 'then a zebrafinch sang', timestamp: '00:10', audio_start_time: 10, audio_end_time: 13 },
      { id: 's3', text: 'before we went home', timestamp: '00:14', audio_start_time: 14, audio_end_time: 18 },
    ],
  });
  await app.call('api_save_transcript', {
    meetingTitle: 'Weekly sync',
    transcripts: [{ id: 'n0', text: 'The river project is on track', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 }],
  });
  await answerWith(app, standIn, 'A zebrafinch sang on the walk [1].');

  await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('ask-page').waitFor(WAIT).catch(fail);
  await page.getByTestId('ask-input').fill('When did the zebrafinch sing?');
  await page.getByTestId('ask-input').press('Enter');

  const answer = page.getByTestId('ask-answer-text');
  await answer.waitFor(WAIT).catch(fail);
  assert.match(await answer.innerText(), /A zebrafinch sang/);
  const marker = page.getByTestId('ask-cite-marker');
  assert.equal(await marker.count(), 1);
  assert.equal(await marker.textContent(), '1');
  await marker.click();
  const source = page.getByTestId('ask-source').first();
  assert.match(await source.innerText(), /Garden walk/);
  assert.match(await source.innerText(), /00:10/);
  assert.deepEqual(await source.getByTestId('found-word').allInnerTexts(), ['zebrafinch']);
  // The meeting's date in the interface language's one format, not a form of the page's own.
  assert.doesNotMatch(await source.innerText(), /\d{4}\/\d{2}\/\d{2}/);

  // The passage plays from just before its words were said, from the meeting's own recording.
  await source.getByTestId('ask-play').click();
  await waitInPage(page, () => {
    const audio = document.querySelector('[data-testid="ask-audio"]');
    return audio && !audio.paused && audio.currentTime >= 9.5 && audio.currentTime < 13;
  }, 20_000).catch(fail);
  assert.match(await page.getByTestId('ask-audio').getAttribute('src'), /\/media\/[0-9a-f]{64}$/);

  // The exchange was kept as a thread the history lists.
  const threads = await app.call('ask_threads_list', { meetingId: null });
  assert.deepEqual(threads.map((thread) => thread.title), ['When did the zebrafinch sing?']);
  const messages = await app.call('ask_thread_messages', { threadId: threads[0].id });
  assert.deepEqual(messages.map((message) => message.role), ['user', 'assistant']);
  assert.deepEqual(JSON.parse(messages[1].citedMeetingIds), [saved.meeting_id]);
});

test('a conversation kept over renames, the trash, a purge, a merge and a restart names its sources as they are now', async (t) => {
  const started = await startOnAskPage(t);
  const { standIn, app, context, consoleLines, fail } = started;
  let { page } = started;

  // Four meetings that all spoke of marmalade; the first and the last with a recording, so that
  // the last can be merged into the first.
  const recordings = tempFolder('ask-recordings');
  t.after(() => execFileSync('rm', ['-rf', recordings]));
  const ids = {};
  for (const [title, recorded] of [
    ['Budget review', true],
    ['Hiring sync', false],
    ['Offsite plan', false],
    ['Vendor call', true],
  ]) {
    let folderPath = null;
    if (recorded) {
      folderPath = path.join(recordings, title);
      mkdirSync(folderPath);
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=16000:duration=4', '-c:a', 'aac', path.join(folderPath, 'audio.mp4')]);
    }
    const saved = await app.call('api_save_transcript', {
      meetingTitle: title,
      folderPath,
      transcripts: [{ id: 's0', text: `In the ${title} we spoke about marmalade`, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
    });
    ids[title] = saved.meeting_id;
  }
  await answerWith(app, standIn, 'Marmalade came up in all four [1] [2] [3] [4].');

  const ask = async (question) => {
    const answered = await page.getByTestId('ask-answer-text').count();
    await page.getByTestId('ask-input').fill(question);
    await page.getByTestId('ask-input').press('Enter');
    await waitUntil(async () => (await page.getByTestId('ask-answer-text').count()) > answered, 30_000, `no answer to "${question}"`);
  };
  // What the cards of the first exchange say of each meeting, by the title they show.
  const cards = () =>
    page.getByTestId('ask-exchange').first().evaluate((exchange) =>
      Object.fromEntries(
        [...exchange.querySelectorAll('[data-testid="ask-source"]')].map((card) => {
          const title = card.querySelector('[data-testid="ask-source-title"]');
          const state = card.querySelector('[data-testid="ask-source-state"]');
          return [title.textContent, { opens: title.tagName === 'BUTTON', state: state ? state.textContent : null, restore: !!card.querySelector('[data-testid="ask-source-restore"]') }];
        }),
      ),
    );
  const expectCards = async (expected, when) => {
    let seen;
    const sorted = (byTitle) => JSON.stringify(Object.entries(byTitle).sort(([a], [b]) => a.localeCompare(b)));
    await waitUntil(async () => sorted((seen = await cards())) === sorted(expected), 20_000, () => `${when}: the sources say ${JSON.stringify(seen)}`).catch(fail);
  };
  const live = { opens: true, state: null, restore: false };
  const reopen = async () => {
    await page.getByTestId('ask-history').click();
    await page.getByTestId('ask-history-thread').first().click();
    await page.getByTestId('ask-exchange').nth(1).waitFor(WAIT).catch(fail);
  };
  const openAsk = async () => {
    await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('ask-page').waitFor(WAIT).catch(fail);
  };

  // In English: a question and a follow-up in one conversation, and a question asked of the last
  // meeting alone (as its meeting page's question pane asks it).
  await openAsk();
  await ask('What was said about marmalade?');
  await ask('And who spoke about it first?');
  await expectCards({ 'Budget review': live, 'Hiring sync': live, 'Offsite plan': live, 'Vendor call': live }, 'just answered');
  await app.call('collab_ask', { question: 'What did the vendor say?', threadId: null, meetingId: ids['Vendor call'], filters: null });

  // Renamed, then the interface switched to Simplified Chinese.
  await app.call('api_save_meeting_title', { meetingId: ids['Hiring sync'], title: 'Hiring sync (final)' });
  await page.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'zh-CN'));
  await openAsk();
  await page.locator('html[lang="zh-CN"]').waitFor(WAIT).catch(fail);
  await reopen();
  await expectCards({ 'Budget review': live, 'Hiring sync (final)': live, 'Offsite plan': live, 'Vendor call': live }, 'renamed');

  // In the trash, then restored from the conversation itself.
  await app.call('trash_meetings', { meetingIds: [ids['Hiring sync']] });
  await openAsk();
  await reopen();
  const inTrash = { opens: false, state: '在回收站中', restore: true };
  await expectCards({ 'Budget review': live, 'Hiring sync (final)': inTrash, 'Offsite plan': live, 'Vendor call': live }, 'trashed');
  await page.getByTestId('ask-exchange').first().getByTestId('ask-source-restore').click();
  await expectCards({ 'Budget review': live, 'Hiring sync (final)': live, 'Offsite plan': live, 'Vendor call': live }, 'restored');

  // One deleted for good, and the last merged into the first: the merged one waits in the trash
  // for the merge's undo, and its question went with it.
  await app.call('trash_meetings', { meetingIds: [ids['Offsite plan']] });
  assert.equal(await app.call('trash_purge', { meetingIds: [ids['Offsite plan']] }), 1);
  await app.call('meeting_merge', { meetingIds: [ids['Budget review'], ids['Vendor call']] });
  const afterAll = {
    'Budget review': live,
    'Hiring sync (final)': live,
    'Offsite plan': { opens: false, state: '这场会议已永久删除', restore: false },
    // Merged away: named by the meeting its lines went into, with no restore the back end refuses.
    'Vendor call': { opens: false, state: '已合并到 Budget review', restore: false },
  };
  const threadsOf = async (meetingId) => (await app.call('ask_threads_list', { meetingId })).map((thread) => thread.title);
  assert.deepEqual(await threadsOf(ids['Budget review']), ['What did the vendor say?']);
  assert.deepEqual(await threadsOf(ids['Vendor call']), []);

  // After a restart the conversation reads back the same, still in Chinese.
  await app.restart();
  page = await context.newPage();
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  await visit(page, app.startUrl).catch(fail);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  await openAsk();
  await page.locator('html[lang="zh-CN"]').waitFor(WAIT).catch(fail);
  await reopen();
  await expectCards(afterAll, 'after the restart');
  assert.equal(await page.getByTestId('ask-exchange').count(), 2, 'the question and its follow-up');
  assert.match(await page.getByTestId('ask-answer-text').first().innerText(), /^Marmalade came up in all four/, 'the answer as it was given');
  const shown = await page.getByTestId('ask-page').innerText();
  for (const id of Object.values(ids)) assert.ok(!shown.includes(id), `the page shows the id ${id}`);
  assert.deepEqual(await threadsOf(ids['Budget review']), ['What did the vendor say?']);

  // A link to the meeting deleted for good, kept elsewhere, says so instead of failing to load.
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(ids['Offsite plan'])}`, { waitUntil: 'domcontentloaded' });
  assert.equal(await page.getByTestId('meeting-error').innerText(), '这场会议已永久删除，无法再打开。');
});

test('an open conversation follows renames, the trash and a merge made by commands from elsewhere', async (t) => {
  const { standIn, app, page, fail } = await startOnAskPage(t);

  // Two recorded meetings, so that the later can be merged into the earlier. A new meeting's
  // calendar event is looked for a moment after it is saved, and the pages read the meeting list
  // again then: that is waited for, so that only the back end's word about each change can bring
  // it to the open page.
  const stream = await app.events({ window: 'main' });
  const recordings = tempFolder('ask-elsewhere');
  t.after(() => execFileSync('rm', ['-rf', recordings]));
  const ids = {};
  for (const title of ['Budget review', 'Vendor call']) {
    const folderPath = path.join(recordings, title);
    mkdirSync(folderPath);
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=16000:duration=4', '-c:a', 'aac', path.join(folderPath, 'audio.mp4')]);
    const saved = await app.call('api_save_transcript', {
      meetingTitle: title,
      folderPath,
      transcripts: [{ id: 's0', text: `In the ${title} we spoke about marmalade`, timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
    });
    ids[title] = saved.meeting_id;
  }
  const looked = new Set();
  while (looked.size < 2) {
    const { payload } = await stream.next('calendar-updated');
    if (Object.values(ids).includes(payload)) looked.add(payload);
  }
  await answerWith(app, standIn, 'Marmalade came up in both [1] [2].');

  await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('ask-page').waitFor(WAIT).catch(fail);
  await page.getByTestId('ask-input').fill('What was said about marmalade?');
  await page.getByTestId('ask-input').press('Enter');
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);

  // What the cards say of each meeting, by the title they show; the page is never reloaded.
  const cards = () =>
    page.evaluate(() =>
      Object.fromEntries(
        [...document.querySelectorAll('[data-testid="ask-source"]')].map((card) => {
          const title = card.querySelector('[data-testid="ask-source-title"]');
          const state = card.querySelector('[data-testid="ask-source-state"]');
          return [title.textContent, { opens: title.tagName === 'BUTTON', state: state ? state.textContent : null, restore: !!card.querySelector('[data-testid="ask-source-restore"]') }];
        }),
      ),
    );
  const expectCards = async (expected, when) => {
    let seen;
    const sorted = (byTitle) => JSON.stringify(Object.entries(byTitle).sort(([a], [b]) => a.localeCompare(b)));
    await waitUntil(async () => sorted((seen = await cards())) === sorted(expected), 20_000, () => `${when}: the sources say ${JSON.stringify(seen)}`).catch(fail);
  };
  const live = { opens: true, state: null, restore: false };
  await expectCards({ 'Budget review': live, 'Vendor call': live }, 'just answered');

  await app.call('api_save_meeting_title', { meetingId: ids['Vendor call'], title: 'Vendor call (final)' });
  await expectCards({ 'Budget review': live, 'Vendor call (final)': live }, 'renamed elsewhere');

  await app.call('api_delete_meeting', { meetingId: ids['Vendor call'] });
  await expectCards({ 'Budget review': live, 'Vendor call (final)': { opens: false, state: 'In the trash', restore: true } }, 'trashed elsewhere');
  await app.call('trash_restore', { meetingId: ids['Vendor call'] });
  await expectCards({ 'Budget review': live, 'Vendor call (final)': live }, 'restored elsewhere');

  // Merged: the card names the meeting its lines went into, which opens, and offers no restore
  // that the back end would refuse.
  await app.call('meeting_merge', { meetingIds: [ids['Budget review'], ids['Vendor call']] });
  await expectCards({ 'Budget review': live, 'Vendor call (final)': { opens: false, state: 'Merged into Budget review', restore: false } }, 'merged elsewhere');
  await page.locator('[data-testid="ask-source"]', { hasText: 'Vendor call (final)' }).getByTestId('ask-source-merged-into').click();
  const atBudgetReview = (url) => url.pathname === '/meeting-details' && url.searchParams.get('id') === ids['Budget review'];
  await page.waitForURL(atBudgetReview, WAIT).catch(fail);

  // Its own page and the trash say the same, and offer no restore either.
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(ids['Vendor call'])}`, { waitUntil: 'domcontentloaded' });
  const notice = page.getByTestId('meeting-in-trash');
  await notice.getByTestId('meeting-merged-into').waitFor(WAIT).catch(fail);
  assert.match(await notice.textContent(), /^Merged into Budget review · The merge can be undone/);
  assert.equal(await notice.getByRole('button', { name: 'Restore' }).count(), 0);
  await page.getByTestId('rail-meetings').click();
  await page.getByTestId('library-more').getByRole('button').click();
  await page.getByRole('menuitem', { name: 'Trash' }).click();
  const row = page.getByTestId('trash-dialog').getByTestId('trash-row').filter({ hasText: 'Vendor call (final)' });
  await row.getByTestId('trash-merged-into').waitFor(WAIT).catch(fail);
  assert.match(await row.textContent(), /Merged into Budget review/);
  assert.deepEqual(await row.getByRole('button').allTextContents(), ['Budget review']);
  await row.getByTestId('trash-merged-into').click();
  await page.getByTestId('trash-dialog').waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await page.waitForURL(atBudgetReview, WAIT).catch(fail);
});

test('an answer read back after a restart leads each marker to its own passage and opens its meeting on the line', async (t) => {
  const started = await startOnAskPage(t);
  const { standIn, app, context, consoleLines, fail } = started;
  let { page } = started;

  // The lake walk's boat is spoken of on a line that starts late in its second, after another line.
  await app.call('api_save_transcript', {
    meetingTitle: 'Lake walk',
    transcripts: [
      { id: 's0', text: 'We met at the lake', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 },
      { id: 's1', text: 'and talked about the weather', timestamp: '00:03', audio_start_time: 3.2, audio_end_time: 9 },
      { id: 's2', text: 'The rowing boat costs twenty thousand', timestamp: '00:09', audio_start_time: 9.7, audio_end_time: 12 },
    ],
  });
  await app.call('api_save_transcript', {
    meetingTitle: 'Harbour visit',
    transcripts: [{ id: 'h0', text: 'A rowing boat was for sale at the harbour', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4 }],
  });
  // The second passage is cited first, so the kept citations are not in the order of their numbers.
  await answerWith(app, standIn, 'It costs twenty thousand [2]; one was for sale [1].');

  const openAsk = async () => {
    await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('ask-page').waitFor(WAIT).catch(fail);
  };
  await openAsk();
  await page.getByTestId('ask-input').fill('What does the rowing boat cost?');
  await page.getByTestId('ask-input').press('Enter');
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);
  const [thread] = await app.call('ask_threads_list', { meetingId: null });
  const [, answer] = await app.call('ask_thread_messages', { threadId: thread.id });
  const titleOf = Object.fromEntries(JSON.parse(answer.citationsJson).map((citation) => [String(citation.index), citation.meetingTitle]));
  assert.deepEqual(Object.values(titleOf).sort(), ['Harbour visit', 'Lake walk']);

  await app.restart();
  page = await context.newPage();
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  await visit(page, app.startUrl).catch(fail);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  await openAsk();
  await page.getByTestId('ask-history').click();
  await page.getByTestId('ask-history-thread').first().click();
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);
  const markers = page.getByTestId('ask-cite-marker');
  assert.deepEqual(await markers.allTextContents(), ['2', '1']);
  const pressedTitles = () =>
    page.getByTestId('ask-source').evaluateAll((cards) =>
      cards.filter((card) => card.className.includes('border-navy')).map((card) => card.querySelector('[data-testid="ask-source-title"]').textContent),
    );
  for (const number of ['2', '1']) {
    await markers.filter({ hasText: number }).click();
    assert.equal(await markers.filter({ hasText: number }).getAttribute('title'), titleOf[number], `the tooltip of marker ${number}`);
    assert.deepEqual(await pressedTitles(), [titleOf[number]], `the source of marker ${number}`);
  }

  // The lake walk opens on the line that spoke of the boat, not on the one before it.
  await page.getByTestId('ask-source-title').filter({ hasText: 'Lake walk' }).click();
  await page.locator('[data-focused]').first().waitFor(WAIT).catch(fail);
  assert.deepEqual(await page.locator('[data-focused]').allInnerTexts().then((rows) => rows.map((row) => /rowing boat|weather|lake/.exec(row)?.[0])), ['rowing boat']);
});

// A model that answers without numbering its passages still read them: they are listed under the
// answer when it comes, and again when the conversation is opened later.
test('an answer that cites none of its passages lists them again when its conversation is opened later', async (t) => {
  const { standIn, app, page, fail } = await startOnAskPage(t);
  await app.call('api_save_transcript', {
    meetingTitle: 'Ferry timetable',
    transcripts: [
      { id: 'f0', text: 'The ferry to the island leaves at nine', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4 },
      { id: 'f1', text: 'The last ferry back leaves at six', timestamp: '00:05', audio_start_time: 5, audio_end_time: 9 },
    ],
  });
  await answerWith(app, standIn, 'The ferry leaves at nine and comes back at six.');

  const sourceTitles = () => page.getByTestId('ask-source').getByTestId('ask-source-title').allTextContents();
  await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('ask-input').fill('When does the ferry leave?');
  await page.getByTestId('ask-input').press('Enter');
  await page.getByTestId('ask-source').first().waitFor(WAIT).catch(fail);
  const given = await sourceTitles();
  assert.ok(given.length > 0 && given.every((title) => title === 'Ferry timetable'), given.join(', '));

  await page.getByTestId('ask-new').click();
  await page.getByTestId('ask-source').first().waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await page.getByTestId('ask-history').click();
  await page.getByTestId('ask-history-thread').first().click();
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('ask-answer-text').textContent(), 'The ferry leaves at nine and comes back at six.');
  await page.getByTestId('ask-source').first().waitFor(WAIT).catch(fail);
  assert.deepEqual(await sourceTitles(), given);
  assert.equal(await page.getByTestId('ask-cite-marker').count(), 0);
});

test('an answer that names its passages in a form of its own cites them, on the page and in the conversation kept', async (t) => {
  const { standIn, app, page, fail } = await startOnAskPage(t);
  await saveMeeting(app, 'Office plan', ['Mara said the office budget is 12,500 euros for the year']);
  await saveMeeting(app, 'Board day', ['The board approved the office budget on Monday']);
  // The forms SmolLM2 and other small models write; an answer that names no passage cites none.
  for (const [reply, cites] of [
    ['The budget is 12,500 euros (1).', [1]],
    ['The budget is 12,500 euros [Source 2].', [2]],
    ['It is 12,500 euros (Excerpt 1), approved on Monday (Excerpt 2).', [1, 2]],
    ['The budget is 12,500 euros 【1】.', [1]],
    ['The budget is 12,500 euros [1, 2].', [1, 2]],
    ['The budget is 12,500 euros [1][2].', [1, 2]],
    ['The budget is 12,500 euros.', []],
  ]) {
    await standIn.clearChatRules();
    await answerWith(app, standIn, reply);
    const answer = await app.call('meeting_search_ask', { question: 'What is the office budget?' });
    assert.equal(answer.sources.length, 2, reply);
    assert.deepEqual(answer.citations.map((citation) => citation.index), cites, `${reply} -> ${answer.text}`);
  }

  await standIn.clearChatRules();
  await answerWith(app, standIn, 'The board approved it on Monday (Source 2).');
  await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('ask-input').fill('What is the office budget?');
  await page.getByTestId('ask-input').press('Enter');
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);
  assert.deepEqual(await page.getByTestId('ask-cite-marker').allTextContents(), ['2']);
  assert.equal(await page.getByTestId('ask-source').count(), 1);
  // The conversation keeps the passage it cites, named as the page named it.
  const [thread] = await app.call('ask_threads_list', { meetingId: null });
  const [, kept] = await app.call('ask_thread_messages', { threadId: thread.id });
  const cited = JSON.parse(kept.citationsJson).map((citation) => citation.index);
  assert.deepEqual([kept.content, cited], ['The board approved it on Monday [2].', [2]]);
  assert.match(await page.getByTestId('ask-source').innerText(), new RegExp(JSON.parse(kept.citationsJson)[0].meetingTitle));
});

// A question and its answer in Arabic read right to left, whatever the interface language: the
// answer's full stop and its citation after its last word, on the left, the question's mark on the
// left of its bubble, and so the passage it cites. Laid out left to right, the marker stood at the
// right end, before the sentence's first word as a reader of Arabic reads it.
test('a question and its answer in Arabic read right to left with their citations after the last word', async (t) => {
  const { standIn, app, page, fail } = await startOnAskPage(t);
  await app.call('api_save_transcript', {
    meetingTitle: 'اجتماع الميزانية',
    transcripts: [
      { id: 'a0', text: 'تمت الموافقة على الميزانية.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4 },
      { id: 'a1', text: 'سيتولى أحمد طلب حواسيب Apollo في مارس.', timestamp: '00:05', audio_start_time: 5, audio_end_time: 9 },
    ],
  });
  await answerWith(app, standIn, 'سيطلب أحمد 12 حاسوبًا من Apollo في مارس [1].');

  /** Where the first and the last character of the element's text stand, and its citation marker. */
  const layout = (testId) =>
    page.evaluate((testId) => {
      const root = document.querySelector(`[data-testid="${testId}"]`);
      const nodes = [];
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.textContent.trim()) nodes.push(node);
      const box = (node, index) => {
        const range = document.createRange();
        range.setStart(node, index);
        range.setEnd(node, index + 1);
        return range.getBoundingClientRect().left;
      };
      const first = nodes[0], last = nodes.at(-1);
      const marker = root.querySelector('[data-testid="ask-cite-marker"]');
      return {
        first: box(first, first.textContent.search(/\S/)),
        last: box(last, last.textContent.trimEnd().length - 1),
        marker: marker ? marker.getBoundingClientRect().left : null,
      };
    }, testId);

  for (const language of ['en', 'de']) {
    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
    await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
    await page.getByTestId('ask-input').fill('من سيتولى طلب حواسيب Apollo؟');
    await page.getByTestId('ask-input').press('Enter');
    await page.getByTestId('ask-cite-marker').waitFor(WAIT).catch(fail);
    const answer = await layout('ask-answer-text');
    assert.ok(answer.last < answer.marker && answer.marker < answer.first, `${language}, the answer: ${JSON.stringify(answer)}`);
    const question = await layout('ask-question');
    assert.ok(question.last < question.first, `${language}, the question: ${JSON.stringify(question)}`);
    const passage = await layout('ask-source-snippet');
    assert.ok(passage.last < passage.first, `${language}, the passage: ${JSON.stringify(passage)}`);
  }
});

// A question nothing answers, asked with the interface in Korean, is kept in its conversation with
// the program's Korean sentence; opened again once the interface is in English, it is said in
// English like any answer of nothing found, not shown as an answer in Korean.
test('a kept answer of nothing found is said in the interface language it is read back in', async (t) => {
  const { standIn, app, page, fail } = await startOnAskPage(t);
  await answerWith(app, standIn, 'unused');
  const openIn = async (language) => {
    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
    await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
    await app.call('ui_language_set', { language });
  };
  await openIn('ko');
  await page.getByTestId('ask-input').fill('기린 이야기가 나왔나요?');
  await page.getByTestId('ask-input').press('Enter');
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('ask-answer-text').textContent(), '회의 기록에서 관련 내용을 찾지 못했습니다.');

  await openIn('en');
  await page.getByTestId('ask-history').click();
  await page.getByTestId('ask-history-thread').first().click();
  await page.getByTestId('ask-answer-text').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('ask-answer-text').textContent(), 'Nothing in your meetings answers that.');
});
