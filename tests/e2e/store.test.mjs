// The key-value store plug-in as the pages use it, and which windows may use it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { startApp, startWithFreshLibrary } from './harness.mjs';

describe('key-value store', () => {
  test('a value set from the main window reads back and is in its file at once', async (t) => {
    const app = await startApp(t);

    assert.equal(await app.call('plugin:store|set', { path: 'preferences.json', key: 'k', value: { a: 1 } }), null);

    assert.deepEqual(await app.call('plugin:store|get', { path: 'preferences.json', key: 'k' }), { a: 1 });
    assert.equal(await app.call('plugin:store|get', { path: 'preferences.json', key: 'missing' }), null);
    assert.deepEqual(JSON.parse(readFileSync(path.join(app.dataDir, 'preferences.json'), 'utf8')), { k: { a: 1 } });
  });

  test('keeps values of every JSON kind across a restart', async (t) => {
    const app = await startApp(t);
    const values = {
      text: 'Mirola 澄岫 "quoted" \\ back',
      zero: 0,
      negative: -12.5,
      yes: true,
      no: false,
      nothing: null,
      list: [1, 'two', [3], { four: 4 }],
      nested: { a: { b: { c: [] } }, empty: {} },
    };
    for (const [key, value] of Object.entries(values)) {
      await app.call('plugin:store|set', { path: 'preferences.json', key, value });
    }

    await app.restart();

    for (const [key, value] of Object.entries(values)) {
      assert.deepEqual(await app.call('plugin:store|get', { path: 'preferences.json', key }), value, key);
    }
    assert.deepEqual(JSON.parse(readFileSync(path.join(app.dataDir, 'preferences.json'), 'utf8')), values);
  });

  test('delete answers whether the key was there and removes it from the file', async (t) => {
    const app = await startApp(t);
    await app.call('plugin:store|set', { path: 'analytics.json', key: 'gone', value: 1 });
    await app.call('plugin:store|set', { path: 'analytics.json', key: 'kept', value: 2 });

    assert.equal(await app.call('plugin:store|delete', { path: 'analytics.json', key: 'gone' }), true);
    assert.equal(await app.call('plugin:store|delete', { path: 'analytics.json', key: 'gone' }), false);

    assert.equal(await app.call('plugin:store|get', { path: 'analytics.json', key: 'gone' }), null);
    assert.deepEqual(JSON.parse(readFileSync(path.join(app.dataDir, 'analytics.json'), 'utf8')), { kept: 2 });
  });

  test('separate store files do not share keys', async (t) => {
    const app = await startApp(t);
    await app.call('plugin:store|set', { path: 'preferences.json', key: 'k', value: 'one' });
    await app.call('plugin:store|set', { path: 'analytics.json', key: 'k', value: 'two' });

    assert.equal(await app.call('plugin:store|get', { path: 'preferences.json', key: 'k' }), 'one');
    assert.equal(await app.call('plugin:store|get', { path: 'analytics.json', key: 'k' }), 'two');
  });

  test('a store path never leaves the data folder', async (t) => {
    const app = await startApp(t);
    const outside = ['../escape.json', '../../escape.json', path.join(app.folders.home, 'escape.json')];
    for (const storePath of outside) {
      await app.call('plugin:store|set', { path: storePath, key: 'k', value: 1 }).catch(() => {});
    }
    assert.ok(!existsSync(path.join(app.folders.dataHome, 'escape.json')));
    assert.ok(!existsSync(path.join(path.dirname(app.folders.dataHome), 'escape.json')));
    assert.ok(!existsSync(path.join(app.folders.home, 'escape.json')));
  });
});

describe('files the program writes itself', () => {
  test('are out of the store\'s reach: no key can be read, and no stale copy written back', async (t) => {
    const app = await startWithFreshLibrary(t);
    const model = { provider: 'openai', model: 'gpt-4o', whisperModel: 'large-v3' };
    await app.call('api_save_model_config', { ...model, apiKey: 'sk-first' });
    await app.call('ui_language_set', { language: 'en' });
    await app.call('output_language_set', { language: 'en' });
    const secrets = path.join(app.dataDir, 'secrets.json');
    assert.ok(existsSync(secrets), 'no secret file to protect (a keyring was used)');

    const own = ['secrets.json', 'ui_language.json', 'output_language.json', 'settings.json', 'recording_preferences.json', 'x.json'];
    for (const file of own) {
      for (const [cmd, args] of [
        ['entries', {}], ['keys', {}], ['get', { key: 'openai' }], ['has', { key: 'openai' }], ['reload', {}],
        ['set', { key: 'openai', value: 'sk-attacker' }], ['delete', { key: 'openai' }], ['clear', {}],
      ]) {
        await assert.rejects(app.call(`plugin:store|${cmd}`, { path: file, ...args }),
          new Error(`store file \`${file}\` is not one the pages may use`), `${cmd} ${file}`);
      }
    }
    await app.call('api_save_model_config', { ...model, apiKey: 'sk-second' });
    assert.equal(await app.call('api_get_api_key', { provider: 'openai' }), 'sk-second');
    assert.ok(!readFileSync(secrets, 'utf8').includes('sk-attacker'));
    // The pages' own store files stay theirs.
    for (const file of ['analytics.json', 'preferences.json', 'onboarding-status.json']) {
      assert.equal(await app.call('plugin:store|set', { path: file, key: 'k', value: 1 }), null, file);
    }
  });
});

describe('what each window may call', () => {
  const refused = [
    ['recbar', 'plugin:store|set', { path: 'preferences.json', key: 'k', value: { a: 1 } }],
    ['recbar', 'plugin:store|get', { path: 'preferences.json', key: 'k' }],
    ['recbar', 'plugin:window|set_title', { title: 'hijacked' }],
    ['recbar', 'plugin:app|version', {}],
    ['detect-popup', 'plugin:store|set', { path: 'preferences.json', key: 'k', value: { a: 1 } }],
    ['detect-popup', 'plugin:window|set_title', { title: 'hijacked' }],
    ['caption', 'plugin:store|set', { path: 'preferences.json', key: 'k', value: { a: 1 } }],
    // A label no window has is granted nothing.
    ['no-such-window', 'plugin:app|version', {}],
    ['Main', 'plugin:store|set', { path: 'preferences.json', key: 'k', value: { a: 1 } }],
  ];
  const allowed = [
    ['recbar', 'plugin:event|emit', { event: 'from-recbar', payload: null }],
    ['recbar', 'plugin:event|emit_to', { target: 'main', event: 'from-recbar', payload: 1 }],
    // The small windows are created on demand; ask about one that always exists.
    ['recbar', 'plugin:window|is_visible', { label: 'main' }],
    ['detect-popup', 'plugin:event|emit', { event: 'from-popup', payload: null }],
    ['detect-popup', 'plugin:window|is_visible', { label: 'main' }],
    ['main', 'plugin:app|version', {}],
    ['main', 'plugin:window|set_title', { title: 'Mirola' }],
  ];

  test('the small windows are refused everything beyond events and reading window state', async (t) => {
    const app = await startApp(t);
    const title = await app.call('plugin:window|title');

    for (const [window, cmd, args] of refused) {
      const { status, answer } = await app.invoke(cmd, args, { window });
      assert.equal(status, 200);
      assert.equal(answer.ok, false, `${cmd} from ${window} was allowed`);
      assert.match(answer.error, /not allowed/);
      assert.ok(answer.error.includes(`\`${cmd}\``), answer.error);
      assert.ok(answer.error.includes(`\`${window}\``), answer.error);
    }

    // The refused calls changed nothing.
    assert.ok(!existsSync(path.join(app.dataDir, 'preferences.json')), 'a refused store write created its file');
    assert.equal(await app.call('plugin:store|get', { path: 'preferences.json', key: 'k' }), null);
    assert.equal(await app.call('plugin:window|title'), title);
  });

  test('each window may call what it is granted', async (t) => {
    const app = await startApp(t);
    for (const [window, cmd, args] of allowed) {
      const { answer } = await app.invoke(cmd, args, { window });
      assert.equal(answer.ok, true, `${cmd} from ${window}: ${answer.error}`);
    }
  });
});
