// The pure parts of the to-do page and the meeting's panel: typed times, overdue items, the
// grouping by meeting, and the checklist lines of the recipe editor.

/** Milliseconds of "90", "1:30" or "1:02:03" (parts may be fractional); null when blank, NaN when invalid. */
export function parseClockTime(text: string): number | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const parts = trimmed.split(':');
  if (parts.length > 3) return Number.NaN;
  let seconds = 0;
  for (const part of parts) {
    const value = part.trim() === '' ? 0 : Number(part.trim());
    if (!Number.isFinite(value) || value < 0) return Number.NaN;
    seconds = seconds * 60 + value;
  }
  return Math.round(seconds * 1000);
}

/** M:SS, or H:MM:SS from one hour on; nothing for none. */
export function formatClockTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '';
  const whole = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

import type { ActionItem } from '../bridge/names';
import { localDayText } from '../lib/useLocalDay';

export type { ActionItem };

/**
 * Open, with a due date before today. Both are days of the local calendar: an item due today stays
 * due, not overdue, through the evening west of Greenwich and is overdue from the first hour of the
 * next day east of it.
 */
export function isOverdue(item: Pick<ActionItem, 'status' | 'dueDate'>, today: string = localDayText()): boolean {
  return item.status === 'open' && Boolean(item.dueDate) && (item.dueDate as string) < today;
}

/** Items by meeting, the meetings in the order each first appears; a meeting without a title is headed `untitled`. */
export function groupByMeeting(items: ActionItem[], untitled: string): { meetingId: string; title: string; items: ActionItem[] }[] {
  const groups: { meetingId: string; title: string; items: ActionItem[] }[] = [];
  for (const item of items) {
    let group = groups.find((g) => g.meetingId === item.meetingId);
    if (!group) {
      group = { meetingId: item.meetingId, title: item.meetingTitle || untitled, items: [] };
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

/** One checklist item per line, without its list marker; blank lines dropped. */
export function checklistFromLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.replace(/^\s*(?:[-*•]|\d+[.)])\s*/, '').trim())
    .filter(Boolean);
}
