// The user's own note lines as the recording panel and the meeting page edit them: one input per
// line with its moment in the recording, a box that adds a line stamped with the moment it was
// written, and the save that follows a second after the last keystroke.
import { Pencil } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { formatClock, parseClock } from './views';
import { WindowEvent } from '../lib/windowEvents';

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

/**
 * A line's moment: a button that seeks the player there and, where times can be edited, a pencil
 * that opens a mm:ss field (Enter or leaving it stores the time, empty removes it, an unreadable
 * text changes nothing, Escape closes it); a line with text and no time offers to add one.
 */
export function LineTime({ time, editable, hasText, onChange }: { time: number | null; editable: boolean; hasText: boolean; onChange: (time: number | null) => void }) {
  const t = useT();
  const [editing, setEditing] = useState(false);
  if (editing) {
    const commit = (text: string) => {
      setEditing(false);
      const typed = text.trim();
      if (typed === '') onChange(null);
      else {
        const parsed = parseClock(typed);
        if (parsed !== null) onChange(parsed);
      }
    };
    return (
      <input
        autoFocus
        data-testid="note-line-time-field"
        defaultValue={time === null ? '' : formatClock(time)}
        placeholder="mm:ss"
        title={t('myNotes.s1')}
        aria-label={t('myNotes.s1')}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            commit(event.currentTarget.value);
          } else if (event.key === 'Escape') setEditing(false);
        }}
        onBlur={(event) => editing && commit(event.target.value)}
        className="w-16 border-b font-mono text-xs text-muted-foreground outline-none"
      />
    );
  }
  if (time === null)
    return editable && hasText ? (
      <button type="button" data-testid="note-line-add-time" title={t('myNotes.s4')} className="shrink-0 text-xs text-navy hover:underline" onClick={() => setEditing(true)}>
        {t('myNotes.s5')}
      </button>
    ) : null;
  return (
    <span className="flex shrink-0 items-center gap-0.5">
      <button
        type="button"
        data-testid="note-line-time"
        title={t('myNotes.s3')}
        className="font-mono text-xs text-navy hover:underline"
        onClick={() => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time } }))}
      >
        {formatClock(time)}
      </button>
      {editable && (
        <button type="button" data-testid="note-line-edit-time" title={t('myNotes.s2')} aria-label={t('myNotes.s2')} className="rounded p-0.5 text-muted-foreground hover:bg-accent" onClick={() => setEditing(true)}>
          <Pencil className="h-3 w-3" />
        </button>
      )}
    </span>
  );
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
  const retime = (i: number, time: number | null) => {
    if (time !== lines[i].time_sec) onChange(lines.map((l, j) => (j === i ? { ...l, time_sec: time } : l)));
  };
  return (
    <div data-testid={testId} className="space-y-2">
      <p className="text-xs text-muted-foreground">{hint}</p>
      {lines.map((line, i) => (
        <div key={i} className="flex items-center gap-2">
          <LineTime time={line.time_sec} editable={editableTimes} hasText={line.text.trim() !== ''} onChange={(time) => retime(i, time)} />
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
