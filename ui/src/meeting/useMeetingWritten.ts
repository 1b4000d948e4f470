// A meeting changed by another writer than the page: a merge joined another meeting into it or its
// undo took it apart again, a package wrote it anew, another window saved its summary, it went into
// the trash or came out. What the page shows of it is read again.
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { AppEvent } from '../bridge/names';

/** Calls `onWritten` whenever the back end says `meetingId` was changed or written anew. */
export function useMeetingWritten(meetingId: string, onWritten: () => void): void {
  const names = (ids: unknown) => Array.isArray(ids) && ids.includes(meetingId);
  useBridgeEvent(AppEvent.meetings_changed, (ids) => names(ids) && onWritten());
  useBridgeEvent(AppEvent.meetings_imported, (ids) => names(ids) && onWritten());
}
