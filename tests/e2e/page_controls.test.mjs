// Controls of the main window in headless Chromium against the real program, driven as a user
// does: five recordings chosen in one file dialog of the batch import, the default sharing of new
// meetings set on the settings page and given to the next meeting, About with its texts and the
// notice after an update, and a recording on the test sound server that follows the microphone
// and the summary language chosen in the settings.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { mkdirSync } from 'node:fs';
import { openHomeWithSound, openMainWindow, recordWordsFromHome } from './browser.mjs';
import { scaled, startApp, tempFolder, waitUntil } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { writeScriptedWhisperModel } from './speech_models.mjs';

const WAIT = { timeout: scaled(20_000) };
const WORDS = 'Words heard through the chosen microphone.';

test('five recordings chosen at once in the batch dialog are all listed', async (t) => {
  const folder = tempFolder('batch-many');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  const files = ['a', 'b', 'c', 'd', 'e'].map((name, index) => {
    const file = path.join(folder, `${name}.wav`);
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${300 + index * 50}:duration=${index + 2}`, '-ac', '1', file]);
    return file;
  });
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);

  await page.getByText('Import several recordings at once').click(WAIT).catch(fail);
  await page.getByTestId('batch-import').waitFor(WAIT).catch(fail);
  await page.getByTestId('batch-pick').click();
  // Without windows the file dialog is the page's prompt; it takes one path a line here.
  const prompt = page.getByTestId('file-prompt-path');
  await prompt.waitFor(WAIT).catch(fail);
  assert.equal(await prompt.evaluate((element) => element.tagName), 'TEXTAREA');
  await prompt.fill(files.join('\n'));
  await page.getByTestId('file-prompt-ok').click();
  await page.locator('[data-testid="batch-file"]').nth(4).waitFor(WAIT).catch(fail);
  const rows = await page.getByTestId('batch-file').allInnerTexts();
  assert.equal(rows.length, 5);
  for (const name of ['a.wav', 'b.wav', 'c.wav', 'd.wav', 'e.wav']) assert.ok(rows.some((row) => row.includes(name)), `${name} in ${rows}`);
  assert.equal(await page.getByTestId('batch-start').isDisabled(), false);
});

test('the default sharing chosen on the settings page is given to the next meeting', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.goto(`${app.url}/settings?tab=recording`, { waitUntil: 'domcontentloaded' });
  const section = page.getByTestId('settings-default-share');
  await section.waitFor(WAIT).catch(fail);
  assert.equal(await section.getByTestId('default-share-1').isChecked(), true);
  // Team sharing lets more people see new meetings: the program asks in this page first.
  await section.getByTestId('default-share-3').click();
  await page.getByTestId('confirm-yes').click(WAIT).catch(fail);
  await page.getByText('Default sharing saved').waitFor(WAIT).catch(fail);
  assert.equal(await section.getByTestId('default-share-3').isChecked(), true);

  const saved = await app.call('api_save_transcript', { meetingTitle: 'Planning', transcripts: [{ id: 's1', text: 'Hello', timestamp: '00:00' }] });
  assert.equal((await app.call('meeting_share_get', { meetingId: saved.meeting_id })).level, 3);
});

test('About opens from the logo with the licences, and an update is told once with its release notes', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.getByTestId('rail-about').click();
  const about = page.getByTestId('about-dialog');
  // The version comes from the program a moment after the dialog opens.
  await about.getByTestId('about-version').filter({ hasText: /^V\d+\.\d+/ }).waitFor(WAIT).catch(fail);
  await about.getByTestId('about-licenses').click();
  const licences = page.getByTestId('about-text');
  await licences.getByText(/license/i).first().waitFor(WAIT).catch(fail);
  await page.keyboard.press('Escape');
  await licences.waitFor({ state: 'detached', ...WAIT }).catch(fail);
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached', ...WAIT }).catch(fail);

  // As if the program had been updated since the last start of this page.
  await page.evaluate(() => localStorage.setItem('tovrinax.lastSeenVersion', '2.0.0'));
  await page.reload({ waitUntil: 'domcontentloaded' });
  const notice = page.getByText(/^Updated to V/);
  await notice.waitFor(WAIT).catch(fail);
  await page.getByRole('button', { name: "See what's new" }).click();
  const notes = page.getByTestId('release-notes');
  await notes.waitFor(WAIT).catch(fail);
  assert.equal(await notes.locator('[data-testid="release-entry"][data-open="true"]').filter({ hasText: 'Current' }).count(), 1);
  await page.keyboard.press('Escape');

  // Told once: the next start says nothing.
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  await page.waitForTimeout(2500);
  assert.equal(await page.getByText(/^Updated to V/).count(), 0);
});

test('a recording follows the microphone and the summary language chosen on the settings page', async (t) => {
  const speech = spokenSentence(t);
  const pulse = await startPulse(t);
  // The system's default microphone hears nothing; only the one chosen below carries the speech.
  execFileSync('pactl', [`--server=${pulse.server}`, 'load-module', 'module-pipe-source', 'source_name=quiet', `file=${path.join(pulse.folder, 'quiet.fifo')}`,
    'format=s16le', 'rate=16000', 'channels=1', 'source_properties=device.description=Quiet']);
  for (const args of [['set-default-source', 'quiet'], ['set-default-sink', 'spk']]) execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  const { app, page, fail } = await openHomeWithSound(t, pulse);
  const models = path.join(app.dataDir, 'models');
  mkdirSync(models, { recursive: true });
  writeScriptedWhisperModel(path.join(models, 'ggml-tiny.bin'), `[0.00] ${WORDS} [2.00]`);
  await page.evaluate(() => localStorage.setItem('tovrinax.expertMode', '1'));

  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  const languages = page.getByTestId('settings-summary-language');
  await languages.waitFor(WAIT).catch(fail);
  await languages.getByRole('button', { name: 'Add language' }).click();
  await page.getByRole('menuitem', { name: 'French', exact: true }).click();
  await languages.getByRole('button', { name: 'French', exact: true }).click();
  await languages.getByText('New summaries are written in French.').waitFor(WAIT).catch(fail);

  await page.goto(`${app.url}/settings?tab=recording`, { waitUntil: 'domcontentloaded' });
  const mic = page.getByTestId('settings-device-mic');
  await mic.locator('option', { hasText: 'Test Microphone' }).waitFor({ state: 'attached', ...WAIT }).catch(fail);
  await mic.selectOption({ label: 'Test Microphone' });
  await waitUntil(async () => (await app.call('get_recording_preferences')).preferred_mic_device === 'Test Microphone', 10_000, () => 'the microphone was never stored');

  await page.goto(`${app.url}/`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('home-speech-ready').waitFor(WAIT).catch(fail);
  const meetingId = await recordWordsFromHome(t, page, pulse, { samples: speech.samples, words: WORDS }, fail);
  assert.equal((await app.call('api_get_meeting_summary_language', { meetingId })).language, 'fr');
});
