// The floating recording bar on a real X display: with the main window closed to the tray, a
// recording that starts opens the bar (a screenshot of it goes to tests/e2e/artifacts/), its page
// answers the recording's state, and its stop button ends the recording, brings the main window
// back and hides the bar, which remembers where it stood.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startApp, waitUntil } from './harness.mjs';
import { screenColours, startDisplay, x } from './display.mjs';
import { startPulse } from './pulse.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const MAIN_TITLE = 'Mirola AI Assistant';

/** Whether the window manager lists a window titled exactly `title`. */
function listed(display, title) {
  return (x(display, 'wmctrl', ['-l']) ?? '').split('\n').some((line) => line.trimEnd().endsWith(` ${title}`));
}

async function barVisible(app) {
  return app.call('plugin:window|is_visible', { label: 'recbar' }).catch(() => false);
}

test('a recording with the main window in the tray opens the bar, and the stop closes it', async (t) => {
  const display = await startDisplay(t);
  const pulse = await startPulse(t);
  const app = await startApp(t, { display, env: { PULSE_SERVER: pulse.server, NO_AT_BRIDGE: '1' } });
  await app.waitForLog('Application setup complete', 20_000);

  // Record only: no speech model is needed to record.
  const preferences = await app.call('get_recording_preferences');
  assert.equal(await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } }), null);

  await waitUntil(() => x(display, 'wmctrl', ['-c', MAIN_TITLE]) !== null, 20_000, () => 'the main window never appeared');
  await app.waitForLog('Main window hidden to tray on close request');
  assert.equal(await barVisible(app), false, 'no recording runs, so no bar');

  await app.call('start_recording');
  await waitUntil(() => barVisible(app), 15_000, () => `the bar did not open; log:\n${app.readLog()}`);
  await waitUntil(() => listed(display, 'Mirola'), 10_000, () => `no bar on the display:\n${x(display, 'wmctrl', ['-l'])}`);
  assert.equal(await app.call('plugin:window|is_always_on_top', { label: 'recbar' }), true);

  const state = await app.call('recbar_state', {}, { window: 'recbar' });
  assert.equal(state.recording, true);
  assert.equal(state.paused, false);
  mkdirSync(ARTIFACTS, { recursive: true });
  const shot = path.join(ARTIFACTS, 'recbar-recording.png');
  await waitUntil(() => screenColours(display, shot) > 10, 15_000, () => `the bar was not drawn (${shot})`);

  // The bar's stop button: the bar goes, the main window comes back and the recording ends.
  assert.equal(await app.call('recbar_action', { action: 'stop' }, { window: 'recbar' }), null);
  await waitUntil(async () => (await barVisible(app)) === false, 15_000, () => 'the bar stayed open after the stop');
  await waitUntil(() => !listed(display, 'Mirola'), 10_000, () => 'the bar is still on the display');
  assert.equal(await app.call('plugin:window|is_visible', { label: 'main' }), true);
  await app.waitForLog('Tray: Recording stopped successfully', 20_000);
  const after = await app.call('recbar_state', {}, { window: 'recbar' });
  assert.equal(after.recording, false);
  assert.equal(after.level, 0);

  // Hiding remembered the bar's place: centred at the top of the 1280 × 800 screen.
  const saved = JSON.parse(readFileSync(path.join(app.dataDir, 'recbar.json'), 'utf8'));
  assert.equal(saved.enabled, true);
  assert.equal(saved.bounds.width, 420);
  assert.ok(Math.abs(saved.bounds.x - (640 - 210)) <= 2, `bar at x=${saved.bounds.x}`);
});
