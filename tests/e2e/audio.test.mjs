// Audio devices through the bridge: with a sound server, and on a machine without one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp } from './harness.mjs';
import { startPulse } from './pulse.mjs';

test('the devices of the sound server are listed, its speakers monitor never as a microphone', async (t) => {
  const pulse = await startPulse(t, { speakerRate: 44100 });
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });

  assert.deepEqual(await app.call('get_audio_devices'), [
    { name: 'Test Speakers', device_type: 'Output', is_default: false },
    { name: 'Test Microphone', device_type: 'Input', is_default: false },
  ]);
  assert.deepEqual(await app.call('get_active_audio_output'), {
    device_name: 'Test Speakers',
    is_bluetooth: false,
    sample_rate: 44100,
    device_type: 'Speaker',
  });
  assert.deepEqual(await app.call('list_system_audio_devices_command'), ['Test Speakers']);
});

test('without a sound server the device commands answer "no device" and the program goes on', async (t) => {
  const app = await startApp(t);

  assert.deepEqual(await app.call('get_audio_devices'), []);
  assert.equal(await app.call('trigger_microphone_permission'), false);
  assert.equal(await app.call('check_system_audio_permissions_command'), false);
  await assert.rejects(app.call('check_microphone', { deviceName: null }), { message: 'No default input device found' });

  // The level meters do not need a device: they animate the names they are given.
  const stream = await app.events({ window: 'main' });
  await app.call('start_audio_level_monitoring', { deviceNames: ['Mic A'] });
  const { payload } = await stream.next('audio-levels');
  assert.equal(payload.levels.length, 1);
  assert.equal(payload.levels[0].device_name, 'Mic A');
  await app.call('stop_audio_level_monitoring');
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
});
