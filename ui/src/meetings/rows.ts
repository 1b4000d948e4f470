// Meetings as the compact rows of the library panel and the home page.
import type { MeetingListItem } from '../bridge/names';

export type WorkStatus = 'noTranscript' | 'noSummary' | 'summarizing' | 'summaryFailed';
export type RowStatus = 'attention' | 'processing' | 'failed' | 'done';

export interface MeetingRow {
  id: string;
  title: string;
  startedAt: string;
  durationSec: number | null;
  project: string | null;
  status?: RowStatus;
  statusLabel?: string;
  online?: true;
  share: number;
  sharePending?: true;
  shareIssue?: string;
  shareSyncedAt?: string;
}

export interface WorkStatusLabel {
  icon: string;
  key: string;
  tone: 'amber' | 'gray' | 'blue' | 'red';
  rowStatus: RowStatus | null;
}

const WORK_LABELS: Record<WorkStatus, WorkStatusLabel> = {
  noTranscript: { icon: '⚠', key: 'work.noTranscript', tone: 'amber', rowStatus: 'attention' },
  noSummary: { icon: '📝', key: 'work.noSummary', tone: 'gray', rowStatus: null },
  summarizing: { icon: '⏳', key: 'work.summarizing', tone: 'blue', rowStatus: 'processing' },
  summaryFailed: { icon: '❌', key: 'work.summaryFailed', tone: 'red', rowStatus: 'failed' },
};

export function workStatusLabel(status: unknown): WorkStatusLabel | null {
  return typeof status === 'string' && Object.hasOwn(WORK_LABELS, status) ? WORK_LABELS[status as WorkStatus] : null;
}

/** The row's status and its label's key; nothing for "noSummary" or an unknown state. */
export function rowStatusOf(status: unknown): { status: RowStatus; key: string } | null {
  const label = workStatusLabel(status);
  return label?.rowStatus ? { status: label.rowStatus, key: label.key } : null;
}

/** How many of the ids have work to do (every labelled state, "noSummary" included). */
export function countWithWork(ids: readonly string[], statusOf: (id: string) => unknown): number {
  return ids.filter((id) => workStatusLabel(statusOf(id)) !== null).length;
}

export type Translate = (key: string, values?: Record<string, string | number>) => string;

/** The length of a meeting as a label, or null when there is no usable length. */
export function durationLabel(seconds: number | null | undefined, t: Translate): string | null {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return null;
  const minutes = Math.round(seconds / 60);
  if (minutes < 1) return t('dur.lt1');
  if (minutes < 60) return t('dur.m', { m: minutes });
  return t('dur.hm', { h: Math.floor(minutes / 60), m: minutes % 60 });
}

export interface RowSources {
  durations?: Record<string, number> | null;
  projectOf?: (id: string) => string | null;
  workStatusOf?: (id: string) => unknown;
  onlineIds?: ReadonlySet<string>;
  t: Translate;
}

export const isNewCallPlaceholder = (id: string): boolean => id.startsWith('intro-call');

export function buildMeetingRows(meetings: readonly MeetingListItem[], sources: RowSources): MeetingRow[] {
  const rows: MeetingRow[] = [];
  for (const meeting of meetings) {
    if (isNewCallPlaceholder(meeting.id)) continue;
    const duration = sources.durations?.[meeting.id];
    const row: MeetingRow = {
      id: meeting.id,
      title: meeting.title,
      startedAt: meeting.created_at,
      durationSec: typeof duration === 'number' ? duration : null,
      project: sources.projectOf?.(meeting.id) ?? null,
      share: [1, 2, 3, 4, 5].includes(meeting.share_level) ? meeting.share_level : 1,
    };
    const status = rowStatusOf(sources.workStatusOf?.(meeting.id));
    if (status) {
      row.status = status.status;
      row.statusLabel = sources.t(status.key);
    }
    if (sources.onlineIds?.has(meeting.id)) row.online = true;
    if (meeting.share_pending) row.sharePending = true;
    if (meeting.share_issue) row.shareIssue = meeting.share_issue;
    if (meeting.share_synced_at) row.shareSyncedAt = meeting.share_synced_at;
    rows.push(row);
  }
  return rows;
}
