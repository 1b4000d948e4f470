// Recipe runs answered by a real small model on the built-in helper: SmolLM2 360M Instruct, placed
// in LM Studio's folder as a user places a download there, asked to turn pasted meeting notes into
// a summary template. It may write the pasted notes back under the message's own heading instead of
// writing instructions: that is said in the interface language and never offered as a template.
// The model comes from scripts/test-models.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, waitUntil } from './harness.mjs';
import { realModels } from './real_models.mjs';

const models = realModels('smollm2-360m-instruct');

// Minutes in Japanese, with a table, as a user pastes them.
const EXAMPLE = '# 議事録\n\n## 出席者\n- 田中\n- 佐藤\n\n## 決定事項\n- 予算を承認\n\n## 宿題\n| 担当 | 内容 | 期限 |\n|---|---|---|\n| 田中 | 見積もり | 3/1 |\n';
const RECITED = 'モデルはレシピを実行せず、渡された内容をそのまま返しました。より大きなモデルなら実行できます。「設定 → 要約」で選んでください。';

/** The "recipe-run-done" of the run `request` starts. */
async function runToEnd(app, request) {
  const stream = await app.events();
  try {
    const runId = await app.call('recipe_run', { request });
    for (;;) {
      const done = await stream.next('recipe-run-done', 600_000);
      if (done.payload.runId === runId) return done.payload;
    }
  } finally {
    stream.close();
  }
}

test('a template from pasted minutes by a small model is never the minutes written back', { skip: models.skip }, async (t) => {
  // One processor thread for the language model: the program-level tests run beside each other.
  const app = await startWithFreshLibrary(t, { OMP_NUM_THREADS: '1' });
  await app.call('ui_language_set', { language: 'ja' });
  const folder = path.join(app.folders.home, '.lmstudio', 'models', 'HuggingFaceTB', 'SmolLM2-360M-Instruct');
  mkdirSync(folder, { recursive: true });
  const placed = path.join(folder, path.basename(models.path('smollm2-360m-instruct')));
  copyFileSync(models.path('smollm2-360m-instruct'), placed);
  let model;
  await waitUntil(async () => (model = (await app.call('builtin_ai_list_models')).find((m) => m.gguf_file === placed && m.status.type === 'available')),
    60_000, () => `${placed} is not listed`);
  await app.call('api_save_model_config', { provider: 'builtin-ai', model: model.name, whisperModel: 'base', apiKey: null });

  const done = await runToEnd(app, { recipeId: 'builtin:template-from-example', exampleText: EXAMPLE });
  console.log(`template by SmolLM2 360M: ${done.output || done.error}`);
  assert.equal(done.run, null);
  if (!done.ok) {
    assert.deepEqual([done.cancelled, done.output, done.error], [false, '', RECITED]);
    return;
  }
  assert.ok(done.output.trim());
  assert.doesNotMatch(done.output, /^# 會議記錄範例$|^請輸出摘要指令。$/m, 'the message written back is offered as a template');
});
