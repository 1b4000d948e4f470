// A date the user picks, shown in the interface language's date format. The browser's own date
// input speaks the browser's locale (its order of day and month, its month names), whatever the
// interface language.
import { CalendarDays } from 'lucide-react';
import { useRef, useState } from 'react';
import { useDateFormat } from '../i18n';
import { useDismiss } from '../lib/useDismiss';
import { MonthCalendar, dayText } from './MonthCalendar';

/** The local day of a YYYY-MM-DD text; null for any other. */
function dayOf(text: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return match ? new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])) : null;
}

/** `value` and the text handed to `onChange` are local dates as YYYY-MM-DD, or empty. */
export function DateField({ value, onChange, label, testId }: { value: string; onChange: (value: string) => void; label: string; testId?: string }) {
  const { date } = useDateFormat();
  const [open, setOpen] = useState(false);
  const day = dayOf(value);
  const [month, setMonth] = useState<Date>(() => day ?? new Date());
  const box = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDismiss({ open, close: () => setOpen(false), inside: [box], trigger: button });
  const toggle = () => {
    // The calendar opens on the chosen day's month, else on today's.
    if (!open) setMonth(day ?? new Date());
    setOpen(!open);
  };
  return (
    <span ref={box} className="relative inline-flex">
      <button
        ref={button}
        type="button"
        data-testid={testId}
        aria-label={day ? `${label} ${date(day)}` : label}
        aria-expanded={open}
        onClick={toggle}
        className="inline-flex items-center gap-1 rounded border px-1 hover:bg-accent"
      >
        <CalendarDays aria-hidden className="h-3.5 w-3.5" />
        {day ? date(day) : '—'}
      </button>
      {open && (
        <div className="absolute left-0 top-full z-20 mt-1 w-64 rounded-lg border bg-white p-2 shadow-lg">
          <MonthCalendar
            month={month}
            onMonth={setMonth}
            selected={day}
            onPick={(picked) => {
              // The chosen day again clears the field.
              onChange(day && dayText(day) === dayText(picked) ? '' : dayText(picked));
              setOpen(false);
            }}
          />
        </div>
      )}
    </span>
  );
}
