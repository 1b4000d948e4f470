// Settings that cannot be saved (a disk that takes writes but cannot flush them) are refused with a
// sentence in the interface language that says the setting was not saved and what to do; the
// system's own words go to the log only.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { programPath, startWithFreshLibrary, tempFolder } from './harness.mjs';

const failingSync = path.join(path.dirname(path.dirname(programPath())), 'tests', 'failing_sync', 'libfailing-sync.so');

for (const language of ['en', 'de']) {
  test(`settings that cannot reach the disk are refused in ${language} with what to do`, async (t) => {
    const dataHome = realpathSync(tempFolder(`unsaved-settings-${language}`));
    t.after(() => rmSync(dataHome, { recursive: true, force: true }));
    const vault = path.join(dataHome, 'vault');
    mkdirSync(vault);
    const app = await startWithFreshLibrary(t, {}, { dataHome });
    await app.call('ui_language_set', { language });
    const copilot = await app.call('copilot_get_settings');
    const translator = await app.call('translator_get_settings');
    await app.stop();
    app.env = { ...app.env, LD_PRELOAD: failingSync, FAILING_SYNC_FOLDER: dataHome };
    await app.launch();
    const saves = [
      ['export_save_settings', { settings: { obsidian: { vault } } }],
      ['llm_options_set', { options: { glossaryAutoCorrect: false } }],
      ['diarization_set_settings', { settings: { useCpu: true, threads: 4 } }],
      ['cleanup_set_settings', { settings: { enabled: true, minMinutes: 1, trashDays: 7 } }],
      ['copilot_set_settings', { settings: { ...copilot, followUp: !copilot.followUp } }],
      ['translator_set_settings', { settings: { ...translator, autoShow: !translator.autoShow } }],
      ['calendar_set_settings', { settings: { syncMinutes: 30, remind: false, remindLeadMinutes: 2 } }],
      ['api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'small', apiKey: 'sk-e2e-unsaved' }],
      ['plugin:store|set', { path: 'preferences.json', key: 'kept', value: 1 }],
    ];
    const logFrom = app.readLog().length;
    const said = {};
    for (const [name, args] of saves) said[name] = await app.call(name, args).then(() => 'saved', (error) => `${error.kind}|${error.message}`);
    const expected = { en: 'so nothing was saved. Check that the disk is still connected', de: 'daher wurde nichts gespeichert. Prüfen Sie' }[language];
    for (const [name, text] of Object.entries(said)) {
      assert.ok(text.startsWith('diskFailed|') && text.includes(expected), `${name}: ${text}`);
      assert.doesNotMatch(text, /Input\/output|os error|cannot write/, name);
    }
    // The system's words stay in the log, for whoever looks into it.
    assert.match(app.readLog().slice(logFrom), /Input\/output error/);
  });
}
