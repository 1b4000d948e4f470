// The program's way out to the model servers and online providers, against the stand-in: the
// network switch decides what leaves the computer, the model lists come through the real HTTP
// interfaces, and API keys stay out of the logs and the database.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setOnline, startApp, startWithFreshLibrary } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const OFFLINE = 'You are offline\\. Switch to “Can sync” first to use the network\\.';

function filesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

test('offline nothing leaves the computer; online the lists come from the providers and are cached', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  const key = `sk-e2e-${process.pid}-secret`;

  const builtin = await app.call('get_openai_models', { apiKey: key });
  assert.equal(builtin.length, 23);
  assert.deepEqual(await app.call('get_anthropic_models', { apiKey: key }), [
    { id: 'claude-sonnet-4-5-20250929', display_name: 'Claude 4.5 Sonnet' },
    { id: 'claude-haiku-4-5-20251001', display_name: 'Claude 4.5 Haiku' },
    { id: 'claude-opus-4-1-20250805', display_name: 'Claude 4.1 Opus' },
    { id: 'claude-sonnet-4-20250514', display_name: 'Claude 4 Sonnet' },
  ]);
  await assert.rejects(app.call('get_openrouter_models'), new RegExp(`^Error: ${OFFLINE}$`));
  // This computer is reached whatever the switch says.
  const ollama = await app.call('get_ollama_models', { endpoint: standIn.url() });
  assert.deepEqual(ollama.map((m) => m.size), ['4.3 GB', '4.1 GB']);
  const lmstudio = await app.call('lmstudio_list_models', { endpoint: standIn.url('/v1') });
  assert.equal(lmstudio.status, 'ok');
  assert.deepEqual((await standIn.requests()).map((r) => r.host.split(':')[0]), ['127.0.0.1', '127.0.0.1']);

  await setOnline(app);
  await standIn.clear();
  const models = await app.call('get_openai_models', { apiKey: ` ${key} ` });
  assert.deepEqual(models, [{ id: 'gpt-4o' }, { id: 'GPT-4.1-Nano' }, { id: 'o3-mini' }, { id: 'chatgpt-4o-latest' }]);
  assert.deepEqual(await app.call('get_openai_models', { apiKey: 'another-key' }), models, 'the cached list');
  const asked = await standIn.requests();
  assert.equal(asked.length, 1);
  assert.equal(asked[0].host, 'api.openai.com');
  assert.ok(asked[0].tls);
  assert.equal(asked[0].headers.authorization, `Bearer ${key}`);
  assert.deepEqual((await app.call('get_groq_models', { apiKey: key })).map((m) => m.id),
    ['llama-3.3-70b-versatile', 'qwen/qwen3-32b', 'moonshotai/kimi-k2-instruct']);
  assert.equal((await app.call('get_openrouter_models'))[0].context_length, 64000);

  // Offline again: a loopback server that sends the program to an outside host is not followed.
  assert.deepEqual(await app.call('net_mode_set', { online: false }), { online: false });
  await standIn.clear();
  const redirected = await app.call('lmstudio_list_models', {
    endpoint: standIn.url(`/redirect?to=${encodeURIComponent('https://outside.example/v1/models')}&x=`),
  });
  assert.equal(redirected.status, 'unreachable');
  assert.ok((await standIn.requests()).every((r) => r.host.startsWith('127.0.0.1')), 'the outside host was reached');
  assert.ok(!app.readLog().includes(key), 'an API key reached the log');
});

test('an API key saved and read back lives only in the credential store', async (t) => {
  const app = await startWithFreshLibrary(t);
  const key = `sk-e2e-${process.pid}-stored`;
  await app.call('api_save_model_config', { provider: 'groq', model: 'llama-3.3-70b-versatile', whisperModel: 'large-v3', apiKey: key });
  assert.equal(await app.call('api_get_api_key', { provider: 'groq' }), key);
  await app.stop();
  const files = filesUnder(app.dataDir);
  const logs = files.filter((file) => file.includes(`${path.sep}logs${path.sep}`));
  assert.ok(logs.length > 0);
  for (const file of logs) assert.ok(!readFileSync(file, 'latin1').includes(key), `${file} holds the key`);
  const database = files.filter((file) => /\.sqlite(-wal)?$/.test(file)).map((file) => readFileSync(file, 'latin1')).join('');
  assert.ok(database.includes('@windows-credential-manager'), 'the database lacks the marker');
  assert.ok(!database.includes(key), 'the database holds the key');
});

test('a model server whose list never ends, or unpacks to gigabytes: the command fails with the HTTP layer\'s error, in little memory', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  const peak = () => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${app.child.pid}/status`, 'utf8'))[1]) * 1024;
  const json = 'application/json; charset=utf-8';
  for (const flood of [{ body: '{"models":[', floodBytes: 300_000_000 }, { body: ' ', floodBytes: 2_000_000_000, gzip: true }]) {
    await standIn.answer({ method: 'GET', path: '/api/tags', contentType: json, ...flood });
    await assert.rejects(app.call('get_ollama_models', { endpoint: standIn.url() }),
      /The server answered with an error/);
    assert.ok(peak() < 300 * 1024 * 1024, `the program's memory peaked at ${peak()} bytes`);
  }
});
