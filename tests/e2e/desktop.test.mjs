// The desktop program on a real X display: the main window shows the page with a command's
// answer, closing it through the window manager hides it, and a second start brings it back.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import path from 'node:path';
import { startApp, tempFolder, waitUntil } from './harness.mjs';
import { screenColours, startDisplay, x } from './display.mjs';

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
  await waitUntil(listed, 10_000, () => 'no message dialog appeared on the display');
  assert.notEqual(x(display, 'wmctrl', ['-c', 'Mirola question']), null);
  assert.equal(await answer, false);
  await waitUntil(() => !listed(), 10_000, () => 'the message dialog stayed open');
});
