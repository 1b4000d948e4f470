import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { forgetSharedAnswers } from '../bridge/shared';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
// The commands the provider reads at start, each answering nothing until a test says otherwise.
const AT_START = [
  Command.api_get_api_key,
  Command.api_get_custom_openai_config,
  Command.api_get_model_config,
  Command.api_get_transcript_config,
  Command.check_first_launch,
  Command.get_database_directory,
  Command.get_default_recordings_folder_path,
  Command.get_notification_settings,
  Command.get_ollama_models,
  Command.get_recording_preferences,
  Command.gpu_state_get,
  Command.set_language_preference,
  Command.set_meeting_languages,
  Command.whisper_get_models_directory,
];
let answers: Record<string, unknown> = {};
const calledWith = (command: string, args: Record<string, unknown>) => expect(bridge.calls).toContainEqual({ command, args });
let uiLanguage = 'fr';
vi.mock('../i18n', () => ({ useLanguage: () => ({ lang: uiLanguage }), useT: () => (key: string) => key }));
const { translateActiveMessage } = await import('../i18n/translate');

const { ConfigProvider, INITIAL_MODEL_CONFIG, useConfig } = await import('./ConfigContext');

let config: ReturnType<typeof useConfig>;
function Probe() {
  config = useConfig();
  return null;
}

async function mount() {
  await act(async () => {
    render(
      <ConfigProvider>
        <Probe />
      </ConfigProvider>,
    );
  });
}

beforeEach(() => {
  localStorage.clear();
  bridge.calls.length = 0;
  forgetSharedAnswers();
  uiLanguage = 'fr';
  bridge.answers = answers = Object.fromEntries(AT_START.map((command) => [command, null]));
});
afterEach(cleanup);

describe('ConfigProvider start', () => {
  it('a fresh profile takes the meeting language of the interface and tells the back end', async () => {
    await mount();
    expect(config.selectedLanguage).toBe('fr');
    calledWith(Command.set_language_preference, { language: 'fr' });
    expect(config.showConfidenceIndicator).toBe(true);
    expect(config.transcriptModelConfig).toEqual({ provider: 'localWhisper', model: 'large-v3-turbo', apiKey: null });
  });

  it.each([
    ['en', '["zh-TW","ja"]', ['en', 'zh-TW', 'ja']],
    ['auto', '["zh-TW"]', ['zh-TW']],
    [null, null, []],
  ])('a start with main language %j and further ones %s tells the back end %j', async (main, extras, languages) => {
    if (main !== null) localStorage.setItem('primaryLanguage', main);
    if (extras !== null) localStorage.setItem('tovrinax.asr.extraLanguages', extras);
    await mount();
    calledWith(Command.set_meeting_languages, { languages });
  });

  it('a change of the further languages tells the back end the whole list again', async () => {
    const { writeExtraLanguages } = await import('./meetingLanguages');
    writeExtraLanguages(['de', 'en', 'de'], 'en');
    expect(bridge.calls.at(-1)).toEqual({ command: Command.set_meeting_languages, args: { languages: ['en', 'de'] } });
  });

  it.each([
    [null, { usable: false, reason: 'pack_missing' }, true],
    [null, { usable: false, reason: 'no_gpu' }, false],
    [null, new Error('no gpu state'), false],
    ['false', { usable: true, pack_ready: true }, false],
    ['true', null, true],
  ])('stored automatic summary %j with GPU state %j gives %j', async (stored, gpu, on) => {
    if (stored !== null) localStorage.setItem('isAutoSummary', stored);
    answers.gpu_state_get = gpu;
    await mount();
    expect(config.isAutoSummary).toBe(on);
  });

  it('a microphone chosen before the stored preferences are read stays chosen when they arrive', async () => {
    let answerPreferences: () => void = () => {};
    answers[Command.get_recording_preferences] = () =>
      new Promise((resolve) => (answerPreferences = () => resolve({ preferred_mic_device: 'Old USB mic', preferred_system_device: 'Speakers' })));
    await mount();
    act(() => config.setSelectedDevices({ micDevice: 'Headset', systemDevice: null }));
    await act(async () => answerPreferences());
    expect(config.selectedDevices).toEqual({ micDevice: 'Headset', systemDevice: null });
  });

  it('a missing model configuration keeps the initial value and ends the loading', async () => {
    answers.api_get_model_config = null;
    await mount();
    expect(config.modelConfig).toEqual(INITIAL_MODEL_CONFIG);
    expect(config.isModelConfigLoading).toBe(false);
  });

  it.each([
    ['the library exists', false],
    ['the library is not made yet', true],
  ])('the stored configuration is read once the library exists: %s', async (_case, first) => {
    answers.check_first_launch = first;
    answers.api_get_model_config = { provider: 'ollama', model: 'llama3.2:latest', whisperModel: 'large-v3' };
    const reads = () => bridge.calls.filter((call) => call.command === Command.api_get_model_config || call.command === Command.api_get_api_key || call.command === Command.api_get_transcript_config).length;
    await mount();
    if (first) {
      expect(reads()).toBe(0);
      expect(config.isModelConfigLoading).toBe(true);
      await act(async () => emitEvent(AppEvent.database_initialized, null));
    }
    expect(config.modelConfig).toMatchObject({ provider: 'ollama', model: 'llama3.2:latest' });
    expect(config.isModelConfigLoading).toBe(false);
    // Read once, also when the library was made while the provider asked.
    await act(async () => emitEvent(AppEvent.database_initialized, null));
    expect(reads()).toBe(6);
  });

  it('a custom endpoint without a model of its own takes the summary configuration’s model', async () => {
    answers.api_get_model_config = { provider: 'custom-openai', model: 'llama3', whisperModel: null };
    answers.api_get_custom_openai_config = { endpoint: 'http://localhost:8080/v1', apiKey: null, model: '' };
    await mount();
    expect(config.modelConfig).toMatchObject({ provider: 'custom-openai', model: 'llama3', customOpenAIEndpoint: 'http://localhost:8080/v1' });
    expect(JSON.parse(localStorage.getItem('providerModelMap')!)).toEqual({ 'custom-openai': 'llama3' });

    cleanup();
    localStorage.clear();
    answers.api_get_model_config = { provider: 'custom-openai', model: '' };
    await mount();
    expect(config.modelConfig.model).toBe('');
    expect(localStorage.getItem('providerModelMap')).toBeNull();
  });

  it('an Ollama failure without a message says a problem occurred, in the interface language', async () => {
    answers.get_ollama_models = new Error('');
    await mount();
    expect(config.error).toBe(translateActiveMessage('failure.unexpected'));
    calledWith(Command.get_ollama_models, { endpoint: null });
  });
});

it('useConfig outside a provider throws', () => {
  const Bare = () => {
    useConfig();
    return null;
  };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => render(<Bare />)).toThrow('useConfig must be used within a ConfigProvider');
});
