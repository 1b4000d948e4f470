// What a user is told when something fails, and what things are called: in their language, with
// the cause and the next step, never a library's own words and never an id.
// - The first run's download on a computer that cannot reach the model hub leaves one sentence on
//   the home page, and the toast says the same, in English, German and Simplified Chinese.
// - A summary of a transcript three times longer than the built-in model's context is made in
//   sections; with a model that reads 512 tokens the page names that limit and offers another model.
// - A model that writes no answer a token after the other (T5) is said so in French and Korean, and
//   the page offers another model; found in another program's folder, it is listed as one summaries
//   cannot use, is not ready when chosen all the same, and Settings › Summary says why in German.
// - A summary that failed is one state on the meeting page (that it could not be made, why, Try
//   again), for an online provider that refuses and for a built-in model that repeats itself to
//   its answer limit, which is said so with a larger model offered, in English and German.
// - A model found in Ollama's folder is named by its manifest on the Summary tab, in the model list
//   and on the Ask page, and the built-in models are listed by their names in the interface language.
// The models are tiny scripted GGUF files (scripts/fixtures/make_tiny_gguf.py) run by the real
// built-in helper.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { finishFirstRun, openBrowser, openMainWindow, waitInPage } from './browser.mjs';
import { scaled, setOnline, startApp, tempFolder } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { startStandIn } from './stand_in.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const WAIT = { timeout: scaled(30_000) };
// The libraries' own words, which no page may show.
const LIBRARY_WORDS = /curl|resolve host|error sending request|Failed to|Connection refused|127\.0\.0\.1|port \d|database is locked|json\.exception|Invalid data found/i;

function tinyModel(folder, name, args) {
  const file = path.join(folder, name);
  execFileSync('/usr/bin/python3', [path.join(ROOT, 'scripts/fixtures/make_tiny_gguf.py'), file, ...args]);
  return file;
}

const FIRST_RUN = [
  { language: 'en', says: /cannot reach the download server.*no internet connection/ },
  { language: 'de', says: /erreicht den Download-Server.*keine Internetverbindung/ },
  { language: 'zh-CN', says: /连不上下载服务器.*没有连接互联网/ },
];

for (const run of FIRST_RUN) {
  test(`${run.language}: the first run's download without a connection says so once on the home page, and the toast agrees`, async (t) => {
    // A sound server with a microphone, so the home page offers to record; the model hub's name is
    // sent to a port where nothing listens.
    const pulse = await startPulse(t);
    for (const args of [['set-default-source', 'mic'], ['set-default-sink', 'spk']]) execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
    const app = await startApp(t, { env: { TOVRINAX_HTTP_CONNECT_TO: 'huggingface.co:443:127.0.0.1:1', PULSE_SERVER: pulse.server } });
    await setOnline(app);
    const { page, consoleLines } = await openBrowser(t);
    const fail = (error) => {
      throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
    };
    await page.goto(app.startUrl);
    await page.getByTestId(`ui-language-${run.language}`).click(WAIT).catch(fail);
    await page.getByTestId('first-run-start').click();
    await page.getByTestId('first-run-next').click();
    await page.locator('[data-testid="first-run-files"][aria-busy="false"]').waitFor(WAIT).catch(fail);
    await page.getByTestId('first-run-download').click().catch(fail);
    await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);

    const banner = page.getByTestId('home-readiness').getByTestId('download-failure');
    await banner.waitFor(WAIT).catch(fail);
    const sentence = (await banner.textContent()).trim();
    assert.match(sentence, run.says);
    assert.doesNotMatch(await page.getByTestId('home-readiness').textContent(), LIBRARY_WORDS);
    const toast = page.locator('[data-sonner-toast][data-type="error"]');
    await toast.first().waitFor(WAIT).catch(fail);
    assert.ok((await toast.first().textContent()).includes(sentence), 'the toast says what the page says');
    assert.match(app.readLog(), /Connection refused|Failed to connect/, 'the library’s words are in the log');
  });
}

/**
 * The built-in model of the catalogue row `id` made from `file`: placed where its download would
 * put it, and chosen for summaries.
 */
async function useBuiltinModel(app, id, file) {
  const { path: place } = await app.call('builtin_ai_get_model_info', { modelName: id });
  mkdirSync(path.dirname(place), { recursive: true });
  copyFileSync(file, place);
  await app.call('api_save_model_config', {
    provider: 'builtin-ai', model: id, whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null,
  });
}

/**
 * The program with a model catalogue of the rows `models` (written into `folder`), its main window
 * open.
 */
async function appWithCatalogue(t, folder, models) {
  const catalogue = path.join(folder, 'catalogue.json');
  writeFileSync(catalogue, JSON.stringify({ models }));
  const app = await startApp(t, { env: { TOVRINAX_MODEL_CATALOGUE: catalogue, OMP_NUM_THREADS: '1' } });
  return { app, ...(await openMainWindow(t, app)) };
}

test('a transcript three times the model’s context is summarised in sections; a model that reads 512 tokens is named by its limit', async (t) => {
  const folder = tempFolder('long-summary');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  // Words of three letters, each a token of the model with the space before it: four characters a token.
  const words = ['ann', 'bob', 'cat', 'dan', 'eve', 'fay', 'gus', 'hal', 'ivy', 'jon', 'kim', 'lea', 'max', 'ned', 'oli', 'pam'];
  const answer = `\\n=The team agreed to ship the release on Friday. <turn|>`;
  const wide = tinyModel(folder, 'wide.gguf', ['--context', '8192', '--words', words.join(','), '--vocab', '640', '--chain', answer, '--pad-to', '1100000']);
  const narrow = tinyModel(folder, 'narrow.gguf', ['--context', '512', '--words', words.join(','), '--vocab', '640', '--chain', answer, '--pad-to', '1100000']);
  const row = (id, file) => ({
    id, display_name: id, gguf_file: path.basename(file), url: `https://huggingface.co/test/tiny/resolve/main/${path.basename(file)}`,
    size_mb: 1, prompt_family: 'gemma4', stop_tokens: ['<turn|>'], temperature: 0, top_k: 1, top_p: 1, context_size: 131072, n_layers: 2,
  });
  const { app, page, fail } = await appWithCatalogue(t, folder, [row('tiny:wide', wide), row('tiny:narrow', narrow)]);

  // 3 × 8192 tokens of four characters: the transcript's lines, each a few words long.
  const lines = [];
  for (let n = 0, chars = 0; chars < 3 * 8192 * 4; ++n) {
    const text = Array.from({ length: 12 }, (_, k) => words[(n * 7 + k * 3) % words.length]).join(' ');
    chars += text.length + 1;
    lines.push({ id: `s${n}`, text, timestamp: '00:00', audio_start_time: n * 4, audio_end_time: n * 4 + 4, duration: 4 });
  }
  const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: 'Long review', transcripts: lines });
  const summarise = async () => {
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
    await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
  };

  await useBuiltinModel(app, 'tiny:wide', wide);
  await summarise();
  await page.getByTestId('summary-view').waitFor({ timeout: scaled(120_000) }).catch(fail);
  const stored = await app.call('api_get_summary', { meetingId });
  const plan = stored.data.context_info;
  assert.equal(plan.mode, 'chunked', JSON.stringify(plan));
  assert.ok(plan.chunks >= 3, `${plan.chunks} sections`);
  assert.notEqual(plan.reason, 'overflow', 'the sections fit the model at the first go');
  assert.equal(plan.context, 8192, 'the run is planned for the context the model was trained on');

  const { meeting_id: second } = await app.call('api_save_transcript', { meetingTitle: 'Long review again', transcripts: lines });
  await useBuiltinModel(app, 'tiny:narrow', narrow);
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(second)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
  await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
  const error = page.getByTestId('summary-error');
  await error.waitFor({ timeout: scaled(120_000) }).catch(fail);
  const text = await error.textContent();
  assert.match(text, /reads at most 512 tokens/);
  assert.doesNotMatch(text, /did not produce an answer|smaller model|tokens long/);
  await page.getByTestId('summary-error-larger-model').click();
  await page.waitForURL(/\/settings\?tab=summaryModel/, WAIT).catch(fail);
  assert.match(app.readLog(), /The prompt is \d+ tokens long, more than a context of 512 tokens/);
});

// A model of an encoder and a decoder (T5) loads but writes no answer a token after the other: the
// page says so in the interface language and offers another model, the one step that helps.
test('a summary model that writes no answer is said so in French and Korean, with the way to another model', async (t) => {
  const folder = tempFolder('not-chat');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const t5 = path.join(folder, 'tiny-t5.gguf');
  execFileSync('/usr/bin/python3', [path.join(ROOT, 'scripts/fixtures/make_tiny_t5.py'), t5]);
  const { app, page, fail } = await appWithCatalogue(t, folder, [{
    id: 'tiny:t5', display_name: 'Tiny T5', gguf_file: 'tiny-t5.gguf', url: 'https://huggingface.co/test/tiny/resolve/main/tiny-t5.gguf',
    size_mb: 1, prompt_family: 'gemma4', stop_tokens: ['</s>'], temperature: 0, top_k: 1, top_p: 1, context_size: 512, n_layers: 1,
  }]);
  await useBuiltinModel(app, 'tiny:t5', t5);
  const lines = [{ id: 's0', text: 'The team agreed to ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }];
  for (const [language, says, offer] of [
    ['fr', /ne peut pas écrire de résumé ni de réponse/, 'Choisir un autre modèle'],
    ['ko', /요약이나 답변을 쓸 수 없습니다/, '다른 모델 고르기'],
  ]) {
    const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: `Review ${language}`, transcripts: lines });
    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
    await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
    await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
    await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
    const error = page.getByTestId('summary-error');
    await error.waitFor({ timeout: scaled(120_000) }).catch(fail);
    const text = await error.textContent();
    assert.match(text, says);
    assert.doesNotMatch(text, /notChat|\|/);
    const step = page.getByTestId('summary-error-larger-model');
    assert.equal(await step.textContent(), offer);
    await step.click();
    await page.waitForURL(/\/settings\?tab=summaryModel/, WAIT).catch(fail);
  }
});

// The same T5 file placed in LM Studio's folder (grown to a model's size, which the folder's scan
// asks for): listed as no summary model, as an embedding model is, and never proposed for summaries.
// Chosen before all the same, it is not ready, and Settings › Summary says why in the interface
// language before a summary is asked for; the model form does not offer it.
test('a T5 model in another program’s folder is listed as one summaries cannot use', async (t) => {
  const app = await startApp(t, { env: { OMP_NUM_THREADS: '1' } });
  const { page, fail } = await openMainWindow(t, app);
  const folder = path.join(app.folders.home, '.lmstudio', 'models', 'test', 'tiny-t5');
  mkdirSync(folder, { recursive: true });
  const placed = path.join(folder, 'tiny-t5.gguf');
  execFileSync('/usr/bin/python3', [path.join(ROOT, 'scripts/fixtures/make_tiny_t5.py'), placed]);
  truncateSync(placed, 60 * 1024 * 1024);
  const listed = await app.call('builtin_ai_rescan');
  const t5 = listed.find((model) => model.gguf_file === placed);
  assert.ok(t5, `listed: ${listed.map((model) => model.gguf_file).join(', ')}`);
  assert.deepEqual([t5.external, t5.source, t5.supported], [true, 'lm_studio', false]);
  assert.notEqual(await app.call('builtin_ai_get_available_summary_model'), t5.name);

  await app.call('api_save_model_config', { provider: 'builtin-ai', model: t5.name, whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null });
  assert.equal(await app.call('builtin_ai_is_model_ready', { modelName: t5.name, refresh: true }), false);
  await page.evaluate(() => {
    localStorage.setItem('tovrinax.expertMode', '1');
    localStorage.setItem('tovrinax.uiLanguage', 'de');
  });
  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  const status = page.locator(`[data-testid="settings-summary-builtin"][data-view="unsupported"][data-model="${t5.name}"]`);
  await status.waitFor(WAIT).catch(fail);
  assert.match(await status.textContent(), /kann keine Zusammenfassungen schreiben: .*T5.* Wählen Sie ein anderes Modell\.$/);
  assert.doesNotMatch(await status.textContent(), /ext:/);
  assert.equal(await page.getByTestId('settings-summary-download').count(), 0);
  const choice = page.getByTestId('model-form-model');
  await choice.waitFor(WAIT).catch(fail);
  await waitInPage(page, () => !document.querySelector('[data-testid="model-form-model"]')?.hasAttribute('disabled'), 30_000).catch(fail);
  const offered = await choice.locator('option').evaluateAll((options) => options.map((option) => option.value));
  assert.ok(!offered.includes(t5.name), `offered: ${offered.join(', ')}`);
});

test('a model found in Ollama’s folder is named by its manifest everywhere, and the built-in models by their names', async (t) => {
  const app = await startApp(t, { env: { OMP_NUM_THREADS: '1' } });
  const { page, fail } = await openMainWindow(t, app);
  // Ollama's store in the test's own home: a manifest naming the model's blob.
  const store = path.join(app.env.HOME, '.ollama', 'models');
  const blob = 'sha256-' + 'a'.repeat(64);
  mkdirSync(path.join(store, 'blobs'), { recursive: true });
  tinyModel(path.join(store, 'blobs'), blob, ['--chain', '\\n=The budget is approved.']);
  const manifest = path.join(store, 'manifests', 'registry.ollama.ai', 'library', 'tinyllama');
  mkdirSync(manifest, { recursive: true });
  writeFileSync(path.join(manifest, 'latest'), JSON.stringify({
    schemaVersion: 2,
    layers: [{ mediaType: 'application/vnd.ollama.image.model', digest: `sha256:${'a'.repeat(64)}`, size: statSync(path.join(store, 'blobs', blob)).size }],
  }));

  const listed = await app.call('builtin_ai_rescan');
  const found = listed.find((model) => model.display_name === 'tinyllama:latest');
  assert.ok(found, `listed: ${listed.map((model) => `${model.name}=${model.display_name}`).join(', ')}`);
  assert.ok(found.name.startsWith('ext:'));
  // The catalogue's models by their names in English, never in another language.
  for (const model of listed.filter((entry) => !entry.name.startsWith('ext:')))
    assert.doesNotMatch(model.display_name, /[\u3400-\u9fff]/u, `${model.name} is named “${model.display_name}”`);
  assert.ok(listed.some((model) => /Ostrel/.test(model.display_name) && /^[\x20-\x7e]+$/.test(model.display_name)));

  await app.call('api_save_model_config', { provider: 'builtin-ai', model: found.name, whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null });
  await page.evaluate(() => localStorage.setItem('tovrinax.expertMode', '1'));

  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  const status = page.getByTestId('settings-summary-builtin');
  await status.filter({ hasText: 'tinyllama:latest' }).waitFor(WAIT).catch(fail);
  assert.doesNotMatch(await status.textContent(), /ext:|[0-9a-f]{12}/);

  await page.goto(`${app.url}/settings?tab=summaryModel`, { waitUntil: 'domcontentloaded' });
  const choice = page.getByTestId('model-form-model');
  await choice.locator('option', { hasText: 'tinyllama:latest' }).waitFor({ state: 'attached', ...WAIT }).catch(fail);
  assert.doesNotMatch(await choice.textContent(), /ext:/);

  await app.call('api_save_transcript', {
    meetingTitle: 'Budget review',
    transcripts: [{ id: 's1', text: 'The budget is approved for next year.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('ask-page').waitFor(WAIT).catch(fail);
  await page.getByTestId('ask-input').fill('Is the budget approved?');
  await page.getByTestId('ask-input').press('Enter');
  await page.getByText('Model: tinyllama:latest').waitFor({ timeout: scaled(60_000) }).catch(fail);
});

test('a summary that failed offline says why in the language the page speaks now, after a switch of language', async (t) => {
  const app = await startApp(t);
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { language: 'ja', ...WAIT });
  // An online provider while the network switch is off: the run fails before anything leaves.
  await app.call('api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'large-v3', apiKey: 'sk-test', ollamaEndpoint: null });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'リリース計画',
    transcripts: [{ id: 's1', text: 'We ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 }],
  });
  const meeting = `${app.url}/meeting-details?id=${encodeURIComponent(id)}`;
  await page.goto(meeting, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
  await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
  const error = page.getByTestId('summary-error');
  await error.filter({ hasText: 'オフラインです' }).waitFor(WAIT).catch(fail);

  await page.goto(`${app.url}/settings`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('settings-ui-language').selectOption('en');
  await page.goto(meeting, { waitUntil: 'domcontentloaded' });
  await error.waitFor(WAIT).catch(fail);
  assert.match(await error.textContent(), /^You are offline\. Switch to “Can sync” first to use the network\./);
  assert.doesNotMatch(await page.getByTestId('summary-panel').textContent(), /[\u3040-\u30ff]/u, 'no Japanese left beside the meeting’s own words');
});

// What the meeting page shows once a summary failed and none was stored before: one state, never
// the invitation to make a first summary beside the failure. `texts` are the language's words.
async function saysOneFailedState(page, fail, texts) {
  const card = page.getByTestId('summary-empty');
  await card.locator('[data-testid="summary-error"]').waitFor({ timeout: scaled(120_000) }).catch(fail);
  assert.equal(await card.getAttribute('data-failed'), 'true');
  assert.equal(await page.getByTestId('summary-empty-title').textContent(), texts.failed);
  const panel = await page.getByTestId('summary-panel').textContent();
  assert.ok(!panel.includes(texts.noSummaryYet), `"${texts.noSummaryYet}" beside the failure: ${panel}`);
  assert.equal(await page.getByTestId('summary-empty-generate').textContent(), texts.retry);
  assert.equal(await page.getByTestId('summary-status').count(), 0, 'no second line that says it failed');
  return (await page.getByTestId('summary-error').textContent()).trim();
}

const FAILED_STATE = {
  en: { failed: 'The summary could not be made', noSummaryYet: 'No summary yet', retry: 'Try again' },
  de: { failed: 'Die Zusammenfassung konnte nicht erstellt werden', noSummaryYet: 'Noch keine Zusammenfassung', retry: 'Erneut versuchen' },
};

async function summariseFromEmpty(page, fail, app, meetingId, language) {
  await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
  await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
  await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
  await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
}

test('a summary an online provider refuses is one failed state in English and German, and Try again makes it', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startApp(t, { env: standIn.env });
  await setOnline(app);
  const { page, fail } = await openMainWindow(t, app);
  await app.call('api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'large-v3', apiKey: 'sk-test', ollamaEndpoint: null });
  for (const [language, says] of [['en', /^The model provider answered with an error \(HTTP 503\)\. Try again later/], ['de', /HTTP 503/]]) {
    await standIn.clearChatRules();
    await standIn.chatRule({ status: 503 });
    const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: `Review ${language}`,
      transcripts: [{ id: 's0', text: 'The team agreed to ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }] });
    await summariseFromEmpty(page, fail, app, meetingId, language);
    const text = await saysOneFailedState(page, fail, FAILED_STATE[language]);
    assert.match(text, says);
    assert.doesNotMatch(text, LIBRARY_WORDS);
    if (language === 'de') assert.doesNotMatch(text, /provider answered/, 'said in German');
    // The provider answers again: Try again makes the summary, and the failure is gone.
    await standIn.clearChatRules();
    await standIn.chatRule({ reply: '# Review\n\n- The team ships on Friday.' });
    await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
    await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
    await page.getByTestId('summary-result').waitFor({ timeout: scaled(60_000) }).catch(fail);
    assert.equal(await page.getByTestId('summary-error').count(), 0);
  }
});

// The built-in helper runs a tiny scripted model that writes one sentence over and over: it stops
// only at its answer limit, with the context far from full.
test('a built-in model that repeats itself to its answer limit is said so in English and German, with a larger model offered', async (t) => {
  const folder = tempFolder('looping-model');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const words = ['the', 'team', 'will', 'ship', 'on', 'friday'];
  const looping = tinyModel(folder, 'looping.gguf', ['--context', '8192', '--words', words.join(','), '--vocab', '640',
    '--chain', '\\n=The team will ship on Friday. ...', '--pad-to', '1100000']);
  const { app, page, fail } = await appWithCatalogue(t, folder, [{
    id: 'tiny:loop', display_name: 'Tiny loop', gguf_file: 'looping.gguf', url: 'https://huggingface.co/test/tiny/resolve/main/looping.gguf',
    size_mb: 1, prompt_family: 'gemma4', stop_tokens: ['<turn|>'], temperature: 0, top_k: 1, top_p: 1, context_size: 8192, n_layers: 2,
  }]);
  await useBuiltinModel(app, 'tiny:loop', looping);
  for (const [language, says, offer] of [
    ['en', /^The model began repeating itself/, 'Choose a larger model'],
    ['de', /^Das Modell hat angefangen, sich zu wiederholen/, 'Ein größeres Modell wählen'],
  ]) {
    const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: `Loop ${language}`,
      transcripts: [{ id: 's0', text: 'The team will ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }] });
    await summariseFromEmpty(page, fail, app, meetingId, language);
    const text = await saysOneFailedState(page, fail, FAILED_STATE[language]);
    assert.match(text, says);
    assert.doesNotMatch(text, /context|Kontext/i, 'the context was not full');
    const step = page.getByTestId('summary-error-larger-model');
    assert.equal(await step.textContent(), offer);
  }
  assert.match(app.readLog(), /stopped at the answer budget \(finish reason "length", reply_len: \d+, repeating itself\)/);
});
