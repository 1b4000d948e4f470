// A meeting's sharing as the pages explain it: whether its setting is in force, waiting or
// blocked, and why.
import { useEffect, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { useNetMode } from './netMode';
import { AppEvent, Command } from '../bridge/names';

export type ShareLevel = 1 | 2 | 3 | 4 | 5;
export const LOCAL_LEVEL: ShareLevel = 1;
export const MAX_SHARE_PEOPLE = 20;
export const UPLOAD_UNKNOWN = 'upload_unknown';

/** A meeting's sharing as the sharing commands and "meeting-share-changed" report it. */
export interface ShareView {
  level: number;
  pending: boolean;
  issue: string | null;
  onServer?: boolean;
}

export type ShareSettingStatus = 'set' | 'waiting' | 'removing' | 'maybeCopy';
export type ShareSyncState = 'failed' | 'sending' | 'waiting' | 'synced' | null;
/** Whether the online service accepts sharing: true, false (not for now), or null while unknown. */
export type ShareAvailability = boolean | null;

const ISSUES = new Set([
  'signin', 'other_account', 'server', 'gone', 'owner_only', 'not_ready', 'too_big', 'bad_package', 'confirm_required',
  'email_not_verified', 'terms_required', 'ephemeral', 'personal_is_private', 'not_a_member', 'no_people', 'links_off',
  'too_many_invitations', 'too_many_people', 'too_many_shares', 'people_need_level_4', 'too_many_imports', UPLOAD_UNKNOWN,
]);

export function normaliseShareLevel(value: unknown): ShareLevel {
  return value === 1 || value === 2 || value === 3 || value === 4 || value === 5 ? value : LOCAL_LEVEL;
}

/** Levels that name the people who may see the meeting. */
export const isPeopleLevel = (level: number): boolean => level === 4 || level === 5;

// White space, control characters and the characters that separate or quote addresses.
const FORBIDDEN = /[\s\u0000-\u001f\u007f-\u009f,;<>"]/u;

/** The address trimmed and in lower case, or null when it cannot be an e-mail address. */
export function normaliseEmail(text: string): string | null {
  const address = text.trim().toLowerCase();
  const parts = address.split('@');
  if (parts.length !== 2 || parts[0] === '' || address.length > 254) return null;
  const domain = parts[1];
  if (!domain.includes('.') || domain.split('.').some((label) => label === '')) return null;
  return FORBIDDEN.test(address) ? null : address;
}

export function shareSettingStatus(level: number, pending: boolean, issue: string | null | undefined): ShareSettingStatus {
  if (level !== LOCAL_LEVEL) return pending ? 'waiting' : 'set';
  if (pending) return 'removing';
  return issue === UPLOAD_UNKNOWN ? 'maybeCopy' : 'set';
}

export function shareSyncState(level: number, pending: boolean, failed: boolean, sending: boolean): ShareSyncState {
  if (level === LOCAL_LEVEL) return null;
  if (failed) return 'failed';
  if (pending) return sending ? 'sending' : 'waiting';
  return 'synced';
}

export const shareIssueKey = (issue: string): string => `v1811.sync.issue.${ISSUES.has(issue) ? issue : 'other'}`;

/** Why a setting is not in force yet, as a message key; null when it is. */
export function shareStatusExplanation(view: ShareView, availability: ShareAvailability, online: boolean): string | null {
  if (view.issue) return shareIssueKey(view.issue);
  const status = shareSettingStatus(view.level, view.pending, view.issue);
  if (status === 'set') return null;
  const removing = status === 'removing';
  // A meeting already online, or one that is only to be removed, needs no word from the service that sharing is open.
  const open = availability ?? (view.onServer || removing ? true : null);
  if (open === false) return removing ? 'v1811.share.removeNotOpen' : 'v1811.share.waitsSync';
  // Unknown whether sharing is open: the switch is named only while it is still to be turned.
  if (open === null) return online ? 'v1811.share.waitsSync' : 'v1811.share.waitsBoth';
  if (online) return removing ? 'v1811.share.removeSending' : 'v1811.share.sending';
  return removing ? 'v1811.share.removeWaitsGreen' : 'v1811.share.waitsGreen';
}

/** What to tell before a meeting is deleted here: its online copy stays, or may exist. */
export function shareDeleteNote(level: number, issue: string | null | undefined): string | null {
  if (level !== LOCAL_LEVEL) return 'v1811.share.deleteKeepsCopy';
  return issue === UPLOAD_UNKNOWN ? 'v1811.share.deleteMaybeCopy' : null;
}

/** Whether a meeting that was online has just been set back to this computer only. */
export function movedToLocalLevel(before: ShareView | null | undefined, after: ShareView | null | undefined): boolean {
  return Boolean(before && after && before.onServer && before.level !== LOCAL_LEVEL && after.level === LOCAL_LEVEL);
}

/** The mark beside an online summary: never sent, sent, or sent but failing. */
export function summaryShareMark(ok: boolean, level: unknown): 'localOnly' | 'ok' | 'red' {
  if (normaliseShareLevel(level) === LOCAL_LEVEL) return 'localOnly';
  return ok ? 'ok' : 'red';
}

// ---- whether the online service accepts sharing ----------------------------------------------

let availability: ShareAvailability = null;
let listening = false;
let started = false;
const subscribers = new Set<() => void>();

function storeAvailability(value: unknown) {
  if (typeof value !== 'boolean' || value === availability) return;
  availability = value;
  for (const notify of subscribers) notify();
}

async function askAvailability(check: boolean) {
  const status = await invoke(Command.share_sync_status, { check });
  storeAvailability(status?.available);
}

function startAvailability() {
  if (started) return;
  started = true;
  const events = listening
    ? Promise.resolve()
    : listen(AppEvent.share_sync_changed, (payload) => storeAvailability(payload?.available)).then(() => {
        listening = true;
      });
  Promise.all([events, askAvailability(false)]).catch((error) => {
    console.warn('[ShareSync] could not read whether sharing is open', error);
    started = false;
  });
}

// After a failure the next first subscriber (not every further badge of a long list) tries again.
function subscribeAvailability(notify: () => void) {
  const first = subscribers.size === 0;
  subscribers.add(notify);
  if (first) startAvailability();
  return () => subscribers.delete(notify);
}

// Whether the service was asked afresh since the switch last went online: once per change, however many badges show.
let askedWhileOnline = false;

/** Whether the online service accepts sharing; asked afresh each time the switch goes online. */
export function useShareSyncOpen(): ShareAvailability {
  const online = useNetMode();
  useEffect(() => {
    if (!online) {
      askedWhileOnline = false;
      return;
    }
    if (askedWhileOnline) return;
    askedWhileOnline = true;
    askAvailability(true).catch((error) => console.warn('[ShareSync] could not ask whether sharing is open', error));
  }, [online]);
  return useSyncExternalStore(subscribeAvailability, () => availability);
}
