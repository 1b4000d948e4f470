// A cited passage as the back end sends one, for the ask page's tests: its number, its meeting (whose
// title is the id) and its kind; no time, no snippet.
import type { Citation } from '../bridge/names';

export const citation = (index: number, meetingId = 'm1', kind = 'transcript', chunkId = index): Citation => ({
  index,
  chunkId,
  meetingId,
  meetingTitle: meetingId,
  meetingDate: '',
  kind,
  startTime: null,
  segmentId: null,
  snippet: '',
  matchStart: null,
  matchEnd: null,
  snippetMarks: [],
});
