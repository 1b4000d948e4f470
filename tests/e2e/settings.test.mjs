// The settings page in headless Chromium against the real program: every tab in English, German
// and Simplified Chinese without a raw key, the interface language switched there for every page,
// and a new user's road to a first summary: the first run with "Later", Ollama (the stand-in)
// chosen on the settings page, a summary on the meeting page; without any model the meeting page
// opens the model-needed dialog instead.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { startApp } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

const WAIT = { timeout: 20_000 };
// A dictionary key shown instead of its text.
const RAW_KEY = /\b(?:up|v1[89]\d?|v20|recUi|mcpUi|sumUi|modelsDir|asrModel|settings|langLink|language|shell|recbar)\.[A-Za-z0-9_.]*[A-Za-z0-9_]\b/;
const RAIL_SETTINGS = { en: 'Settings', de: 'Einstellungen', 'zh-CN': '设置' };
const TABS = ['language', 'account', 'notifications', 'calendar', 'phone', 'recording', 'summaryModels', 'liveTranslation', 'liveCopilot', 'voiceprints', 'data'];
// Words that give another language away on a page that should have none of it.
const FOREIGN = { en: /[\u4e00-\u9fff]|Einstellungen/, de: /[\u4e00-\u9fff]|\bSettings\b|\bRecording\b/, 'zh-CN': /設定|錄音|語言|\bSettings\b/ };

async function open(t, options = {}) {
  const { page, consoleLines } = await openBrowser(t);
  const app = await startApp(t, options);
  await page.goto(app.startUrl);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  return { page, app, fail };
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
  await page.getByTestId('summary-view').waitFor({ timeout: 60_000 }).catch(fail);
  assert.match(await page.getByTestId('summary-view').textContent(), /budget is approved/);
});
