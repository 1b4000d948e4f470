// The start screen's summary-model check against the page's real configuration store: the stored
// choice arrives after the page's first drawing (as it does from the program), and a built-in
// model is on disk. The check must judge the stored choice, never the store's placeholder.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { ConfigProvider } from '../config/ConfigContext';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
vi.mock('../models/ModelDownloads', () => ({
  useModelDownloads: () => ({ progress: {}, failures: {}, items: {}, active: null, keys: [] }),
  modelDownloadQueue: () => ({ queue: () => {}, retry: () => {} }),
}));
vi.mock('../models/DamagedModels', () => ({ DamagedModels: () => null }));
vi.mock('../recording/LanguageChoice', () => ({ useTranslationModel: () => null }));
vi.mock('../config/speechModel', async (original) => ({
  ...(await original<typeof import('../config/speechModel')>()),
  ensureWorkingSpeechModel: async () => null,
  machineSpeechProfile: async () => ({ gpuCapable: false, gpuReady: false, strongCpu: true }),
  isSpeechModelInstalled: async () => true,
  currentTranscriptPick: async () => ({ provider: 'localWhisper', model: 'tiny' }),
}));
const { ReadinessBanner } = await import('./ReadinessBanner');

let answerConfig: (config: unknown) => void = () => {};

beforeEach(() => {
  bridge.calls.length = 0;
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  localStorage.setItem('primaryLanguage', 'en');
  bridge.answers = {
    api_get_model_config: () => new Promise((resolve) => (answerConfig = resolve)),
    api_get_transcript_config: { provider: 'localWhisper', model: 'tiny', apiKey: null },
    api_get_api_key: null,
    get_recording_preferences: null,
    get_ollama_models: [],
    gpu_state_get: null,
    gpu_runtime_status: null,
    set_language_preference: null,
    set_meeting_languages: null,
    ui_language_choice: null,
    ui_language_set: null,
    output_language_set: null,
    builtin_ai_get_recommended_model: 'gemma4:e2b',
    builtin_ai_list_models: [
      { name: 'gemma4:e2b', size_mb: 2000, status: { type: 'not_downloaded' } },
      { name: 'tiny:llama', size_mb: 60, status: { type: 'available' } },
      { name: 'wanted:4b', size_mb: 2600, status: { type: 'not_downloaded' } },
    ],
    builtin_ai_is_model_ready: (args?: { modelName?: string }) => args?.modelName === 'tiny:llama',
    builtin_ai_get_available_summary_model: 'tiny:llama',
    api_save_model_config: null,
    [Command.plugin_event_emit]: null,
  };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

async function openHome(stored: unknown) {
  render(
    <LanguageProvider>
      <ConfigProvider>
        <ReadinessBanner />
      </ConfigProvider>
    </LanguageProvider>,
  );
  // The banner's first rounds run while the stored choice is still on its way.
  for (let i = 0; i < 5; i += 1) await act(async () => {});
  answerConfig(stored);
  for (let i = 0; i < 5; i += 1) await act(async () => {});
  return bridge.calls.filter((call) => call.command === Command.api_save_model_config).map((call) => call.args);
}

it.each([
  ['an Ollama choice', { provider: 'ollama', model: 'llama3.2:1b', whisperModel: 'base', ollamaEndpoint: null }, []],
  ['an online provider', { provider: 'openai', model: 'gpt-4o-mini', whisperModel: 'base', ollamaEndpoint: null }, []],
  ['a ready built-in model', { provider: 'builtin-ai', model: 'tiny:llama', whisperModel: 'base', ollamaEndpoint: null }, []],
  // A built-in choice still to be downloaded gives way to the model that is there, keeping the rest.
  [
    'a built-in model not downloaded yet',
    { provider: 'builtin-ai', model: 'wanted:4b', whisperModel: 'base', ollamaEndpoint: null },
    [{ provider: 'builtin-ai', model: 'tiny:llama', whisperModel: 'base', apiKey: null, ollamaEndpoint: null }],
  ],
  // One whose file is gone stays chosen: the settings and the meeting page say it is gone and
  // offer the one that is there, never putting it in its place unsaid.
  ['a built-in model no longer on disk', { provider: 'builtin-ai', model: 'gone:1b', whisperModel: 'base', ollamaEndpoint: null }, []],
])('with %s stored, opening the home page saves only what the stored choice calls for', async (_name, stored, saves) => {
  expect(await openHome(stored)).toEqual(saves);
});

it('saves nothing when the stored choice could not be read', async () => {
  bridge.answers.api_get_model_config = new Error('database is locked');
  render(
    <LanguageProvider>
      <ConfigProvider>
        <ReadinessBanner />
      </ConfigProvider>
    </LanguageProvider>,
  );
  for (let i = 0; i < 10; i += 1) await act(async () => {});
  expect(bridge.calls.filter((call) => call.command === Command.api_save_model_config)).toEqual([]);
});
