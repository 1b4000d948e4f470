// The recovery dialog as a user meets it: when it opens, what deleting a copy does, and closing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { DICTIONARIES } from '../i18n';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts = vi.hoisted(() => ({ info: vi.fn(), success: vi.fn(), error: vi.fn(), warning: vi.fn(), message: vi.fn() }));
vi.mock('../components/toast', async (original) => ({ ...(await original<typeof import('../components/toast')>()), toast: toasts }));

const { RecoveryDialog } = await import('./RecoveryDialog');
const { SidebarProvider } = await import('../meetings/SidebarProvider');
const { createRecoveryStore } = await import('./recoveryStore');
const { memoryRecovery } = await import('./memoryRecoveryBackend.testkit');

const MINUTE = 60_000;

function setup(ages: number[]) {
  const memory = memoryRecovery();
  const now = Date.now();
  ages.forEach((age, index) => {
    const meetingId = `meeting-${index + 1}`;
    memory.meetings.set(meetingId, { meetingId, title: `Recording ${index + 1}`, startTime: now - age - MINUTE, lastUpdated: now - age, transcriptCount: 12, savedToSQLite: false });
    for (let sequence = 1; sequence <= 12; sequence++) {
      memory.lines.push({ id: index * 100 + sequence, meetingId, storedAt: now, text: `${meetingId} line ${sequence}`, sequence_id: 13 - sequence, audio_start_time: (13 - sequence) * 2 });
    }
  });
  const store = createRecoveryStore(async () => memory.backend);
  const view = (props: { blocked?: boolean } = {}) => (
    <SidebarProvider enabled={false}>
      <RecoveryDialog store={store} {...props} />
    </SidebarProvider>
  );
  return { memory, store, view };
}

beforeEach(() => {
  for (const f of Object.values(toasts)) f.mockReset();
  bridge.calls = [];
  sessionStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  bridge.answers = { is_recording: false, recording_lock_check: null, [Command.plugin_dialog_message]: 'Ok' };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('recovery dialog', () => {
  it('opens once per session with the newest copy selected and its first 10 lines in sequence order', async () => {
    const { view } = setup([10 * MINUTE, 2 * MINUTE]);
    render(view());
    const dialog = await screen.findByTestId('recovery-dialog');
    const rows = within(dialog).getAllByTestId('recovery-meeting');
    expect(rows.map((r) => r.textContent)).toEqual([expect.stringContaining('Recording 2'), expect.stringContaining('Recording 1')]);
    expect(rows[0].getAttribute('aria-pressed')).toBe('true');
    await waitFor(() => expect(within(dialog).getAllByTestId('recovery-line')).toHaveLength(10));
    const lines = within(dialog).getAllByTestId('recovery-line').map((l) => l.textContent);
    expect(lines[0]).toBe('[00:02]meeting-2 line 12');
    expect(lines[9]).toBe('[00:20]meeting-2 line 3');
    expect(sessionStorage.getItem('recovery_dialog_shown')).toBe('true');

    cleanup();
    render(view());
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByTestId('recovery-dialog')).toBeNull();
  });

  it('a copy written a moment before the page opened is offered once its writes are over', async () => {
    const { view } = setup([1_200]);
    render(view());
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByTestId('recovery-dialog')).toBeNull();
    const dialog = await screen.findByTestId('recovery-dialog', {}, { timeout: 3_000 });
    expect(within(dialog).getAllByTestId('recovery-meeting')).toHaveLength(1);
  });

  it('checks nothing while blocked or while the back end records', async () => {
    const { view } = setup([2 * MINUTE]);
    const { rerender } = render(view({ blocked: true }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(bridge.calls).toEqual([]);
    bridge.answers.is_recording = true;
    rerender(view({ blocked: false }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(bridge.calls.map((c) => c.command)).toEqual([Command.is_recording]);
    expect(screen.queryByTestId('recovery-dialog')).toBeNull();
  });

  it('a recording that starts while the check runs is not offered copies: the one showing of the session waits until it ends', async () => {
    const { view } = setup([2 * MINUTE]);
    // Not recording when asked first; the start lands while the copies are being looked at.
    bridge.answers.recording_lock_check = () => {
      bridge.answers.is_recording = true;
      return null;
    };
    const { rerender } = render(view());
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === Command.recording_lock_check)).toHaveLength(1));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByTestId('recovery-dialog')).toBeNull();
    expect(sessionStorage.getItem('recovery_dialog_shown')).toBeNull();

    // The recording ends: the page's next check offers the copy.
    bridge.answers.recording_lock_check = null;
    bridge.answers.is_recording = false;
    rerender(view({ blocked: true }));
    rerender(view({ blocked: false }));
    const dialog = await screen.findByTestId('recovery-dialog');
    expect(within(dialog).getAllByTestId('recovery-meeting')).toHaveLength(1);
    expect(sessionStorage.getItem('recovery_dialog_shown')).toBe('true');
  });

  it('offers nothing while the program does not answer whether it records, and offers once it does', async () => {
    const { view } = setup([2 * MINUTE]);
    bridge.answers.is_recording = () => Promise.reject(new Error('the back end is unreachable'));
    render(view());
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByTestId('recovery-dialog')).toBeNull();
    expect(sessionStorage.getItem('recovery_dialog_shown')).toBeNull();
    expect(bridge.calls.map((c) => c.command)).toEqual([Command.is_recording]);
    bridge.answers.is_recording = false;
    const dialog = await screen.findByTestId('recovery-dialog', {}, { timeout: 4_000 });
    expect(within(dialog).getAllByTestId('recovery-meeting')).toHaveLength(1);
    expect(sessionStorage.getItem('recovery_dialog_shown')).toBe('true');
  });

  it('deletes the chosen copy with its lines after asking, then selects the first remaining one', async () => {
    const { memory, view } = setup([10 * MINUTE, 2 * MINUTE]);
    render(view());
    const dialog = await screen.findByTestId('recovery-dialog');
    fireEvent.click(within(dialog).getByTestId('recovery-delete'));
    await waitFor(() => expect(within(dialog).getAllByTestId('recovery-meeting')).toHaveLength(1));
    expect(bridge.calls.map((c) => c.command)).toContain(Command.plugin_dialog_message);
    expect(memory.meetings.has('meeting-2')).toBe(false);
    expect(memory.lines.some((l) => l.meetingId === 'meeting-2')).toBe(false);
    expect(within(dialog).getByTestId('recovery-meeting').getAttribute('aria-pressed')).toBe('true');
    await waitFor(() => expect(within(dialog).getAllByTestId('recovery-line')[0].textContent).toContain('meeting-1'));
  });

  it('keeps the copy when the question is declined, and lets the dialog come back once nothing is left', async () => {
    const { memory, view } = setup([2 * MINUTE]);
    bridge.answers[Command.plugin_dialog_message] = 'Cancel';
    render(view());
    const dialog = await screen.findByTestId('recovery-dialog');
    fireEvent.click(within(dialog).getByTestId('recovery-delete'));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(memory.meetings.has('meeting-1')).toBe(true);

    bridge.answers[Command.plugin_dialog_message] = 'Ok';
    fireEvent.click(within(dialog).getByTestId('recovery-delete'));
    await waitFor(() => expect(within(dialog).queryAllByTestId('recovery-meeting')).toHaveLength(0));
    fireEvent.click(within(dialog).getByTestId('recovery-cancel'));
    expect(sessionStorage.getItem('recovery_dialog_shown')).toBeNull();
  });
  // The library held by another program: the save waits, the dialog shows that it works on it,
  // then says why it failed in the back end's own sentence, and the copy stays offered.
  it('shows the recovery at work and then the back end\'s reason, never a browser alert', async () => {
    const words = DICTIONARIES['zh-TW'];
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const reason = 'Die Bibliothek wird von einem anderen Programm verwendet und konnte 30 Sekunden lang nicht geschrieben werden.';
    let refuse: (error: Error) => void = () => {};
    bridge.answers.recording_folder_lines = { meetingId: null, lines: [] };
    bridge.answers.api_save_transcript = () => new Promise((_, reject) => (refuse = reject));
    const { memory, view } = setup([2 * MINUTE]);
    render(view());
    const dialog = await screen.findByTestId('recovery-dialog');
    fireEvent.click(within(dialog).getByTestId('recovery-recover'));
    await waitFor(() => expect(bridge.calls.some((c) => c.command === Command.api_save_transcript)).toBe(true));
    const recover = within(dialog).getByTestId('recovery-recover') as HTMLButtonElement;
    expect(recover.disabled).toBe(true);
    expect(recover.textContent).toBe(words['v187.recover.recovering']);
    expect(dialog.getAttribute('aria-busy')).toBe('true');

    await act(async () => refuse(new Error(reason)));
    await waitFor(() => expect(toasts.error).toHaveBeenCalledTimes(1));
    expect(toasts.error.mock.calls[0]).toEqual([words['v187.recover.failed'], { description: reason }]);
    expect(alert).not.toHaveBeenCalled();
    expect((within(dialog).getByTestId('recovery-recover') as HTMLButtonElement).disabled).toBe(false);
    expect(within(dialog).getAllByTestId('recovery-meeting')).toHaveLength(1);
    expect(memory.meetings.get('meeting-1')?.savedToSQLite).toBe(false);
  });
});
