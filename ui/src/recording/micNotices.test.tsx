// What a running recording tells when its microphone goes away: a failed move to another
// microphone while the back end goes on trying, the move that succeeds later, and the end of the
// tries for the recording, in every interface language.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent } from '../bridge/names';
import { DICTIONARIES, translateMessage } from '../i18n/translate';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
let language = 'en';
vi.mock('../i18n', async (original) => ({
  ...(await original<typeof import('../i18n')>()),
  useT: () => (key: string, values?: Record<string, unknown>) => translateMessage(language, key, values),
}));
interface Shown {
  level: string;
  title: string;
  options?: { id?: string | number; description?: unknown };
}
const shown: Shown[] = [];
vi.mock('../components/toast', () => {
  const level = (name: string) => (title: string, options?: Shown['options']) => shown.push({ level: name, title, options });
  return { toast: { success: level('success'), info: level('info'), warning: level('warning'), error: level('error'), dismiss: () => {} } };
});
const { RecordingStateProvider } = await import('./RecordingState');

// The payloads the back end sent when a PulseAudio source was unloaded in the middle of a recording.
const LOST = { error: 'Failed to query default input: No default input device found', device_name: 'Desk mic', device_label: 'Desk mic' };
const SWITCHED = { device_name: 'Headset', device_label: 'Headset' };
const LANGUAGES = Object.keys(DICTIONARIES);

async function mounted() {
  render(
    <RecordingStateProvider>
      <span />
    </RecordingStateProvider>,
  );
  await act(async () => {});
}
const send = (event: typeof AppEvent.mic_swap_failed | typeof AppEvent.mic_device_switched | typeof AppEvent.mic_recovery_exhausted, payload: unknown) =>
  act(() => emitEvent(event, payload));

let warned: string[] = [];
beforeEach(() => {
  shown.length = 0;
  warned = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warned.push(args.join(' ')));
  bridge.calls = [];
  bridge.answers = { get_recording_state: { is_recording: true, is_active: true, is_paused: false } };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  language = 'en';
});

describe('the notices of a lost microphone', () => {
  it.each(LANGUAGES)('in %s, a failed move while the tries go on is no failure and shows no library text; the later move replaces it', async (code) => {
    language = code;
    await mounted();
    send(AppEvent.mic_swap_failed, LOST);
    expect(shown).toHaveLength(1);
    const [trying] = shown;
    expect(trying.level).toBe('warning');
    expect(trying.title).toContain('Desk mic');
    expect(trying.title).not.toMatch(/Failed to|No default input/);
    expect(trying.options?.description).toBeUndefined();
    expect(trying.title).toBe(translateMessage(code, 'recordingNotice.micLostTrying', { device: 'Desk mic' }));
    // The back end's text is kept for whoever reads the log.
    expect(warned.some((line) => line.includes(LOST.error))).toBe(true);

    send(AppEvent.mic_device_switched, SWITCHED);
    expect(shown[1]).toMatchObject({ level: 'info', title: translateMessage(code, 'x151.mic_switched', { device: 'Headset' }) });
    expect(shown[1].options?.id).toBe(trying.options?.id);
    expect(shown[1].options?.id).toBeDefined();
  });

  it.each(LANGUAGES)('in %s, the end of the tries is told as a failure in the language, with what to do next', async (code) => {
    language = code;
    await mounted();
    for (let i = 0; i < 3; i++) send(AppEvent.mic_swap_failed, LOST);
    send(AppEvent.mic_recovery_exhausted, { device_name: 'Desk mic', device_label: ' Desk mic ' });
    expect(shown.map((s) => s.level)).toEqual(['warning', 'warning', 'warning', 'error']);
    const final = shown[3];
    expect(final.title).toBe(translateMessage(code, 'x151.mic_fallback_failed'));
    const next = String(final.options?.description);
    expect(next).toContain('Desk mic');
    expect(next).not.toMatch(/Failed to|No default input/);
    // Its own sentence in every language, naming the place where a microphone is chosen.
    if (code !== 'en') expect(next).not.toBe(translateMessage('en', 'recordingNotice.micGone', { device: 'Desk mic' }));
    expect(next).toContain(translateMessage(code, 'sidebar.settings'));
    // It takes the place of the notice that said the tries went on.
    expect(new Set(shown.map((s) => s.options?.id)).size).toBe(1);
  });
});
