// How a burst of live updates becomes the ordered list, and the small text forms of the list.
import { describe, expect, it } from 'vitest';
import {
  correctedRecord,
  defaultMeetingTitle,
  liveRecord,
  mergeBatch,
  takeBatch,
  transcriptAsText,
  type LiveTranscript,
} from './liveTranscript';

const T0 = 1_750_000_000_000;

function buffered(entries: [sequence: number, start: number, arrivedAt: number][]) {
  const buffer = new Map<number, LiveTranscript>();
  entries.forEach(([sequence, start, arrivedAt], counter) =>
    buffer.set(sequence, liveRecord({ text: `s${sequence}`, sequence_id: sequence, chunk_start_time: start }, `${arrivedAt}-${counter}`)),
  );
  return buffer;
}

const order = (list: LiveTranscript[]) => list.map((r) => r.sequence_id);

describe('live buffer', () => {
  it('puts updates 3, 1, 2 that arrive within 10 ms in the list as 1, 2, 3', () => {
    const buffer = buffered([
      [3, 6, T0],
      [1, 0, T0 + 2],
      [2, 3, T0 + 4],
    ]);
    const { batch, lastProcessed } = takeBatch(buffer, 0, T0 + 14, false);
    expect(lastProcessed).toBe(3);
    expect(buffer.size).toBe(0);
    expect(order(mergeBatch([], batch))).toEqual([1, 2, 3]);
  });

  it('orders by chunk start time before sequence id, whatever the arrival order', () => {
    const list = mergeBatch([], takeBatch(buffered([[1, 0, T0]]), 0, T0 + 10, false).batch);
    // 7 started earlier than 5: a late segment of an earlier stretch of audio.
    const batch = takeBatch(
      buffered([
        [5, 20, T0 + 20],
        [7, 10, T0 + 21],
        [6, 20, T0 + 22],
      ]),
      1,
      T0 + 30,
      false,
    ).batch;
    expect(order(mergeBatch(list, batch))).toEqual([1, 7, 5, 6]);
  });

  it('takes the gap-free run first, then the rest sorted; a record from the future waits unless forced', () => {
    const buffer = buffered([
      [2, 5, T0],
      [4, 1, T0 - 500],
      [9, 0, T0 + 1000],
    ]);
    const first = takeBatch(buffer, 1, T0 + 10, false);
    expect(order(first.batch)).toEqual([2, 4]);
    expect(first.lastProcessed).toBe(2);
    expect([...buffer.keys()]).toEqual([9]);
    const forced = takeBatch(buffer, first.lastProcessed, T0 + 10, true);
    expect(order(forced.batch)).toEqual([9]);
    expect(buffer.size).toBe(0);
  });

  it('drops records without a sequence id and those already listed when a batch is merged', () => {
    const list = [liveRecord({ text: 'kept', sequence_id: 1, chunk_start_time: 0 }, 'a')];
    const batch = [
      liveRecord({ text: 'again', sequence_id: 1, chunk_start_time: 0 }, 'b'),
      liveRecord({ text: 'no id' }, 'c'),
      liveRecord({ text: 'new', sequence_id: 2, chunk_start_time: 1 }, 'd'),
      liveRecord({ text: 'twice in one batch', sequence_id: 2, chunk_start_time: 1 }, 'e'),
    ];
    expect(mergeBatch(list, batch).map((r) => r.text)).toEqual(['kept', 'new']);
  });
});

describe('transcript text forms', () => {
  it('copies one line per record with the whole minutes and seconds of its start', () => {
    const list = [
      { id: '1', text: 'hello', timestamp: '', audio_start_time: 65.9 },
      { id: '2', text: 'no start', timestamp: '' },
      { id: '3', text: 'long', timestamp: '', audio_start_time: 3725 },
    ];
    expect(transcriptAsText(list)).toBe('[01:05] hello\n[--:--] no start\n[62:05] long');
  });

  it('keeps the first text as the original through several corrections, and drops it when restored', () => {
    const record = { id: '1', text: 'helo wrld', timestamp: '', sequence_id: 1 };
    const once = correctedRecord(record, 'hello wrld');
    const twice = correctedRecord(once, 'hello world');
    expect(twice).toMatchObject({ text: 'hello world', original_text: 'helo wrld' });
    const back = correctedRecord(twice, 'helo wrld');
    expect(back.text).toBe('helo wrld');
    expect('original_text' in back).toBe(false);
  });

  it.each([
    [new Date(2025, 2, 5, 14, 7), 'en', '5-Mar-2025 2:07pm PC'],
    [new Date(2025, 11, 31, 0, 5), 'en', '31-Dec-2025 12:05am PC'],
    [new Date(2025, 0, 9, 12, 0), 'en', '9-Jan-2025 12:00pm PC'],
    [new Date(2025, 2, 5, 14, 7), 'zh-TW', '會議 2025-03-05 14:07 PC'],
    [new Date(2025, 0, 9, 0, 5), 'fr', 'Réunion 2025-01-09 00:05 PC'],
  ])('names a recording started at %s in %s "%s"', (at, lang, title) => {
    const word = lang === 'fr' ? 'Réunion' : '會議';
    expect(defaultMeetingTitle(at, lang, word)).toBe(title);
  });
});
