// A meeting continued from its page, as a user does it, in headless Chromium on the real program
// and a test PulseAudio: a continued recording whose speech came out as no line is added to the
// meeting as its second part, the meeting keeps its lines, and the notice says that nothing was
// written rather than that the recording was saved; a part recorded without a transcript is told as
// saved without one. The speech is heard by the whisper stand-in.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openMainWindow, startRecordingFromHome } from './browser.mjs';
import { whisperAssistantApp } from './assistant_recording.mjs';
import { scaled, waitUntil } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { testMicrophone } from './speech_recording.mjs';

const WAIT = { timeout: scaled(20_000) };
const HEARD = 'The first part was heard.';

test('a continued recording that writes no line keeps the meeting whole and is not told as saved', async (t) => {
  const { pulse, app, configure } = await whisperAssistantApp(t, { script: HEARD });
  const speech = spokenSentence(t);
  const { page, fail } = await openMainWindow(t, app, WAIT);
  await configure();  // the first run chose its own speech model
  const microphone = testMicrophone(t, pulse);

  // The first part, with speech.
  await startRecordingFromHome(page, fail);
  await microphone.say(speech.samples);
  await page.getByTestId('live-line').first().waitFor({ timeout: scaled(60_000) }).catch(fail);
  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
  const meetingId = new URL(page.url()).searchParams.get('id');
  const before = (await app.call('api_get_meeting', { meetingId })).transcripts.map((line) => line.text);
  assert.ok(before.length > 0, 'the first part saved its lines');
  await page.locator('[data-sonner-toast]').first().waitFor({ state: 'detached', timeout: scaled(30_000) }).catch(fail);

  // The second part, continued from the meeting page, in silence.
  await page.locator('[data-testid="resume-recording"]:not([disabled])').click({ timeout: scaled(60_000) }).catch(fail);
  // The home page starts it, after the language question the settings ask before every recording.
  await page.getByRole('dialog').locator('button[type="submit"]').click({ timeout: scaled(60_000) }).catch(fail);
  await page.getByTestId('live-view').waitFor({ timeout: scaled(60_000) }).catch(fail);
  await waitUntil(async () => (await app.call('get_recording_state')).active_duration >= 3, scaled(30_000), () => 'the recording never ran');
  await page.getByTestId('recording-stop').click();
  const notice = page.locator('[data-sonner-toast]', { hasText: 'Recording added to the meeting without new lines' });
  await notice.waitFor({ timeout: scaled(90_000) }).catch(fail);
  assert.match(await notice.innerText(), /Press “Retranscribe” on the meeting page/);
  assert.equal(await page.locator('[data-sonner-toast]', { hasText: 'Recording saved' }).count(), 0);

  const after = (await app.call('api_get_meeting', { meetingId })).transcripts.map((line) => line.text);
  assert.deepEqual(after, before);
  const parts = await app.call('recording_parts_list', { meetingId });
  assert.deepEqual(parts.map((part) => part.partIndex), [1, 2]);
  await notice.waitFor({ state: 'detached', timeout: scaled(30_000) }).catch(fail);

  // A third part, switched to recording without a transcript as soon as it runs: no speech model
  // heard it, so the notice says it was saved without one, not that the speech gave no line.
  await page.locator('[data-testid="resume-recording"]:not([disabled])').click({ timeout: scaled(60_000) }).catch(fail);
  await page.getByRole('dialog').locator('button[type="submit"]').click({ timeout: scaled(60_000) }).catch(fail);
  await page.getByTestId('live-view').waitFor({ timeout: scaled(60_000) }).catch(fail);
  await app.call('record_only_switch_on');
  await waitUntil(async () => (await app.call('get_recording_state')).active_duration >= 3, scaled(30_000), () => 'the recording never ran');
  await page.getByTestId('recording-stop').click();
  const saved = page.locator('[data-sonner-toast]', { hasText: 'Recording saved' });
  await saved.waitFor({ timeout: scaled(90_000) }).catch(fail);
  assert.match(await saved.innerText(), /Saved without a transcript/);
  assert.equal(await page.locator('[data-sonner-toast]', { hasText: 'without new lines' }).count(), 0);
  assert.deepEqual((await app.call('api_get_meeting', { meetingId })).transcripts.map((line) => line.text), before);
  assert.deepEqual((await app.call('recording_parts_list', { meetingId })).map((part) => part.partIndex), [1, 2, 3]);
});
