// The settings page in headless Chromium against the real program: every tab in English, German
// and Simplified Chinese without a raw key, the interface language switched there for every page,
// and a new user's road to a first summary: the first run with "Later", Ollama (the stand-in)
// chosen on the settings page, a summary on the meeting page; without any model the meeting page
// opens the model-needed dialog instead. The model form pulls a model into Ollama, lists an online
// provider's models and keeps LM Studio's address, and the move of an earlier setup to LM Studio
// is told until the user says OK.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, setOnline, startApp, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const WAIT = { timeout: scaled(20_000) };
// A dictionary key shown instead of its text.
const RAW_KEY = /\b(?:modelForm|builtinModel|up|v1[89]\d?|v20|recUi|mcpUi|sumUi|modelsDir|asrModel|settings|langLink|language|shell|recbar)\.[A-Za-z0-9_.]*[A-Za-z0-9_]\b/;
const RAIL_SETTINGS = { en: 'Settings', de: 'Einstellungen', 'zh-CN': '设置' };
const TABS = ['language', 'account', 'notifications', 'calendar', 'phone', 'recording', 'summaryModels', 'liveTranslation', 'liveCopilot', 'voiceprints', 'data'];
// Words that give another language away on a page that should have none of it.
const FOREIGN = { en: /[\u4e00-\u9fff]|Einstellungen/, de: /[\u4e00-\u9fff]|\bSettings\b|\bRecording\b/, 'zh-CN': /設定|錄音|語言|\bSettings\b/ };

async function open(t, options = {}) {
  const { page, consoleLines, context } = await openBrowser(t);
  const app = await startApp(t, options);
  await page.goto(app.startUrl);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  return { page, app, fail, context };
}

test('every tab in English, German and Simplified Chinese, and the language switched there for every page', async (t) => {
  const { page, app, fail } = await open(t);
  await finishFirstRun(page, fail, WAIT);
  for (const language of ['en', 'de', 'zh-CN']) {
    await page.goto(`${app.url}/settings`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('settings-ui-language').selectOption(language);
    await page.getByTestId('settings-page').waitFor(WAIT).catch(fail);
    for (const tab of TABS) {
      await page.getByTestId(`settings-tab-${tab}`).click();
      await page.locator(`[data-testid="settings-content"][data-tab="${tab}"]`).waitFor(WAIT).catch(fail);
      if (tab === 'recording') await page.getByTestId('settings-speech-files').waitFor(WAIT).catch(fail);
      if (tab === 'summaryModels') await page.getByTestId('settings-summary-builtin').waitFor(WAIT).catch(fail);
      if (tab === 'liveTranslation') await page.getByTestId('lt-target').waitFor(WAIT).catch(fail);
      const text = await page.getByTestId('settings-page').innerText();
      assert.doesNotMatch(text, RAW_KEY, `${language} ${tab}`);
      // The language lists name each language in itself; everything else speaks the page's language only.
      const ownWords =
        tab === 'liveTranslation'
          ? await page.getByTestId('settings-page').evaluate((element) => {
              const copy = element.cloneNode(true);
              copy.querySelector('[data-testid="lt-target"]')?.remove();
              return copy.textContent;
            })
          : text;
      if (tab !== 'language') assert.doesNotMatch(ownWords, FOREIGN[language], `${language} ${tab}`);
      // No control that does nothing: a control of a part this version lacks is disabled and says why.
      for (const unbuilt of await page.locator('[data-testid="settings-unbuilt"] input, [data-not-yet]').all()) {
        assert.equal(await unbuilt.isDisabled(), true);
        assert.ok((await unbuilt.getAttribute('aria-label')).length > 0);
      }
    }
    // Every page follows: the rail of the main frame speaks the chosen language.
    await page.goto(`${app.url}/`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
    assert.equal(await page.getByTestId('rail-settings').getAttribute('title'), RAIL_SETTINGS[language]);
  }
});

test('a change made on one settings page survives a save on another page that stayed open meanwhile', async (t) => {
  const { page, app, fail, context } = await open(t);
  await finishFirstRun(page, fail, WAIT);
  await page.evaluate(() => localStorage.setItem('tovrinax.expertMode', '1'));
  const other = await context.newPage();
  const show = async (shown, tab, ready) => {
    await shown.goto(`${app.url}/settings?tab=${tab}`, { waitUntil: 'domcontentloaded' });
    await shown.locator(`[data-testid="${ready}"]:not([disabled])`).waitFor(WAIT).catch(fail);
  };
  const stored = async (command, keys) => {
    const record = await app.call(command);
    return Object.fromEntries(keys.map((key) => [key, record[key]]));
  };
  const until = (command, key, value) =>
    waitUntil(async () => (await app.call(command))[key] === value, 10_000, () => `${command} never had ${key} = ${value}`);

  // The recording preferences are one record: the name typed on one page, the speech device and hot
  // words stored by the speech settings, and a switch on the page that was opened first.
  await show(page, 'recording', 'settings-echo-guard');
  await show(other, 'recording', 'settings-my-name');
  await other.getByTestId('settings-my-name').fill('Aiko');
  await other.getByTestId('settings-my-name').blur();
  await until('get_recording_preferences', 'my_name', 'Aiko');
  await app.call('asr_set_settings', { device: 'cpu', hotwords: 'Mirola\nTovrinax' });
  await page.getByTestId('settings-echo-guard').click();
  await until('get_recording_preferences', 'echo_guard', false);
  const recordingKeys = ['my_name', 'sherpa_device', 'sherpa_hotwords', 'echo_guard'];
  assert.deepEqual(await stored('get_recording_preferences', recordingKeys), { my_name: 'Aiko', sherpa_device: 'cpu', sherpa_hotwords: 'Mirola\nTovrinax', echo_guard: false });
  // The page that saved now shows the name, and leaving its field does not blank it.
  const name = page.getByTestId('settings-my-name');
  await waitUntil(async () => (await name.inputValue()) === 'Aiko', 10_000, async () => `the name shown is "${await name.inputValue()}"`);
  await name.focus();
  await name.blur();
  await page.getByTestId('settings-source-tracks').click();
  await until('get_recording_preferences', 'save_source_tracks', false);
  assert.equal((await app.call('get_recording_preferences')).my_name, 'Aiko');

  // The model options are one record too: glossary correction switched off on one page, a thinking
  // switch on the other.
  await show(page, 'summaryModels', 'thinking-summaryAllowThinking');
  await show(other, 'summaryModels', 'settings-glossary');
  await other.getByTestId('settings-glossary').click();
  await until('llm_options_get', 'glossaryAutoCorrect', false);
  await page.getByTestId('thinking-summaryAllowThinking').click();
  await until('llm_options_get', 'summaryAllowThinking', true);
  assert.deepEqual(await stored('llm_options_get', ['glossaryAutoCorrect', 'summaryAllowThinking']), { glossaryAutoCorrect: false, summaryAllowThinking: true });
  await waitUntil(async () => !(await page.getByTestId('settings-glossary').isChecked()), 10_000, () => 'the page that saved still shows glossary correction on');
});

async function meetingWithTranscript(app) {
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Weekly sync',
    transcripts: [
      { id: 's1', text: 'The budget is approved and we ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 },
      { id: 's2', text: 'Bob sends the release notes on Monday.', timestamp: '00:04', audio_start_time: 4, audio_end_time: 7 },
    ],
  });
  return saved.meeting_id;
}

test('a new user chooses Ollama on the settings page and gets a summary; with no model the meeting page asks for one', async (t) => {
  const standIn = await startStandIn(t);
  const { page, app, fail } = await open(t, { env: standIn.env });
  await finishFirstRun(page, fail, WAIT);
  const id = await meetingWithTranscript(app);

  // No model on this computer: the meeting page opens the model-needed dialog.
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click();
  await page.getByTestId('summary-options-start').click();
  await page.locator('[data-testid="model-needed-dialog"][data-need="download"]').waitFor(WAIT).catch(fail);
  await page.keyboard.press('Escape');

  // The settings page: expert mode, Ollama at the stand-in, its listed model, saved.
  await standIn.chatRule({ reply: '# Decisions\n- The budget is approved\n- We ship on Friday' });
  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('settings-expert').check();
  await page.getByTestId('model-form-provider').selectOption('ollama');
  await page.getByTestId('model-form-endpoint').fill(standIn.url());
  await page.locator('[data-testid="model-form-model"] option[value="qwen2:7b"]').waitFor({ state: 'attached', ...WAIT }).catch(fail);
  await page.getByTestId('model-form-model').selectOption('qwen2:7b');
  await page.getByTestId('model-form-save').click();
  await page.getByTestId('settings-summary-external').waitFor(WAIT).catch(fail);
  const stored = await app.call('api_get_model_config');
  assert.deepEqual([stored.provider, stored.model], ['ollama', 'qwen2:7b']);

  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click();
  await page.getByTestId('summary-options-start').click();
  await page.getByTestId('summary-view').waitFor({ timeout: scaled(60_000) }).catch(fail);
  assert.match(await page.getByTestId('summary-view').textContent(), /budget is approved/);
});

test('the model form pulls a model into Ollama and lists an online provider’s models from the key typed', async (t) => {
  const standIn = await startStandIn(t);
  const { page, app, fail } = await open(t, { env: standIn.env });
  await finishFirstRun(page, fail, WAIT);
  await setOnline(app);
  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('settings-expert').check();

  // Ollama at the stand-in: a model pulled by name arrives, is listed and chosen.
  await page.getByTestId('model-form-provider').selectOption('ollama');
  await page.getByTestId('model-form-endpoint').fill(standIn.url());
  await page.locator('[data-testid="model-form-model"] option[value="qwen2:7b"]').waitFor({ state: 'attached', ...WAIT }).catch(fail);
  await page.getByTestId('model-form-ollama-pull-name').fill('mistral:7b');
  await page.getByTestId('model-form-ollama-pull').click();
  await page.locator('[data-testid="model-form-ollama-pull-outcome"][data-key="ollamaPull.done"]').waitFor(WAIT).catch(fail);
  await waitUntil(async () => (await page.getByTestId('model-form-model').inputValue()) === 'mistral:7b', 20_000, () => 'the pulled model is not chosen');
  assert.ok((await standIn.requests()).some((r) => r.method === 'POST' && r.path === '/api/pull' && JSON.parse(r.body).name === 'mistral:7b'));

  // OpenAI: the key typed asks the provider for its chat models, which replace the text field.
  await page.getByTestId('model-form-provider').selectOption('openai');
  await page.getByTestId('model-form-key').fill('sk-stand-in');
  const offered = () => page.locator('[data-testid="model-form-model"] option').evaluateAll((all) => all.map((option) => option.value));
  await waitUntil(async () => (await offered()).includes('o3-mini'), 20_000, async () => `the provider's list never came: ${await offered()}`);
  assert.deepEqual((await offered()).filter((id) => /embedding|whisper|dall-e/.test(id)), []);
  const asked = (await standIn.requests()).filter((r) => r.path === '/v1/models' && r.host.startsWith('api.openai.com'));
  assert.equal(asked.at(-1)?.headers.authorization, 'Bearer sk-stand-in');
  await page.getByTestId('model-form-model').selectOption('o3-mini');
  await page.getByTestId('model-form-save').click();
  await waitUntil(async () => (await app.call('api_get_model_config')).model === 'o3-mini', 20_000, () => 'the chosen model was not saved');
  assert.equal((await app.call('api_get_model_config')).provider, 'openai');
});

test('a summary setup moved to LM Studio at start is told until OK, and LM Studio’s address is kept in its own settings', async (t) => {
  const standIn = await startStandIn(t);
  const { page, app, fail } = await open(t, { env: standIn.env });
  await finishFirstRun(page, fail, WAIT);
  // An own server at LM Studio's port, as earlier versions were set up for it.
  await app.call('api_save_custom_openai_config', { endpoint: 'http://localhost:1234/v1', apiKey: null, model: 'qwen3-8b', maxTokens: null, temperature: null, topP: null });
  await app.call('api_save_model_config', { provider: 'custom-openai', model: 'qwen3-8b', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null });
  await app.restart();
  await waitUntil(async () => (await app.call('lmstudio_get_settings')).migratedNotice === true, 30_000, () => 'the setup was not moved to LM Studio');
  assert.equal((await app.call('api_get_model_config')).provider, 'lmstudio');

  await page.goto(app.startUrl);
  const notice = page.locator('[data-sonner-toast]').filter({ hasText: 'LM Studio directly' });
  await notice.waitFor(WAIT).catch(fail);
  await notice.getByRole('button', { name: 'OK' }).click();
  await waitUntil(async () => (await app.call('lmstudio_get_settings')).migratedNotice === false, 10_000, () => 'the notice was not acknowledged');

  // The moved address (LM Studio's default) answers nothing here; the address of the stand-in lists its models.
  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('settings-expert').check();
  const address = page.getByTestId('model-form-lmstudio-endpoint');
  await waitUntil(async () => (await address.inputValue()) === 'http://localhost:1234', 20_000, async () => `the address shown is ${await address.inputValue()}`);
  await address.fill(`${standIn.url()}/v1/`);
  await page.locator('[data-testid="model-form-model"] option[value="gemma-3-4b"]').waitFor({ state: 'attached', ...WAIT }).catch(fail);
  await page.getByTestId('model-form-model').selectOption('gemma-3-4b');
  await page.getByTestId('model-form-save').click();
  await waitUntil(async () => (await app.call('api_get_model_config')).model === 'gemma-3-4b', 20_000, () => 'the chosen model was not saved');
  assert.equal((await app.call('api_get_model_config')).provider, 'lmstudio');
  assert.deepEqual(await app.call('lmstudio_get_settings'), { endpoint: standIn.url(), migratedNotice: false });
  // Nothing of it is lost at the next start.
  await app.restart();
  assert.deepEqual(await app.call('lmstudio_get_settings'), { endpoint: standIn.url(), migratedNotice: false });
  assert.equal((await app.call('api_get_model_config')).model, 'gemma-3-4b');
});
