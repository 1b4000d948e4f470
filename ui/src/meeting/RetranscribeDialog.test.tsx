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
vi.mock('../config/speechModel', () => ({ currentTranscriptPick: async () => ({ provider: 'sherpa', model: 'firered2-ctc-fp32' }) }));

const { RetranscribeDialog } = await import('./RetranscribeDialog');

const fire = async (event: string, payload: unknown) => {
  await act(async () => listeners.get(event)?.(payload));
};

describe('retranscription dialog', () => {
  beforeEach(() => {
    handlers = { start_retranscription_command: () => ({ meeting_id: 'm1', message: 'Retranscription started' }) };
    calls.length = 0;
    toasts.length = 0;
  });
  afterEach(cleanup);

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
