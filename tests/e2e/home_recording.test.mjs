// The home page's record path as a user takes it, in headless Chromium against the real program on
// a test PulseAudio in record-only mode: the participants field shows its whole example, a double
// click on the record tile starts one recording, the live view counts the time and keeps it across
// a reload, a marker becomes a live line, the lines follow the newest while the reader stays at the
// end, and the stop runs the save flow to the meeting page and into the library.
import assert from 'node:assert/strict';
import { createWriteStream } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openRecordOnlyHome } from './browser.mjs';
import { scaled } from './harness.mjs';
import { startPulse } from './pulse.mjs';

const WAIT = { timeout: scaled(20_000) };

/** Feeds the test microphone a quiet tone in real time (16 kHz mono), 100 ms at a time, until the test ends. */
function feedMicrophone(t, pulseFolder) {
  const fifo = createWriteStream(path.join(pulseFolder, 'mic.fifo'));
  fifo.on('error', () => {});
  let phase = 0;
  const timer = setInterval(() => {
    const samples = Buffer.alloc(1600 * 2);
    for (let i = 0; i < 1600; i += 1, phase += 1) samples.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * phase) / 16000)), i * 2);
    fifo.write(samples);
  }, 100);
  t.after(() => {
    clearInterval(timer);
    fifo.destroy();
  });
}

const seconds = (text) => text.split(':').reduce((total, part) => total * 60 + Number(part), 0);

async function elapsedAtLeast(page, wanted, fail) {
  const until = Date.now() + WAIT.timeout;
  for (;;) {
    const text = await page.getByTestId('recording-elapsed').innerText().catch(() => '0:00');
    if (seconds(text) >= wanted) return seconds(text);
    if (Date.now() > until) fail(new Error(`the elapsed time stayed at ${text}`));
    await page.waitForTimeout(200);
  }
}

test('the record tile starts one recording, the live view counts across a reload, and the stop saves it into the library', async (t) => {
  const pulse = await startPulse(t);
  feedMicrophone(t, pulse.folder);
  const { app, page, fail, tile } = await openRecordOnlyHome(t, pulse);
  // The participants field of an in-person recording shows its whole example.
  const room = await page.getByTestId('home-expected').evaluate((input) => {
    const style = getComputedStyle(input);
    const context = document.createElement('canvas').getContext('2d');
    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const inner = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { text: input.placeholder, width: context.measureText(input.placeholder).width, inner };
  });
  assert.ok(room.text && room.width <= room.inner, `the placeholder is cut: ${JSON.stringify(room)}`);
  // A double click on the ready tile starts one recording only.
  await tile.dblclick();
  await page.getByTestId('live-view').waitFor(WAIT).catch(fail);
  const before = await elapsedAtLeast(page, 2, fail);
  const title = await page.getByTestId('live-title').innerText();
  assert.match(title, /^\d{1,2}-[A-Z][a-z]{2}-\d{4} \d{1,2}:\d{2}[ap]m PC$/);
  assert.equal(await page.getByTestId('home-start-error').count(), 0);
  assert.equal(app.readLog().split('IS_RECORDING state check').length - 1, 1, 'one start reached the program');
  assert.equal(await page.getByTestId('record-only-banner').count(), 1);

  await page.getByTestId('mark-important').click();
  await page.getByTestId('live-line').filter({ hasText: '★ Marked as important' }).waitFor(WAIT).catch(fail);

  // A reload while recording comes back to the live view with its time, title and lines.
  await page.reload();
  await page.getByTestId('live-view').waitFor(WAIT).catch(fail);
  assert.ok((await elapsedAtLeast(page, before + 1, fail)) > before);
  await page.getByTestId('live-line').filter({ hasText: '★ Marked as important' }).waitFor(WAIT).catch(fail);
  await page.getByTestId('live-title').filter({ hasText: title }).waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('live-title').innerText(), title);
  assert.equal(await page.getByTestId('recovery-dialog').count(), 0, 'nothing is offered while the recording runs');

  // Markers are live lines too: past ten of them the list draws only a window of its rows, keeps
  // the newest in view while the reader stays at the end, and stays where the reader scrolled to.
  const list = page.getByTestId('live-transcript').getByTestId('transcript-lines');
  const atEnd = () => list.evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight <= 2);
  const rowsHeight = () => page.getByTestId('transcript-virtual').evaluate((body) => body.offsetHeight).catch(() => 0);
  for (let i = 0; i < 12; i += 1) {
    // Two markers of one kind within a second would be one line.
    await page.getByTestId(i % 2 ? 'mark-notice' : 'mark-important').click();
    await page.waitForTimeout(600);
  }
  await page.getByTestId('transcript-virtual').waitFor(WAIT).catch(fail);
  // The page forbids evaluated strings, so the waits poll from here.
  const until = async (check, what) => {
    for (const end = Date.now() + WAIT.timeout; !(await check()); await page.waitForTimeout(100))
      if (Date.now() > end) fail(new Error(what));
  };
  await until(atEnd, 'the newest line did not come into view');
  assert.ok(await list.evaluate((box) => box.scrollHeight > box.clientHeight + 100), 'the lines are longer than the list');
  await list.evaluate((box) => box.scrollTo({ top: 0 }));
  await page.waitForTimeout(400);
  const heightBefore = await rowsHeight();
  await page.getByTestId('mark-important').click();
  await until(async () => (await rowsHeight()) > heightBefore, 'the marker did not become a line');
  await page.waitForTimeout(400);
  assert.equal(await list.evaluate((box) => box.scrollTop), 0, 'a reader who scrolled up is left there');

  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
  const meetingId = new URL(page.url()).searchParams.get('id');
  const meetings = await app.call('api_get_meetings');
  assert.deepEqual(
    meetings.map((m) => [m.id, m.title]),
    [[meetingId, title]],
  );
  assert.equal(await app.call('is_recording'), false);

  await page.goto(new URL('/meetings', page.url()).href);
  await page.getByTestId('library-panel').getByTestId('meeting-row').filter({ hasText: title }).waitFor(WAIT).catch(fail);
});
