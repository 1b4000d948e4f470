import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
// The answers by command, kept as the fake bridge's answers.
let handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({
  useT: () => text,
  translateActiveMessage: text,
  useDateFormat: () => ({ date: () => 'd', dateTime: (value: string) => `dt(${value})` }),
  useLanguage: () => ({ lang: 'zh-TW' }),
  labelColon: (code: string) => (code === 'zh-TW' ? '：' : ': '),
}));
const toasts: unknown[] = [];
vi.mock('../components/toast', () => ({
  toast: { error: (_t: unknown, o?: { description?: unknown }) => toasts.push(o?.description), success: (t: unknown) => toasts.push(t) },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
const navigate = vi.fn();
vi.mock('../lib/router', () => ({ navigate: (to: string) => navigate(to) }));

const { MergeDialog, mergeChoices, mergeProjectNote, mergeShareNote } = await import('./MergeDialog');
import type { MeetingShareState } from '../cloud/meetingShare';
import { Command } from '../bridge/names';

const item = (id: string, projectName: string | null, hasAudio = true, hasFolder = true) => ({
  id,
  title: `Title ${id}`,
  createdAt: 'c',
  durationSeconds: 65,
  projectName,
  hasAudio,
  hasFolder,
  hasRecording: true,
});
// The dialog asks for the preview of the whole list first, then for that of the chosen pair.
const previews = () => bridge.calls.filter((call) => call.command === Command.meeting_merge_preview).map((call) => call.args);
const listThenPair = (list: unknown, pair: unknown) => {
  let asked = 0;
  return () => (asked++ === 0 ? list : pair);
};

beforeEach(() => {
  bridge.answers = handlers = {
    api_get_meetings: () => [
      { id: 'A', title: 'Title A', created_at: '2026-12-01T09:00:00Z' },
      { id: 'B', title: 'Title B', created_at: '2026-12-02T09:00:00Z' },
    ],
  };
  bridge.calls.length = 0;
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
    expect(previews()).toEqual([{ meetingIds: ['B', 'A'] }, { meetingIds: ['B', 'A'] }]);
    const rows = screen.getByTestId('merge-preview').textContent ?? '';
    expect(rows).toContain('merge.primary：Title A');
    expect(rows).toContain('merge.secondary：Title B');
    expect(rows).toContain('dt(c) · 1:05 · merge.noAudio');
    await act(async () => fireEvent.click(confirm));
    expect(navigate).toHaveBeenCalledWith('/meeting-details?id=A');
    expect(toasts).toEqual(['merge.done']);
  });

  const meetings = [
    { id: 'M', title: 'Weekly sync', createdAt: 'm' },
    { id: 'E', title: 'Notes only', createdAt: 'e' },
    { id: 'L', title: 'Weekly sync', createdAt: 'l' },
  ];
  it.each([
    ['every pair has a folder to take the later meeting', ['E', 'M', 'L'], [], ['E', 'L']],
    ['an earlier meeting without a folder cannot take this one', ['E', 'M', 'L'], ['E'], ['L']],
    ['this meeting without a folder can only be appended to an earlier one', ['E', 'M', 'L'], ['M'], ['E']],
    ['a later meeting without a folder can still be appended', ['E', 'M', 'L'], ['L'], ['E', 'L']],
    ['without a preview every meeting is offered', null, ['E', 'M', 'L'], ['E', 'L']],
  ])('offers only merges that can run: %s', (_, order, withoutFolder, offered) => {
    const preview = order?.map((id) => ({ ...item(id, null), hasFolder: !withoutFolder.includes(id) })) ?? null;
    const found = mergeChoices('M', meetings, preview);
    expect(found.choices.map((choice) => choice.id)).toEqual(offered);
    expect(found.leftOut).toBe(2 - offered.length);
  });

  it('names each meeting with its date, leaves out what cannot be merged and says why', async () => {
    handlers.api_get_meetings = () => [
      { id: 'A', title: 'Weekly sync', created_at: '2026-12-01T09:00:00Z' },
      { id: 'B', title: 'Weekly sync', created_at: '2026-12-02T09:00:00Z' },
      { id: 'N', title: 'Notes only', created_at: '2026-11-01T09:00:00Z' },
    ];
    handlers.meeting_merge_preview = listThenPair([item('N', null, false, false), item('B', null), item('A', null)], new Error('unexpected'));
    render(<MergeDialog meetingId="B" open onClose={() => {}} />);
    await act(async () => {});
    expect(previews()).toEqual([{ meetingIds: ['B', 'A', 'N'] }]);
    // The list opens on a prompt that says what to choose, named for a screen reader by its label.
    const list = screen.getByRole('combobox', { name: 'merge.secondary' }) as HTMLSelectElement;
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['merge.choose', 'Weekly sync · dt(2026-12-01T09:00:00Z)']);
    expect(list.selectedOptions[0].textContent).toBe('merge.choose');
    expect((screen.getAllByRole('option')[0] as HTMLOptionElement).disabled).toBe(true);
    expect(screen.getByTestId('merge-left-out').textContent).toBe('merge.leftOut');
  });

  it('says before merging that the earlier meeting has lost its folder', async () => {
    handlers.meeting_merge_preview = listThenPair(new Error('no list'), [item('A', null, false, false), item('B', null)]);
    render(<MergeDialog meetingId="B" open onClose={() => {}} />);
    await act(async () => {});
    expect(screen.queryByTestId('merge-left-out')).toBeNull();
    await act(async () => fireEvent.change(screen.getByTestId('merge-other'), { target: { value: 'A' } }));
    expect(screen.getByText('resume.reason.noFolder')).toBeTruthy();
    expect((screen.getByTestId('merge-confirm') as HTMLButtonElement).disabled).toBe(true);
  });

  // Meetings saved without a recording, chosen together in the library: the refusal says so, not
  // that a folder was lost.
  it('says before merging that the earliest of the chosen meetings was saved without a recording', async () => {
    handlers.meeting_merge_preview = () => [{ ...item('N1', null, false, false), hasRecording: false }, { ...item('N2', null, false, false), hasRecording: false }];
    render(<MergeDialog meetingId="N1" selection={['N1', 'N2']} open onClose={() => {}} />);
    await act(async () => {});
    expect(screen.getByText('merge.err.noRecording')).toBeTruthy();
    expect(screen.queryByText('resume.reason.noFolder')).toBeNull();
    expect((screen.getByTestId('merge-confirm') as HTMLButtonElement).disabled).toBe(true);
  });

  const share = (level: number, onServer: boolean) =>
    ({ level, onServer, emails: [], syncedAt: null, pending: false, issue: null, link: null, linkExpires: null }) as MeetingShareState;
  it.each([
    ['a shared first meeting takes a local one', share(3, true), share(1, false), 'Title B'],
    ['a first meeting set to team but not yet online', share(3, false), share(1, false), null],
    ['both local', share(1, false), share(1, false), null],
    ['both shared', share(2, true), share(4, true), null],
    ['an unreadable sharing', share(3, true), null, null],
  ])('notes the sharing a merge brings: %s', (_, first, second, note) => {
    expect(mergeShareNote([item('A', null), item('B', null)], first, second)).toBe(note);
  });

  it('reads the sharing of the two meetings it merges and names the local one', async () => {
    handlers.meeting_merge_preview = () => [item('A', null), item('B', null)];
    handlers.meeting_share_get = ({ meetingId }) =>
      meetingId === 'A' ? { level: 3, onServer: true, emails: [] } : { level: 1, onServer: false, emails: [] };
    render(<MergeDialog meetingId="B" open onClose={() => {}} />);
    await act(async () => {});
    await act(async () => fireEvent.change(screen.getByTestId('merge-other'), { target: { value: 'A' } }));
    expect(screen.getByTestId('merge-share-note').textContent).toBe('v1811.share.mergeNote {"title":"Title B"}');
    expect(bridge.calls.filter((call) => call.command === Command.meeting_share_get).map((call) => call.args?.meetingId).sort()).toEqual(['A', 'B']);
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
