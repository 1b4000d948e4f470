import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

const ROWS = Array.from({ length: 250 }, (_, i) => ({ id: `r${i}`, text: `line ${i}`, audio_start_time: i, audio_end_time: i + 0.5 }));
let db = [...ROWS];
vi.mock('../bridge', () => import('../bridge/fake.testkit'));
type PageArgs = { meetingId: string; limit: number; offset: number };
/** The transcript pages asked for, in order. */
const requests = () =>
  bridge.calls.filter((call) => call.command === Command.api_get_meeting_transcripts).map((call) => ({ limit: (call.args as PageArgs).limit, offset: (call.args as PageArgs).offset }));

const { useMeetingLoader } = await import('./useMeetingLoader');
const { setActiveLanguage } = await import('../i18n');

beforeEach(() => {
  bridge.calls.length = 0;
  db = [...ROWS];
  bridge.answers = {
    api_get_meeting_metadata: ({ meetingId }: PageArgs) => ({ id: meetingId, title: 'T', created_at: '', updated_at: '' }),
    api_get_meeting_transcripts: ({ limit, offset }: PageArgs) => ({
      transcripts: db.slice(offset, offset + limit),
      total_count: db.length,
      has_more: offset + limit < db.length,
    }),
  };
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
    expect(requests().map((r) => r.offset)).toEqual([0, 100]);
    await new Promise((resolve) => setTimeout(resolve, 110));
    act(() => result.current.loadMore());
    await waitFor(() => expect(result.current.rows).toHaveLength(250));
    expect(result.current.hasMore).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 110));
    act(() => result.current.loadMore());
    expect(requests().map((r) => r.offset)).toEqual([0, 100, 200]);
    const starts = result.current.rows.map((row) => row.audio_start_time);
    expect(starts).toEqual([...starts].sort((a, b) => Number(a) - Number(b)));
    expect(result.current.rows.filter((row) => row.id === 'r99')).toHaveLength(1);
  });
});

describe('a meeting that cannot be opened', () => {
  afterEach(() => setActiveLanguage('zh-TW'));

  // The page shows the loader's error as it stands, so it is already in the interface language. A
  // meeting the library no longer has (deleted for good, still named by a link kept elsewhere) is
  // said to be deleted rather than to have failed to load.
  // The refusal as the bridge gives it: the back end's sentence, with its kind when it names one.
  const refusal = (text: string, kind?: string) => Object.assign(new Error(text), kind ? { kind } : {});
  const readFailed = refusal('Failed to retrieve meeting metadata: disk I/O error');
  // The back end's sentence is in the language it spoke, or worded anew: the kind tells.
  const notFound = refusal('Diese Besprechung gibt es nicht mehr.', 'meetingMissing');
  const notFoundInEvent = refusal('meetingMissing|這場會議已不存在。');
  const wordedLikeIt = refusal('Meeting not found: m1');
  it.each([
    ['en', 'metadata', readFailed, 'Failed to load meeting details'],
    ['zh-TW', 'metadata', readFailed, '無法載入會議詳細資料'],
    ['fr', 'metadata', readFailed, 'Impossible de charger les détails de la réunion'],
    ['ko', 'metadata', readFailed, '회의 세부 정보를 불러오지 못했습니다'],
    ['en', 'metadata', notFound, 'This meeting was deleted for good and can no longer be opened.'],
    ['zh-CN', 'metadata', notFound, '这场会议已永久删除，无法再打开。'],
    ['en', 'metadata', notFoundInEvent, 'This meeting was deleted for good and can no longer be opened.'],
    // Words alone name no kind: a sentence that happens to say so is a failed read.
    ['en', 'metadata', wordedLikeIt, 'Failed to load meeting details'],
    ['en', 'transcript', notFound, 'Part of the transcript could not be loaded.'],
    ['ja', 'transcript', notFound, '文字起こしの一部を読み込めませんでした。'],
  ] as const)('in %s a failed %s read (%s) says so in that language and shows no meeting', async (language, failing, answer, expected) => {
    setActiveLanguage(language);
    const refused = () => answer;
    if (failing === 'metadata') bridge.answers.api_get_meeting_metadata = refused;
    else bridge.answers.api_get_meeting_transcripts = refused;
    const { result } = renderHook(() => useMeetingLoader('m1'));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.error).toBe(expected);
    expect(result.current.metadata).toBeNull();
    expect(result.current.rows).toEqual([]);
    expect(requests()).toHaveLength(failing === 'metadata' ? 0 : 1);
  });
});
