// The library's import lines: the batch jobs still under way and the watched folders' state.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { ImportStatusLines, watchFolderLine } from './ImportStatusLines';
import { AppEvent } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

describe('the watched folders line', () => {
  it.each([
    [null, null],
    [{}, null],
    [{ watching: 0, pending: 0, processing: 0 }, null],
    [{ watching: 2 }, { key: 'watch.sidebarWatching', n: 2, pending: false }],
    [{ watching: 2, processing: 1 }, { key: 'watch.sidebarProcessing', n: 1, pending: false }],
    [{ watching: 2, processing: 1, pending: 3 }, { key: 'watch.sidebarPending', n: 3, pending: true }],
    [{ pending: -1, watching: 'x' }, null],
  ])('%j gives %j', (status, line) => {
    expect(watchFolderLine(status as never)).toEqual(line);
  });
});

describe('the import lines', () => {
  beforeEach(() => {
    localStorage.setItem('tovrinax.uiLanguage', 'en');
    bridge.calls.length = 0;
    bridge.answers = {
      batch_import_status: { jobs: [{ status: 'done' }, { status: 'queued' }, { status: 'transcribing' }], running: true },
      watch_folder_status: { watching: 1, pending: 0, processing: 0 },
    };
  });
  afterEach(() => {
    cleanup();
    localStorage.clear();
  });

  it('count the unfinished batch jobs and follow the queue and the watched folders as they change', async () => {
    render(
      <LanguageProvider>
        <ImportStatusLines />
      </LanguageProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('library-batch-left').textContent).toBe('2 files left to import'));
    const watch = screen.getByTestId('library-watch-line');
    expect(watch.dataset.pending).toBe('false');

    bridge.answers.watch_folder_status = { watching: 1, pending: 4 };
    await act(async () => emitEvent(AppEvent.watch_folder_updated, null));
    await waitFor(() => expect(screen.getByTestId('library-watch-line').dataset.pending).toBe('true'));

    await act(async () => emitEvent(AppEvent.batch_import_updated, { jobs: [{ status: 'done' }, { status: 'failed' }], running: false }));
    expect(screen.queryByTestId('library-batch-left')).toBeNull();
  });
});
