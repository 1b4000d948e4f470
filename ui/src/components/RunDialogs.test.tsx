// The two dialogs that transcribe a file: the audio import and the retranscription of a meeting.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler> = {};
const calls: [string, Record<string, unknown>][] = [];
const listeners = new Map<string, (payload: unknown) => void>();
vi.mock('../bridge', () => ({
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    const answer = handlers[command]?.(args);
    if (answer instanceof Error) throw answer;
    return answer;
  },
  listen: async (event: string, handler: (payload: unknown) => void) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  },
}));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, useLanguage: () => ({ lang: 'en' }) }));
const toasts: string[] = [];
vi.mock('../lib/toast', () => ({
  toast: { success: (m: string) => toasts.push(m), error: (m: string) => toasts.push(m), info: (m: string) => toasts.push(m) },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
let savedModel = { provider: 'sherpa', model: 'firered2-ctc-fp32' };
vi.mock('../config/speechModel', () => ({ currentTranscriptPick: async () => savedModel }));
const refetchMeetings = vi.fn(async () => {});
vi.mock('../meetings/SidebarProvider', () => ({ useSidebar: () => ({ refetchMeetings }) }));
const navigate = vi.fn();
vi.mock('../lib/router', () => ({ navigate: (to: string) => navigate(to) }));

const { ImportAudioDialog } = await import('../frame/ImportAudioDialog');
const { RetranscribeDialog } = await import('../meeting/RetranscribeDialog');

const fire = async (event: string, payload: unknown) => {
  await act(async () => listeners.get(event)?.(payload));
};

beforeEach(() => {
  calls.length = 0;
  toasts.length = 0;
  savedModel = { provider: 'sherpa', model: 'firered2-ctc-fp32' };
});
afterEach(cleanup);

const FILE = { path: '/audio/Weekly sync.mp3', filename: 'Weekly sync', duration_seconds: 3725, size_bytes: 5242880, format: 'MP3' };

describe('audio import dialog', () => {
  beforeEach(() => {
    savedModel = { provider: 'localWhisper', model: 'small' };
    handlers = {
      validate_audio_file_command: () => FILE,
      select_and_validate_audio_command: () => null,
      start_import_audio_command: () => ({ message: 'Import started' }),
      cancel_import_command: () => null,
      diarization_auto_run: () => null,
    };
  });

  const openWith = async (path?: string) => {
    render(<ImportAudioDialog />);
    await act(async () => window.dispatchEvent(new CustomEvent('tovrinax:open-import', { detail: { path } })));
  };

  it('imports a handed-over file under its name and opens the new meeting', async () => {
    await openWith(FILE.path);
    expect(screen.getByTestId('import-file').textContent).toContain('1:02:05 · 5.0 MB · MP3');
    expect((screen.getByTestId('import-title') as HTMLInputElement).value).toBe('Weekly sync');
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    expect(calls.at(-1)).toEqual([
      'start_import_audio_command',
      { sourcePath: FILE.path, title: 'Weekly sync', language: null, model: 'small', provider: 'localWhisper' },
    ]);
    await act(async () => listeners.get('import-progress')?.({ stage: 'vad', message: 'Detecting speech segments...', progress_percentage: 25 }));
    expect(screen.getByTestId('import-progress-text').textContent).toBe('v187.progress.vad…');
    await act(async () => listeners.get('import-complete')?.({ meeting_id: 'meeting-1', segments_count: 4, duration_seconds: 3725, title: 'Weekly sync' }));
    expect(calls.at(-1)).toEqual(['diarization_auto_run', { meetingId: 'meeting-1' }]);
    expect(refetchMeetings).toHaveBeenCalled();
    expect(navigate).toHaveBeenCalledWith('/meeting-details?id=meeting-1');
    expect(screen.queryByTestId('import-audio')).toBeNull();
  });

  it('a cancelled file dialog changes nothing; a refused start and a stop are shown', async () => {
    await openWith();
    await act(async () => fireEvent.click(screen.getByTestId('import-choose')));
    expect(screen.getByTestId('import-choose')).toBeTruthy();
    handlers.select_and_validate_audio_command = () => new Error('Unsupported format: .txt. Supported: mp4, m4a');
    await act(async () => fireEvent.click(screen.getByTestId('import-choose')));
    expect(screen.getByTestId('import-error').textContent).toBe('Unsupported format: .txt. Supported: mp4, m4a');

    handlers.select_and_validate_audio_command = () => FILE;
    await act(async () => fireEvent.click(screen.getByTestId('import-again')));
    await act(async () => fireEvent.click(screen.getByTestId('import-choose')));
    handlers.start_import_audio_command = () => new Error('Import already in progress');
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    expect(screen.getByTestId('import-error').textContent).toBe('Import already in progress');

    handlers.start_import_audio_command = () => ({ message: 'Import started' });
    await act(async () => fireEvent.click(screen.getByTestId('import-again')));
    await act(async () => fireEvent.click(screen.getByTestId('import-start')));
    await act(async () => fireEvent.click(screen.getByTestId('import-cancel')));
    expect(calls.at(-1)).toEqual(['cancel_import_command', {}]);
    // The run's own error after the stop is not shown: the dialog is closed.
    await act(async () => listeners.get('import-error')?.({ error: 'Import cancelled' }));
    expect(screen.queryByTestId('import-audio')).toBeNull();
  });
});

describe('retranscription dialog', () => {
  beforeEach(() => {
    handlers = { start_retranscription_command: () => ({ meeting_id: 'm1', message: 'Retranscription started' }) };
  });

  it('starts with the saved model, follows only its meeting and reloads the rows at the end', async () => {
    const onClose = vi.fn();
    const onDone = vi.fn();
    render(<RetranscribeDialog open meetingId="m1" folderPath="/meetings/m1" onClose={onClose} onDone={onDone} />);
    fireEvent.change(screen.getByTestId('retranscribe-language'), { target: { value: 'fr' } });
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    expect(calls).toEqual([
      ['start_retranscription_command', { meetingId: 'm1', meetingFolderPath: '/meetings/m1', language: 'fr', model: 'firered2-ctc-fp32', provider: 'sherpa' }],
    ]);
    expect(screen.getByTestId('retranscribe-progress-text').textContent).toBe('v187.progress.working');

    await fire('retranscription-progress', { meeting_id: 'other', stage: 'saving', message: 'Saving transcripts...', progress_percentage: 80 });
    expect(screen.getByTestId('retranscribe-progress-text').textContent).toBe('v187.progress.working');
    await fire('retranscription-progress', { meeting_id: 'm1', stage: 'transcribing', message: 'Transcribing segment 2 of 5 (3.1s)...', progress_percentage: 36 });
    expect(screen.getByTestId('retranscribe-progress-text').textContent).toBe('v187.progress.segment {"n":2,"total":5}');

    await fire('retranscription-complete', { meeting_id: 'm1', segments_count: 7, duration_seconds: 30, language: 'fr' });
    expect(toasts).toEqual(['x151.retx_done {"n":7}']);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows a refused start and a failed run with their texts', async () => {
    handlers.start_retranscription_command = () => new Error('Retranscription already in progress');
    render(<RetranscribeDialog open meetingId="m1" folderPath="/f" onClose={() => {}} onDone={() => {}} />);
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    expect(screen.getByTestId('retranscribe-error').textContent).toBe('Retranscription already in progress');

    handlers.start_retranscription_command = () => ({});
    await act(async () => fireEvent.click(screen.getByText('up.RetranscribeDialog.x10')));
    await act(async () => fireEvent.click(screen.getByTestId('retranscribe-start')));
    await fire('retranscription-error', { meeting_id: 'm1', error: 'No speech detected in audio file' });
    expect(screen.getByTestId('retranscribe-error').textContent).toBe('No speech detected in audio file');
  });
});
