// What tells one stored summary from another, and the mark that the stored summary is the user's
// saved edit (so a new summary asks before replacing it). The mark is kept in local storage, which
// every window of the program shares.
import { readLocal, writeLocal } from '../lib/storage';
import type { SummaryRecord } from './logic';

/** Set when the user saved an edit of the shown summary; a new summary asks before replacing it. */
export const editedSummaryKey = (meetingId: string) => `summaryEdited:${meetingId}`;
/**
 * What tells one stored summary from another: its data as the back end answers it. Two reads of
 * the same stored summary give the same key.
 */
export const storedSummaryKey = (record: Pick<SummaryRecord, 'data'> | null | undefined): string => JSON.stringify(record?.data ?? null);

// An edit whose stored form was not read back after its save (and the mark of earlier versions).
const EDIT_NOT_READ_BACK = '1';
/** A short fingerprint of a stored summary's key (53 bits), small enough for local storage. */
function fingerprint(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}
/**
 * The edited mark names the stored summary that is the user's edit, so a summary stored since by
 * another writer (a package import, the online copy, a run) is not taken for one.
 */
export const markEdited = (meetingId: string, stored: string | null) =>
  writeLocal(editedSummaryKey(meetingId), stored === null ? EDIT_NOT_READ_BACK : fingerprint(stored));
/** Whether the stored summary with the key `stored` is the user's saved edit. */
export function isEditedSummary(meetingId: string, stored: string | null): boolean {
  const mark = readLocal(editedSummaryKey(meetingId));
  return mark === EDIT_NOT_READ_BACK || (mark !== null && stored !== null && mark === fingerprint(stored));
}
/** A summary stored anew by another writer: an edit mark that names no summary cannot be meant for it. */
export function dropUnnamedEditMark(meetingId: string): void {
  if (readLocal(editedSummaryKey(meetingId)) === EDIT_NOT_READ_BACK) writeLocal(editedSummaryKey(meetingId), null);
}
