// The recommended settings through the program: a performance check against the provider
// stand-in measures the summaries' model and keeps the result, the plan then rests on that stored
// speed, applying the plan changes the live assistant, and the live assistant's quick check reads
// the same stored speed and the stand-in nvidia-smi's free memory.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startWithFreshLibrary } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const STAND_IN_BIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'stand_in', 'bin');

test('a performance check keeps the model speed, and the plan and the quick check rest on it', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, {
    ...standIn.env,
    PATH: `${STAND_IN_BIN}:${process.env.PATH}`,
    NVIDIA_SMI_STAND_IN_CARDS: 'NVIDIA GeForce RTX 4090,24564,20000',
  });
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: '你是翻譯', reply: 'We meet the client next Tuesday at 2 pm to confirm the quote.' });

  const check = await app.call('perf_check_run', {}, { timeoutMs: 60_000 });
  assert.equal(check.llmError, null);
  assert.equal(check.llm.model, 'm');
  assert.ok(check.llm.charsPerSec > 0, JSON.stringify(check.llm));
  const stored = JSON.parse(readFileSync(path.join(app.dataDir, 'perf_check_last.json'), 'utf8'));
  assert.equal(stored.llm.charsPerSec, check.llm.charsPerSec);
  const probes = async () => (await standIn.requests()).filter((r) => String(r.body).includes('你是翻譯')).length;
  assert.equal(await probes(), 1);

  const answer = await app.call('best_settings_plan', { uiLanguage: 'en' });
  assert.equal(answer.speedCached, true);
  assert.equal(answer.llmError, null);
  assert.equal(await probes(), 1, 'the stored check stands in for a new probe');
  const { plan } = answer;
  assert.deepEqual([plan.llmSource, plan.asrGpu, plan.asrTier, plan.asrModel], ['ollama', 0, 'A+', 'large-v3-turbo']);
  assert.deepEqual(plan.gpus, [{ index: 0, name: 'NVIDIA GeForce RTX 4090', totalMb: 24564, budgetMb: 22004 }]);
  await app.waitForLog('best settings: asr large-v3-turbo on Some(0), llm');

  assert.equal(await app.call('best_settings_apply', { plan: { ...plan, copilot: { ...plan.copilot, enabled: true, notesIntervalSec: 120 } } }), null);
  const settings = await app.call('copilot_get_settings');
  assert.deepEqual([settings.enabled, settings.notesEnabled, settings.notesIntervalSec], [true, true, 120]);
  assert.ok(existsSync(path.join(app.dataDir, 'best_settings_last.json')));
  await assert.rejects(app.call('best_settings_apply', { plan: { ...plan, llmSource: 'LMStudio' } }), /invalid args `plan` for command `best_settings_apply`: unknown variant `LMStudio`/);

  const quick = await app.call('copilot_quick_check');
  assert.deepEqual(quick, { level: quick.level, codes: quick.codes, freeMb: 20000, charsPerSec: check.llm.charsPerSec });
  assert.equal(await probes(), 1, 'the quick check reads the stored speed too');
});
