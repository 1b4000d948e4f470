// The live transcript's records and the rules that order them: a burst of "transcript-update"
// events is collected in a buffer keyed by sequence id and merged into the list in one step.

/** What an update and a line of the live transcript both tell of a line. */
interface LineFacts {
  sequence_id?: number;
  chunk_start_time?: number;
  is_partial?: boolean;
  confidence?: number;
  audio_start_time?: number;
  audio_end_time?: number;
  duration?: number;
  speaker_key?: string | null;
}

/**
 * A line as the live list takes it in: a "transcript-update" as the back end sends it
 * (`TranscriptUpdate` of the names module), or a line an earlier version kept for recovery, which
 * may lack any of it.
 */
export interface TranscriptLine extends LineFacts {
  text?: string;
  timestamp?: string;
  source?: string;
}

export interface LiveTranscript extends LineFacts {
  id: string;
  text: string;
  timestamp: string;
  original_text?: string;
}

/** Updates older than this are merged without waiting for the gap before them to close. */
export const STALE_AFTER_MS = 100;

export function liveRecord(update: TranscriptLine, id: string): LiveTranscript {
  return {
    id,
    text: typeof update.text === 'string' ? update.text : '',
    timestamp: typeof update.timestamp === 'string' ? update.timestamp : '',
    sequence_id: update.sequence_id,
    chunk_start_time: update.chunk_start_time,
    is_partial: update.is_partial,
    confidence: update.confidence,
    audio_start_time: update.audio_start_time,
    audio_end_time: update.audio_end_time,
    duration: update.duration,
    speaker_key: update.speaker_key,
  };
}

const byStartThenSequence = (a: LiveTranscript, b: LiveTranscript) =>
  (a.chunk_start_time ?? 0) - (b.chunk_start_time ?? 0) || (a.sequence_id ?? 0) - (b.sequence_id ?? 0);

/** The arrival time written at the front of a buffered record's id. */
function arrivalOf(record: LiveTranscript): number {
  return Number(record.id.split('-')[0]);
}

/**
 * Takes out of the buffer what is ready to join the list: the run of sequence ids that follows
 * `lastProcessed` without a gap, then (sorted by start time) the recent, the stale or, with
 * `force`, all the rest. Answers the batch and the new last processed sequence id.
 */
export function takeBatch(
  buffer: Map<number, LiveTranscript>,
  lastProcessed: number,
  now: number,
  force: boolean,
): { batch: LiveTranscript[]; lastProcessed: number } {
  const consecutive: LiveTranscript[] = [];
  let next = lastProcessed + 1;
  while (buffer.has(next)) {
    consecutive.push(buffer.get(next)!);
    buffer.delete(next);
    lastProcessed = next;
    next += 1;
  }
  const recent: LiveTranscript[] = [];
  const stale: LiveTranscript[] = [];
  const forced: LiveTranscript[] = [];
  for (const [sequence, record] of [...buffer]) {
    if (force) {
      forced.push(record);
      buffer.delete(sequence);
      continue;
    }
    const age = now - arrivalOf(record);
    if (age > STALE_AFTER_MS) stale.push(record);
    else if (age >= 0) recent.push(record);
    else continue;
    buffer.delete(sequence);
  }
  return {
    batch: [...consecutive, ...recent.sort(byStartThenSequence), ...stale.sort(byStartThenSequence), ...forced.sort(byStartThenSequence)],
    lastProcessed,
  };
}

/** Adds a batch to the list: records without a sequence id or with one already listed are dropped. */
export function mergeBatch(list: readonly LiveTranscript[], batch: readonly LiveTranscript[]): LiveTranscript[] {
  if (batch.length === 0) return list as LiveTranscript[];
  const known = new Set(list.map((record) => record.sequence_id));
  const fresh: LiveTranscript[] = [];
  for (const record of batch) {
    if (record.sequence_id === undefined || record.sequence_id === null || known.has(record.sequence_id)) continue;
    known.add(record.sequence_id);
    fresh.push(record);
  }
  return [...list, ...fresh].sort(byStartThenSequence);
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/** "[mm:ss]" of the whole seconds of a start time, "[--:--]" without one. */
export function clockOf(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '--:--';
  const whole = Math.max(0, Math.floor(seconds));
  return `${twoDigits(Math.floor(whole / 60))}:${twoDigits(whole % 60)}`;
}

/** The text the copy button puts on the clipboard: one line per record. */
export function transcriptAsText(list: readonly LiveTranscript[]): string {
  return list.map((record) => `[${clockOf(record.audio_start_time)}] ${record.text}`).join('\n');
}

/**
 * A corrected record keeps the first text it had as `original_text`; when the correction brings
 * that text back, the record has no original text any more.
 */
export function correctedRecord(record: LiveTranscript, text: string): LiveTranscript {
  const original = record.original_text ?? record.text;
  const next: LiveTranscript = { ...record, text, original_text: original };
  if (original === text) delete next.original_text;
  return next;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The name of a recording that has none: its start in local time, followed by "PC". */
export function defaultMeetingTitle(at: Date, uiLanguage: string, meetingWord: string): string {
  if (uiLanguage === 'en') {
    const hour = at.getHours() % 12 || 12;
    const half = at.getHours() < 12 ? 'am' : 'pm';
    return `${at.getDate()}-${MONTHS[at.getMonth()]}-${at.getFullYear()} ${hour}:${twoDigits(at.getMinutes())}${half} PC`;
  }
  const date = `${at.getFullYear()}-${twoDigits(at.getMonth() + 1)}-${twoDigits(at.getDate())}`;
  return `${meetingWord} ${date} ${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())} PC`;
}
