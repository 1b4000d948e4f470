// System notifications through the session's notification service (our stand-in on a private
// bus): the test notification, the recording notifications of a record-only recording and
// do-not-disturb; and a desktop without any notification service.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp, waitUntil } from './harness.mjs';
import { startNotificationService } from './notification_service.mjs';
import { startPulse } from './pulse.mjs';

/** Waits for the start-up task to have stored the notification manager. */
const managerReady = (app) =>
  waitUntil(() => app.call('is_notification_system_ready'), 15_000, () => `no notification manager; log:\n${app.readLog()}`);

async function record(app, meetingName) {
  await app.call('start_recording_with_devices_and_meeting', { meetingName }, { timeoutMs: 60_000 });
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
}

test('the test notification, a recording started and stopped, and nothing under do-not-disturb', async (t) => {
  const notices = await startNotificationService(t);
  const pulse = await startPulse(t);
  const app = await startApp(t, { env: { ...notices.env, PULSE_SERVER: pulse.server } });
  await managerReady(app);
  await app.call('ui_language_set', { language: 'en' });

  assert.equal(await app.call('test_notification_with_auto_consent'), null);
  assert.deepEqual(notices.calls(), [
    { app_name: 'Mirola', summary: 'Mirola', body: 'This is a test notification to check that notifications work.',
      shown: 'This is a test notification to check that notifications work.' },
  ]);

  // The settings page's one switch: both recording notifications on.
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  const settings = await app.call('get_notification_settings');
  settings.notification_preferences.show_recording_started = true;
  settings.notification_preferences.show_recording_stopped = true;
  assert.equal(await app.call('set_notification_settings', { settings }), null);
  await record(app, 'Weekly');
  await waitUntil(() => notices.calls().length === 3, 10_000, () => JSON.stringify(notices.calls()));
  assert.deepEqual(
    notices.calls().slice(1).map((call) => [call.summary, call.body]),
    [
      ['Mirola', 'Recording started: Weekly'],
      ['Mirola', 'Recording stopped and saved'],
    ],
  );

  // The switch off: neither the start nor the stop is announced.
  settings.notification_preferences.show_recording_started = false;
  settings.notification_preferences.show_recording_stopped = false;
  assert.equal(await app.call('set_notification_settings', { settings }), null);
  await record(app, 'Silent');
  assert.equal(notices.calls().length, 3, JSON.stringify(notices.calls()));
  assert.match(app.readLog(), /Notification skipped; type=recording_started, enabled=false/);
  settings.notification_preferences.show_recording_started = true;
  settings.notification_preferences.show_recording_stopped = true;
  assert.equal(await app.call('set_notification_settings', { settings }), null);

  assert.equal(await app.call('set_manual_dnd', { enabled: true }), null);
  await record(app, 'Quiet');
  assert.equal(notices.calls().length, 3);
  assert.match(app.readLog(), /Notification skipped; type=recording_started, enabled=false/);

  // Do-not-disturb is in the settings file, so it holds after a restart.
  await app.restart();
  await managerReady(app);
  assert.equal(await app.call('is_dnd_active'), true);
});

// GNOME Shell, Plasma and dunst read a notification's body as markup: a meeting named with "&" or
// "<" is shown as it is named on such a desktop and on one that reads plain text, where "<b>plan</b>"
// came out bold, "<CEO>" was left out as a tag and a lone "&" could empty the whole body.
const markupName = 'Q&A <CEO> <b>plan</b> &amp; 5 > 3';
for (const capabilities of [['body', 'body-markup', 'actions'], ['body']]) {
  test(`a recording named with markup characters is announced by its name (${capabilities.join(', ')})`, async (t) => {
    const notices = await startNotificationService(t, { capabilities });
    const pulse = await startPulse(t);
    const app = await startApp(t, { env: { ...notices.env, PULSE_SERVER: pulse.server } });
    await managerReady(app);
    await app.call('ui_language_set', { language: 'en' });
    const preferences = await app.call('get_recording_preferences');
    await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
    const settings = await app.call('get_notification_settings');
    settings.notification_preferences.show_recording_started = true;
    assert.equal(await app.call('set_notification_settings', { settings }), null);
    await record(app, markupName);
    await waitUntil(() => notices.calls().length > 0, 10_000, () => JSON.stringify(notices.calls()));
    assert.equal(notices.calls()[0].shown, `Recording started: ${markupName}`);
  });
}

test('without a notification service the program goes on and the commands say why', async (t) => {
  const app = await startApp(t);
  await managerReady(app);
  for (let i = 0; i < 2; i++) {
    await assert.rejects(app.call('test_notification_with_auto_consent'), (error) => {
      assert.match(error.message, /^Failed to show test notification: Failed to show notification: /);
      return true;
    });
  }
  assert.equal(app.readLog().match(/\[ERROR\]\[app_lib::notifications::system\]/g)?.length, 1);
  assert.deepEqual(await app.call('get_notification_stats'), {
    consent_given: true,
    system_permission_granted: true,
    manual_dnd_active: false,
    system_dnd_active: false,
    recording_notifications_enabled: false,
    meeting_reminders_enabled: true,
  });
});
