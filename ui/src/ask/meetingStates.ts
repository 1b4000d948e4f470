// Where the meetings a conversation names stand now. A stored answer keeps the titles its sources
// had when it was given; the page draws around it what is true today, from the meeting list and the
// trash read again whenever meetings move.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../bridge';
import { Command, type TrashEntry } from '../bridge/names';
import { errorText, toast } from '../components/toast';
import { translateActiveMessage as tr } from '../i18n';
import { WindowEvent } from '../lib/windowEvents';
import { useSidebar } from '../meetings/SidebarProvider';
import { meetingState, type Library, type MeetingState } from '../lib/meetingStates';

/** Whether the question may search this meeting: not when it is known to be in the trash or gone. */
export const searchable = (state: MeetingState) => state.kind === 'live' || state.kind === 'unknown';

export interface MeetingStates {
  stateOf: (id: string) => MeetingState;
  /** Takes the meeting out of the trash; a refusal is said in a toast. */
  restore: (id: string) => Promise<void>;
}

/**
 * The states of the library's meetings, following the meeting list (renames, trash, merges), which
 * is read again whenever meetings move, in any window. While not `enabled` the trash is not read,
 * and a meeting out of the list is not known.
 */
export function useMeetingStates(enabled = true): MeetingStates {
  const { meetings, meetingsLoaded } = useSidebar();
  // The trash is read again each time the meeting list arrives (after a trash, a restore, a purge
  // or a merge the list is read again), so what it says is never older than the list.
  const [trash, setTrash] = useState<{ entries: TrashEntry[]; after: string } | null>(null);
  // A rename or a change of sharing leaves the same meetings listed: the trash read stays current.
  const listed = meetings.map((meeting) => meeting.id).join('\n');
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!enabled) return;
    let current = true;
    invoke(Command.trash_list).then(
      (entries) => {
        if (!current) return;
        setTrash({ entries: Array.isArray(entries) ? entries : [], after: listed });
        setFailed(false);
      },
      (error) => {
        console.warn('trash_list failed:', error);
        if (current) setFailed(true);
      },
    );
    return () => {
      current = false;
    };
    // `listed` follows `meetings`; the trash is read again at each arrival of the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meetings, enabled]);

  const library = useMemo<Library>(
    () => ({
      live: meetingsLoaded ? meetings : null,
      trash: trash?.entries ?? null,
      trashCurrent: !failed && trash?.after === listed,
    }),
    [meetings, meetingsLoaded, trash, failed, listed],
  );
  const stateOf = useCallback((id: string) => meetingState(id, library), [library]);

  const restore = useCallback(async (id: string) => {
    try {
      await invoke(Command.trash_restore, { meetingId: id });
      toast.success(tr('trash.restored'));
      window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
    } catch (error) {
      toast.error(errorText(error));
    }
  }, []);

  return { stateOf, restore };
}
