import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../bridge/names';

const ROWS = Array.from({ length: 250 }, (_, i) => ({ id: `r${i}`, text: `line ${i}`, audio_start_time: i, audio_end_time: i + 0.5 }));
const requests: { limit: number; offset: number }[] = [];
let db = [...ROWS];
vi.mock('../bridge', () => ({
  invoke: async (command: string, args: { meetingId: string; limit: number; offset: number }) => {
    if (command === Command.api_get_meeting_metadata) return { id: args.meetingId, title: 'T', created_at: '', updated_at: '' };
    requests.push({ limit: args.limit, offset: args.offset });
    const page = db.slice(args.offset, args.offset + args.limit);
    return { transcripts: page, total_count: db.length, has_more: args.offset + args.limit < db.length };
  },
}));
vi.mock('../i18n', () => ({ translateActiveMessage: (key: string) => key }));

const { useMeetingLoader } = await import('./useMeetingLoader');

beforeEach(() => {
  requests.length = 0;
  db = [...ROWS];
});

describe('transcript paging', () => {
  it('loads 250 rows in three pages; fast scrolls within 100 ms ask once; then nothing more', async () => {
    const { result } = renderHook(() => useMeetingLoader('m1'));
    await waitFor(() => expect(result.current.rows).toHaveLength(100));
    // A row is added early in the meeting while it is read: the second page starts with a row
    // already loaded (r99), which is not shown twice.
    db.splice(51, 0, { id: 'late', text: 'late', audio_start_time: 50.5, audio_end_time: 51 });
    act(() => {
      result.current.loadMore();
      result.current.loadMore();
    });
    await waitFor(() => expect(result.current.rows).toHaveLength(199));
    expect(requests.map((r) => r.offset)).toEqual([0, 100]);
    await new Promise((resolve) => setTimeout(resolve, 110));
    act(() => result.current.loadMore());
    await waitFor(() => expect(result.current.rows).toHaveLength(250));
    expect(result.current.hasMore).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 110));
    act(() => result.current.loadMore());
    expect(requests.map((r) => r.offset)).toEqual([0, 100, 200]);
    const starts = result.current.rows.map((row) => row.audio_start_time);
    expect(starts).toEqual([...starts].sort((a, b) => Number(a) - Number(b)));
    expect(result.current.rows.filter((row) => row.id === 'r99')).toHaveLength(1);
  });
});
