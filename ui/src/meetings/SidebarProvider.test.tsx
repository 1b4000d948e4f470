import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WindowEvent } from '../lib/windowEvents';

import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

type Hit = { id: string; matchContext: string };
type Search = { query: string; onRows: (rows: Hit[]) => void; finish: () => void; fail: (error: Error) => void };
const searches: Search[] = [];

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

// The meeting list is empty at first and holds the restored meeting on every later read; each
// search stays open until the test hands over its batches and ends it.
beforeEach(() => {
  let listReads = 0;
  bridge.calls = [];
  bridge.answers = {
    api_get_meetings: () => (++listReads === 1 ? [] : [{ id: 'm1', title: 'Restored', created_at: '2025-01-10T08:00:00Z' }]),
    api_search_transcripts: (args?: Record<string, unknown>, onRows?: (rows: unknown[]) => void) =>
      new Promise<void>((finish, fail) => searches.push({ query: String(args?.query), onRows: onRows!, finish, fail })),
  };
});

const { SidebarProvider, useSidebar } = await import('./SidebarProvider');

afterEach(() => {
  cleanup();
  searches.length = 0;
});

let search: (query: string) => Promise<void> = async () => {};

function Hits() {
  const sidebar = useSidebar();
  search = sidebar.searchTranscripts;
  const { byMeeting, count } = sidebar.searchHits;
  return (
    <p data-testid="hits">
      {sidebar.isSearching ? 'searching ' : ''}
      {count}: {[...byMeeting.values()].map((hit) => `${hit.id}=${hit.matchContext}`).join(' ')}
    </p>
  );
}

const hits = (id: string, n: number) => Array.from({ length: n }, (_, i) => ({ id, matchContext: `${id}${i}` }));

describe('transcript search', () => {
  it('shows the first hits while the rest arrive, one per meeting', async () => {
    vi.useFakeTimers();
    try {
      render(
        <SidebarProvider>
          <Hits />
        </SidebarProvider>,
      );
      let done!: Promise<void>;
      act(() => {
        done = search('預算');
      });
      act(() => searches[0].onRows([...hits('m1', 2), ...hits('m2', 1)]));
      expect(screen.getByTestId('hits').textContent).toBe('searching 3: m1=m10 m2=m20');

      // Later batches are gathered and shown together a moment later.
      act(() => searches[0].onRows(hits('m3', 1)));
      act(() => searches[0].onRows(hits('m1', 5)));
      expect(screen.getByTestId('hits').textContent).toBe('searching 3: m1=m10 m2=m20');
      await act(async () => vi.advanceTimersByTime(200));
      expect(screen.getByTestId('hits').textContent).toBe('searching 9: m1=m10 m2=m20 m3=m30');

      await act(async () => {
        searches[0].finish();
        await done;
      });
      expect(screen.getByTestId('hits').textContent).toBe('9: m1=m10 m2=m20 m3=m30');
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops reading a search a newer one replaced, and clears a failed one', async () => {
    render(
      <SidebarProvider>
        <Hits />
      </SidebarProvider>,
    );
    let first!: Promise<void>;
    act(() => {
      first = search('budget');
    });
    act(() => searches[0].onRows(hits('old', 1)));
    act(() => {
      void search('budget review');
    });
    expect(() => searches[0].onRows(hits('old', 1))).toThrow();
    await act(async () => {
      searches[0].fail(new Error('the search was replaced'));
      await first;
    });
    act(() => searches[1].onRows(hits('new', 1)));
    expect(screen.getByTestId('hits').textContent).toBe('searching 1: new=new0');

    await act(async () => searches[1].fail(new Error('Failed to search transcripts: disk I/O error')));
    expect(screen.getByTestId('hits').textContent).toBe('0: ');
  });
});

describe('the meeting list', () => {
  // A page of this window says so among the pages; the back end tells every window, whichever
  // window or program moved the meetings, or brought them in from a package.
  it.each([
    ['a page of this window says meetings changed', () => window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged))],
    ['the back end says meetings moved (a restore from another window)', () => emitEvent(AppEvent.meetings_changed, ['m1'])],
    ['the back end says meetings came from a package', () => emitEvent(AppEvent.meetings_imported, ['m1'])],
  ])('is read again when %s', async (_, signal) => {
    function Titles() {
      return <p data-testid="titles">{useSidebar().meetings.map((m) => m.title).join(',')}</p>;
    }
    render(
      <SidebarProvider>
        <Titles />
      </SidebarProvider>,
    );
    await act(async () => {});
    expect(screen.getByTestId('titles').textContent).toBe('');
    await act(async () => signal());
    expect(screen.getByTestId('titles').textContent).toBe('Restored');
  });

  it('keeps the list it had when a read fails, and claims no load before one succeeds', async () => {
    function Titles() {
      const { meetings, meetingsLoaded } = useSidebar();
      return <p data-testid="titles">{`${meetingsLoaded ? 'loaded' : 'not loaded'}: ${meetings.map((m) => m.title).join(',')}`}</p>;
    }
    let reads = 0;
    bridge.answers.api_get_meetings = () => {
      reads += 1;
      if (reads === 2) throw new Error('the library is busy');
      if (reads === 1) throw new Error('database is locked');
      return [{ id: 'm1', title: 'Kept', created_at: '2025-01-10T08:00:00Z' }];
    };
    render(
      <SidebarProvider>
        <Titles />
      </SidebarProvider>,
    );
    await act(async () => {});
    expect(screen.getByTestId('titles').textContent).toBe('not loaded: ');
    await act(async () => window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged)));
    expect(screen.getByTestId('titles').textContent).toBe('not loaded: ');
    await act(async () => window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged)));
    expect(screen.getByTestId('titles').textContent).toBe('loaded: Kept');
    bridge.answers.api_get_meetings = () => {
      throw new Error('the library is busy');
    };
    await act(async () => window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged)));
    expect(screen.getByTestId('titles').textContent).toBe('loaded: Kept');
  });

  it('is read again when a new meeting\'s calendar event was looked for, not on every calendar sync', async () => {
    function Titles() {
      return <p data-testid="titles">{useSidebar().meetings.map((m) => m.title).join(',')}</p>;
    }
    render(
      <SidebarProvider>
        <Titles />
      </SidebarProvider>,
    );
    await act(async () => {});
    const reads = () => bridge.calls.filter((call) => call.command === Command.api_get_meetings).length;
    expect(reads()).toBe(1);
    await act(async () => emitEvent(AppEvent.calendar_updated, ''));
    expect(reads()).toBe(1);
    await act(async () => emitEvent(AppEvent.calendar_updated, 'm1'));
    expect(reads()).toBe(2);
    expect(screen.getByTestId('titles').textContent).toBe('Restored');
  });

  it('asks a search still typed again, so the meeting that came back is found; a cleared one is not asked', async () => {
    render(
      <SidebarProvider>
        <Hits />
      </SidebarProvider>,
    );
    await act(async () => {});
    let first!: Promise<void>;
    act(() => {
      first = search('quokka');
    });
    await act(async () => searches[0].finish());
    await act(async () => first);
    expect(screen.getByTestId('hits').textContent).toBe('0: ');

    await act(async () => {
      window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
    });
    expect(searches.map((s) => s.query)).toEqual(['quokka', 'quokka']);
    act(() => searches[1].onRows(hits('m1', 1)));
    await act(async () => searches[1].finish());
    expect(screen.getByTestId('hits').textContent).toBe('1: m1=m10');

    await act(async () => search(''));
    await act(async () => {
      window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
    });
    expect(searches).toHaveLength(2);
  });
});
