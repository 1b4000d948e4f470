import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { countCompletedMeeting } = await import('./meetingCount');

let store: Record<string, unknown> = {};
beforeEach(() => {
  bridge.stores = { 'analytics.json': (store = {}) };
});

describe('the count of recorded meetings', () => {
  it('raises the total and the UTC day, and starts from nothing on a first meeting', async () => {
    Object.assign(store, { total_meetings: 4, daily_meeting_counts: { '2026-03-01': 2 } });
    await countCompletedMeeting(new Date('2026-03-01T23:30:00-02:00'));
    expect(store).toEqual({
      total_meetings: 5,
      last_meeting_date: '2026-03-02T01:30:00.000Z',
      daily_meeting_counts: { '2026-03-01': 2, '2026-03-02': 1 },
    });
    for (const key of Object.keys(store)) delete store[key];
    await countCompletedMeeting(new Date('2026-03-05T10:00:00Z'));
    expect(store.total_meetings).toBe(1);
    expect(store.daily_meeting_counts).toEqual({ '2026-03-05': 1 });
    expect(Object.keys(bridge.stores)).toEqual(['analytics.json']);
  });
});
