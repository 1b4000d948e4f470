// The date view's periods: which stretch of time a period and offset cover, and how the
// meetings inside it are grouped.
import { localDaysBetween } from '../lib/useLocalDay';

export type Period = 'day' | 'week' | 'month' | 'year';

export interface Range {
  start: Date; // inclusive, local midnight
  end: Date; // exclusive
}

function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

/**
 * The range of a period moved `offset` whole periods from the one holding `now`; a week starts on
 * `weekStart` (0 = Sunday … 6 = Saturday).
 */
export function periodRange(period: Period, offset: number, now: Date, weekStart = 1): Range {
  const today = startOfDay(now);
  switch (period) {
    case 'day': {
      const start = addDays(today, offset);
      return { start, end: addDays(start, 1) };
    }
    case 'week': {
      const sinceStart = (today.getDay() - weekStart + 7) % 7;
      const start = addDays(today, -sinceStart + 7 * offset);
      return { start, end: addDays(start, 7) };
    }
    case 'month': {
      const start = new Date(today.getFullYear(), today.getMonth() + offset, 1);
      return { start, end: new Date(start.getFullYear(), start.getMonth() + 1, 1) };
    }
    case 'year': {
      const start = new Date(today.getFullYear() + offset, 0, 1);
      return { start, end: new Date(start.getFullYear() + 1, 0, 1) };
    }
  }
}

/** Whole days from today to the given day (negative = earlier). */
export function dayOffset(day: Date, now: Date): number {
  return localDaysBetween(now, day);
}

/** Months from the month of `now` to the given month and year. */
export function monthOffset(year: number, month: number, now: Date): number {
  return (year - now.getFullYear()) * 12 + (month - now.getMonth());
}

export interface Dated {
  startedAt: string;
}

export function timeOf(item: Dated): number {
  const time = Date.parse(item.startedAt);
  return Number.isNaN(time) ? Number.NaN : time;
}

/** The items that start inside the range, newest first. */
export function itemsInRange<T extends Dated>(items: readonly T[], range: Range): T[] {
  return items
    .filter((item) => {
      const time = timeOf(item);
      return time >= range.start.getTime() && time < range.end.getTime();
    })
    .sort((a, b) => timeOf(b) - timeOf(a));
}

export interface Group<T> {
  start: Date;
  items: T[];
}

/** Groups items (already in one range, newest first) by local day or month, newest first. */
export function groupBy<T extends Dated>(items: readonly T[], unit: 'day' | 'month'): Group<T>[] {
  const groups: Group<T>[] = [];
  for (const item of items) {
    const date = new Date(timeOf(item));
    const start = unit === 'day' ? startOfDay(date) : new Date(date.getFullYear(), date.getMonth(), 1);
    const last = groups[groups.length - 1];
    if (last && last.start.getTime() === start.getTime()) last.items.push(item);
    else groups.push({ start, items: [item] });
  }
  return groups.sort((a, b) => b.start.getTime() - a.start.getTime());
}

/** The seven days of a week range with their items; days without meetings are kept. */
export function weekDays<T extends Dated>(items: readonly T[], range: Range): Group<T>[] {
  return Array.from({ length: 7 }, (_, i) => {
    const start = addDays(range.start, i);
    return { start, items: itemsInRange(items, { start, end: addDays(start, 1) }) };
  });
}

export { monthGrid } from '../components/MonthCalendar';

const PERIODS: readonly Period[] = ['day', 'week', 'month', 'year'];

/** Whole periods from the one holding `now` to the one holding `date`. */
export function periodOffset(period: Period, date: Date, now: Date, weekStart = 1): number {
  switch (period) {
    case 'day':
      return dayOffset(date, now);
    case 'week':
      return Math.round(dayOffset(periodRange('week', 0, date, weekStart).start, periodRange('week', 0, now, weekStart).start) / 7);
    case 'month':
      return monthOffset(date.getFullYear(), date.getMonth(), now);
    case 'year':
      return date.getFullYear() - now.getFullYear();
  }
}

/**
 * The period that shows every one of `dates`: none (null) when the shown one holds them all, else
 * the shortest period around the newest that does, else the newest one's year. Meetings just
 * brought in are found where they are dated, not on today's empty day.
 */
export function periodShowing(
  dates: readonly Date[],
  shown: { period: Period; offset: number },
  now: Date,
  weekStart = 1,
): { period: Period; offset: number } | null {
  const times = dates.map((date) => date.getTime()).filter((time) => !Number.isNaN(time));
  if (times.length === 0) return null;
  const holdsAll = (range: Range) => times.every((time) => time >= range.start.getTime() && time < range.end.getTime());
  if (holdsAll(periodRange(shown.period, shown.offset, now, weekStart))) return null;
  const newest = new Date(Math.max(...times));
  for (const period of PERIODS) {
    const offset = periodOffset(period, newest, now, weekStart);
    if (holdsAll(periodRange(period, offset, now, weekStart))) return { period, offset };
  }
  return { period: 'year', offset: periodOffset('year', newest, now, weekStart) };
}
