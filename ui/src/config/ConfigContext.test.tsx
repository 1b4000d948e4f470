import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../bridge/names';

let answers: Record<string, unknown> = {};
const invoke = vi.fn(async (command: string, _args?: Record<string, unknown>) => {
  const answer = answers[command];
  if (answer instanceof Error) throw answer;
  return answer ?? null;
});
vi.mock('../bridge', () => ({
  invoke: (command: string, args?: Record<string, unknown>) => invoke(command, args),
  listen: async () => () => {},
}));
let uiLanguage = 'fr';
vi.mock('../i18n', () => ({ useLanguage: () => ({ lang: uiLanguage }), useT: () => (key: string) => key }));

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
  invoke.mockClear();
  uiLanguage = 'fr';
  answers = {};
});
afterEach(cleanup);

describe('ConfigProvider start', () => {
  it('a fresh profile takes the meeting language of the interface and tells the back end', async () => {
    await mount();
    expect(config.selectedLanguage).toBe('fr');
    expect(invoke).toHaveBeenCalledWith(Command.set_language_preference, { language: 'fr' });
    expect(config.showConfidenceIndicator).toBe(true);
    expect(config.transcriptModelConfig).toEqual({ provider: 'localWhisper', model: 'large-v3-turbo', apiKey: null });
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

  it('a missing model configuration keeps the initial value and ends the loading', async () => {
    answers.api_get_model_config = null;
    await mount();
    expect(config.modelConfig).toEqual(INITIAL_MODEL_CONFIG);
    expect(config.isModelConfigLoading).toBe(false);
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

  it('an Ollama failure without a message reads as the fixed text', async () => {
    answers.get_ollama_models = new Error('');
    await mount();
    expect(config.error).toBe('Failed to load Ollama models');
    expect(invoke).toHaveBeenCalledWith(Command.get_ollama_models, { endpoint: null });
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
