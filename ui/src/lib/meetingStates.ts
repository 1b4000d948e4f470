// Where the meetings a page names stand now, worked out from the library's lists: the current
// title, a meeting in the trash, one merged into another (which comes back only through that one's
// undo), a meeting deleted for good. Nothing is claimed before it is known: a meeting is "gone" only
// when the meeting list is loaded and the trash was read after the list last changed.

export type MeetingState =
  | { kind: 'live'; title: string }
  | { kind: 'trash'; title: string }
  /** Merged into `into` (followed through later merges), or into a meeting no longer known (null). */
  | { kind: 'merged'; title: string; into: Named | null }
  | { kind: 'gone' }
  /** Not known yet (or not readable): the page shows what it was given and claims nothing. */
  | { kind: 'unknown' };

export interface Named {
  id: string;
  title: string;
}

export interface Library {
  /** The meetings out of the trash, or null before the list is loaded. */
  live: readonly Named[] | null;
  /** The meetings in the trash, with the one each was merged into, or null while they are not known. */
  trash: readonly (Named & { mergedInto?: string })[] | null;
  /** Whether the trash was read after the meeting list last changed. */
  trashCurrent: boolean;
}

export function meetingState(id: string, library: Library): MeetingState {
  const live = library.live?.find((meeting) => meeting.id === id);
  if (live) return { kind: 'live', title: live.title };
  const trashed = library.trash?.find((meeting) => meeting.id === id);
  if (trashed?.mergedInto) return { kind: 'merged', title: trashed.title, into: mergedTarget(trashed.mergedInto, library) };
  if (trashed) return { kind: 'trash', title: trashed.title };
  if (library.live && library.trash && library.trashCurrent) return { kind: 'gone' };
  return { kind: 'unknown' };
}

/** Where a merged meeting's lines are now: the meeting it went into, or the one that went into later. */
function mergedTarget(first: string, library: Library): Named | null {
  const seen = new Set<string>();
  let id: string | undefined = first;
  while (id && !seen.has(id)) {
    seen.add(id);
    const at: string = id;
    const live = library.live?.find((meeting) => meeting.id === at);
    if (live) return { id: live.id, title: live.title };
    const trashed = library.trash?.find((meeting) => meeting.id === at);
    if (!trashed) return null;
    if (!trashed.mergedInto) return { id: trashed.id, title: trashed.title };
    id = trashed.mergedInto;
  }
  return null;
}
