// The frame's updates with the back end answered by a table: the quiet check after the window
// starts, its notice and the update dialog through ready, installing and a failed install; and
// how an offered release's notes and date are read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider, formatDate } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
type ToastCall = { kind: string; title: string; options?: { description?: string; action?: { label: string; onClick: () => void } } };
const toasts: ToastCall[] = [];
vi.mock('../components/toast', () => ({
  toast: {
    info: (title: string, options: ToastCall['options']) => toasts.push({ kind: 'info', title, options }),
    error: (title: string, options: ToastCall['options']) => toasts.push({ kind: 'error', title, options }),
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));

const { STARTUP_CHECK_DELAY_MS, UpdateProvider, useUpdate } = await import('./updates');
const { releaseDateText, releaseNotesFor, updaterService } = await import('./updater');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const release = (extra: Record<string, unknown> = {}) => ({
  configured: true,
  available: true,
  currentVersion: '2.1.9',
  version: '2.2.0',
  date: '2025-03-14 17:30:00.25 +08:00:00',
  notes: 'Faster start\nFewer crashes',
  changelog: null,
  ...extra,
});

/** Starts the frame's provider in English and lets its delayed check run. */
async function start(node: React.ReactNode = null) {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  vi.useFakeTimers();
  render(
    <LanguageProvider>
      <UpdateProvider>{node}</UpdateProvider>
    </LanguageProvider>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(STARTUP_CHECK_DELAY_MS);
  });
  vi.useRealTimers();
}

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = {};
  toasts.length = 0;
  updaterService.reset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the start-up check', () => {
  it('asks quietly after the window started, announces a release and opens the dialog from the notice', async () => {
    bridge.answers.update_check = release({
      changelog: { en: { title: '{app} 2.2', new: ['Trash in the library', '  ', 7], improved: [], fixed: ['{app} starts faster'] } },
    });
    await start();
    expect(calls(Command.update_check).map((c) => c.args)).toEqual([{ startup: true }]);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ kind: 'info', title: 'Update available', options: { description: 'Version 2.2.0 is ready to install.' } });

    act(() => toasts[0].options!.action!.onClick());
    const dialog = await screen.findByTestId('update-dialog');
    expect(dialog.textContent).toContain('A new version is available');
    expect(dialog.textContent).toContain('Current version: 2.1.9');
    expect(dialog.textContent).toContain('New version: 2.2.0');
    expect(dialog.textContent).toContain(`Released: ${formatDate('2025-03-14T17:30:00+08:00', 'en')}`);
    const notes = screen.getByTestId('update-notes');
    expect(notes.textContent).toContain('Mirola AI Assistant 2.2');
    expect([...notes.querySelectorAll('li')].map((item) => item.textContent)).toEqual(['Trash in the library', 'Mirola AI Assistant starts faster']);
    expect(notes.textContent).not.toContain('Improved');
  });

  it.each([
    ['nothing newer', () => release({ available: false, version: null })],
    ['a failed check', () => Promise.reject(new Error('Could not reach the update server.'))],
  ])('shows nothing after %s, and a second mounting of the frame soon after does not ask again', async (_name, answer) => {
    bridge.answers.update_check = answer;
    await start();
    expect(calls(Command.update_check)).toHaveLength(1);
    expect(toasts).toEqual([]);
    cleanup();
    await start();
    expect(calls(Command.update_check)).toHaveLength(1);
    expect(toasts).toEqual([]);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
  });

  it('asks again after a failed check once ten minutes have passed', async () => {
    bridge.answers.update_check = () => Promise.reject(new Error('Could not reach the update server.'));
    const now = Date.now();
    const clock = vi.spyOn(Date, 'now').mockReturnValue(now);
    await start();
    cleanup();
    clock.mockReturnValue(now + 11 * 60 * 1000);
    await start();
    expect(calls(Command.update_check)).toHaveLength(2);
    clock.mockRestore();
  });

  it('passes the failure of a check on request to the caller', async () => {
    bridge.answers.update_check = () => Promise.reject(new Error('offline'));
    let check: ((force?: boolean) => Promise<unknown>) | undefined;
    function Caller() {
      check = useUpdate()?.checkForUpdates;
      return null;
    }
    await start(<Caller />);
    await expect(check!(true)).rejects.toThrow('offline');
    expect(calls(Command.update_check).map((c) => c.args)).toEqual([{ startup: true }, { startup: false }]);
  });
});

describe('the update dialog', () => {
  it('cannot be closed while it installs, and shows a failed install with only a close button', async () => {
    let refuse: (error: Error) => void = () => {};
    bridge.answers.update_check = release();
    bridge.answers.update_install = () => new Promise((_resolve, reject) => (refuse = reject));
    await start();
    act(() => toasts[0].options!.action!.onClick());
    // Without release notes the dialog shows the release's own text.
    expect((await screen.findByTestId('update-notes')).textContent).toBe('Faster start\nFewer crashes');

    fireEvent.click(screen.getByTestId('update-dialog-install'));
    expect(await screen.findByText('Installing the update')).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId('update-dialog'), { key: 'Escape' });
    expect(screen.getByTestId('update-dialog')).toBeTruthy();
    expect(calls(Command.update_install)).toHaveLength(1);

    await act(async () => refuse(new Error('Stop the recording before installing the update.')));
    expect(screen.getByTestId('update-error').textContent).toBe('Stop the recording before installing the update.');
    expect(toasts.at(-1)).toMatchObject({ kind: 'error', title: 'The update failed', options: { description: 'Stop the recording before installing the update.' } });
    expect(screen.queryByTestId('update-dialog-install')).toBeNull();
    fireEvent.click(screen.getAllByText('Close').find((node) => node.tagName === 'BUTTON')!);
    expect(screen.queryByTestId('update-dialog')).toBeNull();

    // Opened again, it is ready to install once more.
    act(() => toasts[0].options!.action!.onClick());
    expect(await screen.findByTestId('update-dialog-install')).toBeTruthy();
  });
});

describe('release notes and dates', () => {
  const notes = (title: string, items: unknown[]) => ({ title, new: items, improved: [], fixed: [] });
  it.each([
    ['the interface language first', { fr: notes('Version {app}', ['Corbeille']), en: notes('en', ['Trash']) }, 'fr', 'Version Mirola AI Assistant', ['Corbeille']],
    ['English when the language has none', { en: notes('en', ['Trash']) }, 'ja', 'en', ['Trash']],
    ['English when the language has only blank or non-text items', { 'zh-TW': notes('{app}', [' ', null, 3]), en: notes('en', ['Trash']) }, 'zh-TW', 'en', ['Trash']],
    ['the Chinese product name', { 'zh-TW': notes('{app} 更新', ['垃圾桶']) }, 'zh-TW', 'Mirola AI Assistant 澄岫 更新', ['垃圾桶']],
  ])('takes %s', (_name, changelog, lang, title, items) => {
    const read = releaseNotesFor(changelog, lang);
    expect(read?.title).toBe(title);
    expect(read?.new).toEqual(items);
  });

  it.each([null, 'text', [notes('en', ['Trash'])], { en: notes('en', []) }, { en: 'Trash' }])('has none in %j', (changelog) =>
    expect(releaseNotesFor(changelog, 'en')).toBeNull(),
  );

  it.each([
    ['2025-03-14 9:30:00.0 +00:00:00', '2025-03-14T09:30:00Z'],
    ['2025-03-14 17:30:00.25 +08:00:00', '2025-03-14T17:30:00+08:00'],
    ['2025-03-14T09:30:00Z', '2025-03-14T09:30:00Z'],
  ])('reads the release date %s', (text, iso) => expect(releaseDateText(text, 'en')).toBe(formatDate(iso, 'en')));

  it('leaves a text that is no date as it is', () => expect(releaseDateText('soon', 'en')).toBe('soon'));
});
