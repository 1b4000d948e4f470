// The meeting's metadata and its transcript rows, page by page (each page as large as what is
// loaded, at least PAGE_SIZE). Every request carries the number of the current load and the
// meeting id; an answer for an older load or another meeting is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { translateActiveMessage as tr } from '../i18n';
import { readFailure } from '../i18n/failure';
import { mayLoadMore, mergeRows, PAGE_SIZE, type TranscriptRow } from './logic';
import { Command, type MeetingHeader, type MeetingTranscriptPage } from '../bridge/names';

export type MeetingMetadata = MeetingHeader;

export interface MeetingLoader {
  metadata: MeetingMetadata | null;
  rows: TranscriptRow[];
  totalCount: number;
  hasMore: boolean;
  loading: boolean;
  loadingMore: boolean;
  error: string;
  loadMore: () => void;
  refetch: () => void;
  /** Reads the lines loaded so far again, in place (after an edit, a delete or a restore). */
  refresh: () => Promise<void>;
  /**
   * Reads the meeting's record again, the lines staying as they are: after it went into the trash,
   * came back or was merged, from this window or another. One deleted for good meanwhile is said so.
   */
  recheck: () => Promise<void>;
  setTitle: (title: string) => void;
}

// The back end's answer for a meeting id it has no meeting of: the meeting was deleted for good (or
// merged and then purged), which a link kept elsewhere (a conversation, a bookmark) still names.
// Known by the failure's kind, whatever language or words the refusal came in.
const isMeetingGone = (failure: unknown) => readFailure(failure).kind === 'meetingMissing';

export function useMeetingLoader(meetingId: string | null): MeetingLoader {
  const [metadata, setMetadata] = useState<MeetingMetadata | null>(null);
  const [rows, setRows] = useState<TranscriptRow[]>([]);
  const [totalCount, setTotalCount] = useState(0);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState('');
  const load = useRef(0);
  const paging = useRef({ hasMore: false, inFlight: false, firstLoad: true, lastRequestAt: 0, nextOffset: 0 });
  const rowsRef = useRef<TranscriptRow[]>([]);

  const current = (number: number, id: string) => number === load.current && id === meetingIdRef.current;
  const meetingIdRef = useRef(meetingId);
  meetingIdRef.current = meetingId;

  const open = useCallback(async (id: string) => {
    const number = ++load.current;
    paging.current = { hasMore: false, inFlight: false, firstLoad: true, lastRequestAt: 0, nextOffset: 0 };
    setLoading(true);
    setError('');
    try {
      let meta: MeetingMetadata;
      try {
        meta = await invoke(Command.api_get_meeting_metadata, { meetingId: id });
      } catch (failure) {
        if (current(number, id)) setError(tr(isMeetingGone(failure) ? 'meetingPage.gone' : 'meetingPage.detailsFailed'));
        return;
      }
      if (!current(number, id)) return;
      let page: MeetingTranscriptPage;
      try {
        page = await invoke(Command.api_get_meeting_transcripts, { meetingId: id, limit: PAGE_SIZE, offset: 0 });
      } catch {
        if (current(number, id)) setError(tr('v187.meeting.loadFailed'));
        return;
      }
      if (!current(number, id)) return;
      const list = mergeRows([], page.transcripts ?? []);
      rowsRef.current = list;
      paging.current = {
        hasMore: page.has_more === true,
        inFlight: false,
        firstLoad: false,
        lastRequestAt: 0,
        nextOffset: (page.transcripts ?? []).length,
      };
      setMetadata(meta);
      setRows(list);
      setTotalCount(Number(page.total_count ?? list.length));
      setHasMore(page.has_more === true);
    } finally {
      if (number === load.current) {
        paging.current.firstLoad = false;
        setLoading(false);
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    load.current += 1;
    setMetadata(null);
    setRows([]);
    rowsRef.current = [];
    setTotalCount(0);
    setHasMore(false);
    setError('');
    if (meetingId) void open(meetingId);
  }, [meetingId, open]);

  const loadMore = useCallback(() => {
    const id = meetingIdRef.current;
    const now = Date.now();
    if (!mayLoadMore(paging.current, id, now) || !id) return;
    const number = load.current;
    const offset = paging.current.nextOffset;
    paging.current.inFlight = true;
    paging.current.lastRequestAt = now;
    setLoadingMore(true);
    // Pages grow with what is loaded, so the end of a long meeting is a few requests away; only
    // the lines in view are drawn, whatever the number loaded.
    const limit = Math.max(PAGE_SIZE, rowsRef.current.length);
    invoke(Command.api_get_meeting_transcripts, { meetingId: id, limit, offset })
      .then((page) => {
        if (!current(number, id)) return;
        const got = page.transcripts ?? [];
        const merged = mergeRows(rowsRef.current, got);
        rowsRef.current = merged;
        paging.current.hasMore = page.has_more === true;
        paging.current.nextOffset = offset + got.length;
        setRows(merged);
        setHasMore(page.has_more === true);
        setTotalCount(Number(page.total_count ?? merged.length));
      })
      .catch(() => {
        if (current(number, id)) setError(tr('v187.meeting.loadFailed'));
      })
      .finally(() => {
        if (number === load.current) {
          paging.current.inFlight = false;
          setLoadingMore(false);
        }
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const refetch = useCallback(() => {
    if (meetingIdRef.current) void open(meetingIdRef.current);
  }, [open]);

  const refresh = useCallback(async () => {
    const id = meetingIdRef.current;
    if (!id || paging.current.firstLoad) return;
    const number = load.current;
    const limit = Math.max(PAGE_SIZE, rowsRef.current.length);
    const page = await invoke(Command.api_get_meeting_transcripts, { meetingId: id, limit, offset: 0 });
    if (!current(number, id)) return;
    const list = mergeRows([], page.transcripts ?? []);
    rowsRef.current = list;
    paging.current.hasMore = page.has_more === true;
    paging.current.nextOffset = (page.transcripts ?? []).length;
    setRows(list);
    setHasMore(page.has_more === true);
    setTotalCount(Number(page.total_count ?? list.length));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const recheck = useCallback(async () => {
    const id = meetingIdRef.current;
    if (!id || paging.current.firstLoad) return;
    const number = load.current;
    try {
      const meta = await invoke(Command.api_get_meeting_metadata, { meetingId: id });
      if (current(number, id)) setMetadata(meta);
    } catch (failure) {
      // A read that failed a moment keeps what the page shows; only a meeting gone takes it away.
      if (!current(number, id)) return;
      if (!isMeetingGone(failure)) {
        console.warn('Could not read the meeting again', failure);
        return;
      }
      setMetadata(null);
      setError(tr('meetingPage.gone'));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setTitle = useCallback((title: string) => setMetadata((meta) => (meta ? { ...meta, title } : meta)), []);

  return { metadata, rows, totalCount, hasMore, loading, loadingMore, error, loadMore, refetch, refresh, recheck, setTitle };
}
