// The local calendar day, looked at once a minute: a page left open overnight (or across a change
// of the clock or of the time zone) draws what depends on "today" anew without being read again.
import { useEffect, useState } from 'react';

const DAY_CHECK_MS = 60_000;

/** Today's date on this computer's calendar as YYYY-MM-DD. */
export function localDayText(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

/** Today's local date as YYYY-MM-DD; the component draws again when it changes. */
export function useLocalDay(): string {
  const [today, setToday] = useState(() => localDayText());
  useEffect(() => {
    const timer = setInterval(() => setToday(localDayText()), DAY_CHECK_MS);
    return () => clearInterval(timer);
  }, []);
  return today;
}
