import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const calls: [string, Record<string, unknown>][] = [];
vi.mock('../bridge', () => ({
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    const answer = handlers[command]?.(args);
    if (answer instanceof Error) throw answer;
    return answer;
  },
  listen: async () => () => {},
}));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({
  useT: () => text,
  translateActiveMessage: text,
  useDateFormat: () => ({ date: () => 'd', dateTime: () => 'dt' }),
}));
const toasts: unknown[] = [];
vi.mock('../lib/toast', () => ({
  toast: { error: (_t: unknown, o?: { description?: unknown }) => toasts.push(o?.description), success: (t: unknown) => toasts.push(t) },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
const navigate = vi.fn();
vi.mock('../lib/router', () => ({ navigate: (to: string) => navigate(to) }));

const { MergeDialog, mergeProjectNote } = await import('./MergeDialog');

const item = (id: string, projectName: string | null, hasAudio = true) => ({
  id,
  title: `Title ${id}`,
  createdAt: 'c',
  durationSeconds: 65,
  projectName,
  hasAudio,
});

beforeEach(() => {
  handlers = { api_get_meetings: () => [{ id: 'A', title: 'Title A' }, { id: 'B', title: 'Title B' }] };
  calls.length = 0;
  toasts.length = 0;
  navigate.mockReset();
});
afterEach(cleanup);

describe('merge dialog', () => {
  it.each([
    [[item('A', 'P'), item('B', 'Q')], 'P'],
    [[item('A', 'P'), item('B', 'P')], null],
    [[item('A', 'P'), item('B', null)], null],
  ])('notes differing projects only when every meeting has one', (items, note) => expect(mergeProjectNote(items)).toBe(note));

  it('shows the preview in merge order and opens the primary after merging', async () => {
    handlers.meeting_merge_preview = () => [item('A', null), item('B', null, false)];
    handlers.meeting_merge = () => ({ mergeId: 'merge-1', primaryId: 'A', secondaryId: 'B', offsetSeconds: 65 });
    render(<MergeDialog meetingId="B" open onClose={() => {}} />);
    await act(async () => {});
    expect(screen.queryByRole('option', { name: 'Title B' })).toBeNull();
    const confirm = screen.getByTestId('merge-confirm') as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    await act(async () => fireEvent.change(screen.getByTestId('merge-other'), { target: { value: 'A' } }));
    expect(calls.find(([command]) => command === 'meeting_merge_preview')?.[1]).toEqual({ meetingIds: ['B', 'A'] });
    const rows = screen.getByTestId('merge-preview').textContent ?? '';
    expect(rows).toContain('merge.primary：Title A');
    expect(rows).toContain('merge.secondary：Title B');
    expect(rows).toContain('dt · 1:05 · merge.noAudio');
    await act(async () => fireEvent.click(confirm));
    expect(navigate).toHaveBeenCalledWith('/meeting-details?id=A');
    expect(toasts).toEqual(['merge.done']);
  });

  it('keeps merging disabled after a refused preview and shows the reason', async () => {
    handlers.meeting_merge_preview = () => new Error('merge.missing');
    render(<MergeDialog meetingId="B" open onClose={() => {}} />);
    await act(async () => {});
    await act(async () => fireEvent.change(screen.getByTestId('merge-other'), { target: { value: 'A' } }));
    expect(screen.getByText('resume.reason.missing')).toBeTruthy();
    expect((screen.getByTestId('merge-confirm') as HTMLButtonElement).disabled).toBe(true);
  });
});
