// One meeting's sharing as its page holds it: read once, patched by "meeting-share-changed" and
// read again; and the rules of the sharing menu (which follow-up it offers, what a saved change
// tells, how an address joins the list).
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { LOCAL_LEVEL, MAX_SHARE_PEOPLE, movedToLocalLevel, normaliseEmail, normaliseShareLevel, UPLOAD_UNKNOWN, type ShareAvailability, type ShareLevel } from './share';
import { AppEvent, Command, type MeetingShareState as AnsweredShareState } from '../bridge/names';

/** A meeting's sharing as the sharing commands answer it, its level read as one of the menu's. */
export type MeetingShareState = Omit<AnsweredShareState, 'level'> & { level: ShareLevel };

const text = (value: unknown) => (typeof value === 'string' ? value : null);

export function readShareState(value: unknown): MeetingShareState | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.level !== 'number') return null;
  return {
    level: normaliseShareLevel(v.level),
    emails: Array.isArray(v.emails) ? v.emails.filter((e): e is string => typeof e === 'string') : [],
    syncedAt: text(v.syncedAt),
    onServer: v.onServer === true,
    pending: v.pending === true,
    issue: text(v.issue),
    link: text(v.link),
    linkExpires: text(v.linkExpires),
  };
}

export interface MeetingShare {
  state: MeetingShareState | null;
  /** Takes a state a sharing command answered. */
  adopt: (value: unknown) => void;
}

/** The meeting's sharing, kept current; of overlapping reads only the latest counts. */
export function useMeetingShare(meetingId: string): MeetingShare {
  const [state, setState] = useState<MeetingShareState | null>(null);
  const reads = useRef(0);
  const read = useCallback(() => {
    const mine = ++reads.current;
    invoke(Command.meeting_share_get, { meetingId })
      .then((answer) => {
        if (mine !== reads.current) return;
        const next = readShareState(answer);
        if (next) setState(next);
      })
      .catch((error) => console.warn('Could not read the sharing of the meeting', error));
  }, [meetingId]);
  useEffect(() => {
    setState(null);
    read();
    return () => {
      reads.current += 1; // an answer for the meeting left behind is dropped
    };
  }, [read]);
  useBridgeEvent(AppEvent.meeting_share_changed, (payload) => {
    if (payload?.meetingId !== meetingId || typeof payload.level !== 'number') return;
    const level = normaliseShareLevel(payload.level);
    const pending = payload.pending === true;
    const issue = text(payload.issue);
    setState((old) => (old ? { ...old, level, pending, issue, syncedAt: text(payload.syncedAt) } : old));
    read();
  });
  // A command's answer can arrive after the sync pass already reported on the meeting: it is shown
  // at once and then read again, so the latest word stands.
  const adopt = useCallback(
    (value: unknown) => {
      const next = readShareState(value);
      if (!next) return;
      setState(next);
      read();
    },
    [read],
  );
  return { state, adopt };
}

export type ShareFollowUp = 'agreeSend' | 'uploadAgain' | 'retry';

/** What the menu offers about a meeting's issue, or null; only while the switch is online. */
export function shareFollowUp(state: Pick<MeetingShareState, 'level' | 'issue'>, online: boolean): ShareFollowUp | null {
  if (!online || !state.issue || state.issue === 'gone') return null;
  if (state.issue === 'confirm_required') return 'agreeSend';
  if (state.issue === UPLOAD_UNKNOWN) return state.level === LOCAL_LEVEL ? null : 'uploadAgain';
  return 'retry';
}

/** Whether opening the menu asks the service for the meeting's current link. */
export function refreshesLink(state: Pick<MeetingShareState, 'level' | 'onServer' | 'pending'>, online: boolean): boolean {
  return online && state.level === 5 && state.onServer && !state.pending;
}

/** The notice after a change was stored. */
export function savedNotice(before: MeetingShareState, after: MeetingShareState, online: boolean, available: ShareAvailability): string {
  if (movedToLocalLevel(before, after)) return 'v1811.share.removeLater';
  if (after.level === LOCAL_LEVEL && before.level !== LOCAL_LEVEL) return 'v1811.share.removeNothing';
  if (after.level !== LOCAL_LEVEL && after.pending && (!online || available === false)) return 'v1811.share.savedPending';
  return 'v1811.share.saved';
}

export type AddPerson = { emails: string[] } | { error: 'v1811.share.badEmail' | 'v1811.share.tooMany' };

/** The list with one more address, trimmed and in lower case; an address already there is kept once. */
export function addPerson(emails: readonly string[], typed: string): AddPerson {
  const address = normaliseEmail(typed);
  if (!address) return { error: 'v1811.share.badEmail' };
  if (emails.includes(address)) return { emails: [...emails] };
  if (emails.length >= MAX_SHARE_PEOPLE) return { error: 'v1811.share.tooMany' };
  return { emails: [...emails, address] };
}

/** The date a link works until, or null when the service gave none (or a new one is asked for). */
export function linkExpiry(linkExpires: string | null): Date | null {
  if (!linkExpires) return null;
  const at = new Date(linkExpires);
  return Number.isNaN(at.getTime()) ? null : at;
}
