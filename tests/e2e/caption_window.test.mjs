// The live caption window on a real X display: with live translation on, a recording opens it
// above the other windows at its default place (a screenshot of it goes to tests/e2e/artifacts/),
// its page answers the translator's settings, and the end of the recording hides it and keeps
// its place in translator.json.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startApp, waitUntil } from './harness.mjs';
import { screenColours, startDisplay } from './display.mjs';
import { startPulse } from './pulse.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');

const captionVisible = (app) => app.call('caption_window_is_visible').catch(() => false);

test('a translated recording opens the caption window and its end closes it', async (t) => {
  const display = await startDisplay(t);
  const pulse = await startPulse(t);
  const app = await startApp(t, { display, env: { PULSE_SERVER: pulse.server, NO_AT_BRIDGE: '1' } });
  await app.waitForLog('Application setup complete', 20_000);
  const preferences = await app.call('get_recording_preferences');
  assert.equal(await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } }), null);
  const settings = await app.call('translator_get_settings');
  await app.call('translator_set_settings', { settings: { ...settings, enabled: true, autoShow: true } });
  assert.equal(await captionVisible(app), false, 'switching translation on through the settings opens no window');

  await app.call('start_recording');
  await waitUntil(() => captionVisible(app), 15_000, () => `the caption window did not open; log:\n${app.readLog()}`);
  assert.equal(await app.call('plugin:window|is_always_on_top', { label: 'caption' }), true);
  const page = await app.call('translator_get_settings', {}, { window: 'caption' });
  assert.equal(page.enabled, true);
  mkdirSync(ARTIFACTS, { recursive: true });
  const shot = path.join(ARTIFACTS, 'caption-recording.png');
  // The page's panel and texts, centred near the bottom of the 1280 × 800 screen.
  await waitUntil(() => screenColours(display, shot, '760x190+260+520') > 10, 20_000,
    () => `the caption window was not drawn (${shot})`);

  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 60_000 }), 'stopped');
  await waitUntil(async () => (await captionVisible(app)) === false, 15_000, () => 'the caption window stayed open');
  // Its place is kept: centred near the bottom of the 1280 × 800 screen.
  const saved = JSON.parse(readFileSync(path.join(app.dataDir, 'translator.json'), 'utf8'));
  assert.equal(saved.bounds.width, 760);
  assert.ok(Math.abs(saved.bounds.x - (640 - 380)) <= 2, `caption window at x=${saved.bounds.x}`);
});
