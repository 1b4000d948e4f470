// The settings controls as a user meets them, the back end answered by a table: the summary
// language chips, the thinking switches, the model swap, the default sharing, the recording
// devices and the speaker-analysis threads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { keepAliveMinutes } from '../settings/SwapSection';
import { withDevices } from '../settings/RecordingDevices';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { App } = await import('../App');

const SLOW = { timeout: 30_000 };

async function openSettings(tab: string, expert = true) {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  if (expert) localStorage.setItem('tovrinax.expertMode', '1');
  window.history.replaceState(null, '', `/settings?tab=${tab}`);
  render(<App />);
  return screen.findByTestId('settings-page');
}

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

beforeEach(() => {
  bridge.answers = {
    get_onboarding_status: { completed: true },
    api_get_meetings: [],
    get_recording_state: { is_recording: false, is_paused: false, is_active: false },
    is_recording: false,
    get_recording_preferences: { auto_save: true, file_format: 'mp4', record_only: false, preferred_mic_device: 'Old mic', device_selection_version: [0, 0] },
    set_recording_preferences: null,
    get_recordings_folder: { path: '/home/u/rec', is_default: true, active_path: '/home/u/rec' },
    recbar_get_settings: { enabled: true },
    get_audio_devices: [
      { name: 'alsa_input.usb', label: 'USB headset', device_type: 'Input' },
      { name: 'alsa_output.hdmi', label: 'HDMI', device_type: 'Output' },
    ],
    diarization_get_settings: { useCpu: true, threads: 6 },
    diarization_set_settings: null,
    share_default_get: { level: 1, emails: [] },
    api_get_transcript_config: { provider: 'sherpa', model: 'sensevoice-int8' },
    api_get_model_config: { provider: 'lmstudio', model: 'big', whisperModel: 'large-v3' },
    builtin_ai_get_recommended_model: 'qwen3-4b',
    builtin_ai_get_available_summary_model: null,
    builtin_ai_is_model_ready: false,
    builtin_ai_list_models: [],
    [Command.plugin_event_emit]: null,
    llm_options_get: { glossaryAutoCorrect: true, liveNotesAllowThinking: true },
    llm_swap_get_settings: { autoSwap: true, recordingModel: 'small', keepAliveMin: 10, liveUsesBigModel: false },
    llm_swap_set_settings: null,
    output_language_set: null,
    mcp_server_info: { binaryPath: '/opt/m/tovrinax-mcp', binaryExists: true, dbPath: '/d/db.sqlite', dbExists: true, platform: 'linux' },
  };
  bridge.calls.length = 0;
  localStorage.clear();
  sessionStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(cleanup);

describe('the summary language', SLOW, () => {
  const chips = () => screen.queryAllByTestId('summary-language-chip').map((chip) => [chip.dataset.code, chip.dataset.pinned]);

  it('is pinned and unpinned from chips of the languages chosen lately, five at most', async () => {
    localStorage.setItem('summaryLanguageRecents', JSON.stringify(['ja', 'nonsense', 'ja']));
    await openSettings('summaryModels', false);
    const section = await screen.findByTestId('settings-summary-language');
    expect(chips()).toEqual([['ja', 'false']]);
    expect(within(section).getByTestId('summary-language-hint').textContent).toMatch(/Nothing pinned/);

    // Added languages go in front.
    const add = within(section).getByRole('button', { name: 'Add language' });
    fireEvent.click(add);
    fireEvent.click(screen.getByRole('menuitem', { name: 'French' }));
    expect(chips().map(([code]) => code)).toEqual(['fr', 'ja']);

    fireEvent.click(within(section).getByRole('button', { name: 'French' }));
    expect(chips()).toEqual([['fr', 'true'], ['ja', 'false']]);
    await waitFor(() => expect(calls(Command.output_language_set).at(-1)).toEqual({ language: 'fr' }));
    expect(localStorage.getItem('summaryLanguageDefault')).toBe('fr');
    expect(within(section).getByTestId('summary-language-hint').textContent).toBe('New summaries are written in French.');

    // A second press unpins; removing a pinned chip unpins it too, back to the interface language's default.
    fireEvent.click(within(section).getByRole('button', { name: 'Japanese' }));
    fireEvent.click(within(section).getByRole('button', { name: 'Japanese ×' }));
    expect(chips()).toEqual([['fr', 'false']]);
    await waitFor(() => expect(calls(Command.output_language_set).at(-1)).toEqual({ language: 'en' }));
    expect(localStorage.getItem('summaryLanguageDefault')).toBeNull();

    for (const language of ['German', 'Spanish', 'Korean', 'Italian']) {
      fireEvent.click(add);
      fireEvent.click(screen.getByRole('menuitem', { name: language }));
    }
    expect(chips()).toHaveLength(5);
    expect((add as HTMLButtonElement).disabled).toBe(true);
    expect(JSON.parse(localStorage.getItem('summaryLanguageRecents')!)).toHaveLength(5);
  });
});

describe('the thinking switches and the model swap', SLOW, () => {
  it('show a change at once, store the whole options, and take it back when the store fails', async () => {
    bridge.answers.llm_options_set = () => Promise.reject(new Error('disk full'));
    await openSettings('summaryModels');
    const section = await screen.findByTestId('settings-thinking');
    const notes = await within(section).findByTestId('thinking-liveNotesAllowThinking');
    // A live switch that is on carries its mark.
    expect(section.textContent).toContain('Live notes ⚡');
    const summary = within(section).getByTestId('thinking-summaryAllowThinking') as HTMLInputElement;
    await waitFor(() => expect(summary.disabled).toBe(false));
    fireEvent.click(summary);
    await waitFor(() => expect(calls(Command.llm_options_set)).toHaveLength(1));
    expect(calls(Command.llm_options_set)[0]).toEqual({
      options: expect.objectContaining({ summaryAllowThinking: true, liveNotesAllowThinking: true, glossaryAutoCorrect: true }),
    });
    await screen.findByText('Could not save the thinking setting.');
    expect(summary.checked).toBe(false);
    expect((notes as HTMLInputElement).checked).toBe(true);
  });

  it('store each change into the options as stored then, one after another', async () => {
    let stored: Record<string, unknown> = { glossaryAutoCorrect: true, liveNotesAllowThinking: true, qaAllowThinking: true };
    bridge.answers.llm_options_get = () => stored;
    bridge.answers.llm_options_set = (args?: { options?: Record<string, unknown> }) => (stored = args?.options ?? {});
    await openSettings('summaryModels');
    const section = await screen.findByTestId('settings-thinking');
    const summary = within(section).getByTestId('thinking-summaryAllowThinking') as HTMLInputElement;
    await waitFor(() => expect(summary.disabled).toBe(false));
    // The project glossary panel switched correction off after this page read the options.
    stored = { ...stored, glossaryAutoCorrect: false };
    fireEvent.click(summary);
    fireEvent.click(within(section).getByTestId('thinking-qaAllowThinking'));
    await waitFor(() => expect(calls(Command.llm_options_set)).toHaveLength(2));
    expect(stored).toMatchObject({ glossaryAutoCorrect: false, summaryAllowThinking: true, qaAllowThinking: false, liveNotesAllowThinking: true });
    await waitFor(() => expect((screen.getByTestId('settings-glossary') as HTMLInputElement).checked).toBe(false));
    expect(summary.checked).toBe(true);
  });

  it('lets the model form be used only once the stored configuration is read, so the read does not undo a choice', async () => {
    const pending: ((config: unknown) => void)[] = [];
    bridge.answers.api_get_model_config = () => new Promise((resolve) => pending.push(resolve));
    await openSettings('summaryModels');
    const provider = (await screen.findByTestId('model-form-provider')) as HTMLSelectElement;
    expect(provider.closest('fieldset')?.disabled).toBe(true);
    for (const release of pending) release({ provider: 'lmstudio', model: 'big', whisperModel: 'large-v3' });
    await waitFor(() => expect([provider.closest('fieldset')?.disabled, provider.value]).toEqual([false, 'lmstudio']));
    fireEvent.change(provider, { target: { value: 'ollama' } });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(provider.value).toBe('ollama');
  });

  it("keeps what was typed in the model form when another window saves, and takes that window's other fields", async () => {
    bridge.answers.api_test_custom_openai_connection = null;
    bridge.answers.api_get_custom_openai_config = null;
    bridge.answers.api_save_custom_openai_config = null;
    bridge.answers.api_save_model_config = null;
    await openSettings('summaryModels');
    const provider = (await screen.findByTestId('model-form-provider')) as HTMLSelectElement;
    await waitFor(() => expect([provider.closest('fieldset')?.disabled, provider.value]).toEqual([false, 'lmstudio']));
    fireEvent.change(provider, { target: { value: 'custom-openai' } });
    fireEvent.change(screen.getByPlaceholderText('http://localhost:8000/v1'), { target: { value: 'http://gpu-box:8000/v1' } });
    fireEvent.change(screen.getByTestId('model-form-model'), { target: { value: 'qwen-72b' } });

    // Another window saves its own choice meanwhile.
    await act(async () => emitEvent(AppEvent.model_config_updated, { provider: 'ollama', model: 'llama3', whisperModel: 'small', ollamaEndpoint: 'http://nas:11434', apiKey: null }));
    expect(provider.value).toBe('custom-openai');
    expect((screen.getByTestId('model-form-model') as HTMLInputElement).value).toBe('qwen-72b');
    expect((screen.getByPlaceholderText('http://localhost:8000/v1') as HTMLInputElement).value).toBe('http://gpu-box:8000/v1');

    fireEvent.click(screen.getByTestId('model-form-save'));
    await waitFor(() => expect(calls(Command.api_save_model_config)).toHaveLength(1));
    expect(calls(Command.api_save_model_config)[0]).toEqual({ provider: 'custom-openai', model: 'qwen-72b', whisperModel: 'small', apiKey: null, ollamaEndpoint: 'http://nas:11434' });
    expect(calls(Command.api_save_custom_openai_config)[0]).toMatchObject({ endpoint: 'http://gpu-box:8000/v1', model: 'qwen-72b' });
    // The stored fields are read for the user's save: a locked keyring may ask to be unlocked.
    expect(calls(Command.api_get_custom_openai_config)).toContainEqual({ unlock: true });

    // Saved: nothing typed is pending, so the next window's save is taken whole.
    await act(async () => emitEvent(AppEvent.model_config_updated, { provider: 'lmstudio', model: 'big', whisperModel: 'large-v3', ollamaEndpoint: null, apiKey: null }));
    await waitFor(() => expect(provider.value).toBe('lmstudio'));
  });

  it('"Look again" in the model form looks in the models folders again and offers a model placed since', async () => {
    const placed = (name: string) => ({ name, display_name: name, size_mb: 138, status: { type: 'available' }, external: true, source: 'lm_studio', supported: true });
    bridge.answers.api_get_model_config = { provider: 'builtin-ai', model: 'ext:first', whisperModel: 'base' };
    bridge.answers.builtin_ai_list_models = [placed('ext:first')];
    bridge.answers.builtin_ai_rescan = [placed('ext:first'), placed('ext:second')];
    await openSettings('summaryModels');
    const model = (await screen.findByTestId('model-form-model')) as HTMLSelectElement;
    const offered = () => [...model.options].map((option) => option.value);
    await waitFor(() => expect(offered()).toContain('ext:first'));
    expect(offered()).not.toContain('ext:second');
    expect(calls(Command.builtin_ai_rescan)).toHaveLength(0);

    fireEvent.click(screen.getByText('Look again'));
    await waitFor(() => expect(offered()).toContain('ext:second'));
    expect(calls(Command.builtin_ai_rescan)).toHaveLength(1);
  });

  // An embedding model and a T5 model in LM Studio's folder are listed, but summaries cannot use
  // them: they are no choice (the form offers a model in place of one chosen before), and one
  // chosen before is said to be unusable before a summary is asked for.
  const found = (name: string, display: string, supported: boolean) => ({ name, display_name: display, size_mb: 138, status: { type: 'available' }, external: true, source: 'lm_studio', supported });
  const rows = [found('ext:chat', 'Chat 3B', true), found('ext:embed', 'Nomic Embed', false), found('ext:t5', 'Flan T5', false)];
  it.each([
    ['a model summaries can use', 'ext:chat', 'ready'],
    ['a T5 model', 'ext:t5', 'unsupported'],
  ])('offers only the models summaries can use, with %s chosen', async (_, chosen, view) => {
    bridge.answers.api_get_model_config = { provider: 'builtin-ai', model: chosen, whisperModel: 'base' };
    bridge.answers.builtin_ai_list_models = rows;
    bridge.answers.builtin_ai_is_model_ready = (args?: { modelName?: string }) => args?.modelName === 'ext:chat';
    await openSettings('summaryModels');
    const model = (await screen.findByTestId('model-form-model')) as HTMLSelectElement;
    await waitFor(() => expect(model.disabled).toBe(false));
    expect([...model.options].map((option) => [option.value, option.textContent])).toEqual([['ext:chat', 'Chat 3B']]);
    await waitFor(() => expect(model.value).toBe('ext:chat'));
    const status = await screen.findByTestId('settings-summary-builtin');
    await waitFor(() => expect(status.dataset.view).toBe(view));
    if (view === 'unsupported') {
      expect(status.textContent).toMatch(/^Flan T5 cannot write summaries: .*T5.* Choose another model\.$/);
      expect(screen.queryByTestId('settings-summary-download')).toBeNull();
    }
  });

  it('writes the whole swap settings, with the keep-alive minutes held to 1…120', async () => {
    let stored = bridge.answers.llm_swap_get_settings;
    bridge.answers.llm_swap_get_settings = () => stored;
    bridge.answers.llm_swap_set_settings = (args: { settings: unknown }) => {
      stored = args.settings;
      return null;
    };
    await openSettings('summaryModels');
    const section = await screen.findByTestId('settings-model-swap');
    // The model server is LM Studio: its note is shown.
    expect(section.textContent).toContain('LM Studio loads and unloads this model itself');
    const minutes = within(section).getByTestId('swap-keep-alive') as HTMLInputElement;
    fireEvent.change(minutes, { target: { value: '500' } });
    fireEvent.blur(minutes);
    await waitFor(() => expect(calls(Command.llm_swap_set_settings)).toHaveLength(1));
    expect(calls(Command.llm_swap_set_settings)[0]).toEqual({ settings: { autoSwap: true, recordingModel: 'small', keepAliveMin: 120, liveUsesBigModel: false } });
    expect(minutes.value).toBe('120');
    fireEvent.click(within(section).getByTestId('swap-live-big'));
    await waitFor(() => expect(calls(Command.llm_swap_set_settings)).toHaveLength(2));
    expect(calls(Command.llm_swap_set_settings)[1]).toEqual({ settings: { autoSwap: true, recordingModel: 'small', keepAliveMin: 120, liveUsesBigModel: true } });
  });

  it.each([
    ['10', 10],
    ['0', 10],
    ['-3', 10],
    ['', 10],
    ['abc', 10],
    ['1', 1],
    ['45.6', 46],
    ['121', 120],
  ])('keep-alive "%s" is %d minutes', (text, minutes) => {
    expect(keepAliveMinutes(text)).toBe(minutes);
  });
});

describe('the recording tab', SLOW, () => {
  it('stores a chosen microphone with the current naming and leaves the other device alone', async () => {
    await openSettings('recording');
    const mic = (await screen.findByTestId('settings-device-mic')) as HTMLSelectElement;
    await waitFor(() => expect(within(mic).getByRole('option', { name: 'USB headset' })).toBeTruthy());
    // The stored device that is not plugged in stays shown and chosen.
    expect(mic.value).toBe('Old mic');
    expect(within(screen.getByTestId('settings-device-system')).queryByRole('option', { name: 'USB headset' })).toBeNull();
    fireEvent.change(mic, { target: { value: 'alsa_input.usb' } });
    await waitFor(() => expect(calls(Command.set_recording_preferences)).toHaveLength(1));
    expect(calls(Command.set_recording_preferences)[0]).toEqual({
      preferences: expect.objectContaining({ preferred_mic_device: 'alsa_input.usb', preferred_system_device: null, device_selection_version: [1, 0] }),
    });
  });

  it('tests the chosen microphone and says what it heard', async () => {
    bridge.answers.check_microphone = { verdict: 'quiet', level: 0.004 };
    await openSettings('recording');
    fireEvent.click(await screen.findByTestId('settings-mic-check'));
    await waitFor(() => expect(screen.getByTestId('settings-mic-check-result').dataset.key).toBe('micCheck.quiet'));
    expect(calls(Command.check_microphone)).toEqual([{ deviceName: 'Old mic' }]);
    expect(screen.getByTestId('settings-mic-check-result').textContent).toMatch(/faintly/);
  });

  it.each([
    ['one way, as on this computer: no choice shown', [{ id: 'screencapturekit', name: 'ScreenCaptureKit' }], false],
    ['two ways: a choice that is sent', [{ id: 'screencapturekit', name: 'ScreenCaptureKit' }, { id: 'other', name: 'Other' }], true],
  ])('offers the capture of the computer’s sound only with a choice: %s', async (_name, list, shown) => {
    bridge.answers.get_audio_backend_info = list;
    bridge.answers.get_current_audio_backend = 'screencapturekit';
    bridge.answers.set_audio_backend = null;
    await openSettings('recording');
    await screen.findByTestId('settings-device-system');
    await waitFor(() => expect(calls(Command.get_current_audio_backend)).toHaveLength(1));
    if (!shown) {
      expect(screen.queryByTestId('settings-audio-backend')).toBeNull();
      return;
    }
    const select = (await screen.findByTestId('settings-audio-backend')) as HTMLSelectElement;
    expect(select.value).toBe('screencapturekit');
    fireEvent.change(select, { target: { value: 'other' } });
    await waitFor(() => expect(calls(Command.set_audio_backend)).toEqual([{ backend: 'other' }]));
  });

  it('keeps a thread count set elsewhere and sends the whole speaker-analysis settings with a new one', async () => {
    await openSettings('recording');
    const threads = (await screen.findByTestId('settings-speaker-threads')) as HTMLSelectElement;
    expect(threads.value).toBe('6');
    expect(within(threads).getAllByRole('option').map((option) => option.textContent)).toEqual(['6', 'Automatic', '2', '4', '8', '12', '16', '24', '32']);
    fireEvent.change(threads, { target: { value: '0' } });
    await waitFor(() => expect(calls(Command.diarization_set_settings)).toEqual([{ settings: { useCpu: true, threads: 0 } }]));
  });

  it('saves the default sharing of new meetings; a declined question changes nothing', async () => {
    bridge.answers.share_default_set = (args: { level: number }) => (args.level === 3 ? null : { level: args.level, emails: [] });
    await openSettings('recording', false);
    const section = await screen.findByTestId('settings-default-share');
    const level = (n: number) => within(section).getByTestId(`default-share-${n}`) as HTMLInputElement;
    expect(level(1).checked).toBe(true);
    fireEvent.click(level(3));
    await waitFor(() => expect(calls(Command.share_default_set)).toEqual([{ level: 3, emails: null }]));
    await waitFor(() => expect(level(1).checked).toBe(true));
    fireEvent.click(level(2));
    await waitFor(() => expect(level(2).checked).toBe(true));
    expect(calls(Command.share_default_set)[1]).toEqual({ level: 2, emails: null });
    // "Specific people" asks for the addresses first.
    fireEvent.click(level(4));
    expect(await screen.findByRole('dialog')).toBeTruthy();
    expect(calls(Command.share_default_set)).toHaveLength(2);
  });
});

describe('withDevices', () => {
  it.each([
    // stored mic, stored system, stored versions, chosen mic, chosen system → versions
    ['a', 'b', [0, 0], 'c', 'b', [1, 0]],
    ['a', 'b', [0, 0], 'a', null, [0, 1]],
    [null, null, undefined, null, null, [1, 1]],
    ['a', null, [0, 'x', 7], 'a', null, [0, 1]],
  ] as const)('%s/%s %j → %s/%s gives %j', (mic, system, version, nextMic, nextSystem, expected) => {
    const stored = { preferred_mic_device: mic, preferred_system_device: system, device_selection_version: version as unknown, other: 'kept' };
    expect(withDevices(stored, nextMic, nextSystem)).toEqual({ ...stored, preferred_mic_device: nextMic, preferred_system_device: nextSystem, device_selection_version: expected });
  });
});
