// The dialogs that transcribe files: the audio import, the retranscription of a meeting and of a
// batch of meetings, and the drop of a file on the window.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command, type AppEventName } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
// The commands sent, as [command, arguments].
const calls = () => bridge.calls.map(({ command, args }): [string, Record<string, unknown>] => [command, args ?? {}]);
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, useLanguage: () => ({ lang: 'en', t: text }), formatSize: (mb: number) => `${mb} MB` }));
const toasts: string[] = [];
vi.mock('../components/toast', () => ({
  toast: { success: (m: string) => toasts.push(m), error: (m: string) => toasts.push(m), info: (m: string) => toasts.push(m) },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
let savedModel = { provider: 'sherpa', model: 'firered2-ctc-fp32' };
// What the language needs and is not here yet.
const PLAN = [{ kind: 'speech', id: 'large-v3-turbo-q5_0', provider: 'localWhisper', sizeMb: 547, ready: false, languages: ['de'] }];
vi.mock('../config/speechModel', async (original) => ({
  ...(await original<typeof import('../config/speechModel')>()),
  currentTranscriptPick: async () => savedModel,
  machineSpeechProfile: async () => ({ gpuCapable: false, gpuReady: false, strongCpu: true }),
  speechDownloadPlan: async () => PLAN,
}));
let selectedLanguage = 'auto';
vi.mock('../config/ConfigContext', () => ({ useConfig: () => ({ selectedLanguage }) }));
const queued: unknown[] = [];
vi.mock('../models/ModelDownloads', () => ({
  modelDownloadQueue: () => ({ queue: (items: unknown[]) => queued.push(...items) }),
  useModelDownloads: () => ({ keys: [], items: {}, active: null, progress: {}, failures: {}, unavailable: [], noChecksum: [] }),
  modelItemLabel: (item: { id: string }) => item.id,
}));
const refetchMeetings = vi.fn(async () => {});
vi.mock('../meetings/SidebarProvider', () => ({ useSidebar: () => ({ refetchMeetings }) }));
const navigate = vi.fn();
vi.mock('../lib/router', () => ({ navigate: (to: string) => navigate(to) }));

const { ImportAudioDialog } = await import('../importing/ImportAudioDialog');
const { RetranscribeDialog } = await import('../meeting/RetranscribeDialog');
const { RetranscribeBatchDialog, batchCounts } = await import('../library/RetranscribeBatchDialog');
const { ImportDrop } = await import('../importing/ImportDrop');
const { firstAudioPath } = await import('../lib/format');

const fire = async (event: AppEventName, payload: unknown) => {
  await act(async () => emitEvent(event, payload));
};

beforeEach(() => {
  bridge.calls = [];
  toasts.length = 0;
  queued.length = 0;
  selectedLanguage = 'auto';
  savedModel = { provider: 'sherpa', model: 'firered2-ctc-fp32' };
});
afterEach(cleanup);

// A whisper model that hears every language and the helper's SenseVoice, which hears six.
const MODELS: typeof bridge.answers = {
  whisper_init: null,
  whisper_get_available_models: [
    { name: 'small', size_mb: 465, status: 'Available' },
    { name: 'medium', size_mb: 1500, status: 'Missing' },
  ],
  asr_catalog_status: { models: [{ id: 'sensevoice-int8', installed: true, sizeBytes: 240_000_000 }, { id: 'firered2-ctc-fp32', installed: false }] },
  testing_speech_model: null,
};
const options = (testId: string) => [...(screen.getByTestId(testId) as HTMLSelectElement).options].map((o) => o.value);

const FILE = { path: '/audio/Weekly sync.mp3', filename: 'Weekly sync', duration_seconds: 3725, size_bytes: 5242880, format: 'MP3' };

describe('audio import dialog', () => {
  beforeEach(() => {
    savedModel = { provider: 'localWhisper', model: 'small' };
    bridge.answers = {
      validate_audio_file_command: () => FILE,
      select_and_validate_audio_command: () => null,
      start_import_audio_command: () => ({ message: 'Import started' }),
      cancel_import_command: () => null,
      diarization_auto_run: () => null,
      ...MODELS,
    };
  });

  const openWith = async (path?: string) => {
    render(<ImportAudioDialog />);
    await act(async () => window.dispatchEvent(new CustomEvent(WindowEvent.openImport, { detail: { path } })));
  };

  it('imports a handed-over file under its name and opens the new meeting', async () => {
    await openWith(FILE.path);
    expect(screen.getByTestId('import-file').textContent).toContain('1:02:05 · 5.0 MB · MP3');
    expect((screen.getByTestId('import-title') as HTMLInputElement).value).toBe('Weekly sync');
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    expect(calls().at(-1)).toEqual([
      Command.start_import_audio_command,
      { sourcePath: FILE.path, title: 'Weekly sync', language: 'en', model: 'sensevoice-int8', provider: 'sherpa' },
    ]);
    await fire(AppEvent.import_progress, { stage: 'vad', message: 'Detecting speech segments...', progress_percentage: 25 });
    expect(screen.getByTestId('import-progress-text').textContent).toBe('v187.progress.vad…');
    await fire(AppEvent.import_complete, { meeting_id: 'meeting-1', segments_count: 4, duration_seconds: 3725, title: 'Weekly sync' });
    expect(calls().at(-1)).toEqual([Command.diarization_auto_run, { meetingId: 'meeting-1' }]);
    expect(refetchMeetings).toHaveBeenCalled();
    expect(navigate).toHaveBeenCalledWith('/meeting-details?id=meeting-1');
    expect(screen.queryByTestId('import-audio')).toBeNull();
  });

  it('offers the models on this computer, chooses one for the language and tells what a language still needs', async () => {
    await openWith(FILE.path);
    // The whisper model that is not downloaded is not offered; the saved model gave way to the one
    // recommended for English on this machine.
    expect(options('import-model')).toEqual(['whisper:small', 'sherpa:sensevoice-int8']);
    expect((screen.getByTestId('import-model') as HTMLSelectElement).value).toBe('sherpa:sensevoice-int8');
    // Only the languages the chosen model hears.
    expect(options('import-language')).toContain('ja');
    expect(options('import-language')).not.toContain('de');

    // A language no offered model hears: the notice with what it needs, and no import.
    bridge.answers.whisper_get_available_models = () => [];
    await act(async () => window.dispatchEvent(new CustomEvent(WindowEvent.modelsChanged)));
    selectedLanguage = 'de';
    cleanup();
    await openWith(FILE.path);
    expect(options('import-model')).toEqual(['sherpa:sensevoice-int8']);
    expect(screen.getByTestId('import-missing-model').textContent).toContain('v187.asr.noModelFor');
    expect(screen.getByTestId('import-missing-model').textContent).toContain('large-v3-turbo-q5_0');
    expect((screen.getByTestId('import-start') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByTestId('import-missing-model-download')));
    expect(queued).toEqual(PLAN);

    // The download finished: the list is read again and the model that hears German is chosen.
    bridge.answers.whisper_get_available_models = () => [{ name: 'large-v3-turbo-q5_0', size_mb: 547, status: 'Available' }];
    await act(async () => window.dispatchEvent(new CustomEvent(WindowEvent.modelsChanged)));
    expect((screen.getByTestId('import-model') as HTMLSelectElement).value).toBe('whisper:large-v3-turbo-q5_0');
    expect(screen.queryByTestId('import-missing-model')).toBeNull();
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    expect(calls().at(-1)?.[1]).toMatchObject({ language: 'de', model: 'large-v3-turbo-q5_0', provider: 'whisper' });
  });

  it('a model forced for tests is chosen over the recommendation, and automatic detection fits any model', async () => {
    bridge.answers.testing_speech_model = () => ({ provider: 'localWhisper', model: 'small' });
    await openWith(FILE.path);
    expect((screen.getByTestId('import-model') as HTMLSelectElement).value).toBe('whisper:small');
    // A new language brings the forced model back; the user's own pick after it stays.
    fireEvent.change(screen.getByTestId('import-language'), { target: { value: 'auto' } });
    expect((screen.getByTestId('import-model') as HTMLSelectElement).value).toBe('whisper:small');
    fireEvent.change(screen.getByTestId('import-model'), { target: { value: 'sherpa:sensevoice-int8' } });
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    expect(calls().at(-1)?.[1]).toMatchObject({ language: null, model: 'sensevoice-int8', provider: 'sherpa' });
  });

  it('a cancelled file dialog changes nothing; a refused start and a stop are shown', async () => {
    await openWith();
    await act(async () => fireEvent.click(screen.getByTestId('import-choose')));
    expect(screen.getByTestId('import-choose')).toBeTruthy();
    bridge.answers.select_and_validate_audio_command = () => new Error('Unsupported format: .txt. Supported: mp4, m4a');
    await act(async () => fireEvent.click(screen.getByTestId('import-choose')));
    expect(screen.getByTestId('import-error').textContent).toBe('Unsupported format: .txt. Supported: mp4, m4a');

    bridge.answers.select_and_validate_audio_command = () => FILE;
    await act(async () => fireEvent.click(screen.getByTestId('import-again')));
    await act(async () => fireEvent.click(screen.getByTestId('import-choose')));
    bridge.answers.start_import_audio_command = () => new Error('Import already in progress');
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    expect(screen.getByTestId('import-error').textContent).toBe('Import already in progress');

    bridge.answers.start_import_audio_command = () => ({ message: 'Import started' });
    await act(async () => fireEvent.click(screen.getByTestId('import-again')));
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    await act(async () => fireEvent.click(screen.getByTestId('import-cancel')));
    expect(calls().at(-1)).toEqual([Command.cancel_import_command, {}]);
    // The run's own error after the stop is not shown: the dialog is closed.
    await fire(AppEvent.import_error, { error: 'Import cancelled' });
    expect(screen.queryByTestId('import-audio')).toBeNull();
  });

  it('hands over to the batch import, without a project', async () => {
    await openWith();
    const opened: unknown[] = [];
    const listener = (event: Event) => opened.push((event as CustomEvent).detail);
    window.addEventListener(WindowEvent.openBatchImport, listener);
    await act(async () => fireEvent.click(screen.getByTestId('import-many')));
    window.removeEventListener(WindowEvent.openBatchImport, listener);
    expect(opened).toEqual([{ projectId: null }]);
    expect(screen.queryByTestId('import-audio')).toBeNull();
  });

  it('hands over to the package import, which the frame hears from any page', async () => {
    await openWith();
    const opened: Event[] = [];
    const listener = (event: Event) => opened.push(event);
    window.addEventListener(WindowEvent.openPackageImport, listener);
    expect(screen.getByTestId('import-package').textContent).toBe('qvpkg.importLink');
    await act(async () => fireEvent.click(screen.getByTestId('import-package')));
    window.removeEventListener(WindowEvent.openPackageImport, listener);
    expect(opened).toHaveLength(1);
    expect(screen.queryByTestId('import-audio')).toBeNull();
    expect(calls().map(([command]) => command)).not.toContain(Command.start_import_audio_command);
  });
});

describe('retranscription dialog', () => {
  beforeEach(() => {
    bridge.answers = { start_retranscription_command: () => ({ meeting_id: 'm1', message: 'Retranscription started' }) };
  });

  it('starts with the saved model, follows only its meeting and reloads the rows at the end', async () => {
    const onClose = vi.fn();
    const onDone = vi.fn();
    render(<RetranscribeDialog open meetingId="m1" folderPath="/meetings/m1" onClose={onClose} onDone={onDone} />);
    fireEvent.change(screen.getByTestId('retranscribe-language'), { target: { value: 'fr' } });
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    expect(calls()).toEqual([
      [Command.start_retranscription_command, { meetingId: 'm1', meetingFolderPath: '/meetings/m1', language: 'fr', model: 'firered2-ctc-fp32', provider: 'sherpa' }],
    ]);
    expect(screen.getByTestId('retranscribe-progress-text').textContent).toBe('v187.progress.working');

    await fire(AppEvent.retranscription_progress, { meeting_id: 'other', stage: 'saving', message: 'Saving transcripts...', progress_percentage: 80 });
    expect(screen.getByTestId('retranscribe-progress-text').textContent).toBe('v187.progress.working');
    await fire(AppEvent.retranscription_progress, { meeting_id: 'm1', stage: 'transcribing', message: 'Transcribing segment 2 of 5 (3.1s)...', progress_percentage: 36 });
    expect(screen.getByTestId('retranscribe-progress-text').textContent).toBe('v187.progress.segment {"n":2,"total":5}');

    await fire(AppEvent.retranscription_complete, { meeting_id: 'm1', segments_count: 7, duration_seconds: 30, language: 'fr' });
    expect(toasts).toEqual(['x151.retx_done {"n":7}']);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the meeting language', 'zh', 'zh'],
    ["the interface language's own when the meeting language is automatic", 'auto', 'en'],
  ])('each opening starts from %s', async (_name, meetingLanguage, heard) => {
    selectedLanguage = meetingLanguage;
    const dialog = (open: boolean) => <RetranscribeDialog open={open} meetingId="m1" folderPath="/meetings/m1" onClose={() => {}} onDone={() => {}} />;
    const { rerender } = render(dialog(true));
    expect((screen.getByTestId('retranscribe-language') as HTMLSelectElement).value).toBe(heard);
    fireEvent.change(screen.getByTestId('retranscribe-language'), { target: { value: 'fr' } });
    rerender(dialog(false));
    rerender(dialog(true));
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    expect(calls().at(-1)?.[1]).toMatchObject({ language: heard });
  });

  it('shows a refused start and a failed run with their texts', async () => {
    bridge.answers.start_retranscription_command = () => new Error('Retranscription already in progress');
    render(<RetranscribeDialog open meetingId="m1" folderPath="/f" onClose={() => {}} onDone={() => {}} />);
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    expect(screen.getByTestId('retranscribe-error').textContent).toBe('Retranscription already in progress');

    bridge.answers.start_retranscription_command = () => ({});
    await act(async () => fireEvent.click(screen.getByText('up.RetranscribeDialog.x10')));
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    await fire(AppEvent.retranscription_error, { meeting_id: 'm1', error: 'No speech detected in audio file' });
    expect(screen.getByTestId('retranscribe-error').textContent).toBe('No speech detected in audio file');
  });

  it.each([
    ['gone from its folder since the page opened', null, 'retranscribe.recordingGone {"folder":"/meetings/m1"}', false],
    ['still there', '/meetings/m1/audio.mp4', 'No speech detected in audio file', true],
  ])('a failed run with the recording %s says so, and offers another try only where one can work', async (_name, audio, shown, retry) => {
    bridge.answers.get_meeting_audio_file = () => audio;
    const onRecordingGone = vi.fn();
    render(<RetranscribeDialog open meetingId="m1" folderPath="/meetings/m1" onClose={() => {}} onDone={() => {}} onRecordingGone={onRecordingGone} />);
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    await fire(AppEvent.retranscription_error, { meeting_id: 'm1', error: audio ? 'No speech detected in audio file' : 'No audio file found in: /meetings/m1' });
    await waitFor(() => expect(screen.getByTestId('retranscribe-error').textContent).toBe(shown));
    expect(screen.queryByText('up.RetranscribeDialog.x10') !== null).toBe(retry);
    expect(onRecordingGone).toHaveBeenCalledTimes(retry ? 0 : 1);
  });
});

describe('batch retranscription dialog', () => {
  const state = (running: boolean, ...statuses: string[]) => ({
    running,
    items: statuses.map((status, i) => ({ meeting_id: `m${i + 1}`, title: i === 1 ? '' : `Meeting ${i + 1}`, status, error: status === 'failed' ? 'No audio file found in: /x' : null })),
  });
  beforeEach(() => {
    bridge.answers = { ...MODELS, retranscribe_batch_status: () => state(false, 'done'), retranscribe_batch_start: () => state(true, 'running', 'waiting', 'skipped'), retranscribe_batch_cancel: () => null };
  });

  it('starts with the chosen model and language, follows the batch and reports its end', async () => {
    const onFinished = vi.fn();
    await act(async () => {
      render(<RetranscribeBatchDialog open meetingIds={['m1', 'm2', 'm3']} onClose={() => {}} onFinished={onFinished} />);
    });
    // A finished batch from before is not shown.
    expect(screen.getByTestId('retranscribe-batch-start')).toBeTruthy();
    fireEvent.change(screen.getByTestId('retranscribe-batch-language'), { target: { value: 'ja' } });
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-batch-start')));
    expect(calls().at(-1)).toEqual([Command.retranscribe_batch_start, { meetingIds: ['m1', 'm2', 'm3'], language: 'ja', model: 'sensevoice-int8', provider: 'sherpa' }]);
    expect(screen.getByTestId('retranscribe-batch-progress').textContent).toBe('retxBatch.progress {"done":1,"total":3}');
    // An item without a title is named as untitled, never by its id.
    expect(screen.getByText('ask.s4')).toBeTruthy();
    expect(screen.queryByText('m2')).toBeNull();

    await fire(AppEvent.retranscription_batch_updated, state(true, 'done', 'running', 'skipped'));
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-batch-stop')));
    expect(calls().at(-1)).toEqual([Command.retranscribe_batch_cancel, {}]);
    await fire(AppEvent.retranscription_batch_updated, state(false, 'done', 'cancelled', 'skipped'));
    expect(toasts).toEqual(['retxBatch.finished {"done":1,"failed":0,"skipped":2}']);
    expect(onFinished).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('retranscribe-batch-stop')).toBeNull();
  });

  it('shows a running batch at once, and a refused start by what refused it', async () => {
    bridge.answers.retranscribe_batch_status = () => state(true, 'running');
    await act(async () => {
      render(<RetranscribeBatchDialog open meetingIds={['m9']} onClose={() => {}} onFinished={() => {}} />);
    });
    expect(screen.getByTestId('retranscribe-batch-stop')).toBeTruthy();
    cleanup();

    bridge.answers.retranscribe_batch_status = () => state(false);
    // A retranscription that runs already is refused in the interface language with its kind.
    const running = Object.assign(new Error('Es läuft bereits eine Neutranskription. Versuchen Sie es erneut, wenn sie fertig ist.'), { kind: 'retranscriptionRunning' });
    for (const [refusal, shown] of [
      [running, 'retxBatch.busy'],
      [new Error('database not ready'), 'database not ready'],
      [new Error('whisper model failed'), 'v187.err.generic'],
    ] as const) {
      bridge.answers.retranscribe_batch_start = () => refusal;
      await act(async () => {
        render(<RetranscribeBatchDialog open meetingIds={['m1']} onClose={() => {}} onFinished={() => {}} />);
      });
      await act(async () => fireEvent.click(screen.getByTestId('retranscribe-batch-start')));
      expect(screen.getByTestId('retranscribe-batch-error').textContent).toBe(shown);
      cleanup();
    }
  });

  it('counts cancelled meetings with the skipped ones', () => {
    expect(batchCounts(state(false, 'done', 'done', 'skipped', 'cancelled').items)).toEqual({ done: 2, failed: 0, skipped: 2 });
  });
});

describe('files dropped on the window', () => {
  it('takes the first audio file of a drop, in any letter case', () => {
    expect(firstAudioPath(['/a/notes.txt', '/a/Talk.MP3', '/a/b.wav'])).toBe('/a/Talk.MP3');
    expect(firstAudioPath(['/a/notes.txt', '/a.mp3/readme'])).toBeNull();
    expect(firstAudioPath([])).toBeNull();
  });

  it('shows the layer while files are over the window and opens the import with the audio file', async () => {
    const onOpen = vi.fn();
    await act(async () => {
      render(<ImportDrop enabled onOpen={onOpen} />);
    });
    await fire(AppEvent.drag_enter, {});
    expect(screen.getByTestId('import-drop-overlay')).toBeTruthy();
    await fire(AppEvent.drag_leave, {});
    expect(screen.queryByTestId('import-drop-overlay')).toBeNull();
    await fire(AppEvent.drag_drop, { paths: ['/home/ada/notes.txt', '/home/ada/Talk.MP3'] });
    expect(onOpen).toHaveBeenCalledWith('/home/ada/Talk.MP3');
    await fire(AppEvent.drag_drop, { paths: ['/home/ada/notes.txt'] });
    expect(toasts).toEqual(['up.layout.x3']);
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it('ignores drops during the first run', async () => {
    const onOpen = vi.fn();
    await act(async () => {
      render(<ImportDrop enabled={false} onOpen={onOpen} />);
    });
    await fire(AppEvent.drag_drop, { paths: ['/home/ada/Talk.mp3'] });
    expect(onOpen).not.toHaveBeenCalled();
  });
});
