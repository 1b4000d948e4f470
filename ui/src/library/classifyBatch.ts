// The auto-filing batch's review rules: the order and first ticks of the proposals, the short
// threshold, how the extras (short recordings and groups of meetings) change the rows, and what
// applying sends.

import type { ClassifyBatchExtras, ClassifyProposal } from '../bridge/names';

/** What the review rules read of a proposal. */
export type Proposal = Pick<ClassifyProposal, 'meetingId' | 'title' | 'projectId' | 'confidence' | 'reason'>;

/** A review row: `projectId` is an existing project, "new:{index}" for a proposed group, or null. */
export interface ReviewRow {
  meetingId: string;
  title: string;
  projectId: string | null;
  confidence: string;
  reason: string;
  checked: boolean;
}

const RANK: Record<string, number> = { high: 0, medium: 1 };

/** High first, then medium, then the rest, each by title; only sure proposals with a project are ticked. */
export function firstRows(proposals: Proposal[], locale: string): ReviewRow[] {
  const collator = new Intl.Collator(locale);
  return [...proposals]
    .sort((a, b) => (RANK[a.confidence] ?? 2) - (RANK[b.confidence] ?? 2) || collator.compare(a.title, b.title))
    .map((p) => ({ ...p, projectId: p.projectId ?? null, checked: p.confidence === 'high' && !!p.projectId }));
}

/** The short threshold in minutes: 1 to 60, and 5 for anything that is not a number. */
export function shortThreshold(text: string): number {
  const value = Math.round(Number(text.trim()));
  if (text.trim() === '' || !Number.isFinite(value)) return 5;
  return Math.min(60, Math.max(1, value));
}

export const isNewGroup = (projectId: string | null) => !!projectId && projectId.startsWith('new:');
export const newGroup = (index: number) => `new:${index}`;

/**
 * The meetings the extras are asked for: the rows without a project, the earlier short list, and
 * the unfiled meetings the batch could not weigh (a recording without lines is the likeliest to be
 * short or silent).
 */
export function extrasQuestion(rows: ReviewRow[], earlier: ClassifyBatchExtras | null, unfiled: readonly string[] = []): string[] {
  const ids = rows.filter((r) => !r.projectId).map((r) => r.meetingId);
  for (const s of earlier?.short ?? []) ids.push(s.meetingId);
  for (const id of unfiled) if (!rows.some((r) => r.meetingId === id)) ids.push(id);
  return [...new Set(ids)];
}

/**
 * The rows once the extras are in: with the model asked, from the current rows; on a re-check of
 * the short list, from the current rows and those of the first list no longer shown. Short
 * meetings leave the table; an unfiled row of group i goes to "new:i", ticked.
 */
export function rowsWithExtras(current: ReviewRow[], first: ReviewRow[], extras: ClassifyBatchExtras, usedModel: boolean): ReviewRow[] {
  const base = usedModel ? current : [...current, ...first.filter((f) => !current.some((c) => c.meetingId === f.meetingId))];
  const short = new Set(extras.short.map((s) => s.meetingId));
  return base
    .filter((row) => !short.has(row.meetingId))
    .map((row) => {
      if (row.projectId) return row;
      const group = extras.groups.findIndex((g) => g.meetingIds.includes(row.meetingId));
      return group < 0 ? row : { ...row, projectId: newGroup(group), checked: true };
    });
}

/** The groups a ticked row uses, in ascending order. */
export function groupsInUse(rows: ReviewRow[]): number[] {
  const used = new Set<number>();
  for (const row of rows) if (row.checked && isNewGroup(row.projectId)) used.add(Number(row.projectId!.slice(4)));
  return [...used].sort((a, b) => a - b);
}

/** The filing list once every used group has its project id. */
export function filingRows(rows: ReviewRow[], created: Map<number, string>): { meetingId: string; projectId: string }[] {
  return rows
    .filter((row) => row.checked && row.projectId)
    .map((row) => ({ meetingId: row.meetingId, projectId: isNewGroup(row.projectId) ? created.get(Number(row.projectId!.slice(4)))! : row.projectId! }))
    .filter((row) => !!row.projectId);
}

/** A duration as the dialog writes it: a key and its values, or null for none. */
export function durationText(seconds: number | null | undefined): { key: string; values?: Record<string, number> } | null {
  if (!seconds || seconds <= 0) return null;
  const minutes = Math.round(seconds / 60);
  if (minutes < 1) return { key: 'dur.lt1' };
  if (minutes < 60) return { key: 'dur.m', values: { m: minutes } };
  return { key: 'dur.hm', values: { h: Math.floor(minutes / 60), m: minutes % 60 } };
}
