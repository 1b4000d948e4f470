// The ask page over time: a conversation read back names its sources as the library holds them
// now (renamed, in the trash, merged into another, deleted for good), also when another window or
// program changed them while the page is open, and the meeting filter keeps naming a chosen
// meeting that has left the list without searching it as if it were there. The meeting list is the
// real provider's, read from the back end as the frame reads it.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';
import { LanguageProvider } from '../i18n';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { AskPage } = await import('./AskPage');
const { SidebarProvider } = await import('../meetings/SidebarProvider');
const { meetingState } = await import('../lib/meetingStates');

interface Named {
  id: string;
  title: string;
  mergedInto?: string;
}
let live: Named[] = [];
let trashed: Named[] = [];

const citation = (index: number, meetingId: string, meetingTitle: string) => ({
  index,
  chunkId: index,
  meetingId,
  meetingTitle,
  meetingDate: '2026-12-01T09:00:00Z',
  kind: 'transcript',
  startTime: 30,
  segmentId: null,
  snippet: `passage ${index} of ${meetingTitle}`,
});

beforeEach(() => {
  bridge.calls = [];
  window.history.replaceState(null, '', '/ask');
  live = [];
  trashed = [];
  bridge.answers = {
    api_get_meetings: () =>
      live.map((m) => ({ ...m, created_at: '2026-12-01T09:00:00Z', share_level: 0, share_pending: false, share_issue: null, share_synced_at: null })),
    trash_list: () =>
      trashed.map((m) => ({ ...m, createdAt: '2026-12-01T09:00:00Z', deletedAt: '2026-12-20T09:00:00Z', purgeAt: '2027-01-19T09:00:00Z', shareLevel: 0, shareIssue: null, keepsOnlineCopy: false })),
    trash_restore: ({ meetingId }: { meetingId: string }) => {
      live = [...live, ...trashed.filter((m) => m.id === meetingId)];
      trashed = trashed.filter((m) => m.id !== meetingId);
      return null;
    },
    meeting_search_status: { indexedMeetings: 2, pending: 0 },
    llm_options_get: {},
    get_meeting_audio_file: null,
    collab_ask: {
      threadId: 'th-new',
      answer: { text: 'Friday.', noMatch: false, error: null, citations: [], sources: [], dateRange: null, dateRangeRelaxed: false, model: null },
    },
  };
});
afterEach(cleanup);

async function openAsk(language: string) {
  localStorage.setItem('tovrinax.uiLanguage', language);
  await act(async () => {
    render(
      <LanguageProvider>
        <SidebarProvider>
          <AskPage />
        </SidebarProvider>
      </LanguageProvider>,
    );
  });
}

/** The library changed elsewhere (a page trashed, restored, purged or merged meetings). */
async function libraryChanged(now: { live: Named[]; trashed: Named[] }) {
  live = now.live;
  trashed = now.trashed;
  await act(async () => {
    window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
  });
}

/** What each source card of the conversation says of its meeting. */
const cardsNow = () =>
  screen.getAllByTestId('ask-source').map((card) => {
    const title = within(card).getByTestId('ask-source-title');
    return {
      title: title.textContent,
      opens: title.tagName === 'BUTTON',
      state: within(card).queryByTestId('ask-source-state')?.textContent ?? null,
      restore: within(card).queryByTestId('ask-source-restore') !== null,
      passage: /passage \d/.test(card.textContent ?? ''),
    };
  });

describe('a conversation read back', () => {
  // Asked when the three meetings were "Budget", "Hiring" and "Offsite"; since then the first was
  // renamed, the second went to the trash and the third was deleted for good.
  beforeEach(() => {
    live = [{ id: 'm-budget', title: 'Budget review (final)' }];
    trashed = [{ id: 'm-hiring', title: 'Hiring' }];
    const citations = [citation(1, 'm-budget', 'Budget'), citation(2, 'm-hiring', 'Hiring'), citation(3, 'm-offsite', 'Offsite')];
    bridge.answers.ask_threads_list = [{ id: 'th1', scope: 'all', title: 'When do we ship?', createdAt: '2026-12-01T10:00:00Z' }];
    bridge.answers.ask_thread_messages = [
      { id: 'q', threadId: 'th1', role: 'user', content: 'When do we ship?', citedMeetingIds: '[]', citationsJson: '[]', createdAt: 'c' },
      { id: 'a', threadId: 'th1', role: 'assistant', content: 'We ship on Friday [1][2][3].', citedMeetingIds: '[]', citationsJson: JSON.stringify(citations), createdAt: 'c' },
    ];
  });

  async function reopen() {
    fireEvent.click(screen.getByTestId('ask-history'));
    fireEvent.click(await screen.findByTestId('ask-history-thread'));
  }

  it.each([
    ['en', 'In the trash', 'This meeting was deleted for good'],
    ['zh-CN', '在回收站中', '这场会议已永久删除'],
  ])('in %s names each source as it is now and keeps the answer as it was given', async (language, inTrash, deleted) => {
    await openAsk(language);
    await reopen();
    await waitFor(() =>
      expect(cardsNow()).toEqual([
        { title: 'Budget review (final)', opens: true, state: null, restore: false, passage: true },
        { title: 'Hiring', opens: false, state: inTrash, restore: true, passage: true },
        { title: 'Offsite', opens: false, state: deleted, restore: false, passage: false },
      ]),
    );
    expect(screen.getByTestId('ask-answer-text').textContent).toBe('We ship on Friday 123.');
    expect(screen.getAllByTestId('ask-cite-marker').map((marker) => marker.title)).toEqual(['Budget review (final)', 'Hiring', 'Offsite']);
  });

  it('follows a rename and a move to the trash made in another window or program while it is open', async () => {
    await openAsk('en');
    await reopen();
    await waitFor(() => expect(cardsNow()[0]).toMatchObject({ title: 'Budget review (final)', opens: true }));
    // The back end tells every window; nothing is said among this window's pages.
    await act(async () => emitEvent(AppEvent.meeting_title_updated, { meetingId: 'm-budget', title: 'Budget review (signed)' }));
    await waitFor(() => expect(cardsNow()[0]).toMatchObject({ title: 'Budget review (signed)', opens: true, state: null }));
    live = [];
    trashed = [...trashed, { id: 'm-budget', title: 'Budget review (signed)' }];
    await act(async () => emitEvent(AppEvent.meetings_changed, ['m-budget']));
    await waitFor(() => expect(cardsNow()[0]).toEqual({ title: 'Budget review (signed)', opens: false, state: 'In the trash', restore: true, passage: true }));
  });

  it('names the meeting a merged source went into, with a link to it, and offers no restore', async () => {
    trashed = [{ id: 'm-hiring', title: 'Hiring', mergedInto: 'm-budget' }];
    await openAsk('en');
    await reopen();
    await waitFor(() =>
      expect(cardsNow()[1]).toEqual({ title: 'Hiring', opens: false, state: 'Merged into Budget review (final)', restore: false, passage: true }),
    );
    fireEvent.click(screen.getByTestId('ask-source-merged-into'));
    expect(window.location.pathname + window.location.search).toBe('/meeting-details?id=m-budget');

    // The meeting it went into deleted for good since: it was merged, and nothing is offered.
    await libraryChanged({ live: [], trashed });
    await waitFor(() => expect(cardsNow()[1]).toEqual({ title: 'Hiring', opens: false, state: 'Merged into another meeting', restore: false, passage: true }));
    expect(screen.queryByTestId('ask-source-merged-into')).toBeNull();
  });

  it('restores a source from the trash, after which it opens again', async () => {
    await openAsk('en');
    await reopen();
    await waitFor(() => expect(cardsNow()[1].restore).toBe(true));
    await act(async () => {
      fireEvent.click(screen.getByTestId('ask-source-restore'));
    });
    expect(bridge.calls.filter((call) => call.command === Command.trash_restore).map((call) => call.args)).toEqual([{ meetingId: 'm-hiring' }]);
    await waitFor(() => expect(cardsNow()[1]).toEqual({ title: 'Hiring', opens: true, state: null, restore: false, passage: true }));
    fireEvent.click(screen.getAllByTestId('ask-source-title')[1]);
    expect(window.location.pathname + window.location.search).toBe('/meeting-details?id=m-hiring&t=30');
  });
});

describe('an answer read back that cited some of its sources', () => {
  // Asked of five passages, the answer cited the third and the first: only those two were kept.
  beforeEach(() => {
    live = [
      { id: 'm-budget', title: 'Budget' },
      { id: 'm-offsite', title: 'Offsite' },
    ];
    const citations = [{ ...citation(3, 'm-offsite', 'Offsite'), startTime: 9.7 }, citation(1, 'm-budget', 'Budget')];
    bridge.answers.ask_threads_list = [{ id: 'th1', scope: 'all', title: 'Where and how much?', createdAt: '2026-12-01T10:00:00Z' }];
    bridge.answers.ask_thread_messages = [
      { id: 'q', threadId: 'th1', role: 'user', content: 'Where and how much?', citedMeetingIds: '[]', citationsJson: '[]', createdAt: 'c' },
      { id: 'a', threadId: 'th1', role: 'assistant', content: 'At the lake [3], for 20k [1]. See [2].', citedMeetingIds: '[]', citationsJson: JSON.stringify(citations), createdAt: 'c' },
    ];
  });

  it('leads each marker to the source of its own number', async () => {
    const scrolledTo: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      if (this.id.startsWith('cite-')) scrolledTo.push(this.id);
    };
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    await openAsk('en');
    fireEvent.click(screen.getByTestId('ask-history'));
    fireEvent.click(await screen.findByTestId('ask-history-thread'));
    await waitFor(() => expect(screen.getAllByTestId('ask-source')).toHaveLength(2));
    // [2] names no source kept: it stays text, as a number beyond the sources does.
    expect(screen.getByTestId('ask-answer-text').textContent).toBe('At the lake 3, for 20k 1. See [2].');
    const markers = screen.getAllByTestId('ask-cite-marker');
    expect(markers.map((marker) => [marker.textContent, marker.title])).toEqual([
      ['3', 'Offsite'],
      ['1', 'Budget'],
    ]);
    const pressed = () => screen.getAllByTestId('ask-source').filter((card) => card.className.includes('border-navy')).map((card) => within(card).getByTestId('ask-source-title').textContent);
    fireEvent.click(markers[0]);
    expect(pressed()).toEqual(['Offsite']);
    fireEvent.click(markers[1]);
    expect(pressed()).toEqual(['Budget']);
    expect(scrolledTo).toEqual(['cite-m-offsite:3', 'cite-m-budget:1']);
    // The meeting opens at the passage's line, which starts late in its second.
    fireEvent.click(screen.getAllByTestId('ask-source-title')[0]);
    expect(window.location.pathname + window.location.search).toBe('/meeting-details?id=m-offsite&t=9.7');
  });
});

describe('a conversation left while its answer is on the way', () => {
  const threads = () => bridge.calls.filter((call) => call.command === Command.collab_ask).map((call) => call.args?.threadId);
  async function ask(question: string) {
    fireEvent.change(screen.getByTestId('ask-input'), { target: { value: question } });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('ask-input'), { key: 'Enter' });
    });
  }
  const answer = (threadId: string, text: string) => ({
    threadId,
    answer: { text, noMatch: false, error: null, citations: [], sources: [], dateRange: null, dateRangeRelaxed: false, model: null },
  });

  it('keeps its answer out of a new conversation, which starts its own thread', async () => {
    let answerFirst: () => void = () => {};
    bridge.answers.collab_ask = () => new Promise((resolve) => (answerFirst = () => resolve(answer('th-old', 'Friday.'))));
    await openAsk('en');
    await ask('When do we ship?');
    fireEvent.click(screen.getByTestId('ask-new'));
    await act(async () => answerFirst());
    expect(screen.queryAllByTestId('ask-exchange')).toHaveLength(0);

    bridge.answers.collab_ask = answer('th-new', 'About 20k.');
    await ask('And the budget?');
    await waitFor(() => expect(screen.getByTestId('ask-answer-text').textContent).toBe('About 20k.'));
    expect(screen.getAllByTestId('ask-exchange')).toHaveLength(1);
    expect(threads()).toEqual([null, null]);
  });
});

describe('the meeting filter', () => {
  const chips = () => screen.getAllByTestId('ask-chip').map((chip) => chip.textContent);
  const asked = () => bridge.calls.filter((call) => call.command === Command.collab_ask).map((call) => (call.args?.filters as { meetingIds: string[] }).meetingIds);

  async function ask(question: string) {
    fireEvent.change(screen.getByTestId('ask-input'), { target: { value: question } });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('ask-input'), { key: 'Enter' });
    });
  }
  /** Opens the page on the meetings Budget and Hiring, and chooses those named in the filter. */
  async function openChoosing(...titles: string[]) {
    live = [
      { id: 'm-budget', title: 'Budget' },
      { id: 'm-hiring', title: 'Hiring' },
    ];
    await openAsk('en');
    await addToFilter('Choose meetings', ...titles);
  }
  async function addToFilter(button: string, ...titles: string[]) {
    fireEvent.click(screen.getByText(button));
    for (const title of titles) fireEvent.click(await screen.findByLabelText(title));
    fireEvent.click(screen.getByText('Done'));
  }

  it('keeps naming chosen meetings that left the list and searches only those still there', async () => {
    await openChoosing('Budget', 'Hiring');
    expect(chips()).toEqual(['Budget', 'Hiring']);
    // A chip's remove button is named for the meeting it leaves out, not by its "×".
    const [budget] = screen.getAllByTestId('ask-chip');
    expect(within(budget).getByRole('button').getAttribute('aria-label')).toBe('Remove Budget');

    await libraryChanged({ live: [{ id: 'm-budget', title: 'Budget' }], trashed: [{ id: 'm-hiring', title: 'Hiring' }] });
    await waitFor(() => expect(chips()).toEqual(['Budget', 'Hiring (in the trash)']));
    expect(screen.getByTestId('ask-filter-hint').textContent).toBe('Meetings in the trash or deleted for good are left out of the search.');
    await ask('When do we ship?');
    expect(asked()).toEqual([['m-budget']]);

    // The other one deleted for good: no chosen meeting is left, so nothing is asked of all of them.
    await libraryChanged({ live: [], trashed: [{ id: 'm-hiring', title: 'Hiring' }] });
    await waitFor(() => expect(chips()).toEqual(['Budget (deleted for good)', 'Hiring (in the trash)']));
    expect(screen.getByTestId('ask-filter-hint').textContent).toMatch(/^Every meeting chosen is in the trash or deleted for good\./);
    await ask('And the budget?');
    expect(asked()).toEqual([['m-budget']]);
    expect(screen.getByTestId('ask-send').hasAttribute('disabled')).toBe(true);
    expect(screen.getByTestId('ask-input')).toHaveProperty('value', 'And the budget?');
  });

  it('names the meeting a chosen one was merged into, and offers no restore for it', async () => {
    await openChoosing('Hiring');
    const hint = () => screen.getByTestId('ask-filter-hint').textContent;

    await libraryChanged({ live: [{ id: 'm-budget', title: 'Budget' }], trashed: [{ id: 'm-hiring', title: 'Hiring', mergedInto: 'm-budget' }] });
    await waitFor(() => expect(chips()).toEqual(['Hiring (merged)']));
    expect(hint()).toBe(
      '“Hiring” was merged into “Budget”, where its lines are now: choose “Budget” to search them.' + 'No meeting chosen can be searched. Change the filter to ask.',
    );
    expect(hint()).not.toMatch(/restore/);
    await ask('Who was hired?');
    expect(asked()).toEqual([]);

    // With the meeting it went into chosen too, its lines are searched there: nothing is left out.
    await addToFilter('1 meeting chosen', 'Budget');
    expect(screen.queryByTestId('ask-filter-hint')).toBeNull();
    await ask('Who was hired?');
    expect(asked()).toEqual([['m-budget']]);

    // Merged into a meeting since deleted for good, beside one in the trash.
    await libraryChanged({ live: [], trashed: [{ id: 'm-hiring', title: 'Hiring', mergedInto: 'm-gone' }, { id: 'm-budget', title: 'Budget' }] });
    await waitFor(() => expect(chips()).toEqual(['Hiring (merged)', 'Budget (in the trash)']));
    expect(hint()).toBe(
      'Meetings in the trash or deleted for good are left out of the search.' +
        '“Hiring” was merged into another meeting that is no longer in the library, so it is left out of the search.' +
        'No meeting chosen can be searched. Change the filter to ask.',
    );
  });
});

describe('the count of meetings indexed', () => {
  it('follows the library changed while the page is open, here or in another window', async () => {
    // The index holds the meetings of the library, as its sync leaves it.
    bridge.answers.meeting_search_status = () => ({ indexedMeetings: live.length, pending: 0 });
    live = [{ id: 'm-budget', title: 'Budget' }];
    await openAsk('zh-TW');
    await waitFor(() => expect(screen.getByTestId('ask-status').textContent).toBe('已整理 1 場會議'));

    // A merge undone on a meeting page brings the second meeting back.
    await libraryChanged({ live: [{ id: 'm-budget', title: 'Budget' }, { id: 'm-hiring', title: 'Hiring' }], trashed: [] });
    await waitFor(() => expect(screen.getByTestId('ask-status').textContent).toBe('已整理 2 場會議'));
    // Both moved to the trash from another window: the back end tells every window.
    live = [];
    await act(async () => emitEvent(AppEvent.meetings_changed, {}));
    await waitFor(() => expect(screen.getByTestId('ask-status').textContent).toBe('已整理 0 場會議'));
  });

  it('keeps the newest count when an older read answers after it', async () => {
    // The read made as the page opens answers only after the one made on the change that followed.
    let first: (status: { indexedMeetings: number; pending: number }) => void = () => {};
    const reads: Promise<unknown>[] = [new Promise((resolve) => (first = resolve))];
    bridge.answers.meeting_search_status = () => reads.shift() ?? { indexedMeetings: live.length, pending: 0 };
    live = [{ id: 'm-budget', title: 'Budget' }];
    await openAsk('en');
    await libraryChanged({ live: [{ id: 'm-budget', title: 'Budget' }, { id: 'm-hiring', title: 'Hiring' }], trashed: [] });
    await waitFor(() => expect(screen.getByTestId('ask-status').textContent).toMatch(/\b2\b/));
    const newest = screen.getByTestId('ask-status').textContent;
    await act(async () => first({ indexedMeetings: 1, pending: 0 }));
    expect(screen.getByTestId('ask-status').textContent).toBe(newest);
  });
});

describe('what is known of a meeting', () => {
  const named = (...ids: string[]) => ids.map((id) => ({ id, title: id.toUpperCase() }));
  it.each([
    ['listed', { live: named('a'), trash: named(), trashCurrent: true }, { kind: 'live', title: 'A' }],
    ['in the trash', { live: named(), trash: named('a'), trashCurrent: true }, { kind: 'trash', title: 'A' }],
    ['in neither, the trash read after the list', { live: named(), trash: named(), trashCurrent: true }, { kind: 'gone' }],
    // Just trashed: the list already left it out, the trash was not read again yet.
    ['in neither, the trash read before the list', { live: named(), trash: named(), trashCurrent: false }, { kind: 'unknown' }],
    ['the list not loaded', { live: null, trash: named(), trashCurrent: true }, { kind: 'unknown' }],
    ['the trash not readable', { live: named(), trash: null, trashCurrent: false }, { kind: 'unknown' }],
    ['merged into a listed one', { live: named('b'), trash: [{ id: 'a', title: 'A', mergedInto: 'b' }], trashCurrent: true }, { kind: 'merged', title: 'A', into: { id: 'b', title: 'B' } }],
    // That one merged in turn into a third: the lines are there now.
    [
      'merged into one merged since',
      { live: named('c'), trash: [{ id: 'a', title: 'A', mergedInto: 'b' }, { id: 'b', title: 'B', mergedInto: 'c' }], trashCurrent: true },
      { kind: 'merged', title: 'A', into: { id: 'c', title: 'C' } },
    ],
    ['merged into one in the trash', { live: named(), trash: [{ id: 'a', title: 'A', mergedInto: 'b' }, { id: 'b', title: 'B' }], trashCurrent: true }, { kind: 'merged', title: 'A', into: { id: 'b', title: 'B' } }],
    ['merged into one not known', { live: named(), trash: [{ id: 'a', title: 'A', mergedInto: 'b' }], trashCurrent: true }, { kind: 'merged', title: 'A', into: null }],
    [
      'merges that lead round in a circle',
      { live: named(), trash: [{ id: 'a', title: 'A', mergedInto: 'b' }, { id: 'b', title: 'B', mergedInto: 'a' }], trashCurrent: true },
      { kind: 'merged', title: 'A', into: null },
    ],
  ] as const)('%s', (_, library, expected) => {
    expect(meetingState('a', library)).toEqual(expected);
  });
});

describe('the date filter', () => {
  const asked = () => bridge.calls.filter((call) => call.command === Command.collab_ask).map((call) => call.args?.filters as { dateFrom: string | null; dateTo: string | null });
  const ask = async (question: string) => {
    fireEvent.change(screen.getByTestId('ask-input'), { target: { value: question } });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('ask-input'), { key: 'Enter' });
    });
  };
  const chip = (name: string) => screen.getByRole('button', { name });

  // The page was drawn on 31 December 2026 at 23:59:30 and nothing has drawn it since; the chip is
  // pressed just after midnight. The question searches from local midnight of the first day to
  // local midnight after the last.
  it.each([
    ['Today', new Date(2027, 0, 1), new Date(2027, 0, 2)],
    ['Last 3 days', new Date(2026, 11, 30), new Date(2027, 0, 2)],
    ['This year', new Date(2027, 0, 1), new Date(2027, 0, 2)],
  ])('%s pressed just after midnight searches the new day', async (name, from, to) => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date(2026, 11, 31, 23, 59, 30));
    try {
      await openAsk('en');
      vi.setSystemTime(new Date(2027, 0, 1, 0, 0, 10));
      fireEvent.click(chip(name));
      await ask('What did we decide this morning?');
      expect(asked().at(-1)).toMatchObject({ dateFrom: from.toISOString(), dateTo: to.toISOString() });
      expect(chip(name).getAttribute('aria-pressed')).toBe('true');
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws a chip pressed last night unpressed once midnight passes; pressed again, it takes the new day', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date(2026, 11, 31, 23, 59, 30));
    try {
      await openAsk('en');
      fireEvent.click(chip('Today'));
      expect(chip('Today').getAttribute('aria-pressed')).toBe('true');
      await act(async () => vi.advanceTimersByTime(60_000));
      expect(chip('Today').getAttribute('aria-pressed')).toBe('false');
      fireEvent.click(chip('Today'));
      await ask('What did we decide this morning?');
      expect(asked().at(-1)).toMatchObject({ dateFrom: new Date(2027, 0, 1).toISOString(), dateTo: new Date(2027, 0, 2).toISOString() });
    } finally {
      vi.useRealTimers();
    }
  });

  // The days are named and laid out in the interface language, not in the browser's (en-US here).
  it.each([
    ['de', '2. Dez. 2026', 'Dezember 2026', ['M', 'D', 'M', 'D', 'F', 'S', 'S']],
    ['zh-TW', '2026年12月2日', '2026年12月', ['日', '一', '二', '三', '四', '五', '六']],
  ])('in %s a chosen day reads %s, the calendar %s', async (language, shown, month, weekdays) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 11, 30, 10, 0));
    try {
      await openAsk(language);
      fireEvent.click(screen.getByTestId('ask-date-from'));
      const calendar = screen.getByTestId('month-calendar');
      expect(calendar.textContent).toContain(month);
      expect(Array.from(calendar.querySelectorAll('[aria-hidden="true"]'), (cell) => cell.textContent)).toEqual(weekdays);
      fireEvent.click(within(calendar).getByText('2'));
      expect(screen.getByTestId('ask-date-from').textContent).toBe(shown);
      expect(screen.queryByTestId('month-calendar')).toBeNull();

      // The question searches from that local day on; choosing the same day again clears it.
      fireEvent.change(screen.getByTestId('ask-input'), { target: { value: 'Budget?' } });
      await act(async () => {
        fireEvent.keyDown(screen.getByTestId('ask-input'), { key: 'Enter' });
      });
      expect(asked().at(-1)).toMatchObject({ dateFrom: new Date(2026, 11, 2).toISOString(), dateTo: null });
      fireEvent.click(screen.getByTestId('ask-date-from'));
      fireEvent.click(within(screen.getByTestId('month-calendar')).getByText('2'));
      expect(screen.getByTestId('ask-date-from').textContent).toBe('—');
    } finally {
      vi.useRealTimers();
    }
  });
});
