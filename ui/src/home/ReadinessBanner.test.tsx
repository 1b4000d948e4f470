// The start screen's optional-models banner with the machine, the speech files and the model
// queue played by stand-ins: it waits for the speech files, offers the graphics card's files, the
// translation model and the built-in summary model, queues a group, and stays away once put off.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const queued = vi.hoisted(() => [] as unknown[][]);
const machine = vi.hoisted(() => ({
  installed: true,
  provider: 'builtin-ai',
  model: '',
  language: 'en',
  held: new Map<string, Promise<void>>(),
  // The next look at the configured speech model waits for this, once.
  pickHeld: null as Promise<null> | null,
}));
vi.mock('../config/ConfigContext', () => ({ useConfig: () => ({ selectedLanguage: machine.language, modelConfig: { provider: machine.provider, model: machine.model }, modelConfigRead: true }) }));
vi.mock('../models/ModelDownloads', () => ({
  useModelDownloads: () => ({ progress: {}, failures: {}, items: {}, active: null, keys: [] }),
  modelDownloadQueue: () => ({ queue: (items: unknown[]) => queued.push(items), retry: () => {} }),
}));
vi.mock('../models/DamagedModels', () => ({ DamagedModels: () => null }));
vi.mock('../recording/LanguageChoice', () => ({
  useTranslationModel: () => ({ kind: 'translation', id: 'hymt2:1.8b', sizeMb: 1100, ready: false, languages: [] }),
}));
vi.mock('../config/speechModel', async (original) => ({
  ...(await original<typeof import('../config/speechModel')>()),
  ensureWorkingSpeechModel: (language: string) => machine.held.get(language) ?? Promise.resolve(),
  machineSpeechProfile: async () => ({ gpuCapable: true, gpuReady: false, strongCpu: true }),
  isSpeechModelInstalled: async (pick: { model: string }) => machine.installed && !pick.model.includes('large'),
  currentTranscriptPick: () => {
    const held = machine.pickHeld;
    machine.pickHeld = null;
    return held ?? Promise.resolve(null);
  },
}));
const { ReadinessBanner } = await import('./ReadinessBanner');

async function draw() {
  render(
    <LanguageProvider>
      <ReadinessBanner />
    </LanguageProvider>,
  );
  for (let i = 0; i < 5; i += 1) await act(async () => {});
}

beforeEach(() => {
  queued.length = 0;
  machine.installed = true;
  machine.provider = 'builtin-ai';
  machine.model = '';
  machine.language = 'en';
  machine.held.clear();
  machine.pickHeld = null;
  bridge.calls.length = 0;
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  bridge.answers = {
    gpu_runtime_status: { size_mb: 600 },
    builtin_ai_get_recommended_model: 'qwen3-4b',
    // "gone-1b" was deleted; "wanted-4b" was never downloaded.
    builtin_ai_list_models: [
      { name: 'qwen3-4b', size_mb: 2500 },
      { name: 'gone-1b', size_mb: 900, status: { type: 'not_downloaded' }, reason: 'deleted' },
      { name: 'wanted-4b', size_mb: 2600, status: { type: 'not_downloaded' } },
    ],
    builtin_ai_is_model_ready: false,
  };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('optional models banner', () => {
  it('offers the graphics card files, translation and the summary model once the speech files are there, and queues a group', async () => {
    await draw();
    const banner = screen.getByTestId('home-optional-models');
    expect(banner.textContent).toContain('Optional downloads that make the program better on this computer');
    expect(screen.getByTestId('home-optional-gpu').textContent).toContain('Faster transcription on the graphics card');
    expect(screen.getByTestId('home-optional-gpu').textContent).toContain('Includes the graphics card runtime (600 MB)');
    expect(screen.getByTestId('home-optional-translation').textContent).toContain('1.1 GB');
    expect(screen.getByTestId('home-optional-summary').textContent).toContain('2.5 GB');
    fireEvent.click(screen.getByTestId('home-optional-download-summary'));
    expect(queued).toEqual([[{ kind: 'summary', id: 'qwen3-4b', sizeMb: 2500, ready: false, languages: [] }]]);
  });

  it('stays away once put off, and offers no summary model for an outside one', async () => {
    machine.provider = 'ollama';
    await draw();
    expect(screen.queryByTestId('home-optional-summary')).toBeNull();
    fireEvent.click(screen.getByTestId('home-optional-later'));
    expect(localStorage.getItem('tovrinax.home.more.hidden')).toBe('gpu,translation');
    expect(screen.queryByTestId('home-optional-models')).toBeNull();
  });

  it('waits while a required speech file is missing', async () => {
    machine.installed = false;
    await draw();
    expect(screen.getByTestId('home-readiness')).toBeTruthy();
    expect(screen.queryByTestId('home-optional-models')).toBeNull();
  });

  it('shows nothing found for a meeting language left behind, even when its check ends after the new one', async () => {
    // A new element each time, so that the page is drawn again with the language then in force.
    const page = () => (
      <LanguageProvider>
        <ReadinessBanner />
      </LanguageProvider>
    );
    const { rerender } = render(page());
    const settle = async () => {
      for (let i = 0; i < 5; i += 1) await act(async () => {});
    };
    await settle();
    expect(screen.queryByTestId('home-readiness')).toBeNull();
    expect(screen.getByTestId('home-optional-models')).toBeTruthy();

    // Japanese for a moment: its check is slow, and would find its speech files missing.
    let release = () => {};
    machine.held.set('ja', new Promise<void>((resolve) => (release = resolve)));
    machine.language = 'ja';
    rerender(page());
    await settle();
    // Nothing found for English is shown for Japanese.
    expect(screen.queryByTestId('home-optional-models')).toBeNull();
    machine.language = 'en';
    rerender(page());
    await settle();
    expect(screen.getByTestId('home-optional-models')).toBeTruthy();

    machine.installed = false;
    release();
    await settle();
    expect(screen.queryByTestId('home-readiness')).toBeNull();
    expect(screen.getByTestId('home-optional-models')).toBeTruthy();
  });
});

describe('checks of one language that overlap', () => {
  it('never lets the older answer replace the newer one', async () => {
    // The first check finds the speech files missing, then is slow to end.
    machine.installed = false;
    let release = () => {};
    machine.pickHeld = new Promise((resolve) => (release = () => resolve(null)));
    await draw();
    // The download ends: the check it starts finds the files and ends first.
    machine.installed = true;
    await act(async () => void window.dispatchEvent(new CustomEvent(WindowEvent.modelsChanged)));
    for (let i = 0; i < 5; i += 1) await act(async () => {});
    expect(screen.queryByTestId('home-readiness')).toBeNull();
    release();
    for (let i = 0; i < 5; i += 1) await act(async () => {});
    expect(screen.queryByTestId('home-readiness')).toBeNull();
    expect(screen.getByTestId('home-optional-models')).toBeTruthy();
  });
});

describe('the summary model after a download', () => {
  // What is on disk, by model name, and what the program would offer when the advised model is not there.
  const cases: { name: string; saved: string; onDisk: string[]; available: string | null; switchesTo: string | null }[] = [
    { name: 'the advised model downloaded from the banner becomes the one used when none was set', saved: '', onDisk: ['qwen3-4b'], available: 'qwen3-4b', switchesTo: 'qwen3-4b' },
    { name: 'a saved model still to be downloaded gives way to the advised one', saved: 'wanted-4b', onDisk: ['qwen3-4b'], available: 'qwen3-4b', switchesTo: 'qwen3-4b' },
    // The settings and the meeting page say it is gone and offer another; it is never replaced unsaid.
    { name: 'a saved model that was deleted stays chosen', saved: 'gone-1b', onDisk: ['qwen3-4b'], available: 'qwen3-4b', switchesTo: null },
    { name: "the user's own ready model stays, even when the advised one is ready too", saved: 'gemma-2b', onDisk: ['gemma-2b', 'qwen3-4b'], available: 'gemma-2b', switchesTo: null },
    { name: 'without the advised model, another ready one is used', saved: 'wanted-4b', onDisk: ['small-1b'], available: 'small-1b', switchesTo: 'small-1b' },
    { name: 'nothing on disk changes nothing', saved: 'gone-1b', onDisk: [], available: null, switchesTo: null },
    { name: 'the advised model already saved and ready changes nothing', saved: 'qwen3-4b', onDisk: ['qwen3-4b'], available: 'qwen3-4b', switchesTo: null },
  ];
  it.each(cases)('$name', async ({ saved, onDisk, available, switchesTo }) => {
    machine.model = saved;
    bridge.answers.builtin_ai_is_model_ready = (args?: { modelName?: string }) => onDisk.includes(args?.modelName ?? '');
    bridge.answers.builtin_ai_get_available_summary_model = available;
    bridge.answers.api_save_model_config = null;
    bridge.answers[Command.plugin_event_emit] = null;
    await draw();
    const saves = bridge.calls.filter((call) => call.command === Command.api_save_model_config);
    if (switchesTo === null) {
      expect(saves).toEqual([]);
      return;
    }
    expect(saves[0]?.args).toMatchObject({ provider: 'builtin-ai', model: switchesTo, apiKey: null, ollamaEndpoint: null });
    const told = bridge.calls.find((call) => call.command === Command.plugin_event_emit);
    expect(told?.args).toMatchObject({ event: AppEvent.model_config_updated, payload: { provider: 'builtin-ai', model: switchesTo } });
  });

  it('leaves an outside summary provider alone', async () => {
    machine.provider = 'ollama';
    machine.model = 'llama3';
    bridge.answers.builtin_ai_is_model_ready = true;
    bridge.answers.api_save_model_config = null;
    await draw();
    expect(bridge.calls.filter((call) => call.command === Command.api_save_model_config)).toEqual([]);
  });
});
