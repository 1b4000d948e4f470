// The user's own note lines as the recording panel and the meeting page edit them: one input per
// line with its moment in the recording, a box that adds a line stamped with the moment it was
// written, and the save that follows a second after the last keystroke.
import { useCallback, useEffect, useRef, useState } from 'react';
import { formatClock, parseClock } from './views';

export interface NoteLine {
  text: string;
  time_sec: number | null;
}

/**
 * `schedule` keeps the newest value and hands it to `save` once `delayMs` passed without another;
 * `flush` hands a waiting value over at once, as happens when the component goes away.
 */
export function useDelayedSave<T>(save: (value: T) => Promise<unknown> | void, delayMs: number) {
  const saveRef = useRef(save);
  saveRef.current = save;
  const pending = useRef<{ value: T } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flush = useCallback(async () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const waiting = pending.current;
    pending.current = null;
    if (waiting) await saveRef.current(waiting.value);
  }, []);
  const schedule = useCallback(
    (value: T) => {
      pending.current = { value };
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => void flush(), delayMs);
    },
    [delayMs, flush],
  );
  useEffect(
    () => () => {
      void flush();
    },
    [flush],
  );
  return { schedule, flush };
}

export function NoteLinesEditor({
  lines,
  onChange,
  stamp,
  hint,
  placeholder,
  editableTimes = false,
  testId,
}: {
  lines: NoteLine[];
  onChange: (lines: NoteLine[]) => void;
  /** The moment a new line is written at, in seconds of the recording; null for none. */
  stamp: () => number | null;
  hint: string;
  placeholder: string;
  editableTimes?: boolean;
  testId: string;
}) {
  const [draft, setDraft] = useState('');
  const retime = (i: number, input: HTMLInputElement) => {
    const text = input.value.trim();
    const time = text === '' ? null : parseClock(text);
    if (text !== '' && time === null) input.value = formatClock(lines[i].time_sec);
    else if (time !== lines[i].time_sec) onChange(lines.map((l, j) => (j === i ? { ...l, time_sec: time } : l)));
  };
  return (
    <div data-testid={testId} className="space-y-2">
      <p className="text-xs text-muted-foreground">{hint}</p>
      {lines.map((line, i) => (
        <div key={i} className="flex items-center gap-2">
          {editableTimes ? (
            <input
              key={`${i}:${line.time_sec ?? ''}`}
              defaultValue={formatClock(line.time_sec)}
              onBlur={(e) => retime(i, e.target)}
              className="w-16 border-b font-mono text-xs text-muted-foreground outline-none"
            />
          ) : (
            <span className="font-mono text-xs text-muted-foreground">{formatClock(line.time_sec ?? 0)}</span>
          )}
          <input
            value={line.text}
            onChange={(e) => onChange(lines.map((l, j) => (j === i ? { ...l, text: e.target.value } : l)))}
            className="flex-1 border-b text-sm outline-none"
          />
        </div>
      ))}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const text = draft.trim();
          if (!text) return;
          const at = stamp();
          onChange([...lines, { text, time_sec: at === null ? null : Math.floor(at) }]);
          setDraft('');
        }}
      >
        <input
          data-testid={`${testId}-new`}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          placeholder={placeholder}
          className="h-8 w-full rounded-md border px-2 text-sm"
        />
      </form>
    </div>
  );
}
