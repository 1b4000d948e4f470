import { describe, expect, it } from 'vitest';
import type { MeetingListItem } from '../bridge/names';
import { buildMeetingRows, countWithWork, durationLabel } from './rows';

const t = (key: string, values?: Record<string, string | number>) => (values ? `${key}${JSON.stringify(values)}` : key);

describe('durationLabel', () => {
  it.each([
    [null, null],
    [0, null],
    [-5, null],
    [Number.POSITIVE_INFINITY, null],
    [29, 'dur.lt1'],
    [30, 'dur.m{"m":1}'],
    [90, 'dur.m{"m":2}'],
    [3569, 'dur.m{"m":59}'],
    [3570, 'dur.hm{"h":1,"m":0}'],
    [3660, 'dur.hm{"h":1,"m":1}'],
  ])('%s seconds → %s', (seconds, label) => {
    expect(durationLabel(seconds, t)).toBe(label);
  });
});

describe('buildMeetingRows', () => {
  const meeting = (id: string, title: string, more: Partial<MeetingListItem> = {}): MeetingListItem => ({
    id,
    title,
    created_at: '2025-01-01T00:00:00+00:00',
    share_level: 1,
    share_pending: false,
    share_issue: null,
    share_synced_at: null,
    ...more,
  });
  const meetings: MeetingListItem[] = [
    meeting('intro-call', '+ New Call'),
    meeting('intro-call-2', 'placeholder'),
    meeting('m1', 'Weekly', { created_at: '2025-03-01T10:00:00+00:00', share_level: 3, share_pending: true, share_issue: 'quota', share_synced_at: '2025-03-02T00:00:00+00:00' }),
    meeting('m2', 'Retro', { share_level: 0 }),
    meeting('m3', 'Plan', { share_level: 7 }),
  ];
  const rows = buildMeetingRows(meetings, {
    durations: { m1: 1800 },
    projectOf: (id) => (id === 'm1' ? 'Apollo' : null),
    workStatusOf: (id) => ({ m1: 'summarizing', m2: 'noSummary', m3: 'bogus' })[id],
    onlineIds: new Set(['m2']),
    t,
  });

  it('leaves out every new-call placeholder and keeps the order', () => {
    expect(rows.map((r) => r.id)).toEqual(['m1', 'm2', 'm3']);
  });

  it('fills a full row and leaves absent facts out', () => {
    expect(rows[0]).toEqual({
      id: 'm1',
      title: 'Weekly',
      startedAt: '2025-03-01T10:00:00+00:00',
      durationSec: 1800,
      project: 'Apollo',
      status: 'processing',
      statusLabel: 'work.summarizing',
      share: 3,
      sharePending: true,
      shareIssue: 'quota',
      shareSyncedAt: '2025-03-02T00:00:00+00:00',
    });
    expect(rows[1]).toEqual({ id: 'm2', title: 'Retro', startedAt: '2025-01-01T00:00:00+00:00', durationSec: null, project: null, share: 1, online: true });
  });

  it('counts an out-of-range sharing level as level 1', () => {
    expect(rows[2].share).toBe(1);
  });

  it('counts noSummary as work to do though the row shows no status', () => {
    const status: Record<string, string> = { a: 'noSummary', b: 'summaryFailed', c: 'done', d: 'noTranscript' };
    expect(countWithWork(['a', 'b', 'c', 'd', 'e'], (id) => status[id])).toBe(3);
  });
});
