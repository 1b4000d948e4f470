// What the meeting page waits for before it shows the meeting: the stored summary as it is when
// the page opens (the summary editor follows later writers), and the meeting's record, which the
// frame learns as the current meeting.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { useSidebar } from '../meetings/SidebarProvider';
import type { SummaryRecord } from './logic';
import type { MeetingLoader, MeetingMetadata } from './useMeetingLoader';
import { useMeetingWritten } from './useMeetingWritten';
import { AppEvent, Command } from '../bridge/names';

export interface StoredSummary {
  /** The read has ended, with or without a summary. */
  done: boolean;
  record: SummaryRecord | null;
}

/** The stored summary; a failed read opens the meeting without one. */
export function useStoredSummary(meetingId: string): StoredSummary {
  const [summary, setSummary] = useState<StoredSummary>({ done: false, record: null });
  useEffect(() => {
    let live = true;
    invoke(Command.api_get_summary, { meetingId })
      .then((record) => live && setSummary({ done: true, record: record ?? null }))
      .catch((error) => {
        console.warn('Could not read the stored summary', error);
        if (live) setSummary({ done: true, record: null });
      });
    return () => {
      live = false;
    };
  }, [meetingId]);
  return summary;
}

/** The meeting's record once the loader holds this meeting's; null while it loads. */
export function useMeetingRecord(meetingId: string, loader: MeetingLoader): MeetingMetadata | null {
  const { setCurrentMeeting } = useSidebar();
  // A new automatic title (the summary's chain, the title item) goes on the page at once.
  useBridgeEvent(AppEvent.meeting_title_updated, (payload) => {
    if (payload?.meetingId === meetingId && typeof payload.title === 'string') loader.setTitle(payload.title);
  });
  // Into the trash, back out of it, merged (the lines of the meetings merged into it are its own
  // now) or deleted for good, written anew from a package, from this window or another: the banner,
  // the title and the lines follow.
  useMeetingWritten(meetingId, () => {
    void loader.recheck();
    loader.refresh().catch((error) => console.warn('Could not read the lines of the meeting written anew', error));
  });
  // The meeting's calendar event, found a moment after it was saved, may have given it its title.
  useBridgeEvent(AppEvent.calendar_updated, (payload) => {
    if (payload !== meetingId) return;
    invoke(Command.api_get_meeting_metadata, { meetingId }).then(
      (record) => typeof record?.title === 'string' && loader.setTitle(record.title),
      (error) => console.warn('Could not read the meeting after its calendar event was found', error),
    );
  });
  const meta = loader.metadata && loader.metadata.id === meetingId && !loader.loading ? loader.metadata : null;
  useEffect(() => {
    if (meta) setCurrentMeeting({ id: meta.id, title: meta.title });
    // Only when the meeting record is (re)built.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meta?.id, meta?.title]);
  return meta;
}
