// A recording whose meeting folder goes away mid-meeting (its disk unplugged, the folder moved
// to the trash) and comes back, as a user meets it in German in headless Chromium against the real
// program on a test PulseAudio in record-only mode: the page tells why and where the audio waits,
// the stop saves every second once, a quit asks nothing, and after a new start the library shows
// the meeting with all its audio and nothing waits or is offered again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, renameSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, startRecordingFromHome } from './browser.mjs';
import { scaled, startApp } from './harness.mjs';
import { Microphone } from './microphone.mjs';
import { startPulse } from './pulse.mjs';

const WAIT = { timeout: scaled(20_000) };

const mediaSeconds = (file) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString());

async function recordedAtLeast(app, seconds) {
  for (;;) {
    const state = await app.call('get_recording_state');
    if (state.active_duration >= seconds) return state;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

/**
 * The program in record-only mode on a test sound server fed silence in real time, with Chromium
 * on its home page in German, recording from the record tile.
 */
async function recordingInGerman(t) {
  const pulse = await startPulse(t);
  const microphone = new Microphone(pulse); // silence in real time: the sources deliver steadily
  t.after(() => microphone.close());
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { language: 'de' });

  await startRecordingFromHome(page, fail);
  return { app, page, fail };
}

test('a meeting folder that goes away and comes back mid-meeting: told in German, every second saved once, in the library after a new start', async (t) => {
  const { app, page, fail } = await recordingInGerman(t);
  const folder = await app.call('get_meeting_folder_path');
  await recordedAtLeast(app, 3);
  const aside = `${folder}.im-Papierkorb`;
  renameSync(folder, aside);
  // The first checkpoint, at 30 s of audio, finds no folder: the notice says why, and where the audio waits.
  const notice = page.locator('[data-sonner-toast]').filter({ hasText: 'Der Ordner der Aufnahme ist verschwunden' });
  await notice.waitFor({ timeout: scaled(90_000) }).catch(fail);
  const told = await notice.innerText();
  assert.match(told, /wartet in \S+held-audio\S* auf der Festplatte dieses Computers/, told);
  assert.match(told, /Wenn Sie jetzt beenden, geht nichts davon verloren/, told);

  renameSync(aside, folder);
  const state = await recordedAtLeast(app, 40);
  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
  const meetingId = new URL(page.url()).searchParams.get('id');
  const audio = path.join(folder, 'audio.mp4');
  const saved = mediaSeconds(audio);
  // Each of the checkpoints brings its own encoder padding; a lost or doubled 30 s would not fit.
  assert.ok(Math.abs(saved - state.active_duration) < 3, `audio.mp4 holds ${saved} s of the ${state.active_duration} s recorded`);
  assert.equal(existsSync(path.join(folder, '.checkpoints')), false, 'nothing is left for a recovery');
  assert.deepEqual(readdirSync(path.join(app.dataDir, 'held-audio')), [], 'nothing waits in a spare folder');
  // The folder's notice has gone with the trouble: none says the audio waits or could not be saved.
  const troubles = page.locator('[data-sonner-toast]').filter({ hasText: /verschwunden|nicht gespeichert/ });
  assert.equal(await troubles.count(), 0, await page.locator('[data-sonner-toast]').allInnerTexts().then((texts) => texts.join('\n')));

  const stream = await app.events({ window: 'main' });
  app.call('plugin:process|exit', {}).catch(() => {});
  assert.equal((await app.exited).code, 0);
  assert.ok(!stream.received.some((message) => message.event === 'mirola-confirm'), 'the quit asked, though nothing is held');
  stream.close();

  await app.launch();
  // The new start knows the tab by a new key.
  await page.goto(app.startUrl);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  await page.goto(new URL('/meetings', page.url()).href);
  await page.getByTestId('library-panel').getByTestId('meeting-row').first().waitFor(WAIT).catch(fail);
  const meetings = await app.call('api_get_meetings');
  assert.deepEqual(meetings.map((meeting) => meeting.id), [meetingId]);
  assert.equal(mediaSeconds(audio), saved);
  assert.equal(await page.getByTestId('recovery-dialog').count(), 0, 'the saved meeting is not offered for recovery');
});

test('a meeting folder still away at the stop: its audio waits on the disk, a quit loses none, and a start with the folder back puts it into the meeting', async (t) => {
  const { app, page, fail } = await recordingInGerman(t);
  const folder = await app.call('get_meeting_folder_path');
  await recordedAtLeast(app, 3);
  const aside = `${folder}.ausgesteckt`;
  renameSync(folder, aside);
  await page.locator('[data-sonner-toast]').filter({ hasText: 'Der Ordner der Aufnahme ist verschwunden' }).waitFor({ timeout: scaled(90_000) }).catch(fail);
  const state = await recordedAtLeast(app, 35);
  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
  const meetingId = new URL(page.url()).searchParams.get('id');
  const kept = page.locator('[data-sonner-toast]').filter({ hasText: 'Das Audio der Aufnahme konnte nicht gespeichert werden' });
  await kept.waitFor(WAIT).catch(fail);
  assert.match(await kept.innerText(), /wartet in \S+held-audio\S* auf der Festplatte dieses Computers/);

  const stream = await app.events({ window: 'main' });
  app.call('plugin:process|exit', {}).catch(() => {});
  assert.equal((await app.exited).code, 0);
  assert.ok(!stream.received.some((message) => message.event === 'mirola-confirm'), 'the quit asked, though nothing is lost');
  stream.close();

  renameSync(aside, folder);
  await app.launch();
  // The new start knows the tab by a new key.
  await page.goto(app.startUrl);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  await page.goto(new URL('/meetings', page.url()).href);
  await page.getByTestId('library-panel').getByTestId('meeting-row').first().waitFor(WAIT).catch(fail);
  assert.deepEqual((await app.call('api_get_meetings')).map((meeting) => meeting.id), [meetingId]);
  // The start's notice, in German, says where the audio is now: in the meeting, not to be recovered.
  // It comes once the audio is joined and the checkpoints are cleared away.
  await app.waitForLog('sind wieder in ihrer Besprechung, beim übrigen Ton', scaled(120_000)).catch(fail);
  assert.doesNotMatch(app.readLog(), /auf der Startseite wieder her/);
  const audio = path.join(folder, 'audio.mp4');
  if (!existsSync(audio)) assert.fail(`the meeting got no audio: ${readdirSync(folder).join(', ')}\n${app.readLog().slice(-3000)}`);
  const saved = mediaSeconds(audio);
  assert.ok(Math.abs(saved - state.active_duration) < 3, `audio.mp4 holds ${saved} s of the ${state.active_duration} s recorded`);
  assert.equal(existsSync(path.join(folder, '.checkpoints')), false, 'nothing is left for a recovery');
});
