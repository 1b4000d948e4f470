// What the project page computes from the records of "project_get": the item groups, dates,
// times of sources, meeting links and the "looks resolved" note.

import type { Item, ProjectDetail, ProjectSourceRef, ProjectVersionView } from '../bridge/names';
import { addressTime } from '../lib/routes';

export type ItemKind = Item['kind'];
export type ItemStatus = Item['status'];

export type { Item, ProjectDetail };
export type SourceRef = ProjectSourceRef;
export type VersionView = ProjectVersionView;
export type SyncReason = ProjectDetail['syncReason'];

const pad = (n: number) => String(n).padStart(2, '0');

/** Whole seconds as "mm:ss", or "h:mm:ss" from one hour on; negative times count as 0. */
export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${pad(m)}:${pad(s)}`;
}

export function meetingLink(meetingId: string, section?: string | null, startTime?: number | null): string {
  const query = new URLSearchParams({ id: meetingId });
  if (section) query.set('section', section);
  if (startTime != null) query.set('t', addressTime(startTime));
  return `/meeting-details?${query.toString()}`;
}

export interface ItemGroup {
  key: 'followUp' | 'decisions' | 'facts' | 'resolved';
  titleKey: string;
  items: Item[];
}

/** To follow up, decisions, facts and figures, resolved; empty groups left out. */
export function itemGroups(items: Item[]): ItemGroup[] {
  const actionable = (item: Item) => item.kind === 'todo' || item.kind === 'issue';
  const groups: ItemGroup[] = [
    { key: 'followUp', titleKey: 'projectPage.s11', items: items.filter((i) => actionable(i) && i.status === 'open') },
    { key: 'decisions', titleKey: 'projectPage.s27', items: items.filter((i) => i.kind === 'decision') },
    { key: 'facts', titleKey: 'projectPage.s28', items: items.filter((i) => i.kind === 'info') },
    { key: 'resolved', titleKey: 'projectPage.s29', items: items.filter((i) => actionable(i) && i.status === 'resolved') },
  ];
  return groups.filter((group) => group.items.length > 0);
}

/** The note on an item a meeting resolved and the user has not confirmed. */
export function resolvedHint(item: Item, latest: VersionView | null, marked: Set<string>): string | null {
  if (item.status !== 'resolved' || marked.has(item.id) || !item.resolvedMeetingId) return null;
  return item.resolvedMeetingId === latest?.meetingId ? 'projectPage.x3' : 'projectPage.x4';
}

export function syncReasonKey(reason: SyncReason): string | null {
  return { up_to_date: null, append: 'projectsLib.x14', structure: 'projectsLib.x15', summary_edited: 'projectsLib.x16' }[reason];
}
