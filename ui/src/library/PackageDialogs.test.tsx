// The package import dialog against a fake bridge: a picked package lists its meetings, the
// conflict question appears only when some are already here, the chosen policy is sent, and a
// refusal is shown by its code.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const toasts: { kind: string; title: ReactNode; description?: ReactNode; action?: { label: string; onClick: () => void } }[] = [];
vi.mock('../components/toast', () => {
  const show = (kind: string) => (title: ReactNode, options?: { description?: ReactNode; action?: { label: string; onClick: () => void } }) =>
    void toasts.push({
      kind,
      title,
      ...(options?.description ? { description: options.description } : {}),
      ...(options?.action ? { action: options.action } : {}),
    });
  return {
    toast: { success: show('success'), info: show('info'), message: show('message'), error: show('error'), warning: show('warning'), dismiss: () => {} },
    errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
  };
});

const refetchMeetings = vi.fn(async () => {});
vi.mock('../meetings/SidebarProvider', () => ({ useSidebar: () => ({ refetchMeetings }) }));

const { PackageImportDialog, PackageImportHost } = await import('./PackageDialogs');
const { LanguageProvider } = await import('../i18n');

const preview = (exists: boolean[]) => ({
  path: '/tmp/p.qvpkg',
  app_version: '1.2.3',
  exported_at: 'x',
  meetings: exists.map((e, i) => ({ id: `m${i}`, title: `Meeting ${i}`, exists: e, has_audio: i === 0 })),
});

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.length = 0;
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(cleanup);

async function openWith(answers: Record<string, unknown>) {
  bridge.answers = answers;
  const onImported = vi.fn();
  render(
    <LanguageProvider>
      <PackageImportDialog onImported={onImported} />
    </LanguageProvider>,
  );
  await act(async () => {
    window.dispatchEvent(new CustomEvent(WindowEvent.openPackageImport));
  });
  return onImported;
}

/** Imports a package of one new meeting that the back end answers with `answer`, then shows its toast's description alone. */
async function showImportOfOne(answer: Record<string, unknown>) {
  await openWith({ qvpkg_pick: preview([false]), qvpkg_import: answer });
  await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
  fireEvent.click(screen.getByRole('button', { name: 'Import' }));
  await waitFor(() => expect(toasts).toHaveLength(1));
  expect(toasts[0].title).toBe('Imported 1 meeting, skipped 0');
  cleanup();
  render(<>{toasts[0].description}</>);
}

describe('package import dialog', () => {
  it('opens on the package an interrupted import names, without the file dialog, with its policy chosen', async () => {
    bridge.answers = {
      qvpkg_pick: preview([true, false]),
      qvpkg_import: { imported: 1, overwritten: 0, copied: 0, skipped: 1, audio_files: 0, meeting_ids: ['m1'] },
    };
    render(
      <LanguageProvider>
        <PackageImportDialog onImported={() => {}} />
      </LanguageProvider>,
    );
    await act(async () => {
      window.dispatchEvent(new CustomEvent(WindowEvent.openPackageImport, { detail: { path: '/tmp/p.qvpkg', policy: 'skip' } }));
    });
    await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
    expect(bridge.calls.filter((c) => c.command === Command.qvpkg_pick)).toEqual([{ command: Command.qvpkg_pick, args: { path: '/tmp/p.qvpkg' } }]);
    expect((screen.getByLabelText('Skip them') as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(bridge.calls.at(-1)).toEqual({ command: Command.qvpkg_import, args: { path: '/tmp/p.qvpkg', policy: 'skip' } }));
  });

  it('asks about existing meetings and sends the chosen policy', async () => {
    const onImported = await openWith({
      qvpkg_pick: preview([true, false]),
      qvpkg_import: { imported: 1, overwritten: 1, copied: 0, skipped: 0, audio_files: 1, meeting_ids: ['m0'] },
    });
    await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
    expect(screen.getByText('Package written by Mirola 1.2.3')).toBeTruthy();
    expect(screen.getByText('1 of these meetings is already here. What should happen to it?')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Replace the ones here'));
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(onImported).toHaveBeenCalled());
    expect(bridge.calls.at(-1)).toEqual({ command: Command.qvpkg_import, args: { path: '/tmp/p.qvpkg', policy: 'overwrite' } });
    expect(toasts).toEqual([{ kind: 'success', title: 'Imported 1 meeting, skipped 0' }]);
  });

  it('asks nothing when no meeting is here, and shows a newer package by its code', async () => {
    await openWith({ qvpkg_pick: preview([false]), qvpkg_import: () => Promise.reject(new Error('too_new|3.0')) });
    await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
    expect(screen.queryByText(/already here\. What/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(toasts).toHaveLength(1));
    expect(bridge.calls.at(-1)).toEqual({ command: Command.qvpkg_import, args: { path: '/tmp/p.qvpkg', policy: 'copy' } });
    expect(toasts[0]).toEqual({ kind: 'error', title: 'This package was written by a newer version (3.0). Please update Mirola first.' });
    expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy();
  });

  it('says which values of the package were repaired', async () => {
    const repair = (column: string, given: string, now: string | null) => ({
      meeting_id: 'm0', meeting_title: 'Meeting 0', table: 'meetings', column, problem: 'not_a_time', given, now, limit: 0,
    });
    await showImportOfOne({
      imported: 1, overwritten: 0, copied: 0, skipped: 0, audio_files: 0, meeting_ids: ['m0'],
      repairs: [repair('created_at', 'yesterday', '2026-12-02T09:00:00+00:00'), repair('deleted_at', 'soon', null)],
    });
    expect(screen.getByText('2 values in the package could not be used as they were and were repaired:')).toBeTruthy();
    expect(screen.getByText('“Meeting 0”: the date “yesterday” could not be read; it is now 2026-12-02T09:00:00+00:00.')).toBeTruthy();
    expect(screen.getByText('“Meeting 0”: the date “soon” could not be read; it is now empty.')).toBeTruthy();
    expect(screen.getByTestId('qvpkg-repairs').textContent).not.toMatch(/created_at|deleted_at|meetings/);
  });

  it('keeps the word on projects that could not be read on screen until it is read', async () => {
    const notice = 'The project “Budget” in this package could not be read, so it was not imported. To import the project, download or copy the package again, or ask for it to be sent again.';
    await showImportOfOne({
      imported: 1, overwritten: 0, copied: 0, skipped: 0, skipped_in_trash: 0, audio_files: 0, meeting_ids: ['m0'], repairs: [],
      project_notices: [notice],
    });
    expect(screen.getByTestId('qvpkg-project-notices').textContent).toBe(notice);
    expect(screen.queryByText(/could not be used as they were/)).toBeNull();
  });

  it('keeps the word on recordings the package lacks on screen until it is read', async () => {
    const notice = 'The recording part 2.wav of the meeting “Meeting 0” is not in this package, so the meeting was imported without it. To have the recording, download or copy the package again, or ask for it to be sent again.';
    await showImportOfOne({
      imported: 1, overwritten: 0, copied: 0, skipped: 0, skipped_in_trash: 0, audio_files: 1, meeting_ids: ['m0'], repairs: [],
      project_notices: [], recording_notices: [notice],
    });
    expect(screen.getByTestId('qvpkg-recording-notices').textContent).toBe(notice);
    expect(screen.queryByTestId('qvpkg-project-notices')).toBeNull();
  });

  // A stop keeps the meetings written before it, and with them what the user must know of them:
  // the package's projects that could not be read (those meetings came without their project),
  // the values repaired in them, and a skipped meeting that stays in the trash.
  it('says with a stopped import what came of the meetings it kept', async () => {
    const notice = 'The project “Budget” in this package could not be read, so it was not imported. To import the project, download or copy the package again, or ask for it to be sent again.';
    await openWith({
      qvpkg_pick: preview([false, true, false]),
      qvpkg_import: {
        stopped: true, imported: 1, overwritten: 0, copied: 0, skipped: 1, skipped_in_trash: 1, audio_files: 0, meeting_ids: ['m0'],
        repairs: [{ meeting_id: 'm0', meeting_title: 'Meeting 0', table: 'meetings', column: 'created_at', problem: 'not_a_time', given: 'yesterday', now: null, limit: 0 }],
        project_notices: [notice],
      },
    });
    await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(toasts).toHaveLength(1));
    expect(toasts[0].kind).toBe('info');
    expect(toasts[0].title).toBe('Import stopped; the 1 meeting imported before it stopped is kept.');
    expect(toasts[0].action?.label).toBe('Open trash');
    cleanup();
    render(<>{toasts[0].description}</>);
    expect(screen.getByTestId('qvpkg-project-notices').textContent).toBe(notice);
    expect(screen.getByText('“Meeting 0”: the date “yesterday” could not be read; it is now empty.')).toBeTruthy();
    expect(screen.getByTestId('qvpkg-skipped-in-trash')).toBeTruthy();
  });

  it('marks a meeting that is here only in the trash, and says where a skipped one stays', async () => {
    const picked = preview([true, true]);
    picked.meetings[1] = { ...picked.meetings[1], in_trash: true } as (typeof picked.meetings)[number];
    await openWith({
      qvpkg_pick: picked,
      qvpkg_import: { imported: 0, overwritten: 0, copied: 0, skipped: 2, skipped_in_trash: 1, audio_files: 0, meeting_ids: [], repairs: [] },
    });
    await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
    expect(screen.getByText('already here')).toBeTruthy();
    expect(screen.getByText('in the trash')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Skip them'));
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(toasts).toHaveLength(1));
    expect(toasts[0].title).toBe('Imported 0 meetings, skipped 2');
    expect(toasts[0].action?.label).toBe('Open trash');
    const opened = vi.fn();
    window.addEventListener(WindowEvent.openTrash, opened);
    toasts[0].action?.onClick();
    window.removeEventListener(WindowEvent.openTrash, opened);
    expect(opened).toHaveBeenCalled();
    cleanup();
    render(<>{toasts[0].description}</>);
    expect(screen.getByTestId('qvpkg-skipped-in-trash').textContent).toBe(
      '1 skipped meeting is here only in the trash and stays there; restore it from the trash to see it in the library.',
    );
  });

  // The dialog's closing animation shows its last contents: while it fades out after an import or
  // a cancel it must still name the package's meetings and version, not "Import 0 meetings" from
  // a blank "Mirola" version.
  it.each([
    ['after an import', () => fireEvent.click(screen.getByRole('button', { name: 'Import' }))],
    ['after a cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  ])('keeps naming the package while it closes %s', async (_when, close) => {
    await openWith({
      qvpkg_pick: preview([false, false]),
      qvpkg_import: { imported: 2, overwritten: 0, copied: 0, skipped: 0, audio_files: 1, meeting_ids: ['m0', 'm1'] },
    });
    await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
    const shown: string[] = [];
    const watch = new MutationObserver((records) => {
      for (const record of records) {
        const nodes = record.type === 'characterData' ? [record.target] : [...record.addedNodes];
        for (const node of nodes) if (node.textContent) shown.push(node.textContent);
      }
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    close();
    await waitFor(() => expect(screen.queryByTestId('qvpkg-import-dialog')).toBeNull());
    watch.disconnect();
    expect(shown.filter((text) => /Import 0 meetings|Package written by Mirola\s*$/.test(text))).toEqual([]);
  });

  it('does nothing when the file dialog is cancelled', async () => {
    await openWith({ qvpkg_pick: null });
    await waitFor(() => expect(bridge.calls.map((c) => c.command)).toContain(Command.qvpkg_pick));
    expect(screen.queryByTestId('qvpkg-import-dialog')).toBeNull();
    expect(toasts).toEqual([]);
  });
});

describe('package import in the frame', () => {
  it('reloads the meetings and then the projects after an import', async () => {
    bridge.answers = {
      qvpkg_pick: preview([false]),
      qvpkg_import: { imported: 1, overwritten: 0, copied: 0, skipped: 0, audio_files: 0, meeting_ids: ['m0'] },
    };
    const order: string[] = [];
    refetchMeetings.mockImplementation(async () => void order.push('meetings'));
    const projects = () => order.push('projects');
    window.addEventListener(WindowEvent.projectsChanged, projects);
    render(
      <LanguageProvider>
        <PackageImportHost />
      </LanguageProvider>,
    );
    await act(async () => {
      window.dispatchEvent(new CustomEvent(WindowEvent.openPackageImport));
    });
    await waitFor(() => expect(screen.getByTestId('qvpkg-import-dialog')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(order).toEqual(['meetings', 'projects']));
    window.removeEventListener(WindowEvent.projectsChanged, projects);
    expect(screen.queryByTestId('qvpkg-import-dialog')).toBeNull();
  });
});
