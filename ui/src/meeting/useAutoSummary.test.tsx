// The automatic summary after a recording, on its own: once per opening, only for a meeting that
// just came from a recording with nothing summarised yet, never after the page has closed.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import type { ModelConfig } from '../config/ConfigContext';
import type { AutoSummaryInput } from './useAutoSummary';
import type { RunOptions, SummaryEngine } from './useSummaryEngine';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { useAutoSummary } = await import('./useAutoSummary');

const runs: RunOptions[] = [];
// What the page shows meanwhile: each preparation, and whether it was released.
const preparations: { released: boolean }[] = [];
const stored: ModelConfig[] = [];
let hold: () => void = () => {};

type Setup = Partial<Omit<AutoSummaryInput, 'engine' | 'config'>> & { shown?: boolean; autoOn?: boolean; whisperModel?: string };

function Page({ shown = false, autoOn = true, whisperModel = 'large-v3', ...input }: Setup) {
  const engine = {
    data: shown ? { markdown: 'Shown' } : null,
    generate: async (options?: RunOptions) => void runs.push(options ?? {}),
    prepare: () => {
      const made = { released: false };
      preparations.push(made);
      return { cancelled: () => false, release: () => void (made.released = true) };
    },
  } as unknown as SummaryEngine;
  const config = {
    isAutoSummary: autoOn,
    modelConfig: { provider: 'builtin-ai', model: '', whisperModel, ollamaEndpoint: null },
    setModelConfig: (next: ModelConfig | ((previous: ModelConfig) => ModelConfig)) => void stored.push(next as ModelConfig),
  };
  hold = useAutoSummary({ meetingId: 'm1', ready: true, storedStatus: 'idle', fromRecording: true, ...input, engine, config });
  return null;
}

/** Lets the check's first look (1.5 s) and its calls go by. */
const settle = () => act(() => vi.advanceTimersByTimeAsync(1600));
const asked = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge.calls.length = 0;
  runs.length = 0;
  stored.length = 0;
  preparations.length = 0;
  bridge.answers = {
    llm_swap_diarization_busy: false,
    api_get_model_config: { provider: 'ollama', model: 'llama3' },
    get_ollama_models: [{ name: 'llama3' }],
    api_save_model_config: null,
    [Command.plugin_event_emit]: null,
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the automatic summary', () => {
  it('starts once with the stored model, however often the page draws', async () => {
    const { rerender } = render(<Page />);
    rerender(<Page />);
    await settle();
    rerender(<Page />);
    await settle();
    expect(runs).toEqual([{ auto: true }]);
    expect(asked(Command.api_get_model_config)).toHaveLength(1);
  });

  it('waits for the meeting to be ready and checks then', async () => {
    const { rerender } = render(<Page ready={false} />);
    await settle();
    expect(bridge.calls).toEqual([]);
    rerender(<Page ready />);
    await settle();
    expect(runs).toEqual([{ auto: true }]);
  });

  it.each<[string, Setup]>([
    ['a stored summary', { storedStatus: 'completed' }],
    ['a summary on the page', { shown: true }],
    ['a page not opened by a recording', { fromRecording: false }],
    ['automatic summaries turned off', { autoOn: false }],
  ])('does nothing with %s, also once that changes', async (_, setup) => {
    const { rerender } = render(<Page {...setup} />);
    await settle();
    rerender(<Page />);
    await settle();
    expect([bridge.calls, runs]).toEqual([[], []]);
  });

  it('starts nothing once held, as the online summary does', async () => {
    const { rerender } = render(<Page ready={false} />);
    act(() => hold());
    rerender(<Page ready />);
    await settle();
    expect([bridge.calls, runs]).toEqual([[], []]);
  });

  it('is shown on its way while the speakers are found, from its first second', async () => {
    let busy = true;
    bridge.answers.llm_swap_diarization_busy = () => busy;
    render(<Page />);
    // Before the first look at the speaker analysis, and while it goes on.
    expect(preparations).toEqual([{ released: false }]);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(3100));
    expect([preparations, runs]).toEqual([[{ released: false }], []]);
    busy = false;
    await act(() => vi.advanceTimersByTimeAsync(3100));
    expect([preparations, runs]).toEqual([[{ released: true }], [{ auto: true }]]);
  });

  it('starts nothing when the page closed while speaker analysis ran', async () => {
    let busy = true;
    bridge.answers.llm_swap_diarization_busy = () => busy;
    const { unmount } = render(<Page />);
    await settle();
    unmount();
    busy = false;
    await act(() => vi.advanceTimersByTimeAsync(3100));
    expect(asked(Command.llm_swap_diarization_busy)).toHaveLength(2);
    expect([asked(Command.api_get_model_config), runs]).toEqual([[], []]);
  });
});

describe('without a stored model', () => {
  it.each([
    ['Ollama has the fallback model', [{ name: 'llama3' }, { name: 'gemma3:1b' }], 'large-v3-turbo', true],
    ['Ollama lacks it', [{ name: 'llama3' }], 'large-v3', false],
    ['no speech model is configured', [{ name: 'gemma3:1b' }], '', true],
  ])('%s: configures it and starts: %s', async (_, models, whisperModel, starts) => {
    bridge.answers.api_get_model_config = { provider: 'builtin-ai', model: '' };
    bridge.answers.builtin_ai_is_model_ready = false;
    bridge.answers.builtin_ai_get_available_summary_model = null;
    bridge.answers.get_ollama_models = models;
    render(<Page whisperModel={whisperModel} />);
    await settle();
    // Nothing to start with: the page no longer shows one on its way.
    expect(preparations).toEqual([{ released: true }]);
    const chosen = { provider: 'ollama', model: 'gemma3:1b', whisperModel: whisperModel || 'large-v3', ollamaEndpoint: null };
    expect(asked(Command.api_save_model_config)).toEqual(starts ? [{ ...chosen, apiKey: null }] : []);
    expect(stored).toEqual(starts ? [chosen] : []);
    expect(runs).toEqual(starts ? [{ auto: true, modelConfig: chosen }] : []);
  });

  it('uses a built-in model that is on disk instead', async () => {
    bridge.answers.api_get_model_config = { provider: 'builtin-ai', model: 'gemma4:e2b' };
    bridge.answers.builtin_ai_is_model_ready = false;
    bridge.answers.builtin_ai_get_available_summary_model = 'gemma4:e4b';
    render(<Page />);
    await settle();
    expect(runs).toEqual([{ auto: true }]);
    expect(asked(Command.get_ollama_models)).toEqual([]);
  });
});
