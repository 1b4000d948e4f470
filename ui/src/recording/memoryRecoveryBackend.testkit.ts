// A recovery database held in memory, for tests of the rules above the database.
import type { RecoveryBackend, RecoveryMeeting, RecoveryTranscript } from './recoveryStore';

export interface MemoryRecovery {
  backend: RecoveryBackend;
  meetings: Map<string, RecoveryMeeting>;
  lines: RecoveryTranscript[];
  /** Every operation of the backend rejects while this is set. */
  broken: boolean;
}

export function memoryRecovery(): MemoryRecovery {
  const state: MemoryRecovery = { meetings: new Map(), lines: [], broken: false, backend: null as unknown as RecoveryBackend };
  let nextId = 1;
  const guard = () => {
    if (state.broken) throw new Error('database unavailable');
  };
  const copy = <T>(value: T): T => structuredClone(value);
  state.backend = {
    async getMeeting(meetingId) {
      guard();
      const found = state.meetings.get(meetingId);
      return found ? copy(found) : null;
    },
    async putMeeting(meeting) {
      guard();
      state.meetings.set(meeting.meetingId, copy(meeting));
    },
    async listMeetings() {
      guard();
      return [...state.meetings.values()].map(copy);
    },
    async deleteMeetings(meetingIds) {
      guard();
      for (const id of meetingIds) state.meetings.delete(id);
      state.lines = state.lines.filter((line) => !meetingIds.includes(line.meetingId));
    },
    async addTranscript(line, touch) {
      guard();
      state.lines.push({ ...copy(line), id: nextId++ });
      const meeting = state.meetings.get(line.meetingId);
      if (meeting) state.meetings.set(meeting.meetingId, touch(copy(meeting)));
    },
    async listTranscripts(meetingId) {
      guard();
      return state.lines.filter((line) => line.meetingId === meetingId).map(copy);
    },
    async countTranscripts(meetingId) {
      guard();
      return state.lines.filter((line) => line.meetingId === meetingId).length;
    },
    async updateTranscripts(meetingId, change) {
      guard();
      state.lines = state.lines.map((line) => (line.meetingId === meetingId ? change(copy(line)) ?? line : line));
    },
  };
  return state;
}
