// Features that only ask a model on this computer, when the Summary settings name an online
// service or no model at all: the glossary's AI correction and a recipe run refuse in words that
// name no other feature (never "Ask Pip"), in the interface language, with the step that lets them
// run; a correction's refusal stays with the meeting through a restart. The online service is never
// asked.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { scaled, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const ONLINE = {
  en: 'Only an AI that runs on this computer can do this, and an online service is chosen in the Summary settings. Choose a local model there first',
  'zh-TW': '這件事只交給在這台電腦上執行的 AI，但「摘要」設定選的是線上服務。請先在那裡選擇本機模型',
};
const NO_MODEL = {
  en: 'Choose a local model in the Summary settings first',
  'zh-TW': '請先在「摘要」設定選擇本機模型',
};
const ASK_PIP = /Ask Pip|問 Pip/;

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], { encoding: 'utf8' }).trim();
const EXAMPLE = '# 週會紀錄\n\n## 出席\n- 王小明\n- 陳大文\n\n## 決議\n- 預算通過，下週交報價';

/** The "recipe-run-done" of the run `request` starts. */
async function recipeRun(app, request) {
  const stream = await app.events();
  try {
    const runId = await app.call('recipe_run', { request });
    for (;;) {
      const done = await stream.next('recipe-run-done');
      if (done.payload.runId === runId) return done.payload;
    }
  } finally {
    stream.close();
  }
}

/** Files a new meeting with a misheard term in a project, and waits for its glossary pass. */
async function proofread(app, name) {
  const project = await app.call('project_create', { name });
  await app.call('glossary_save', { projectId: project.id, id: null, term: { term: 'Tovrinax', misheard: ['托瓦納'], category: 'product' } });
  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: name, transcripts: [
    { id: 's0', text: '托瓦納 上線了', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3, duration: 3 },
  ] });
  await app.call('project_assign_meeting', { meetingId: id, projectId: project.id });
  const status = () => app.call('glossary_meeting_status', { meetingId: id });
  await waitUntil(async () => ['failed', 'done'].includes((await status()).state?.llmStatus), 30_000, () => 'the pass never ended');
  return { id, state: (await status()).state };
}

const ONLINE_CONFIG = { provider: 'openai', model: 'gpt-4o', whisperModel: 'small', apiKey: null, ollamaEndpoint: null };
const SETTINGS = [
  ['an online service', async (app) => app.call('api_save_model_config', ONLINE_CONFIG), ONLINE],
  // The settings page always names a provider; a library an older version wrote may name none.
  ['no model provider', async (app) => {
    await app.call('api_save_model_config', { ...ONLINE_CONFIG, provider: 'ollama', model: 'm' });
    sql(app, "UPDATE settings SET provider = '', model = ''");
  }, NO_MODEL],
];

for (const [named, configure, expected] of SETTINGS) {
  test(`with ${named} in the Summary settings, AI correction and recipes say what to do, in the interface language`, async (t) => {
    const standIn = await startStandIn(t);
    const app = await startWithFreshLibrary(t, standIn.env);
    await configure(app);
    const kept = [];
    for (const language of ['en', 'zh-TW']) {
      await app.call('ui_language_set', { language });
      const run = await recipeRun(app, { recipeId: 'builtin:template-from-example', exampleText: EXAMPLE });
      assert.deepEqual([run.ok, run.error], [false, expected[language]], `recipe run in ${language}`);
      const { id, state } = await proofread(app, `Launch ${language}`);
      assert.deepEqual([state.llmStatus, state.error], ['failed', expected[language]], `AI correction in ${language}`);
      assert.equal(state.replaceCount, 1, 'the exact replacement is made all the same');
      kept.push([id, language]);
    }
    assert.deepEqual((await standIn.requests()).filter((r) => r.path.includes('chat')), [], 'no model was asked');

    // Kept with the meeting, each refusal is still the one it was after a restart.
    await app.restart();
    for (const [id, language] of kept) {
      const { state } = await app.call('glossary_meeting_status', { meetingId: id });
      assert.deepEqual([state.llmStatus, state.error], ['failed', expected[language]], `the refusal made in ${language}`);
      assert.doesNotMatch(state.error, ASK_PIP);
    }
  });
}
