// The ask page in Chromium: a question across the meetings is answered with numbered citations,
// a marker leads to its source, and the source's play button plays the recorded passage from
// where its words were said.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, startApp, tempFolder } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const WAIT = { timeout: scaled(20_000) };

async function waitInPage(page, condition, timeout = WAIT.timeout) {
  const until = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(condition)) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('a question on the ask page is answered with citations whose passage plays', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail);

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
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: 'A zebrafinch sang on the walk [1].' });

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
  }).catch(fail);
  assert.match(await page.getByTestId('ask-audio').getAttribute('src'), /\/media\/[0-9a-f]{64}$/);

  // The exchange was kept as a thread the history lists.
  const threads = await app.call('ask_threads_list', { meetingId: null });
  assert.deepEqual(threads.map((thread) => thread.title), ['When did the zebrafinch sing?']);
  const messages = await app.call('ask_thread_messages', { threadId: threads[0].id });
  assert.deepEqual(messages.map((message) => message.role), ['user', 'assistant']);
  assert.deepEqual(JSON.parse(messages[1].citedMeetingIds), [saved.meeting_id]);
});
