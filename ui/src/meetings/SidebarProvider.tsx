// The meetings context: the meeting list, the current meeting, search across meetings and the
// offset of the main area beside the rail.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, invokeRows } from '../bridge';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { AppEvent, Command, type MeetingListItem, type TranscriptSearchResult } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export interface CurrentMeeting {
  id: string;
  title: string;
}


export const NEW_CALL: CurrentMeeting = { id: 'intro-call', title: '+ New Call' };
export const RAIL_WIDTH = 91;

/**
 * One hit: `matchMarks` are the words found in `matchContext`, as [from, to) in UTF-16 code units;
 * `startTime` is when the line was said, in seconds of the recording.
 */
export type SearchResult = TranscriptSearchResult;

/** A search's hits so far: of each meeting only its first hit is kept. */
export interface SearchHits {
  byMeeting: ReadonlyMap<string, SearchResult>;
  count: number;
}

const NO_HITS: SearchHits = { byMeeting: new Map(), count: 0 };
// Hits arriving after the first batch are shown at most this often.
const SEARCH_REDRAW_MS = 150;

export interface SidebarContextValue {
  meetings: MeetingListItem[];
  meetingsLoaded: boolean;
  currentMeeting: CurrentMeeting;
  setCurrentMeeting: (meeting: CurrentMeeting) => void;
  searchHits: SearchHits;
  isSearching: boolean;
  searchTranscripts: (query: string) => Promise<void>;
  refetchMeetings: () => Promise<void>;
  renameMeetingLocally: (id: string, title: string) => void;
  removeMeetingLocally: (id: string) => void;
  /** The meetings the last import brought in (a package, a batch), once the list holds them;
   * the library shows them and takes them. */
  arrived: string[];
  noteArrived: (ids: string[]) => void;
  takeArrived: () => void;
  mainOffset: number;
}

const SidebarContext = createContext<SidebarContextValue | null>(null);

export function SidebarProvider({ children, enabled = true }: { children: ReactNode; enabled?: boolean }) {
  const [meetings, setMeetings] = useState<MeetingListItem[]>([]);
  const [meetingsLoaded, setMeetingsLoaded] = useState(false);
  const [currentMeeting, setCurrentMeeting] = useState<CurrentMeeting>(NEW_CALL);
  const [searchHits, setSearchHits] = useState<SearchHits>(NO_HITS);
  const [isSearching, setIsSearching] = useState(false);
  const [arrived, setArrived] = useState<string[]>([]);
  const latestQuery = useRef('');

  const refetchMeetings = useCallback(async () => {
    // A read that failed (the library busy a moment) keeps the list it had and claims no load: an
    // empty list would say the library holds nothing, and pages would take every meeting for gone.
    try {
      const list = await invoke(Command.api_get_meetings);
      setMeetings(list);
      setMeetingsLoaded(true);
    } catch (error) {
      console.warn('Could not load the meetings', error);
    }
  }, []);

  useEffect(() => {
    if (enabled) void refetchMeetings();
  }, [enabled, refetchMeetings]);
  useBridgeEvent(AppEvent.database_initialized, () => void refetchMeetings(), enabled);

  const searchTranscripts = useCallback(async (query: string) => {
    latestQuery.current = query;
    if (!query.trim()) {
      setSearchHits(NO_HITS);
      setIsSearching(false);
      return;
    }
    setIsSearching(true);
    // The hits are shown while the rest arrive: the first batch at once, later ones a few times a second.
    const byMeeting = new Map<string, SearchResult>();
    let count = 0;
    let redraw: ReturnType<typeof setTimeout> | null = null;
    const show = () => {
      redraw = null;
      if (latestQuery.current === query) setSearchHits({ byMeeting, count });
    };
    setSearchHits({ byMeeting, count });
    try {
      await invokeRows(Command.api_search_transcripts, { query }, (hits) => {
        // A newer query stops this one's transfer.
        if (latestQuery.current !== query) throw new Error('the search was replaced');
        for (const hit of hits) if (hit && !byMeeting.has(hit.id)) byMeeting.set(hit.id, hit);
        const first = count === 0;
        count += hits.length;
        if (first) show();
        else redraw ??= setTimeout(show, SEARCH_REDRAW_MS);
      });
    } catch (error) {
      if (latestQuery.current === query) {
        console.warn('Search failed', error);
        byMeeting.clear();
        count = 0;
      }
    } finally {
      if (redraw !== null) clearTimeout(redraw);
      show();
      if (latestQuery.current === query) setIsSearching(false);
    }
  }, []);

  // Pages that bring meetings back or merge them (the trash, a merge, a project) say so, and so
  // does the back end for every window when meetings go into the trash, come back, are deleted
  // for good, merged or brought in from a package, whoever asked (another window, a command). A
  // search still typed is asked again too: a meeting back from the trash, or the meeting another
  // was merged into, holds lines its last answer did not count.
  const meetingsMoved = () => {
    if (!enabled) return;
    void refetchMeetings();
    if (latestQuery.current.trim()) void searchTranscripts(latestQuery.current);
  };
  useWindowEvent(WindowEvent.meetingsChanged, meetingsMoved);
  useBridgeEvent(AppEvent.meetings_changed, meetingsMoved);
  // Noted after the list is read again: an overwritten meeting shows the date it came with.
  const noteArrived = useCallback(
    (ids: string[]) => {
      if (!enabled || ids.length === 0) return;
      void refetchMeetings().then(() => setArrived(ids));
    },
    [enabled, refetchMeetings],
  );
  const takeArrived = useCallback(() => setArrived([]), []);
  useBridgeEvent(AppEvent.meetings_imported, (ids) => {
    if (latestQuery.current.trim()) void searchTranscripts(latestQuery.current);
    if (Array.isArray(ids) && ids.every((id) => typeof id === 'string') && ids.length > 0) noteArrived(ids);
    else meetingsMoved();
  });

  const renameMeetingLocally = useCallback((id: string, title: string) => {
    setMeetings((list) => list.map((m) => (m.id === id ? { ...m, title } : m)));
    setCurrentMeeting((current) => (current.id === id ? { ...current, title } : current));
  }, []);
  const removeMeetingLocally = useCallback((id: string) => setMeetings((list) => list.filter((m) => m.id !== id)), []);

  useBridgeEvent(AppEvent.meeting_title_updated, (p) => p && renameMeetingLocally(p.meetingId, p.title));
  // A new meeting's calendar event is looked for a moment after it is saved, and may give it the
  // event's title and project: the event names the meeting then (a sync's event names none).
  useBridgeEvent(AppEvent.calendar_updated, (meetingId) => {
    if (enabled && typeof meetingId === 'string' && meetingId !== '') void refetchMeetings();
  });
  useBridgeEvent(
    AppEvent.meeting_share_changed,
    (p) =>
      p &&
      setMeetings((list) =>
        list.map((m) =>
          m.id === p.meetingId
            ? { ...m, share_level: p.level, share_pending: p.pending ?? false, share_issue: p.issue ?? null, share_synced_at: p.syncedAt ?? null }
            : m,
        ),
      ),
  );

  const value = useMemo<SidebarContextValue>(
    () => ({
      meetings,
      meetingsLoaded,
      currentMeeting,
      setCurrentMeeting,
      searchHits,
      isSearching,
      searchTranscripts,
      refetchMeetings,
      renameMeetingLocally,
      removeMeetingLocally,
      arrived,
      noteArrived,
      takeArrived,
      mainOffset: RAIL_WIDTH,
    }),
    [meetings, meetingsLoaded, currentMeeting, searchHits, isSearching, searchTranscripts, refetchMeetings, renameMeetingLocally, removeMeetingLocally, arrived, noteArrived, takeArrived],
  );
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>;
}

export function useSidebar(): SidebarContextValue {
  const value = useContext(SidebarContext);
  if (!value) throw new Error('useSidebar must be used within a SidebarProvider');
  return value;
}
