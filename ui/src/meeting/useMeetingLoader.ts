// The meeting's metadata and its transcript rows, page by page (each page as large as what is
// loaded, at least PAGE_SIZE). Every request carries the number of the current load and the
// meeting id; an answer for an older load or another meeting is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { translateActiveMessage as tr } from '../i18n';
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
  setTitle: (title: string) => void;
}

// The back end's answer for a meeting id it has no meeting of: the meeting was deleted for good (or
// merged and then purged), which a link kept elsewhere (a conversation, a bookmark) still names.
const isMeetingGone = (failure: unknown) => /^Meeting not found\b/.test(failure instanceof Error ? failure.message : String(failure));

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

  const setTitle = useCallback((title: string) => setMetadata((meta) => (meta ? { ...meta, title } : meta)), []);

  return { metadata, rows, totalCount, hasMore, loading, loadingMore, error, loadMore, refetch, refresh, setTitle };
}
