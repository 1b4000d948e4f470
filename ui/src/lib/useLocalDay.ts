// The local calendar day and hour, looked at once a minute: a page left open overnight (or across
// a change of the clock or of the time zone) draws what depends on "today" or on the hour anew
// without being read again.
import { useEffect, useState } from 'react';

const CLOCK_CHECK_MS = 60_000;

/**
 * The date as YYYY-MM-DD, the form a due date is picked in, on the calendar of the given time zone
 * (this computer's when none is given).
 */
export function localDayText(now: Date = new Date(), timeZone?: string): string {
  const parts = new Intl.DateTimeFormat('en-US', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(now);
  const part = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

/** Whole local calendar days from `from` to `to`, negative when `to` is earlier; a day across a clock change counts as one. */
export function localDaysBetween(from: Date, to: Date): number {
  const day = (date: Date) => Date.UTC(date.getFullYear(), date.getMonth(), date.getDate());
  return Math.round((day(to) - day(from)) / 86_400_000);
}

/** `read(now)`, read again once a minute; the component draws again when the answer changes. */
export function useLocalClock<T extends string | number | boolean>(read: (now: Date) => T): T {
  const [value, setValue] = useState(() => read(new Date()));
  useEffect(() => {
    setValue(read(new Date()));
    const timer = setInterval(() => setValue(read(new Date())), CLOCK_CHECK_MS);
    return () => clearInterval(timer);
    // The reading function is fixed for the component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}

/** Today's local date as YYYY-MM-DD; the component draws again when it changes. */
export function useLocalDay(): string {
  return useLocalClock(localDayText);
}
