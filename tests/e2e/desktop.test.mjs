// The desktop program on a real X display: the main window shows the page with a command's
// answer, closing it through the window manager hides it, and a second start brings it back; the
// window's media player plays a meeting's recording at the first Play however long the page was
// open before, and seeks, read and pressed through the accessibility bus; a PDF export goes
// through the GTK save dialog and writes the same document as headless.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { test } from 'node:test';
import path from 'node:path';
import { programPath, scaled, startApp, tempFolder, waitUntil } from './harness.mjs';
import { accessible, screenColours, startDisplay, startSessionBus, x } from './display.mjs';
import { startPulse } from './pulse.mjs';

// The window's title ends in "澄岫" only while the interface speaks Chinese, and the page sets it
// again once its language is known: wmctrl matches the part every language shares.
const TITLE = 'Mirola AI Assistant';

async function isVisible(app) {
  return app.call('plugin:window|is_visible', { label: 'main' });
}

test('the main window shows the page, hides to the tray on close and comes back on a second start', async (t) => {
  const display = await startDisplay(t);
  const app = await startApp(t, { display, env: { TOVRINAX_DEBUG_LOG: '1', NO_AT_BRIDGE: '1' } });

  // The page asked the back end for the version through the window's own transport.
  await app.waitForLog('Window `main` called `plugin:app|version`', 20_000);
  const shots = tempFolder('shots');
  t.after(() => import('node:fs').then((fs) => fs.rmSync(shots, { recursive: true, force: true })));
  const shot = path.join(shots, 'main.png');
  await waitUntil(() => screenColours(display, shot) > 20, 20_000, () => `the screen stayed blank (${shot})`);
  assert.equal(await isVisible(app), true);
  // The windows come from the desktop library beside the program.
  const maps = readFileSync(`/proc/${app.child.pid}/maps`, 'utf8');
  assert.match(maps, new RegExp(`${path.dirname(programPath())}/libtovrinax-desktop\\.so`));

  // The window manager lists the window by its title a moment after it is drawn on a busy machine.
  await waitUntil(() => x(display, 'wmctrl', ['-c', TITLE]) !== null, 10_000,
    () => `wmctrl could not ask the window to close; its windows:\n${x(display, 'wmctrl', ['-l'])}`);
  await app.waitForLog('Main window hidden to tray on close request');
  await waitUntil(async () => (await isVisible(app)) === false, 10_000, () => 'the main window is still visible');
  assert.equal(app.child.exitCode, null, 'closing the main window ended the program');

  const second = await app.runAgain([]);
  assert.equal(second.code, 0, `second start: ${second.stderr}`);
  await app.waitForLog('Second app instance requested; argument_count=1, cwd_present=true');
  await waitUntil(async () => (await isVisible(app)) === true, 10_000, () => 'the second start did not show the main window');

  const stopped = await app.stop();
  assert.equal(stopped.code, 0);
  assert.match(app.readLog(), /Application cleanup complete/);
});

test('started with --minimized the main window stays hidden until a second start', async (t) => {
  const display = await startDisplay(t);
  const app = await startApp(t, { display, args: ['--minimized'], env: { NO_AT_BRIDGE: '1' } });
  await app.waitForLog('Application setup complete', 20_000);
  assert.equal(await isVisible(app), false);
  const second = await app.runAgain(['--minimized']);
  assert.equal(second.code, 0);
  await waitUntil(async () => (await isVisible(app)) === true, 10_000, () => 'the second start did not show the main window');
});

test('with a display the dialog plug-in asks in a system message dialog, and closing it answers no', async (t) => {
  const display = await startDisplay(t);
  const app = await startApp(t, { display, env: { NO_AT_BRIDGE: '1' } });
  await app.waitForLog('Application setup complete', 20_000);
  const answer = app.call('plugin:dialog|confirm', { title: 'Mirola question', message: 'Keep the recording?' });
  const listed = () => (x(display, 'wmctrl', ['-l']) ?? '').includes('Mirola question');
  await waitUntil(listed, 30_000, () => 'no message dialog appeared on the display');
  assert.notEqual(x(display, 'wmctrl', ['-c', 'Mirola question']), null);
  assert.equal(await answer, false);
  await waitUntil(() => !listed(), 10_000, () => 'the message dialog stayed open');
});

// How long the page stays open before the first Play. WebKit's player readies its sound output on
// the sound server when it reads the recording's head, and its clock ran from then on: a first
// Play after this long stayed silent for as long again.
const READING_MS = 6000;
// From the press of the first Play until the time passes 0:02: the sound starts within 0.3 s, with
// no other stream on the sound server.
const FIRST_PLAY_MS = 2300;
// A sound server left with no stream queued 1.9 s of silence ahead of the first Play, which then
// passed 0:02 after 3.9 s: a busy machine stretches the bound above, never as far as that less
// the time a look at the slider may take there (about 0.2 s idle), as a look is timed from its start.
const STALLED_PLAY_MS = 3900;
const LOOK_MS = 700;

test('the desktop window plays a meeting recording at the first Play, and a click on a line time seeks there', async (t) => {
  const display = await startDisplay(t);
  const bus = await startSessionBus(t);
  const pulse = await startPulse(t);
  const app = await startApp(t, { display, env: { DBUS_SESSION_BUS_ADDRESS: bus, PULSE_SERVER: pulse.server } });
  await app.waitForLog('Application setup complete', 20_000);
  // A finished first run and a meeting with 40 s of AAC audio and a line at 0:20.
  await app.call('initialize_fresh_database');
  await app.call('complete_onboarding', { model: 'gemma4:e2b', asrModel: 'sensevoice-int8' });
  const folder = tempFolder('meeting');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=40', '-c:a', 'aac', path.join(folder, 'audio.mp4')]);
  await app.call('api_save_transcript', {
    meetingTitle: 'Player drill',
    folderPath: folder,
    transcripts: [
      { id: 's1', text: 'The first line.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 },
      { id: 's2', text: 'The line twenty seconds in.', timestamp: '00:20', audio_start_time: 20, audio_end_time: 23 },
    ],
  });
  // English pages, kept by the back end: the window's own storage has no choice yet.
  await app.call('ui_language_choice', { choice: 'en' });
  // The window opens on the home page after a restart, which lists the meeting.
  await app.stop();
  await app.launch();
  await app.waitForLog('Application setup complete', 20_000);
  const press = async (role, name) =>
    waitUntil(() => accessible(bus, 'press', role, name).pressed === true, 30_000, () =>
      `no ${role} ${name}; the buttons: ${JSON.stringify(accessible(bus, 'names', role))}`);
  await press('push button', 'Player drill .*');
  // A window of this size shows the meeting's columns as tabs.
  await press('page tab', 'Transcript');
  // The window's and the page's titles follow the English pages.
  await waitUntil(() => /Mirola AI Assistant$/m.test(x(display, 'wmctrl', ['-l']) ?? ''), 10_000, () =>
    `the window title is not the English one: ${x(display, 'wmctrl', ['-l'])}`);
  assert.deepEqual(accessible(bus, 'names', 'document web').names, ['Mirola AI Assistant']);
  // The player knows the recording's length once WebKit's media player decoded it.
  const slider = () => accessible(bus, 'value', 'slider', 'Position');
  await waitUntil(() => (slider().max ?? 0) > 39, 30_000, () =>
    `the player has no length: ${JSON.stringify(slider())}; the page shows ${JSON.stringify(accessible(bus, 'all', 'any'))}`);
  assert.ok(slider().value < 1);

  // The user reads the page a while, then presses Play: the time moves on at once.
  await new Promise((resolve) => setTimeout(resolve, READING_MS));
  await press('push button', 'Play');
  const pressed = Date.now();
  // Timed from the start of the look that found it: a look at the slider takes a while of its own.
  let seenAt = 0;
  await waitUntil(() => {
    const at = Date.now();
    const passed = (slider().value ?? 0) >= 2;
    if (passed) seenAt = at;
    return passed;
  }, 15_000, () =>
    `the first Play did not play on: ${JSON.stringify(slider())}; the page shows ${JSON.stringify(accessible(bus, 'all', 'any'))}`);
  const took = seenAt - pressed;
  t.diagnostic(`the time passed 0:02 ${(took / 1000).toFixed(1)} s after the first Play`);
  const bound = Math.min(scaled(FIRST_PLAY_MS), STALLED_PLAY_MS - LOOK_MS);
  assert.ok(took < bound, `the time passed 0:02 ${took} ms after the first Play, past ${bound} ms`);
  await press('push button', 'Pause');

  await press('push button', 'Play from 0:20');
  await waitUntil(() => (slider().value ?? 0) >= 19.5, 15_000, () => `the time click did not seek: ${JSON.stringify(slider())}`);
  const sought = slider().value;
  // It plays on from there.
  await waitUntil(() => slider().value > sought + 0.5, 15_000, () =>
    `the recording does not play: ${JSON.stringify(slider())}; the page shows ${JSON.stringify(accessible(bus, 'all', 'any'))}` +
    `; the program's log ends:\n${app.readLog().split('\n').slice(-40).join('\n')}`);
});

test('a PDF export in the desktop session asks through the save dialog and writes a PDF with a true text layer', async (t) => {
  const display = await startDisplay(t);
  const bus = await startSessionBus(t);
  const app = await startApp(t, { display, env: { DBUS_SESSION_BUS_ADDRESS: bus } });
  await app.waitForLog('Application setup complete', 20_000);
  await app.call('initialize_fresh_database');
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Quartalsplanung – 季度規劃',
    transcripts: [{ id: 's1', text: 'Guten Morgen', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 }],
  });
  const out = tempFolder('desktop-pdf');
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const target = path.join(out, 'meeting.pdf');
  const exported = app.call('export_meetings', { request: { meetingIds: [saved.meeting_id], format: 'pdf', options: {} } }, { timeoutMs: 90_000 });
  // The GTK save dialog takes the whole path in its name field.
  await waitUntil(() => accessible(bus, 'type', 'text', '.*', target, 'file chooser').typed === true, 30_000, () =>
    `no name field in the save dialog; the program shows ${JSON.stringify(accessible(bus, 'all', 'any'))}`);
  await waitUntil(() => accessible(bus, 'press', 'push button', 'Save').pressed === true, 10_000, () =>
    `no Save button; the buttons: ${JSON.stringify(accessible(bus, 'names', 'push button'))}`);
  const result = await exported;
  assert.deepEqual(result.files, [target]);
  const text = execFileSync('pdftotext', ['-enc', 'UTF-8', target, '-'], { encoding: 'utf8' });
  assert.ok(text.includes('Quartalsplanung – 季度規劃'), text);
  for (const font of execFileSync('pdffonts', [target], { encoding: 'utf8' }).trim().split('\n').slice(2)) {
    assert.doesNotMatch(font, /Type 3/);
  }
});
