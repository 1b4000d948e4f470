// The live assistant's section of a saved meeting against a table of answers: what the folded line
// says, which tab comes first, suggestion actions on the stored data, and the own note lines saved
// once a second after the last keystroke, without losing those another writer stored meanwhile.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import type { CopilotData, Suggestion } from '../copilot/views';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, useLanguage: () => ({ t: text, lang: 'en' }) }));
const toasts: string[] = [];
vi.mock('../components/toast', () => ({
  toast: { success: (title: string) => toasts.push(title), error: (title: string) => toasts.push(title) },
  errorText: (error: unknown) => String(error),
}));

const { MeetingCopilotSection, MEETING_COPILOT_OPEN_KEY, firstTab, foldedSummary, keepBoth } = await import('./CopilotSection');

const emptyNotes = { keyPoints: [], decisions: [], numbers: [], todos: [], coveredUntil: 0, revision: 0, updatedAt: null };
const suggestion = (id: string, extra: Partial<Suggestion> = {}): Suggestion => ({
  id,
  kind: 'lookup',
  text: `suggestion ${id}`,
  detail: null,
  t: 12,
  sources: [{ meetingId: 'old', meetingTitle: 'October sync', meetingDate: '2026-10-03T09:00:00Z', kind: 'transcript', startTime: 30, snippet: 'vendor A' }],
  owner: null,
  due: null,
  pinned: false,
  dismissed: false,
  seenCount: 1,
  createdAt: 'c',
  updatedAt: null,
  ...extra,
});
const data = (extra: Partial<CopilotData> = {}): CopilotData => ({
  version: 1,
  sessionId: 's',
  startedAt: null,
  meetingId: 'm1',
  projectId: null,
  notes: emptyNotes,
  suggestions: [],
  qa: [],
  myNotes: [],
  ...extra,
});
const qa = { id: 'q1', question: 'Price?', answer: '100 [1]', error: null, status: 'done' as const, includePast: true, t: 5, sources: [], createdAt: 'c' };

let stored: CopilotData | null;
beforeEach(() => {
  stored = data();
  bridge.answers = { copilot_get_meeting: () => stored, copilot_meeting_set_notes: null };
  bridge.calls.length = 0;
  toasts.length = 0;
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Lets the promise chains of the bridge calls run while the clock stands still.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const saves = () => bridge.calls.filter((c) => c.command === Command.copilot_meeting_set_notes).map((c) => c.args);

function show(position: number | null = null) {
  const onResummarize = vi.fn();
  const view = render(<MeetingCopilotSection meetingId="m1" playerPosition={() => position} onResummarize={onResummarize} />);
  return { onResummarize, unmount: view.unmount };
}

describe('the folded line and the first tab', () => {
  const withNotes = { ...emptyNotes, keyPoints: [{ text: 'price 100', t: 5 }] };
  it.each([
    [null, [], [], 'mine'],
    [data(), [], [], 'mine'],
    [data({ notes: withNotes, suggestions: [suggestion('a'), suggestion('b', { dismissed: true })], qa: [qa] }), [{ text: 'ask vendor', time_sec: 3 }],
      [['copilotSection.s2'], ['copilotSection.s3', { n: 1 }], ['copilotSection.s4', { n: 1 }], ['copilotSection.s5']], 'notes'],
    [data({ suggestions: [suggestion('b', { dismissed: true })] }), [{ text: '  ', time_sec: null }], [], 'suggestions'],
    [data({ qa: [qa] }), [], [['copilotSection.s4', { n: 1 }]], 'questions'],
  ])('%#', (record, lines, parts, tab) => {
    expect(foldedSummary(record, lines)).toEqual(parts);
    expect(firstTab(record)).toBe(tab);
  });

  it('says there is nothing, and unfolds on a click that is remembered', async () => {
    stored = null;
    show();
    expect((await screen.findByTestId('meeting-copilot-summary')).textContent).toBe('copilotSection.s7');
    fireEvent.click(screen.getByTestId('meeting-copilot-toggle'));
    expect(localStorage.getItem(MEETING_COPILOT_OPEN_KEY)).toBe('1');
    expect(screen.getByTestId('meeting-copilot-mine')).toBeTruthy();
  });
});

describe('suggestions of a saved meeting', () => {
  it('keep a dismissed one listed with a way back, and take the stored data the action answers', async () => {
    localStorage.setItem(MEETING_COPILOT_OPEN_KEY, '1');
    stored = data({ suggestions: [suggestion('a'), suggestion('b', { dismissed: true })] });
    bridge.answers.copilot_meeting_suggestion_action = (args?: Record<string, unknown>) =>
      data({ suggestions: [suggestion('a', { dismissed: args?.action === 'dismiss' }), suggestion('b', { dismissed: true })] });
    show();
    const list = await screen.findByTestId('copilot-suggestions');
    expect(list.querySelectorAll(':scope > ul > li')).toHaveLength(1);
    const dismissed = screen.getByTestId('copilot-dismissed');
    expect(dismissed.querySelector('summary')?.textContent).toBe('copilot.x11 {"n":1}');
    expect(dismissed.querySelector('[data-dismissed="true"]')?.textContent).toContain('copilotViews.s2');
    expect(screen.getAllByTestId('copilot-sources')[0].textContent).toContain('[1] October sync · Oct 3, 2026 · 00:30');

    fireEvent.click(screen.getAllByText('copilotViews.s7')[0]);
    await waitFor(() => expect(screen.getByTestId('copilot-dismissed').querySelectorAll('[data-dismissed="true"]')).toHaveLength(2));
    expect(screen.getByTestId('copilot-dismissed').querySelector('summary')?.textContent).toBe('copilot.x11 {"n":2}');
    expect(bridge.calls.find((c) => c.command === Command.copilot_meeting_suggestion_action)?.args).toEqual({ meetingId: 'm1', id: 'a', action: 'dismiss' });

    bridge.answers.copilot_meeting_suggestion_action = () => {
      throw new Error('gone');
    };
    fireEvent.click(screen.getAllByText('copilotViews.s2')[0]);
    await waitFor(() => expect(toasts).toEqual(['Error: gone']));
  });
});

describe('own note lines of a saved meeting', () => {
  async function openMine(position: number | null = null) {
    localStorage.setItem(MEETING_COPILOT_OPEN_KEY, '1');
    const shown = show(position);
    await screen.findByTestId('meeting-copilot-mine');
    vi.useFakeTimers();
    return shown;
  }
  const typeNote = (value: string) => {
    const input = screen.getByTestId('meeting-copilot-mine-new');
    fireEvent.change(input, { target: { value } });
    fireEvent.submit(input.closest('form')!);
  };

  it('are saved once, a second after the last keystroke, each new line at the playing position', async () => {
    stored = data({ myNotes: [{ text: 'agenda', time_sec: null }] });
    await openMine(75.6);
    typeNote('first');
    act(() => vi.advanceTimersByTime(500));
    typeNote('second');
    act(() => vi.advanceTimersByTime(500));
    fireEvent.change(screen.getByDisplayValue('agenda'), { target: { value: 'agenda!' } });
    act(() => vi.advanceTimersByTime(999));
    expect(saves()).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(saves()).toEqual([
      { meetingId: 'm1', lines: [{ text: 'agenda!', time_sec: null }, { text: 'first', time_sec: 75 }, { text: 'second', time_sec: 75 }] },
    ]);
  });

  it('take an edited time, keep the old one for an unreadable text, and are flushed when the section goes away', async () => {
    stored = data({ myNotes: [{ text: 'price', time_sec: 65 }] });
    const { unmount } = await openMine();
    expect(screen.getByTestId('note-line-time').textContent).toBe('01:05');
    fireEvent.click(screen.getByTestId('note-line-edit-time'));
    fireEvent.change(screen.getByDisplayValue('01:05'), { target: { value: '1:02:03' } });
    fireEvent.blur(screen.getByDisplayValue('1:02:03'));
    fireEvent.click(screen.getByTestId('note-line-edit-time'));
    fireEvent.change(screen.getByDisplayValue('1:02:03'), { target: { value: 'soon' } });
    fireEvent.blur(screen.getByDisplayValue('soon'));
    expect(screen.getByTestId('note-line-time').textContent).toBe('1:02:03');
    unmount();
    expect(saves()).toEqual([{ meetingId: 'm1', lines: [{ text: 'price', time_sec: 3723 }] }]);
  });

  it('offer a new summary after an edit, which saves first and opens the options a moment later', async () => {
    const { onResummarize } = await openMine();
    expect(screen.queryByTestId('meeting-copilot-resummarize')).toBeNull();
    typeNote('budget');
    fireEvent.click(screen.getByTestId('meeting-copilot-resummarize'));
    await settle();
    expect(saves()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(299));
    expect(onResummarize).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onResummarize).toHaveBeenCalledTimes(1);
  });

  it('are not offered when the stored ones cannot be read, so nothing is saved over them', async () => {
    bridge.answers.copilot_get_meeting = () => Promise.reject(new Error('database busy'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(MEETING_COPILOT_OPEN_KEY, '1');
    show();
    await settle();
    await waitFor(() => expect(bridge.calls.some((c) => c.command === Command.copilot_get_meeting)).toBe(true));
    expect(screen.queryByTestId('meeting-copilot')).toBeNull();
    expect(screen.queryByTestId('meeting-copilot-mine')).toBeNull();
  });

  it('report a failed save', async () => {
    bridge.answers.copilot_meeting_set_notes = () => {
      throw new Error('locked');
    };
    await openMine();
    typeNote('x');
    act(() => vi.advanceTimersByTime(1000));
    await settle();
    expect(toasts).toEqual(['copilotSection.s1']);
  });

  const line = (text: string, time_sec: number | null = null) => ({ text, time_sec });
  /** Stores `lines` as another writer does (a merge joining the other meeting's), and says so. */
  const writtenElsewhere = async (lines: { text: string; time_sec: number | null }[], ids = ['m1', 'm2']) => {
    stored = data({ ...stored, myNotes: lines });
    act(() => emitEvent(AppEvent.meetings_changed, ids));
    await settle();
  };
  const shownLines = () => screen.getAllByRole('textbox').map((input) => (input as HTMLInputElement).value).slice(0, -1);
  const merged = [line('agenda'), line('— Planning —'), line('ask Bea', 25)];

  it('are read again when another writer stored the meeting\'s, and an edit saves those', async () => {
    stored = data({ myNotes: [line('agenda')] });
    bridge.answers.copilot_meeting_set_notes = (args?: Record<string, unknown>) => {
      stored = data({ ...stored, myNotes: args?.lines as CopilotData['myNotes'] });
      return null;
    };
    await openMine();
    await writtenElsewhere(merged, ['m2']);
    expect(shownLines()).toEqual(['agenda']);
    await writtenElsewhere(merged);
    expect(shownLines()).toEqual(['agenda', '— Planning —', 'ask Bea']);
    typeNote('budget');
    act(() => vi.advanceTimersByTime(1000));
    await settle();
    expect(saves()).toEqual([{ meetingId: 'm1', lines: [...merged, line('budget')] }]);
    // Its own save is no other writer's: the next word of a change shows the same lines.
    await writtenElsewhere(stored!.myNotes);
    expect(shownLines()).toEqual(['agenda', '— Planning —', 'ask Bea', 'budget']);
    expect(saves()).toHaveLength(1);
  });

  it('keep an edit waiting for its save, which is saved with the lines another writer stored meanwhile', async () => {
    stored = data({ myNotes: [line('agenda')] });
    await openMine();
    typeNote('budget');
    fireEvent.change(screen.getByDisplayValue('agenda'), { target: { value: 'agenda!' } });
    await writtenElsewhere(merged);
    expect(shownLines()).toEqual(['agenda!', 'budget', '— Planning —', 'ask Bea']);
    act(() => vi.advanceTimersByTime(1000));
    await settle();
    expect(saves()).toEqual([{ meetingId: 'm1', lines: [line('agenda!'), line('budget'), line('— Planning —'), line('ask Bea', 25)] }]);
  });

  it('keep an edit waiting for its second when the word of a change finds the stored lines as they were', async () => {
    stored = data({ myNotes: [line('agenda')] });
    await openMine();
    typeNote('budget');
    // Another window saved the summary, say: the own notes are the same.
    await writtenElsewhere([line('agenda')], ['m1']);
    expect(saves()).toEqual([]);
    act(() => vi.advanceTimersByTime(1000));
    await settle();
    expect(saves()).toEqual([{ meetingId: 'm1', lines: [line('agenda'), line('budget')] }]);
  });
});

describe('an edit over lines another writer changed', () => {
  // 'b@5': the line "b" at 0:05.
  const lines = (...written: string[]) =>
    written.map((text) => {
      const [words, at] = text.split('@');
      return { text: words, time_sec: at === undefined ? null : Number(at) };
    });
  it.each([
    ['a merge appended the other meeting\'s', ['a'], ['a', 'x'], ['a', '— B —', 'b@5'], ['a', 'x', '— B —', 'b@5']],
    ['a line the user removed stays removed', ['a', 'b'], ['a'], ['a', 'b', 'c'], ['a', 'c']],
    ['a line the user changed is not had twice', ['a', 'b'], ['a', 'B'], ['a', 'b', 'c'], ['a', 'B', 'c']],
    ['a line both added is had once', ['a'], ['a', 'c'], ['a', 'c'], ['a', 'c']],
    ['a line repeated by the other writer is kept', ['todo'], ['todo', 'x'], ['todo', '— B —', 'todo'], ['todo', 'x', '— B —', 'todo']],
    ['lines the other writer took out stay the user\'s', ['a', '— B —', 'b@5'], ['a', '— B —', 'b@5', 'x'], ['a'], ['a', '— B —', 'b@5', 'x']],
    ['the same text at another time is another line', ['b'], ['b', 'x'], ['b', 'b@5'], ['b', 'x', 'b@5']],
  ])('%s', (_, base, mine, theirs, kept) => {
    expect(keepBoth(lines(...base), lines(...mine), lines(...theirs))).toEqual(lines(...kept));
  });
});
