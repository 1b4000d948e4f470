// The recovery store's rules: what is listed, what is cleaned up by age, what a line does to its
// meeting, and which failures reach the caller.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryRecovery } from './memoryRecoveryBackend.testkit';
import { createRecoveryStore, type RecoveryMeeting } from './recoveryStore';

const NOW = 1_750_000_000_000;
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

function meeting(meetingId: string, lastUpdated: number, savedToSQLite = false): RecoveryMeeting {
  return { meetingId, title: meetingId, startTime: lastUpdated - HOUR, lastUpdated, transcriptCount: 0, savedToSQLite };
}

function setup() {
  const memory = memoryRecovery();
  const clock = { now: NOW };
  const store = createRecoveryStore(async () => memory.backend, () => clock.now);
  return { memory, store, clock };
}

afterEach(() => vi.restoreAllMocks());

describe('recovery store', () => {
  it('lists only unsaved meetings, the most recently updated first', async () => {
    const { store } = setup();
    await store.saveMeetingMetadata(meeting('meeting-a', NOW - 3 * HOUR));
    await store.saveMeetingMetadata(meeting('meeting-b', NOW - HOUR));
    await store.saveMeetingMetadata(meeting('meeting-c', NOW - 2 * HOUR, true));
    expect((await store.getAllMeetings()).map((m) => m.meetingId)).toEqual(['meeting-b', 'meeting-a']);
  });

  it('cleans up by age: every meeting after the days, saved ones after the hours, with their lines', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { store, memory } = setup();
    const cases: [string, number, boolean][] = [
      ['unsaved-8d', NOW - 8 * DAY, false],
      ['saved-8d', NOW - 8 * DAY, true],
      ['unsaved-6d', NOW - 6 * DAY, false],
      ['saved-25h', NOW - 25 * HOUR, true],
      ['saved-23h', NOW - 23 * HOUR, true],
    ];
    for (const [id, at, saved] of cases) {
      await store.saveMeetingMetadata(meeting(id, at, saved));
      memory.lines.push({ meetingId: id, storedAt: at, text: id, sequence_id: 1 });
    }
    expect(await store.deleteOldMeetings(7)).toBe(2);
    expect(console.log).toHaveBeenCalledWith('Cleaned up 2 old meetings');
    expect(await store.deleteSavedMeetings(24)).toBe(1);
    expect(console.log).toHaveBeenCalledWith('Cleaned up 1 saved meetings');
    expect([...memory.meetings.keys()].sort()).toEqual(['saved-23h', 'unsaved-6d']);
    expect(memory.lines.map((l) => l.meetingId).sort()).toEqual(['saved-23h', 'unsaved-6d']);
  });

  it('adds each line to its meeting: count up by one, last update now; lines read back by sequence id', async () => {
    const { store, clock } = setup();
    await store.saveMeetingMetadata(meeting('meeting-1', NOW - HOUR));
    for (const sequence of [3, 1, 2]) {
      clock.now += 1000;
      await store.saveTranscript('meeting-1', { text: `line ${sequence}`, sequence_id: sequence, id: 'payload id is not the key' });
    }
    const record = await store.getMeetingMetadata('meeting-1');
    expect(record).toMatchObject({ transcriptCount: 3, lastUpdated: NOW + 3000 });
    const lines = await store.getTranscripts('meeting-1');
    expect(lines.map((l) => l.text)).toEqual(['line 1', 'line 2', 'line 3']);
    expect(lines[0]).toMatchObject({ meetingId: 'meeting-1', storedAt: NOW + 2000 });
    expect(await store.getTranscriptCount('meeting-1')).toBe(3);
  });

  it('keeps a line even when its meeting record is missing, without inventing the record', async () => {
    const { store, memory } = setup();
    await store.saveTranscript('meeting-x', { text: 'orphan', sequence_id: 1 });
    expect(memory.lines).toHaveLength(1);
    expect(memory.meetings.size).toBe(0);
  });

  it('marks a meeting saved with a fresh update time, and ignores an unknown id', async () => {
    const { store, memory } = setup();
    await store.saveMeetingMetadata(meeting('meeting-1', NOW - HOUR));
    await store.markMeetingSaved('meeting-1');
    await expect(store.markMeetingSaved('meeting-unknown')).resolves.toBeUndefined();
    expect(memory.meetings.get('meeting-1')).toMatchObject({ savedToSQLite: true, lastUpdated: NOW });
    expect(memory.meetings.size).toBe(1);
  });

  it('corrects every line of the meeting with that sequence id, and no other', async () => {
    const { store } = setup();
    await store.saveTranscript('meeting-1', { text: 'helo', sequence_id: 4 });
    await store.saveTranscript('meeting-1', { text: 'other', sequence_id: 5 });
    await store.saveTranscript('meeting-2', { text: 'helo', sequence_id: 4 });
    await store.correctTranscript('meeting-1', 4, 'hello', 'helo');
    expect((await store.getTranscripts('meeting-1')).map((l) => [l.text, l.original_text])).toEqual([
      ['hello', 'helo'],
      ['other', undefined],
    ]);
    expect((await store.getTranscripts('meeting-2'))[0].text).toBe('helo');
  });

  it('answers empty results and swallows write failures; delete and correct pass theirs on', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { store, memory } = setup();
    await store.saveMeetingMetadata(meeting('meeting-1', NOW));
    memory.broken = true;
    await expect(store.saveMeetingMetadata(meeting('meeting-2', NOW))).resolves.toBeUndefined();
    await expect(store.saveTranscript('meeting-1', { text: 'x', sequence_id: 1 })).resolves.toBeUndefined();
    await expect(store.markMeetingSaved('meeting-1')).resolves.toBeUndefined();
    expect(await store.getAllMeetings()).toEqual([]);
    expect(await store.getMeetingMetadata('meeting-1')).toBeNull();
    expect(await store.getTranscripts('meeting-1')).toEqual([]);
    expect(await store.getTranscriptCount('meeting-1')).toBe(0);
    expect(await store.deleteOldMeetings(7)).toBe(0);
    expect(await store.deleteSavedMeetings(24)).toBe(0);
    await expect(store.deleteMeeting('meeting-1')).rejects.toThrow('database unavailable');
    await expect(store.correctTranscript('meeting-1', 1, 'a', null)).rejects.toThrow('database unavailable');
  });

  it('opens once for all callers, and tries again after a failed opening', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const memory = memoryRecovery();
    const open = vi.fn().mockRejectedValueOnce(new Error('blocked')).mockResolvedValue(memory.backend);
    const store = createRecoveryStore(open, () => NOW);
    await expect(store.init()).rejects.toThrow('blocked');
    expect(console.error).toHaveBeenCalledWith('Failed to open IndexedDB:', expect.any(Error));
    await Promise.all([store.init(), store.getAllMeetings(), store.getTranscriptCount('m')]);
    expect(open).toHaveBeenCalledTimes(2);
  });
});
