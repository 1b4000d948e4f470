// The language-model settings of the pages (thinking switches, model swap) through the bridge,
// and the stand-in's chat rules as another process sets them.

import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startApp } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

test('thinking options and swap settings: out-of-range values are refused and nothing is stored', async (t) => {
  const app = await startApp(t);
  const options = await app.call('llm_options_get');
  assert.equal(options.defaultsVersion, 2);
  assert.equal(options.qaAllowThinking, true);
  await assert.rejects(app.call('llm_options_set', { options: { defaultsVersion: -1 } }),
    /^Error: invalid args `options` for command `llm_options_set`: invalid value: integer `-1`, expected u32$/);
  await assert.rejects(app.call('llm_options_set', { options: { summaryAllowThinking: 'yes' } }),
    /^Error: invalid args `options` for command `llm_options_set`: /);
  await assert.rejects(app.call('llm_swap_set_settings', { settings: { keepAliveMin: 4294967296 } }),
    /^Error: invalid args `settings` for command `llm_swap_set_settings`: /);
  await assert.rejects(app.call('llm_swap_set_settings', { settings: { autoSwap: 1 } }),
    /^Error: invalid args `settings` for command `llm_swap_set_settings`: invalid type: integer `1`, expected a boolean$/);
  assert.equal(existsSync(path.join(app.dataDir, 'llm_options.json')), false);
  assert.equal(existsSync(path.join(app.dataDir, 'llm_swap.json')), false);

  const saved = await app.call('llm_options_set', { options: { ...options, summaryAllowThinking: true } });
  assert.equal(saved.summaryAllowThinking, true);
  assert.equal((await app.call('llm_options_get')).summaryAllowThinking, true);
  assert.equal(await app.call('llm_swap_set_settings', { settings: { keepAliveMin: 0, recordingModel: ' gemma3:4b ' } }), null);
  assert.deepEqual(await app.call('llm_swap_get_settings'),
    { autoSwap: true, recordingModel: ' gemma3:4b ', keepAliveMin: 1, liveUsesBigModel: false });
  assert.match(readFileSync(path.join(app.dataDir, 'llm_swap.json'), 'utf8'), /"keepAliveMin": 0,/);
  assert.equal(await app.call('llm_swap_diarization_busy', { meetingId: 'm-1' }), false);
});

test('the stand-in answers chat requests by the rules another process sets', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  await standIn.chatRule({ systemContains: 'never sent', reply: 'wrong' });
  await standIn.chatRule({ userContains: 'Hi', status: 400, errorBody: '{"error":"no such model"}' });
  await assert.rejects(
    app.call('api_test_custom_openai_connection', { endpoint: standIn.url('/v1'), model: 'llama3' }),
    /^Error: Connection failed with status 400 Bad Request: \{"error":"no such model"\}$/);
  await standIn.clearChatRules();
  assert.equal((await app.call('api_test_custom_openai_connection', { endpoint: standIn.url('/v1'), model: 'llama3' })).status,
    'success');
  assert.equal(await standIn.streamCloses(), 0);
});
