// The export dialog against a fake bridge: the stored choices, the request it sends, the answer's
// message with its open-folder action, and the conflict view with overwrite.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

interface Shown {
  kind: string;
  title: ReactNode;
  options?: { action?: { label: string; onClick: () => void } };
}
const toasts: Shown[] = [];
vi.mock('../components/toast', () => {
  const show = (kind: string) => (title: ReactNode, options?: Shown['options']) => void toasts.push({ kind, title, options });
  return {
    toast: { success: show('success'), info: show('info'), message: show('message'), error: show('error'), warning: show('warning'), dismiss: () => {} },
    errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
  };
});

const { ExportDialog } = await import('./ExportDialog');
const { LanguageProvider } = await import('../i18n');

const stored = {
  format: 'docx',
  options: { transcript: false, translation: true },
  lastDir: null,
  obsidian: { vault: '/vault', subfolder: 'Tovrinax', wikilinks: true, autoExport: false },
};

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers = { export_get_settings: stored, export_open_folder: null };
  toasts.length = 0;
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(cleanup);

async function open(target: Parameters<typeof ExportDialog>[0]['target']) {
  const onClose = vi.fn();
  render(
    <LanguageProvider>
      <ExportDialog target={target} open onClose={onClose} />
    </LanguageProvider>,
  );
  await waitFor(() => expect(screen.getByTestId('export-format-docx').getAttribute('aria-checked')).toBe('true'));
  return onClose;
}

describe('the export dialog', () => {
  it('sends the stored switches with the transcript extras off and offers the written file’s folder', async () => {
    bridge.answers.export_meetings = { cancelled: false, files: ['/out/2024-05-01 Sync.docx'], folder: '/out', printDialog: false, conflicts: [] };
    const onClose = await open({ kind: 'meetings', meetingIds: ['m1'] });
    await act(async () => fireEvent.click(screen.getByTestId('export-run')));
    const call = bridge.calls.find((c) => c.command === Command.export_meetings);
    expect(call?.args).toEqual({
      request: {
        meetingIds: ['m1'],
        format: 'docx',
        options: expect.objectContaining({ transcript: false, translation: false, transcriptTimes: false, projectMeetings: 'none' }),
        overwrite: [],
      },
    });
    expect(onClose).toHaveBeenCalled();
    expect(toasts[0].kind).toBe('success');
    toasts[0].options?.action?.onClick();
    expect(bridge.calls.at(-1)).toEqual({ command: Command.export_open_folder, args: { path: '/out' } });
  });

  it('says why the written file’s folder could not be shown, in the words the back end gives', async () => {
    const told = 'Der Ordner „/out“ konnte nicht im Dateimanager geöffnet werden. Öffnen Sie ihn dort selbst.';
    bridge.answers.export_meetings = { cancelled: false, files: ['/out/2024-05-01 Sync.docx'], folder: '/out', printDialog: false, conflicts: [] };
    bridge.answers.export_open_folder = () => new Error(told);
    await open({ kind: 'meetings', meetingIds: ['m1'] });
    await act(async () => fireEvent.click(screen.getByTestId('export-run')));
    await act(async () => toasts[0].options?.action?.onClick());
    await waitFor(() => expect(toasts.at(-1)).toMatchObject({ kind: 'error', title: told }));
  });

  it('lists conflicting notes and exports only those again on overwrite', async () => {
    const conflict = { id: 'm2', title: 'B', path: '/vault/Tovrinax/2024-05-01 B.md', edited: true };
    bridge.answers.export_meetings = (args?: Record<string, unknown>) => {
      const request = (args as { request: { overwrite: string[] } }).request;
      return { cancelled: false, files: request.overwrite.length ? [conflict.path] : ['/vault/Tovrinax/A.md'], folder: '/vault/Tovrinax', printDialog: false, conflicts: request.overwrite.length ? [] : [conflict] };
    };
    const onClose = await open({ kind: 'meetings', meetingIds: ['m1', 'm2'] });
    fireEvent.click(screen.getByTestId('export-format-obsidian'));
    await act(async () => fireEvent.click(screen.getByTestId('export-run')));
    expect(screen.getByTestId('export-conflicts').textContent).toContain('2024-05-01 B.md');
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByTestId('export-overwrite')));
    const last = bridge.calls.filter((c) => c.command === Command.export_meetings).at(-1);
    expect(last?.args).toMatchObject({ request: { meetingIds: ['m2'], format: 'obsidian', overwrite: ['m2'] } });
    expect(onClose).toHaveBeenCalled();
  });

  it('keeps a format and a switch chosen while the stored choices are still on their way', async () => {
    let arrive: (value: unknown) => void = () => {};
    bridge.answers.export_get_settings = () => new Promise((resolve) => (arrive = resolve));
    bridge.answers.export_meetings = { cancelled: false, files: ['/vault/Tovrinax/A.md'], folder: '/vault/Tovrinax', printDialog: false, conflicts: [] };
    render(
      <LanguageProvider>
        <ExportDialog target={{ kind: 'meetings', meetingIds: ['m1'] }} open onClose={() => {}} />
      </LanguageProvider>,
    );
    fireEvent.click(screen.getByTestId('export-format-obsidian'));
    fireEvent.click(screen.getByTestId('export-opt-notes'));
    await act(async () => arrive(stored));
    expect(screen.getByTestId('export-format-obsidian').getAttribute('aria-checked')).toBe('true');
    expect((screen.getByTestId('export-opt-notes') as HTMLInputElement).checked).toBe(false);
    // The rest comes from what was stored: the transcript stays off as it was left.
    expect((screen.getByTestId('export-opt-transcript') as HTMLInputElement).checked).toBe(false);
    await act(async () => fireEvent.click(screen.getByTestId('export-run')));
    const call = bridge.calls.find((c) => c.command === Command.export_meetings);
    expect(call?.args).toMatchObject({ request: { format: 'obsidian', options: { notes: false, transcript: false } } });
  });

  it('offers the project switches and refuses Obsidian without a vault', async () => {
    bridge.answers.export_get_settings = { ...stored, obsidian: { ...stored.obsidian, vault: null } };
    await open({ kind: 'project', projectId: 'p1' });
    expect(screen.getByTestId('export-opt-projectMeetings')).toBeTruthy();
    fireEvent.click(screen.getByTestId('export-format-obsidian'));
    expect((screen.getByTestId('export-run') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the transcript switch off for a PDF, with the reason, and keeps the choice for the other formats', async () => {
    bridge.answers.export_get_settings = { ...stored, options: { transcript: true } };
    bridge.answers.export_meetings = { cancelled: false, files: ['/out/a.pdf'], folder: '/out', printDialog: false, conflicts: [] };
    await open({ kind: 'meetings', meetingIds: ['m1'] });
    const transcript = () => screen.getByTestId('export-opt-transcript') as HTMLInputElement;
    expect(transcript().checked).toBe(true);
    fireEvent.click(screen.getByTestId('export-format-pdf'));
    expect(transcript().checked).toBe(false);
    expect(transcript().disabled).toBe(true);
    expect(screen.getByTestId('export-opt-transcript-why').textContent).toBe('A PDF holds no transcript. Choose Word or Markdown to export it.');
    expect(screen.queryByTestId('export-opt-transcriptSpeakers')).toBeNull();
    fireEvent.click(screen.getByTestId('export-format-markdown'));
    expect(transcript().checked).toBe(true);
    expect(screen.queryByTestId('export-opt-transcript-why')).toBeNull();
    fireEvent.click(screen.getByTestId('export-format-pdf'));
    await act(async () => fireEvent.click(screen.getByTestId('export-run')));
    const call = bridge.calls.find((c) => c.command === Command.export_meetings);
    expect(call?.args).toMatchObject({ request: { format: 'pdf', options: { transcript: true } } });
  });
});
