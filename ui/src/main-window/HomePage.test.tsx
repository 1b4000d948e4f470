// The home page's starts as a user meets them, with the back end answered by a table: the checks
// before a start, a double press, a recording that already runs, a failure and its panel.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';
import { forgetSharedAnswers } from '../bridge/shared';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { App } = await import('../App');

const SLOW = { timeout: 30_000 };
const MICROPHONE = { name: 'mic', label: 'Test Microphone', device_type: 'Input' };
const starts = () => bridge.calls.filter((c) => c.command === Command.start_recording_with_devices_and_meeting);

async function openHome(language = 'en') {
  localStorage.setItem('tovrinax.uiLanguage', language);
  window.history.replaceState(null, '', '/');
  render(<App />);
  await screen.findByTestId('home-start');
}

/** The record tile once the device check has found the microphone. */
async function recordTile(): Promise<HTMLButtonElement> {
  const tile = (await screen.findByTestId('home-record')) as HTMLButtonElement;
  await waitFor(() => expect(tile.disabled).toBe(false));
  return tile;
}

beforeEach(() => {
  bridge.answers = {
    get_onboarding_status: { completed: true },
    check_first_launch: false,
    api_get_meetings: [],
    get_audio_devices: [MICROPHONE],
    get_recording_state: { is_recording: false, is_paused: false, is_active: false, recording_duration: null, active_duration: null },
    get_recording_preferences: { record_only: true },
    set_recording_speaker_session: null,
    start_recording_with_devices_and_meeting: null,
    is_recording: false,
  };
  bridge.calls.length = 0;
  forgetSharedAnswers();
  localStorage.clear();
  sessionStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(cleanup);

describe('opening the home page', SLOW, () => {
  const count = (command: string) => bridge.calls.filter((c) => c.command === command).length;

  it('asks once for what every part of the page wants to know of the computer, and again only after it changed', async () => {
    Object.assign(bridge.answers, {
      gpu_state_get: { usable: true, reason: 'pack_missing', pack_ready: false, cards: [{ name: 'RTX' }] },
      gpu_runtime_status: { health: 'missing', size_mb: 900 },
      cpu_physical_cores: 8,
      asr_get_settings: { device: 'auto', hotwords: '' },
      asr_catalog_status: { models: [{ id: 'sensevoice-int8', installed: true }] },
      whisper_init: null,
      whisper_get_available_models: [],
      api_get_transcript_config: { provider: 'sherpa', model: 'sensevoice-int8', apiKey: null },
      testing_speech_model: null,
      cloud_status: { account: null },
      cloud_summary_meetings: [],
    });
    await openHome();
    await screen.findByTestId('home-optional-models');
    // The frame, the library's online marks, the first-run state, the readiness check and the
    // automatic speech-model choice have all looked.
    await waitFor(() => expect([count(Command.testing_speech_model) > 0, count(Command.cloud_summary_meetings) > 0]).toEqual([true, true]));
    const asked = () =>
      [Command.gpu_state_get, Command.asr_get_settings, Command.cpu_physical_cores, Command.check_first_launch].map((command) => [command, count(command)]);
    expect(asked()).toEqual([
      [Command.gpu_state_get, 1],
      [Command.asr_get_settings, 1],
      [Command.cpu_physical_cores, 1],
      [Command.check_first_launch, 1],
    ]);

    // The card changed: the automatic choice looks again, at the card as it is now.
    const choices = count(Command.testing_speech_model);
    await act(async () => emitEvent(AppEvent.gpu_state_changed, {}));
    await waitFor(() => expect(count(Command.testing_speech_model)).toBeGreaterThan(choices));
    expect(asked()).toEqual([
      [Command.gpu_state_get, 2],
      [Command.asr_get_settings, 2],
      [Command.cpu_physical_cores, 1],
      [Command.check_first_launch, 1],
    ]);
  });
});

describe('starting from the home page', SLOW, () => {
  it('a double press starts one recording, named by the clock, with the mode of the session', async () => {
    let finish: () => void = () => {};
    bridge.answers.start_recording_with_devices_and_meeting = () => new Promise<void>((resolve) => (finish = resolve));
    await openHome();
    const tile = await recordTile();
    fireEvent.click(tile);
    fireEvent.click(tile);
    await waitFor(() => expect(starts()).toHaveLength(1));
    fireEvent.click(tile);
    finish();
    await screen.findByTestId('live-view');
    expect(starts()).toHaveLength(1);
    expect(starts()[0].args).toMatchObject({ micDeviceName: null, systemDeviceName: null });
    expect(String(starts()[0].args!.meetingName)).toMatch(/^\d{1,2}-[A-Z][a-z]{2}-\d{4} \d{1,2}:\d{2}[ap]m PC$/);
    expect(bridge.calls.find((c) => c.command === Command.set_recording_speaker_session)?.args).toEqual({ meetingMode: 'in_person' });
    expect(JSON.parse(localStorage.getItem('tovrinax.recordingSession')!)).toEqual({ mode: 'in_person', expected: '' });
  });

  it('a mode picked while the recording preferences are still read is kept over their default mode', async () => {
    const waiting: (() => void)[] = [];
    bridge.answers.get_recording_preferences = () => new Promise((resolve) => waiting.push(() => resolve({ meeting_mode_default: 'online' })));
    await openHome();
    const online = screen.getByTestId('home-online');
    fireEvent.click(online);
    fireEvent.click(online);
    expect(online.getAttribute('aria-pressed')).toBe('false');
    await act(async () => waiting.forEach((answer) => answer()));
    expect(online.getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByTestId('home-record').getAttribute('aria-pressed')).toBe('true');
  });

  it('a press while the devices are still listed starts once the microphone is found, and not at all when none is', async () => {
    let listed: (devices: unknown[]) => void = () => {};
    bridge.answers.get_audio_devices = () => new Promise((resolve) => (listed = resolve));
    await openHome();
    const tile = screen.getByTestId('home-record') as HTMLButtonElement;
    expect(tile.disabled).toBe(false);
    fireEvent.click(tile);
    await new Promise((r) => setTimeout(r, 20));
    expect(starts()).toHaveLength(0);
    listed([MICROPHONE]);
    await waitFor(() => expect(starts()).toHaveLength(1));
    await screen.findByTestId('live-view');
    cleanup();

    bridge.calls.length = 0;
    bridge.answers.get_audio_devices = () => new Promise((resolve) => (listed = resolve));
    await openHome();
    fireEvent.click(screen.getByTestId('home-record'));
    listed([{ name: 'spk', label: 'Speakers', device_type: 'Output' }]);
    await screen.findByTestId('home-no-microphone');
    await new Promise((r) => setTimeout(r, 20));
    expect(starts()).toHaveLength(0);
  });

  it('record-only skips the speech-model check; without a ready model the user is asked first and may record this once without a transcript', async () => {
    await openHome();
    fireEvent.click(await recordTile());
    // The speech catalogue is not answered here: only a skipped check lets the start through.
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(starts()[0].args).not.toHaveProperty('recordOnly');
    cleanup();

    bridge.calls.length = 0;
    bridge.answers.get_recording_preferences = { record_only: false };
    bridge.answers.api_get_transcript_config = { provider: 'sherpa', model: 'sensevoice-int8' };
    bridge.answers.asr_catalog_status = { models: [{ id: 'sensevoice-int8', installed: false }] };
    await openHome();
    fireEvent.click(await recordTile());
    await screen.findByTestId('no-speech-model');
    expect(starts()).toHaveLength(0);
    // Cancelled: nothing starts, and the start screen stays.
    fireEvent.click(screen.getByTestId('no-speech-model-cancel'));
    await waitFor(() => expect(screen.queryByTestId('no-speech-model')).toBeNull());
    expect(starts()).toHaveLength(0);
    expect(screen.getByTestId('home-start')).toBeTruthy();

    // Recording without a transcript starts this one recording record-only; the preferences stay.
    fireEvent.click(await recordTile());
    fireEvent.click(await screen.findByTestId('no-speech-model-record-only'));
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(starts()[0].args).toMatchObject({ recordOnly: true });
    expect(bridge.calls.some((c) => c.command === Command.set_recording_preferences)).toBe(false);
  });

  it('a speech model placed in the models folder is chosen when the configured one is missing, and the recording starts with it', async () => {
    const saved: unknown[] = [];
    Object.assign(bridge.answers, {
      get_recording_preferences: { record_only: false },
      api_get_transcript_config: () => saved.at(-1) ?? { provider: 'sherpa', model: 'sensevoice-int8' },
      api_save_transcript_config: (args: unknown) => saved.push(args) && null,
      asr_catalog_status: { models: [{ id: 'sensevoice-int8', installed: false }] },
      whisper_init: null,
      whisper_get_available_models: [
        { name: 'tiny', status: 'Available', size_mb: 74 },
        { name: 'base', status: { Corrupted: { file_size: 3145728, expected_min_size: 133169152 } }, size_mb: 142 },
      ],
      testing_speech_model: null,
    });
    await openHome();
    // No question about the language before the start.
    localStorage.setItem('tovrinax.asr.confirmEveryRecording', '0');
    fireEvent.click(await recordTile());
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(saved.at(-1)).toEqual({ provider: 'localWhisper', model: 'tiny', apiKey: null });
    expect(starts()[0].args).not.toHaveProperty('recordOnly');
  });

  it('a recording that already runs leaves no error panel; another failure shows its kind and its text', async () => {
    // Known by its kind, whatever the language of its sentence.
    bridge.answers.start_recording_with_devices_and_meeting = () =>
      Promise.reject(Object.assign(new Error('Es läuft bereits eine Aufnahme. Beenden Sie sie zuerst und starten Sie dann die neue.'), { kind: 'alreadyRecording' }));
    await openHome();
    fireEvent.click(await recordTile());
    await waitFor(() => expect(starts()).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByTestId('home-start-error')).toBeNull();
    cleanup();

    // A microphone that cannot be opened, told in German with its kind beside it.
    bridge.calls.length = 0;
    const refusal = 'Die Aufnahme konnte nicht gestartet werden: Das Mikrofon konnte nicht geöffnet werden. Prüfen Sie, ob es verbunden ist und kein anderes Programm es nutzt.';
    bridge.answers.start_recording_with_devices_and_meeting = () => Promise.reject(Object.assign(new Error(refusal), { kind: 'microphoneFailed' }));
    await openHome();
    fireEvent.click(await recordTile());
    const panel = await screen.findByTestId('home-start-error');
    expect(panel.textContent).toContain('Microphone problem');
    expect(panel.textContent).toContain(refusal);
    fireEvent.click(screen.getByTestId('home-start-error-close'));
    expect(screen.queryByTestId('home-start-error')).toBeNull();
  });

  it('a start from the sidebar that fails says so in the chosen language, with the back end\'s text under it', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    bridge.answers.start_recording_with_devices_and_meeting = () => Promise.reject(new Error('Failed to open microphone stream: busy'));
    await openHome('zh-TW');
    await recordTile();
    window.dispatchEvent(new Event(WindowEvent.startRecordingFromSidebar));
    const toast = (await screen.findByText('無法開始錄音。')).closest('[data-sonner-toast]');
    expect(toast?.textContent).toContain('Failed to open microphone stream: busy');
    expect(alert).not.toHaveBeenCalled();
  });

  it('an invalid meeting link keeps the online start disabled; an invalid participant count only marks the field', async () => {
    await openHome();
    await recordTile();
    fireEvent.click(screen.getByTestId('home-online'));
    const link = screen.getByTestId('home-link');
    const start = screen.getByTestId('home-online-start') as HTMLButtonElement;
    fireEvent.change(link, { target: { value: 'https://meet.google.com:8443/abc' } });
    expect(start.disabled).toBe(true);
    fireEvent.change(link, { target: { value: 'https://meet.google.com/abc-defg-hij' } });
    expect(start.disabled).toBe(false);
    expect(start.textContent).toBe('Open and record');

    fireEvent.click(screen.getByTestId('home-online'));
    const expected = screen.getByTestId('home-expected');
    fireEvent.change(expected, { target: { value: '21' } });
    expect(expected.getAttribute('aria-invalid')).toBe('true');
    fireEvent.click(screen.getByTestId('home-record'));
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(JSON.parse(localStorage.getItem('tovrinax.recordingSession')!)).toEqual({ mode: 'in_person', expected: '21' });
  });

  it('the send button of the ask bar waits for a question, then opens the ask page with it', async () => {
    bridge.answers.api_get_meetings = [{ id: 'm1', title: 'Weekly sync', created_at: '2026-12-01T09:00:00Z' }];
    await openHome();
    const send = (await screen.findByTestId('home-ask-send')) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(send.getAttribute('aria-label')).toBe('Send');
    fireEvent.change(screen.getByTestId('home-ask').querySelector('input')!, { target: { value: '  What did we decide?  ' } });
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    // The ask page takes the question over from the address.
    await waitFor(() => expect(window.location.pathname).toBe('/ask'));
  });

  it('without a microphone the fields give way to the recheck panel', async () => {
    bridge.answers.get_audio_devices = [{ name: 'spk', label: 'Speakers', device_type: 'Output' }];
    await openHome();
    await screen.findByTestId('home-no-microphone');
    expect((screen.getByTestId('home-record') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId('home-microphone')).toBeNull();
  });
});

describe('the recording controls', SLOW, () => {
  beforeEach(() => {
    bridge.answers.get_recording_state = { is_recording: true, is_paused: false, is_active: true, recording_duration: 75, active_duration: 65 };
    bridge.answers.is_recording = true;
    bridge.answers.pause_recording = null;
    bridge.answers.recording_add_marker = null;
  });

  async function openLive(language = 'en') {
    localStorage.setItem('tovrinax.uiLanguage', language);
    window.history.replaceState(null, '', '/');
    render(<App />);
    await screen.findByTestId('recording-controls');
  }

  // Which command fails, and the notice the user reads in the chosen language, with the reason.
  it.each([
    ['en', 'pause', 'Failed to pause recording. Please check the console for details.'],
    ['zh-TW', 'pause', '無法暫停錄音。詳細資訊請查看主控台。'],
    ['fr', 'resume', 'Impossible de reprendre l’enregistrement. Consultez la console pour en savoir plus.'],
    ['ja', 'resume', '録音を再開できませんでした。詳しくはコンソールを確認してください。'],
    ['de', 'check', 'Die Aufnahme konnte nicht initialisiert werden. Details finden Sie in der Konsole.'],
    ['zh-CN', 'check', '无法初始化录音。详细信息请查看控制台。'],
  ] as const)('in %s a failed %s says so in that language, with the reason', async (language, failing, expected) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const refused = new Error('Audio pipeline not running');
    if (failing === 'check') bridge.answers.is_recording = refused;
    if (failing === 'pause') bridge.answers.pause_recording = refused;
    if (failing === 'resume') {
      bridge.answers.get_recording_state = { is_recording: true, is_paused: true, is_active: true, recording_duration: 75, active_duration: 65 };
      bridge.answers.resume_recording = refused;
    }
    await openLive(language);
    if (failing !== 'check') fireEvent.click(screen.getByTestId('recording-pause'));
    const toast = (await screen.findByText(expected)).closest('[data-sonner-toast]');
    expect(toast?.textContent).toContain('Audio pipeline not running');
    expect(alert).not.toHaveBeenCalled();
  });

  it('a page opened during a recording shows the live view with the active time', async () => {
    await openLive();
    expect(screen.getByTestId('live-view')).toBeTruthy();
    expect(screen.getByTestId('recording-elapsed').textContent).toBe('1:05');
  });

  it('off the record needs a second press, then pauses and marks the gap', async () => {
    await openLive();
    const off = screen.getByTestId('mark-off');
    fireEvent.click(off);
    expect(off.textContent).toBe('Click again to pause');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(bridge.calls.some((c) => c.command === Command.pause_recording || c.command === Command.recording_add_marker)).toBe(false);
    fireEvent.click(off);
    await waitFor(() => expect(bridge.calls.find((c) => c.command === Command.recording_add_marker)?.args).toEqual({ text: '■ This part was not recorded' }));
    const order = bridge.calls.map((c) => c.command).filter((c) => c === Command.pause_recording || c === Command.recording_add_marker);
    expect(order).toEqual([Command.pause_recording, Command.recording_add_marker]);
  });

  it('Ctrl+Shift+M marks the moment as important; with Alt or held down it does nothing', async () => {
    await openLive();
    fireEvent.keyDown(window, { key: 'M', ctrlKey: true, shiftKey: true, altKey: true });
    fireEvent.keyDown(window, { key: 'M', ctrlKey: true, shiftKey: true, repeat: true });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(bridge.calls.some((c) => c.command === Command.recording_add_marker)).toBe(false);
    fireEvent.keyDown(window, { key: 'M', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(bridge.calls.find((c) => c.command === Command.recording_add_marker)?.args).toEqual({ text: '★ Marked as important' }));
  });

  it('a stop the back end bridge.answers "not_active" ends there: no save flow', async () => {
    bridge.answers.stop_recording = 'not_active';
    bridge.answers[Command.plugin_path_resolve_directory] = '/data/app';
    await openLive();
    fireEvent.click(screen.getByTestId('recording-stop'));
    await waitFor(() => expect(bridge.calls.some((c) => c.command === Command.stop_recording)).toBe(true));
    expect(String((bridge.calls.find((c) => c.command === Command.stop_recording)!.args!.args as { save_path: string }).save_path)).toMatch(
      /^\/data\/app\/recording-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$/,
    );
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(bridge.calls.some((c) => c.command === Command.get_transcription_status || c.command === Command.api_save_transcript)).toBe(false);
    expect(screen.getByTestId('live-view')).toBeTruthy();
  });
});
