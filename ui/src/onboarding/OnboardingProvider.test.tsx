import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { forgetSharedAnswers } from '../bridge/shared';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
// Commands the first run calls that answer nothing unless a test says otherwise.
const QUIET = [
  Command.get_onboarding_status,
  Command.save_onboarding_status_cmd,
  Command.complete_onboarding,
  Command.check_default_legacy_database,
  Command.import_and_initialize_database,
  Command.initialize_fresh_database,
  Command.asr_catalog_status,
  Command.whisper_get_available_models,
  Command.cpu_physical_cores,
];
let answers: Record<string, unknown> = {};
const callsOf = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);
vi.mock('../i18n', () => ({ useLanguage: () => ({ lang: 'en' }) }));
let meetingLanguage = 'ja';
vi.mock('../config/ConfigContext', () => ({ useConfig: () => ({ selectedLanguage: meetingLanguage }) }));

const { OnboardingProvider, useOnboarding } = await import('./OnboardingProvider');

let onboarding: ReturnType<typeof useOnboarding>;
function Probe() {
  onboarding = useOnboarding();
  return null;
}

async function mount() {
  await act(async () => {
    render(
      <OnboardingProvider>
        <Probe />
      </OnboardingProvider>,
    );
  });
  await settle(0);
}

async function settle(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const saves = () => callsOf(Command.save_onboarding_status_cmd).map((args) => args!.status);

beforeEach(() => {
  vi.useFakeTimers();
  bridge.calls.length = 0;
  forgetSharedAnswers();
  meetingLanguage = 'ja';
  bridge.answers = answers = {
    ...Object.fromEntries(QUIET.map((command) => [command, null])),
    check_first_launch: false,
    builtin_ai_get_recommended_model: 'gemma3:1b',
    builtin_ai_is_model_ready: false,
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the first-run record', () => {
  it('without a stored record, step 1 is saved a second after the last change', async () => {
    await mount();
    expect(onboarding.currentStep).toBe(1);
    expect(saves()).toEqual([]);
    await settle(1000);
    expect(saves()).toEqual([
      expect.objectContaining({
        version: '1.0',
        completed: false,
        current_step: 1,
        model_status: { parakeet: 'not_downloaded', summary: 'not_downloaded', selected_summary_model: 'gemma3:1b' },
      }),
    ]);
  });

  it('a finished record is never rewritten, even when its load is slow', async () => {
    let finish!: (record: unknown) => void;
    answers.get_onboarding_status = () => new Promise((resolve) => (finish = resolve));
    await mount();
    await settle(3000);
    await act(async () =>
      finish({ version: '1.0', completed: true, current_step: 4, model_status: { parakeet: 'not_downloaded', summary: 'downloaded' } }),
    );
    await settle(3000);
    expect(onboarding.completed).toBe(true);
    expect(onboarding.summaryModelDownloaded).toBe(true);
    expect(saves()).toEqual([]);
  });

  it.each([
    [3, 3],
    [9, 3],
    [2, 2],
  ])('an open record at step %d opens screen %d with its summary model verified', async (stored, shown) => {
    answers.get_onboarding_status = {
      version: '1.0',
      completed: false,
      current_step: stored,
      model_status: { parakeet: 'not_downloaded', summary: 'not_downloaded', selected_summary_model: 'qwen3:4b' },
    };
    answers.builtin_ai_is_model_ready = (args: Record<string, unknown>) => args.modelName === 'qwen3:4b';
    await mount();
    expect(onboarding.currentStep).toBe(shown);
    expect(onboarding.selectedSummaryModel).toBe('qwen3:4b');
    expect(onboarding.summaryModelDownloaded).toBe(true);
    expect(onboarding.recommendedSummaryModel).toBe('gemma3:1b');
  });
});

describe('completing the first run', () => {
  it('sends the installed variant of the recommended speech model and saves nothing more', async () => {
    answers.asr_catalog_status = { models: [{ id: 'sensevoice', installed: true }] };
    answers.whisper_get_available_models = [];
    answers.cpu_physical_cores = 4;
    await mount();
    await act(async () => {
      await onboarding.completeOnboarding();
    });
    expect(callsOf(Command.complete_onboarding)).toEqual([{ asrModel: 'sensevoice' }]);
    expect(onboarding.completed).toBe(true);
    await settle(3000);
    expect(saves()).toEqual([]);
  });

  it('sends the recommendation when nothing is installed, and passes a failure on', async () => {
    meetingLanguage = 'auto';
    answers.cpu_physical_cores = 16;
    answers.complete_onboarding = new Error('disk full');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount();
    await act(async () => {
      await expect(onboarding.completeOnboarding()).rejects.toThrow('disk full');
    });
    // "auto" in the English interface stands for English: the fast CPU model.
    expect(callsOf(Command.complete_onboarding)).toEqual([{ asrModel: 'sensevoice-int8' }]);
    expect(onboarding.completed).toBe(false);
    expect(onboarding.isCompleting).toBe(false);
  });

  // The first run offers no summary model: an own server saved through the bridge (or in the
  // settings) while it was open stays, whatever built-in model the flow listed for download.
  it('names no summary model, so one chosen elsewhere before the end stays', async () => {
    answers.get_onboarding_status = {
      version: '1.0',
      completed: false,
      current_step: 3,
      model_status: { parakeet: 'not_downloaded', summary: 'not_downloaded', selected_summary_model: 'qwen3:4b' },
    };
    answers.api_get_model_config = { provider: 'ollama', model: 'llama3', whisperModel: 'small', apiKey: null, ollamaEndpoint: 'http://127.0.0.1:11434' };
    answers.cpu_physical_cores = 4;
    await mount();
    expect(onboarding.selectedSummaryModel).toBe('qwen3:4b');
    await act(async () => {
      await onboarding.completeOnboarding();
    });
    const completion = callsOf(Command.complete_onboarding);
    expect(completion).toHaveLength(1);
    expect(completion[0]).not.toHaveProperty('model');
    const writes = bridge.calls.map((call) => call.command).filter((command) => /save_model_config|model_config_set/.test(command));
    expect(writes).toEqual([]);
    expect(onboarding.completed).toBe(true);
  });

  it('on a first start, completion waits until the library has been created', async () => {
    answers.check_first_launch = true;
    answers.cpu_physical_cores = 4;
    let created!: () => void;
    answers.initialize_fresh_database = () => new Promise<void>((resolve) => (created = resolve));
    await mount();
    let done = false;
    let completion!: Promise<void>;
    await act(async () => {
      completion = onboarding.completeOnboarding().then(() => void (done = true));
    });
    await settle(100);
    expect(callsOf(Command.complete_onboarding)).toEqual([]);
    expect(done).toBe(false);
    await act(async () => {
      created();
      await completion;
    });
    const order = bridge.calls.map((call) => call.command);
    expect(order.indexOf(Command.initialize_fresh_database)).toBeLessThan(order.indexOf(Command.complete_onboarding));
    expect(onboarding.completed).toBe(true);
  });
});
