// The frame around recordings: the meeting prompts and their shared slot, the hand-over of a
// recording stopped outside the pages, and the load guard's decisions.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { detectPromptAllowed, guardStep, nextHighSince, MEETING_PROMPT_ID } from './recordingGuards';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AUTO_START_RECORDING_KEY, AppEvent, type AppEventName, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

interface Shown {
  kind: string;
  title: ReactNode;
  options?: { id?: string; duration?: number; description?: ReactNode; action?: { label: string; onClick: () => void } };
}
const toasts: Shown[] = [];
vi.mock('../components/toast', () => {
  const show = (kind: string) => (title: ReactNode, options?: Shown['options']) => void toasts.push({ kind, title, options });
  return {
    toast: {
      success: show('success'),
      info: show('info'),
      message: show('message'),
      error: show('error'),
      warning: show('warning'),
      dismiss: (id?: string) => void toasts.push({ kind: 'dismiss', title: id }),
    },
  };
});

const { CaptionWindowNotices, MeetingPrompts, RecordingPostProcessing, RecordingStorageNotices, LoadGuard } = await import('./RecordingPrompts');
const { DICTIONARIES, LanguageProvider } = await import('../i18n');
const { RecordingStateProvider } = await import('./contexts');

const emit = (event: AppEventName, payload: unknown) =>
  act(async () => {
    emitEvent(event, payload);
    await Promise.resolve();
  });

async function mount(node: ReactNode) {
  render(<LanguageProvider>{node}</LanguageProvider>);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

/** Renders the last prompt's buttons so they can be pressed. */
function lastPrompt() {
  const prompt = [...toasts].reverse().find((shown) => shown.kind === 'message');
  if (!prompt) throw new Error('no prompt was shown');
  render(<div data-testid="prompt">{prompt.options?.description}</div>);
  return prompt;
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge.handlers.clear();
  bridge.calls.length = 0;
  toasts.length = 0;
  bridge.answers = {};
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
  delete (window as { handleRecordingStop?: unknown }).handleRecordingStop;
});

describe('meeting prompts', () => {
  it('offers a recording when a meeting application takes the microphone, and only tells when it lets go', async () => {
    window.history.replaceState(null, '', '/meetings');
    await mount(<MeetingPrompts enabled />);
    await emit(AppEvent.meeting_detected, { kind: 'stop', appName: 'Zoom' });
    expect(toasts).toEqual([
      expect.objectContaining({ kind: 'info', title: 'Zoom stopped using the microphone', options: expect.objectContaining({ duration: 15_000 }) }),
    ]);
    await emit(AppEvent.meeting_detected, { kind: 'zoom', appName: 'Zoom' });
    const prompt = lastPrompt();
    expect(prompt.title).toBe('Zoom is using the microphone. Start recording?');
    expect(prompt.options).toMatchObject({ id: MEETING_PROMPT_ID, duration: 30_000 });

    // From the library: the home page opens and starts the recording on arrival, online.
    fireEvent.click(screen.getByTestId('detect-start-online'));
    expect(toasts.at(-1)).toEqual({ kind: 'dismiss', title: MEETING_PROMPT_ID });
    expect(JSON.parse(localStorage.getItem('tovrinax.recordingSession')!)).toEqual({ mode: 'online', expected: '' });
    expect(sessionStorage.getItem(AUTO_START_RECORDING_KEY)).toBe('true');
    expect(window.location.pathname).toBe('/');
  });

  it('on the home page asks it to start at once, in the chosen mode', async () => {
    const heard = vi.fn();
    window.addEventListener(WindowEvent.startRecordingFromSidebar, heard);
    await mount(<MeetingPrompts enabled />);
    await emit(AppEvent.meeting_detected, { kind: 'teams', appName: 'Teams' });
    lastPrompt();
    fireEvent.click(screen.getByTestId('detect-in-person'));
    expect(heard).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem('tovrinax.recordingSession')!).mode).toBe('in_person');
    expect(sessionStorage.getItem(AUTO_START_RECORDING_KEY)).toBeNull();
    window.removeEventListener(WindowEvent.startRecordingFromSidebar, heard);
  });

  it('a calendar reminder takes the same slot and keeps detection prompts away for 5 minutes', async () => {
    bridge.answers.calendar_decline_reminder = () => {
      throw new Error('no calendar');
    };
    await mount(<MeetingPrompts enabled />);
    await emit(AppEvent.meeting_detected, { kind: 'zoom', appName: 'Zoom' });
    await emit(AppEvent.calendar_reminder, {
      uid: 'event-1',
      start: '2026-12-17T12:00:00+00:00',
      title: 'Budget',
      minutesUntil: 5,
      calendarName: 'Work',
      projectName: 'Finance',
    });
    const reminder = lastPrompt();
    expect(reminder.title).toBe('"Budget" starts in 5 min. Start recording?');
    expect(reminder.options).toMatchObject({ id: MEETING_PROMPT_ID, duration: 120_000 });
    expect(screen.getByTestId('calendar-reminder-source').textContent).toBe('Work · 📁 Finance');
    fireEvent.click(screen.getByTestId('calendar-skip'));
    expect(bridge.calls.find((c) => c.command === Command.calendar_decline_reminder)?.args).toEqual({
      uid: 'event-1',
      start: '2026-12-17T12:00:00+00:00',
    });

    const prompts = () => toasts.filter((shown) => shown.kind === 'message').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(299_000);
    });
    await emit(AppEvent.meeting_detected, { kind: 'zoom', appName: 'Zoom' });
    expect(prompts()).toBe(2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    await emit(AppEvent.meeting_detected, { kind: 'zoom', appName: 'Zoom' });
    expect(prompts()).toBe(3);

    await emit(AppEvent.calendar_reminder, { uid: 'e2', start: 's', title: 'Standup', minutesUntil: 0, calendarName: 'Team' });
    expect(lastPrompt().title).toBe('"Standup" is starting now. Start recording?');
    expect(screen.getAllByTestId('calendar-reminder-source').at(-1)!.textContent).toBe('Team');

    // An event the calendar gives no title (iCloud writes none for a bare entry).
    await emit(AppEvent.calendar_reminder, { uid: 'e3', start: 's', title: '', minutesUntil: 2, calendarName: 'Privat' });
    expect(lastPrompt().title).toBe('"(no title)" starts in 2 min. Start recording?');
  });

  it('stays quiet while the first run is shown', async () => {
    await mount(<MeetingPrompts enabled={false} />);
    await emit(AppEvent.meeting_detected, { kind: 'zoom', appName: 'Zoom' });
    await emit(AppEvent.calendar_reminder, { title: 'Budget', minutesUntil: 1 });
    expect(toasts).toEqual([]);
  });
});

describe('a recording stopped outside the pages', () => {
  it('goes to the saving steps whatever page is open', async () => {
    const handleRecordingStop = vi.fn();
    (window as { handleRecordingStop?: unknown }).handleRecordingStop = handleRecordingStop;
    window.history.replaceState(null, '', '/settings');
    await mount(<RecordingPostProcessing />);
    await emit(AppEvent.recording_stop_complete, true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(handleRecordingStop).toHaveBeenCalledWith(true);
  });

  it('is only noted when no saving steps are installed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mount(<RecordingPostProcessing />);
    await emit(AppEvent.recording_stop_complete, true);
    expect(warn).toHaveBeenCalled();
  });
});

describe('where a recording\'s files went', () => {
  it('tells of the default folder taking a recording, of a stop that saved nothing, of a failing capture and its return, and of a full disk while it lasts', async () => {
    await mount(<RecordingStorageNotices />);
    await emit(AppEvent.recordings_folder_fallback, {
      savedFolder: '/media/usb/rec',
      reason: DICTIONARIES.en['failure.readOnly'],
      folder: '/home/u/Music/tovrinax-recordings',
    });
    await emit(AppEvent.recording_stopped, { folder_path: '/m/1', save_error: null });
    await emit(AppEvent.recording_stopped, { folder_path: '/m/2', save_error: 'Failed to finalize audio: No space left on device' });
    await emit(AppEvent.recording_error, 'Audio device was disconnected');
    await emit(AppEvent.recording_audio_restored, { device_name: 'USB Microphone', source: 'microphone' });
    await emit(AppEvent.recording_storage_failing, { error: 'No space left on device' });
    await emit(AppEvent.recording_storage_ok, null);
    const shown = toasts.filter((toast) => toast.kind !== 'dismiss');
    expect(shown.map((toast) => [toast.kind, toast.title, toast.options?.description])).toEqual([
      [
        'warning',
        `The recordings folder /media/usb/rec cannot be used, so this recording is saved in /home/u/Music/tovrinax-recordings. ${DICTIONARIES.en['failure.readOnly']}`,
        undefined,
      ],
      // The disk's failure in the user's words, not the system's; the audio's failure by its kind.
      ['error', "The recording's audio could not be saved", DICTIONARIES.en['failure.diskFull']],
      ['error', 'The recording has a problem with its audio', 'The audio device was disconnected'],
      ['success', 'The recording hears again: USB Microphone', undefined],
      // Said in the user's words, with what a quit would cost, not the system's text.
      [
        'error',
        "The recording's files cannot be written: the disk is full. Recording goes on and saves once space is free.",
        expect.stringMatching(/^The audio since \d\d?:\d\d(?: [AP]M)? is only in memory: quitting or shutting down now can lose it\. Free some space\.$/),
      ],
      ['success', "The recording's files are written again.", undefined],
    ]);
    // The disk notice is one toast, replaced when writing resumes.
    expect(shown.slice(-2).map((toast) => toast.options?.id)).toEqual(['recording-storage', 'recording-storage']);
  });

  it('a stop on a full disk ends the notice that the recording goes on, says the audio waits in memory, and says when it is saved', async () => {
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await mount(<RecordingStorageNotices />);
    const de = DICTIONARIES.de;
    await emit(AppEvent.recording_storage_failing, { error: 'No space left on device' });
    // The normal save of another recording's audio comes before its stop and says nothing here.
    await emit(AppEvent.recording_saved, { meeting_folder: '/m/2', audio_file: '/m/2/audio.mp4' });
    await emit(AppEvent.recording_stopped, { folder_path: '/m/1', save_error: 'Failed to finalize audio: Broken pipe (os error 32)', audio_kept: true });
    await emit(AppEvent.recording_saved, { meeting_folder: '/m/1', audio_file: '/m/1/audio.mp4' });
    // A later recording stopped with no trouble takes down a notice its disk raised meanwhile.
    await emit(AppEvent.recording_storage_failing, { error: 'No space left on device' });
    await emit(AppEvent.recording_stopped, { folder_path: '/m/3', save_error: null, audio_kept: false });
    expect(toasts.map((shown) => [shown.kind, shown.options?.id ?? shown.title, shown.options?.description, shown.options?.duration])).toEqual([
      ['error', 'recording-storage', expect.stringMatching(/^Der Ton seit /), Infinity],
      // Never the system's words of the failed write: what happens to the audio, and what to do.
      ['error', 'recording-storage', de['recordingNotice.audioHeld'], Infinity],
      ['success', 'recording-storage', undefined, 10_000],
      ['error', 'recording-storage', expect.stringMatching(/^Der Ton seit /), Infinity],
      ['dismiss', 'recording-storage', undefined, undefined],
    ]);
    expect(toasts[1].title).toBe(de['recordingNotice.saveFailed']);
    expect(toasts[2].title).toBe(de['recordingNotice.audioSavedLater']);
  });
});

describe('a recording that ended itself', () => {
  it.each(['de', 'ja'] as const)('says why and whether what it took is saved, in the interface language (%s), until the next start', async (language) => {
    localStorage.setItem('tovrinax.uiLanguage', language);
    await mount(<RecordingStorageNotices />);
    const words = DICTIONARIES[language];
    const told = (key: string, reason: string) => words[key].replace('{reason}', reason);
    // A stop the user asked for, after audio errors it came through, says nothing of the kind.
    await emit(AppEvent.recording_stopped, { folder_path: '/m/0', save_error: null, stopped_by_audio_error: null });
    await emit(AppEvent.recording_stopped, { folder_path: '/m/1', save_error: null, stopped_by_audio_error: 'Audio device was disconnected' });
    await emit(AppEvent.recording_started, { message: 'Recording started successfully' });
    await emit(AppEvent.recording_stopped, {
      folder_path: '/m/2',
      save_error: 'Failed to finalize audio: No space left on device',
      audio_saved: false,
      stopped_by_audio_error: 'Audio stream encountered an error',
    });
    const ended = toasts.filter((shown) => shown.options?.id === 'recording-ended' || (shown.kind === 'dismiss' && shown.title === 'recording-ended'));
    expect(ended.map((shown) => [shown.kind, shown.title, shown.options?.description, shown.options?.duration])).toEqual([
      ['error', words['recordingNotice.endedByAudio'], told('recordingNotice.endedByAudioSaved', words['audioError.deviceDisconnected']), Infinity],
      ['dismiss', 'recording-ended', undefined, undefined],
      // Its audio could not be written: the notice claims no save, the save's own notice tells the rest.
      ['error', words['recordingNotice.endedByAudio'], told('recordingNotice.endedByAudioUnsaved', words['audioError.streamFailed']), Infinity],
    ]);
    expect(toasts.some((shown) => shown.title === words['recordingNotice.saveFailed'])).toBe(true);
  });
});

describe('why a recording\'s files cannot be written', () => {
  const de = DICTIONARIES.de;
  const travelling = (code: string) => `${code}|${de[`failure.${code}`]}`;

  it.each([
    ['the disk is full', travelling('diskFull'), 'recordingNotice.storageFailing', /^Der Ton seit .* Schaffen Sie Platz\.$/],
    ['its folder is gone', travelling('folderMissing'), 'recordingNotice.folderGone', /Papierkorb wieder her\.$/],
    ['a file stands in its folder\'s place', travelling('notAFolder'), 'recordingNotice.folderGone', /Papierkorb wieder her\.$/],
    ['its disk turned read-only', travelling('readOnly'), 'recordingNotice.storageRefused', new RegExp(`${de['failure.readOnly'].replace(/[.]/g, '\\.')}$`)],
    // The folder takes the audio; only the encoder is missing: nothing is "only in memory".
    ['FFmpeg is missing', travelling('ffmpegMissing'), 'recordingNotice.ffmpegMissing', /^Installieren Sie FFmpeg .*geöffnet\.$/],
  ])('while recording, %s: the notice names that cause and its next step', async (_name, error, title, description) => {
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await mount(<RecordingStorageNotices />);
    await emit(AppEvent.recording_storage_failing, { error });
    expect(toasts).toHaveLength(1);
    expect(toasts[0].title).toBe(de[title]);
    expect(toasts[0].options?.description).toMatch(description);
    expect(toasts[0].options?.id).toBe('recording-storage');
  });

  it('after the stop, audio held because its folder is gone says so, and a later save that fails otherwise ends the promise', async () => {
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await mount(<RecordingStorageNotices />);
    await emit(AppEvent.recording_stopped, {
      folder_path: '/m/1',
      save_error: 'Failed to finalize audio: FFmpeg process failed with status: exit status: 1',
      audio_kept: true,
      audio_kept_reason: travelling('folderMissing'),
    });
    // Another recording's trouble is not this one's.
    await emit(AppEvent.recording_save_failed, { meeting_folder: '/m/2', error: travelling('diskFull'), audio_saved: true });
    await emit(AppEvent.recording_save_failed, { meeting_folder: '/m/1', error: travelling('diskFull'), audio_saved: true });
    expect(toasts.map((shown) => [shown.kind, shown.title, shown.options?.id, shown.options?.description])).toEqual([
      ['error', de['recordingNotice.saveFailed'], 'recording-storage', de['recordingNotice.audioHeldFolder']],
      // No longer "saved by itself": what is saved, what is not, and why.
      ['warning', de['recordingNotice.filesNotSaved'], 'recording-storage', de['failure.diskFull']],
    ]);
    await emit(AppEvent.recording_stopped, { folder_path: '/m/3', audio_kept: true, audio_kept_reason: travelling('noPermission') });
    await emit(AppEvent.recording_save_failed, { meeting_folder: '/m/3', error: travelling('noPermission'), audio_saved: false });
    expect(toasts.slice(2).map((shown) => [shown.kind, shown.title, shown.options?.description])).toEqual([
      ['error', de['recordingNotice.saveFailed'], de['recordingNotice.audioHeldRefused'].replace('{reason}', de['failure.noPermission'])],
      ['error', de['recordingNotice.saveFailed'], de['failure.noPermission']],
    ]);
    // Kept because FFmpeg is missing: it waits in its folder, not in memory.
    await emit(AppEvent.recording_stopped, { folder_path: '/m/4', audio_kept: true, audio_kept_reason: travelling('ffmpegMissing') });
    expect([toasts.at(-1)?.title, toasts.at(-1)?.options?.description]).toEqual([de['recordingNotice.saveFailed'], de['recordingNotice.audioHeldFfmpeg']]);
  });

  it('audio that waits on the disk is told with its place, a move into memory keeps the time it began, and the stop names the place', async () => {
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await mount(<RecordingStorageNotices />);
    const spare = '/home/u/.local/share/mirola/held-audio/1';
    await emit(AppEvent.recording_storage_failing, { error: travelling('folderMissing'), kept_at: spare });
    const since = /^Der Ton seit (\S+) /.exec(String(toasts[0].options?.description))?.[1];
    // The spare place filled up: only memory holds the audio now, since the same time.
    await emit(AppEvent.recording_storage_failing, { error: travelling('folderMissing'), kept_at: null });
    await emit(AppEvent.recording_stopped, {
      folder_path: '/m/1',
      save_error: 'Failed to finalize audio: FFmpeg process failed with status: exit status: 1',
      audio_kept: true,
      audio_kept_reason: travelling('folderMissing'),
      audio_kept_at: spare,
    });
    expect(since).toBeTruthy();
    expect(toasts.map((shown) => [shown.title, shown.options?.id, shown.options?.description])).toEqual([
      [de['recordingNotice.folderGone'], 'recording-storage', de['recordingNotice.keptOnDisk'].replace('{since}', since!).replace('{place}', spare)],
      [de['recordingNotice.folderGone'], 'recording-storage', de['recordingNotice.quitLosesFolder'].replace('{since}', since!)],
      [de['recordingNotice.saveFailed'], 'recording-storage', de['recordingNotice.audioHeldOnDisk'].replace('{place}', spare)],
    ]);
  });

  it.each([
    ['its audio is not saved', false, 'error', 'recordingNotice.saveFailed'],
    ['its audio is saved, the files beside it are not', true, 'warning', 'recordingNotice.filesNotSaved'],
    ['it kept no audio, its files are not saved', null, 'error', 'recordingNotice.detailsNotSaved'],
  ])('a stop whose save failed, when %s, says what failed', async (_name, audioSaved, kind, title) => {
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await mount(<RecordingStorageNotices />);
    await emit(AppEvent.recording_stopped, { folder_path: '/m/1', save_error: travelling('diskFull'), audio_kept: false, audio_saved: audioSaved });
    expect(toasts.filter((shown) => shown.kind !== 'dismiss').map((shown) => [shown.kind, shown.title, shown.options?.description])).toEqual([
      [kind, de[title], de['failure.diskFull']],
    ]);
  });

  it('an import that goes to the default folder says where, once for a batch', async () => {
    await mount(<RecordingStorageNotices />);
    const fallback = { savedFolder: '/media/usb/rec', reason: DICTIONARIES.en['failure.diskFull'], folder: '/home/u/Music/tovrinax-recordings', use: 'import' };
    await emit(AppEvent.recordings_folder_fallback, fallback);
    await emit(AppEvent.recordings_folder_fallback, fallback);
    expect(toasts.map((shown) => [shown.kind, shown.title, shown.options?.id])).toEqual([
      [
        'warning',
        `The recordings folder /media/usb/rec cannot be used, so this import is saved in /home/u/Music/tovrinax-recordings. ${DICTIONARIES.en['failure.diskFull']}`,
        'import-folder-fallback',
      ],
      ['warning', expect.stringContaining('so this import is saved in'), 'import-folder-fallback'],
    ]);
  });
});

describe('the caption window that could not open', () => {
  it('says why in the interface language, never the text the failure travelled as', async () => {
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await mount(<CaptionWindowNotices />);
    const sentence = 'Das Untertitelfenster konnte nicht geöffnet werden.';
    await emit(AppEvent.caption_window_error, `unexpected|${sentence}`);
    await emit(AppEvent.caption_window_error, 'error returned from database: (code: 5) database is locked');
    await emit(AppEvent.caption_window_error, { reason: 'no display' });
    await emit(AppEvent.caption_window_error, '');
    const de = DICTIONARIES.de;
    expect(toasts.map((shown) => [shown.kind, shown.title, shown.options?.description])).toEqual([
      ['error', de['v19.caption.openFailed'], sentence],
      ['error', de['v19.caption.openFailed'], de['failure.busyLibrary']],
      ['error', de['v19.caption.openFailed'], de['failure.unexpected']],
      ['error', de['v19.caption.openFailed'], de['failure.unexpected']],
    ]);
  });
});

describe('load guard decisions', () => {
  it('counts the high load from its first tick and restarts after one lower tick', () => {
    let since: number | null = null;
    const loads = [96, 97, 90, 95, 99];
    const seen = loads.map((load, i) => (since = nextHighSince(since, load, i * 5_000)));
    expect(seen).toEqual([0, 0, null, 15_000, 15_000]);
  });

  it.each([
    ['under 30 s', { highSince: 0, now: 29_999, translationOn: true, canSwitch: true, offered: false }, 'none'],
    ['translation on', { highSince: 0, now: 30_000, translationOn: true, canSwitch: true, offered: false }, 'pause-translation'],
    ['record-only possible', { highSince: 0, now: 35_000, translationOn: false, canSwitch: true, offered: false }, 'offer-record-only'],
    ['already offered', { highSince: 0, now: 35_000, translationOn: false, canSwitch: true, offered: true }, 'none'],
    ['cannot switch', { highSince: 0, now: 35_000, translationOn: false, canSwitch: false, offered: false }, 'none'],
    ['unknown state', { highSince: 0, now: 35_000, translationOn: false, canSwitch: null, offered: false }, 'none'],
    ['no high load', { highSince: null, now: 35_000, translationOn: true, canSwitch: true, offered: false }, 'none'],
  ] as const)('%s', (_name, input, step) => {
    expect(guardStep(input)).toBe(step);
  });

  it('lets detection prompts through once the quiet time has passed', () => {
    expect(detectPromptAllowed(1_000, null)).toBe(true);
    expect(detectPromptAllowed(1_000, 1_001)).toBe(false);
    expect(detectPromptAllowed(1_001, 1_001)).toBe(true);
  });
});

describe('load guard during a recording', () => {
  async function record(load: { value: number }, translator: { enabled: boolean } | Error) {
    bridge.answers = {
      is_recording: true,
      get_recording_state: { is_recording: true, is_paused: false, is_active: true, recording_duration: 1, active_duration: 1 },
      cpu_usage_get: () => load.value,
      translator_get_settings: () => {
        if (translator instanceof Error) throw translator;
        return { ...translator, language: 'en' };
      },
      translator_set_settings: null,
      record_only_state: { active: false, canSwitch: true },
      record_only_switch_on: null,
    };
    await mount(
      <RecordingStateProvider>
        <LoadGuard />
      </RecordingStateProvider>,
    );
  }
  const run = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  const saved = () => bridge.calls.filter((c) => c.command === Command.translator_set_settings).map((c) => c.args?.settings);

  it('pauses live translation once after 30 s of overload, and the action turns it back on in the record as stored then', async () => {
    const translator: { enabled: boolean; target?: string } = { enabled: true };
    await record({ value: 96 }, translator);
    await run(35_000);
    expect(saved()).toEqual([{ enabled: false, language: 'en' }]);
    const warning = toasts.find((shown) => shown.kind === 'warning')!;
    expect(warning.title).toBe('PC overloaded, live translation paused');
    expect(warning.options?.duration).toBe(20_000);
    // While the warning shows, the target language is changed on the settings page.
    Object.assign(translator, { enabled: false, target: 'ko' });
    await act(async () => warning.options!.action!.onClick());
    await run(0);
    expect(saved().at(-1)).toEqual({ enabled: true, target: 'ko', language: 'en' });
  });

  it('offers record-only mode once per recording when translation is off', async () => {
    await record({ value: 96 }, { enabled: false });
    await run(120_000);
    const offers = toasts.filter((shown) => shown.title === 'This computer is very busy');
    expect(offers).toHaveLength(1);
    expect(offers[0].options?.duration).toBe(60_000);
    await act(async () => offers[0].options!.action!.onClick());
    await run(0);
    expect(bridge.calls.some((c) => c.command === Command.record_only_switch_on)).toBe(true);
    expect(toasts.at(-1)).toMatchObject({ kind: 'success', title: 'Switched to record only' });
  });

  it('does nothing while the translator cannot be read or the load drops', async () => {
    await record({ value: 96 }, new Error('command `translator_get_settings` not found'));
    await run(60_000);
    expect(toasts).toEqual([]);
  });

  it('restarts the 30 s after a tick below 95 %', async () => {
    const load = { value: 96 };
    await record(load, { enabled: true });
    await run(25_000);
    load.value = 90;
    await run(5_000);
    load.value = 96;
    await run(25_000);
    expect(saved()).toEqual([]);
    await run(10_000);
    expect(saved()).toHaveLength(1);
  });
});
