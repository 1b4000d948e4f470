// Settings saved on a disk that goes away between a rename and the sync of its folder stand whole
// under their names: each save is done, the page is not told it failed, and only the log warns that
// a new name may not outlive a power cut. The next start, on a sound disk, reads them back.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { programPath, startWithFreshLibrary, tempFolder } from './harness.mjs';

const failingSync = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_sync', 'libfailing-sync.so');

test('settings whose folder alone cannot be synced are saved, kept and read back after a restart', async (t) => {
  const dataHome = realpathSync(tempFolder('unsynced-settings'));
  t.after(() => rmSync(dataHome, { recursive: true, force: true }));
  const vault = path.join(dataHome, 'vault');
  mkdirSync(vault);
  const app = await startWithFreshLibrary(
    t,
    { LD_PRELOAD: failingSync, FAILING_SYNC_FOLDER: dataHome, FAILING_SYNC_FOLDER_ITSELF: '1' },
    { dataHome },
  );
  const copilot = await app.call('copilot_get_settings');
  const translator = await app.call('translator_get_settings');
  // What each page saves, and what it reads back of it.
  const saves = [
    { name: 'export', save: ['export_save_settings', { settings: { obsidian: { vault } } }], read: async () => (await app.call('export_get_settings')).obsidian.vault, value: vault },
    { name: 'summary options', save: ['llm_options_set', { options: { glossaryAutoCorrect: false } }], read: async () => (await app.call('llm_options_get')).glossaryAutoCorrect, value: false },
    { name: 'speaker analysis', save: ['diarization_set_settings', { settings: { useCpu: true, threads: 4 } }], read: () => app.call('diarization_get_settings'), value: { useCpu: true, threads: 4 } },
    { name: 'cleanup', save: ['cleanup_set_settings', { settings: { enabled: true, minMinutes: 1, trashDays: 7 } }], read: async () => (await app.call('cleanup_get_settings')).trashDays, value: 7 },
    { name: 'live copilot', save: ['copilot_set_settings', { settings: { ...copilot, followUp: !copilot.followUp } }], read: async () => (await app.call('copilot_get_settings')).followUp, value: !copilot.followUp },
    { name: 'live translation', save: ['translator_set_settings', { settings: { ...translator, autoShow: !translator.autoShow } }], read: async () => (await app.call('translator_get_settings')).autoShow, value: !translator.autoShow },
    { name: 'calendar', save: ['calendar_set_settings', { settings: { syncMinutes: 30, remind: false, remindLeadMinutes: 2 } }], read: () => app.call('calendar_get_settings'), value: { syncMinutes: 30, remind: false, remindLeadMinutes: 2 } },
    { name: 'API key', save: ['api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'small', apiKey: 'sk-e2e-unsynced' }], read: () => app.call('api_get_api_key', { provider: 'openai' }), value: 'sk-e2e-unsynced' },
    { name: 'page store', save: ['plugin:store|set', { path: 'preferences.json', key: 'kept', value: 1 }], read: () => app.call('plugin:store|get', { path: 'preferences.json', key: 'kept' }), value: 1 },
  ];
  const logFrom = app.readLog().length;
  const refused = [];
  for (const { name, save } of saves) await app.call(...save).catch((error) => refused.push(`${name}: ${error.message}`));
  assert.deepEqual(refused, []);
  for (const { name, read, value } of saves) assert.deepEqual(await read(), value, name);
  const warned = app.readLog().slice(logFrom).split('\n').filter((line) => line.includes(`cannot sync the folder of ${dataHome}`));
  assert.ok(warned.length >= saves.length, app.readLog().slice(logFrom));

  await app.stop();
  app.env = { ...app.env };
  for (const name of ['LD_PRELOAD', 'FAILING_SYNC_FOLDER', 'FAILING_SYNC_FOLDER_ITSELF']) delete app.env[name];
  await app.launch();
  for (const { name, read, value } of saves) assert.deepEqual(await read(), value, `${name} after a restart`);
});

// The entry that starts the program at login, written whole into a folder of the home that alone
// cannot be synced: the switch is set, the page is not told it failed, and the log warns.
test('starting at login whose folder alone cannot be synced is switched on, kept and read back', async (t) => {
  const app = await startWithFreshLibrary(t);
  const home = realpathSync(app.folders.home);
  await app.stop();
  app.env = { ...app.env, LD_PRELOAD: failingSync, FAILING_SYNC_FOLDER: home, FAILING_SYNC_FOLDER_ITSELF: '1' };
  await app.launch();
  assert.equal(await app.call('autostart_set', { enabled: false }), null);
  const logFrom = app.readLog().length;
  assert.equal(await app.call('autostart_set', { enabled: true }), null);
  assert.equal(await app.call('autostart_get'), true);
  assert.match(app.readLog().slice(logFrom), new RegExp(`cannot sync the folder of ${home}/\\.config/autostart/`));
});
