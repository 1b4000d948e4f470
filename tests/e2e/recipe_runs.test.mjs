// Recipe runs answered by a real small model on the built-in helper: SmolLM2 360M Instruct, placed
// in LM Studio's folder as a user places a download there, asked to turn pasted meeting notes into
// a summary template, and for the to-dos of a meeting. It may write its message back (the pasted
// notes under the message's own heading, the meeting's content with the closing request) instead
// of carrying the recipe out: that is said in the interface language, never offered as a template
// nor stored as the run's result. The model comes from scripts/test-models.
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

test('a small model\'s recipe runs never give its message written back as their result', { skip: models.skip }, async (t) => {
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

  const template = await runToEnd(app, { recipeId: 'builtin:template-from-example', exampleText: EXAMPLE });
  console.log(`template by SmolLM2 360M: ${template.output || template.error}`);
  assert.equal(template.run, null);
  if (template.ok) assert.doesNotMatch(template.output, /^#+ 會議記錄範例$|^請輸出摘要指令。?$/m, 'the message written back is offered as a template');
  else assert.deepEqual([template.cancelled, template.output, template.error], [false, '', RECITED]);

  // The to-dos of a meeting in English, asked for in English: no line of the message is kept as the run's result.
  await app.call('output_language_set', { language: 'en' });
  const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: 'Budget sync', transcripts: [
    { id: 's0', text: 'I will send the quote to the client before Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4, speaker_key: 'mic' },
    { id: 's1', text: 'And I will book the room for March third.', timestamp: '00:05', audio_start_time: 5, audio_end_time: 9, duration: 4, speaker_key: 'system' },
  ] });
  const todos = await runToEnd(app, { recipeId: 'builtin:todos', meetingId });
  console.log(`to-dos by SmolLM2 360M: ${todos.output || todos.error}`);
  if (todos.ok) {
    assert.doesNotMatch(todos.output, /^#+ (指令|內容)$|^請依照指令輸出。?$/m, 'the message written back is kept as the result');
    assert.equal(todos.run.output, todos.output);
  } else {
    assert.deepEqual([todos.cancelled, todos.error, todos.run], [false, RECITED, null]);
    assert.deepEqual(await app.call('recipe_runs_list', { meetingId, projectId: null }), []);
  }
});
