// The watched-folder section: what it loads and reloads, the folder saved whole, and the
// commands behind its buttons.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, useLanguage: () => ({ lang: 'en', t: text }) }));
const toasts: [string, string][] = [];
vi.mock('../components/toast', () => ({
  toast: {
    success: (m: string) => toasts.push(['success', m]),
    info: (m: string) => toasts.push(['info', m]),
    error: (m: string) => toasts.push(['error', m]),
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));

const { WatchFolderSection } = await import('./WatchFolderSection');

const inbox = {
  id: 'f1', sourcePath: '/home/me/Recorder', includeSubfolders: false, destPath: '/home/me/Mirola/Imported',
  mode: 'auto', projectId: 'p1', language: 'en', enabled: true,
};
const row = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
  id, folderId: 'f1', hash: 'h', fileName: `${id}.wav`, sourcePath: `/home/me/Recorder/${id}.wav`, destPath: '', meetingId: null,
  status, error: null, recordedAt: null, durationSeconds: 0, createdAt: '2024-03-15T06:30:00Z', updatedAt: '2024-03-15T06:30:00Z', ...extra,
});

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const settle = () => act(async () => {});

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.length = 0;
  bridge.answers = {
    watch_folders_list: [inbox],
    watch_imports_list: [
      row('a', 'pending'),
      row('b', 'failed', { error: 'Failed to probe audio format: Invalid data found when processing input' }),
      row('c', 'done'),
      row('d', 'processing_short'),
      row('e', 'failed', { error: 'Could not read the file' }),
    ],
    watch_folder_status: { watching: true, pending: 1, processing: 0, failed: 1, folderErrors: {} },
    project_list: [{ id: 'p1', name: 'Finance' }],
    watch_folder_default_dest: '/home/me/Mirola/Watched',
    watch_folder_save: (args: { folder: unknown }) => ({ ...(args.folder as object), id: 'f2' }),
    watch_folder_delete: null,
    watch_import_dismiss: null,
    watch_imports_process: 1,
    watch_folder_scan_now: 2,
    watch_folder_pick: '/media/usb/Voice',
  };
});
afterEach(cleanup);

describe('watched-folder section', () => {
  it('loads folders, files and state together, again on every change report', async () => {
    // A folder whose last file met a failure of the library: the page words its kind.
    bridge.answers.watch_folder_status = {
      watching: true, pending: 1, processing: 0, failed: 1,
      folderErrors: { f1: 'libraryFailed|The meeting library could not do this; the details are in the log file. Try again.' },
    };
    render(<WatchFolderSection />);
    await settle();
    expect(calls(Command.watch_imports_list)).toEqual([{ limit: 50 }]);
    expect(screen.getAllByTestId('watch-folder')).toHaveLength(1);
    expect(screen.getByTestId('watch-folder-info').textContent).toBe('watch.movesTo {"path":"/home/me/Mirola/Imported"} · watch.modeAuto · Finance · English');
    expect(screen.getAllByTestId('watch-import').map((r) => r.textContent)).toEqual([
      'a.wavwatch.status.pendingwatch.process',
      'b.wavfailure.notAudiowatch.status.failedwatch.retry',
      'c.wavwatch.status.done',
      'd.wavwatch.status.processing',
      'e.wavCould not read the filewatch.status.failedwatch.retry',
    ]);
    // A failed file says why in a sentence: the decoder's own words never reach the page.
    expect(screen.getAllByTestId('watch-import-error').map((line) => line.textContent)).toEqual(['failure.notAudio', 'Could not read the file']);
    expect(document.body.textContent).not.toContain('Invalid data found');
    expect(document.body.innerHTML).not.toContain('Invalid data found');
    expect(screen.getByText('watch.pendingTitle {"n":1}')).toBeTruthy();
    expect(screen.getByTestId('watch-folder-error').textContent).toBe('failure.libraryFailed');

    bridge.answers.watch_folders_list = [];
    bridge.answers.watch_imports_list = () => {
      throw new Error('database not ready');
    };
    await act(async () => emitEvent(AppEvent.watch_folder_updated, {}));
    await settle();
    expect(calls(Command.watch_folders_list)).toHaveLength(2);
    expect(calls(Command.watch_folder_status)).toHaveLength(2);
    expect(screen.queryByTestId('watch-folder')).toBeNull();
    expect(screen.getByText('watch.none')).toBeTruthy();
    expect(toasts).toEqual([['error', 'database not ready']]);
  });

  it('switches a folder by saving it whole, and deletes only after the confirmation', async () => {
    render(<WatchFolderSection />);
    await settle();
    const folder = screen.getByTestId('watch-folder');
    await act(async () => fireEvent.click(within(folder).getByRole('switch')));
    expect(calls(Command.watch_folder_save)).toEqual([{ folder: { ...inbox, enabled: false } }]);

    fireEvent.click(within(folder).getByRole('button', { name: 'watch.delete' }));
    expect(calls(Command.watch_folder_delete)).toEqual([]);
    expect(screen.getByTestId('watch-delete-confirm').textContent).toContain('/home/me/Recorder');
    await act(async () => fireEvent.click(within(screen.getByTestId('watch-delete-confirm')).getByRole('button', { name: 'watch.delete' })));
    expect(calls(Command.watch_folder_delete)).toEqual([{ id: 'f1' }]);
  });

  it('starts a new folder from the defaults and saves what the form holds', async () => {
    render(<WatchFolderSection />);
    await settle();
    await act(async () => fireEvent.click(screen.getByTestId('watch-add')));
    const form = screen.getByTestId('watch-form');
    expect((within(form).getByLabelText('watch.dest') as HTMLInputElement).value).toBe('/home/me/Mirola/Watched');
    expect(screen.getByTestId('watch-save')).toHaveProperty('disabled', true);

    await act(async () => fireEvent.click(within(form).getAllByRole('button', { name: '…' })[0]));
    expect(calls(Command.watch_folder_pick)).toEqual([{ field: 'sourcePath', current: null }]);
    fireEvent.click(within(form).getByRole('checkbox'));
    fireEvent.change(within(form).getByLabelText('watch.project'), { target: { value: 'p1' } });
    // A language must be chosen before the folder can be saved.
    expect(screen.getByTestId('watch-save')).toHaveProperty('disabled', true);
    fireEvent.change(within(form).getByLabelText('watch.language'), { target: { value: 'de' } });
    await act(async () => fireEvent.click(screen.getByTestId('watch-save')));
    expect(calls(Command.watch_folder_save)).toEqual([
      {
        folder: {
          id: '', sourcePath: '/media/usb/Voice', includeSubfolders: true, destPath: '/home/me/Mirola/Watched',
          mode: 'confirm', projectId: 'p1', language: 'de', enabled: true,
        },
      },
    ]);
    expect(toasts).toEqual([['success', 'watch.saved']]);
    expect(screen.queryByTestId('watch-form')).toBeNull();
  });

  it('keeps the form open and shows the refusal when a save fails', async () => {
    bridge.answers.watch_folder_save = () => {
      throw new Error('Watch folder not found');
    };
    render(<WatchFolderSection />);
    await settle();
    fireEvent.click(within(screen.getByTestId('watch-folder')).getByRole('button', { name: 'watch.edit' }));
    await act(async () => fireEvent.click(screen.getByTestId('watch-save')));
    expect(toasts).toEqual([['error', 'Watch folder not found']]);
    expect(screen.getByTestId('watch-form')).toBeTruthy();
  });

  it('scans, imports waiting files one or all, and retries a failed one', async () => {
    render(<WatchFolderSection />);
    await settle();
    await act(async () => fireEvent.click(screen.getByTestId('watch-scan')));
    bridge.answers.watch_folder_scan_now = 0;
    await act(async () => fireEvent.click(screen.getByTestId('watch-scan')));
    expect(toasts).toEqual([
      ['success', 'watch.scanFound {"n":2}'],
      ['info', 'watch.scanNothing'],
    ]);

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'watch.process' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'watch.processAll' })));
    expect(calls(Command.watch_imports_process)).toEqual([{ ids: ['a'] }, { ids: null }]);
    expect(toasts.slice(2)).toEqual([
      ['info', 'watch.processing {"n":1}'],
      ['info', 'watch.processing {"n":1}'],
    ]);

    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'watch.retry' })[0]));
    expect(calls(Command.watch_import_dismiss)).toEqual([{ id: 'b' }]);
  });
});
