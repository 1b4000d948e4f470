import { describe, expect, it } from 'vitest';
import { dayOffset, groupBy, itemsInRange, monthGrid, monthOffset, periodRange, periodShowing, weekDays } from './periods';

const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h);
const iso = (date: Date) => date.toISOString();
// Wednesday 12 March 2025, 15:00 local time.
const now = local(2025, 3, 12, 15);

describe('periodRange', () => {
  it.each([
    ['day', 0, local(2025, 3, 12), local(2025, 3, 13)],
    ['day', -12, local(2025, 2, 28), local(2025, 3, 1)],
    ['week', 0, local(2025, 3, 10), local(2025, 3, 17)],
    ['week', -1, local(2025, 3, 3), local(2025, 3, 10)],
    ['month', 0, local(2025, 3, 1), local(2025, 4, 1)],
    ['month', -3, local(2024, 12, 1), local(2025, 1, 1)],
    ['year', 1, local(2026, 1, 1), local(2027, 1, 1)],
  ] as const)('%s %d', (period, offset, start, end) => {
    expect(periodRange(period, offset, now)).toEqual({ start, end });
  });

  it('starts the week on the given weekday, on that day itself too', () => {
    // Sunday 16 March: the Monday week began on the 10th, the Sunday week begins that day.
    expect(periodRange('week', 0, local(2025, 3, 16, 9)).start).toEqual(local(2025, 3, 10));
    expect(periodRange('week', 0, local(2025, 3, 16, 9), 0)).toEqual({ start: local(2025, 3, 16), end: local(2025, 3, 23) });
    expect(periodRange('week', -1, now, 0).start).toEqual(local(2025, 3, 2));
  });
});

describe('offsets', () => {
  it('counts whole days and months from today', () => {
    expect(dayOffset(local(2025, 3, 12, 23), now)).toBe(0);
    expect(dayOffset(local(2025, 2, 28, 1), now)).toBe(-12);
    expect(monthOffset(2024, 8, now)).toBe(-6); // September 2024 (months count from 0)
  });
});

describe('the period that shows meetings just brought in', () => {
  const today = { period: 'day', offset: 0 } as const;
  it.each([
    ['yesterday\'s meeting: yesterday', [local(2025, 3, 11, 9)], today, 1, { period: 'day', offset: -1 }],
    ['two days of this week: the week', [local(2025, 3, 10, 9), local(2025, 3, 11, 9)], today, 1, { period: 'week', offset: 0 }],
    ['a Sunday and a Monday, weeks from Monday: the month', [local(2025, 3, 9, 9), local(2025, 3, 10, 9)], today, 1, { period: 'month', offset: 0 }],
    ['a Sunday and a Monday, weeks from Sunday: the week', [local(2025, 3, 9, 9), local(2025, 3, 10, 9)], today, 0, { period: 'week', offset: 0 }],
    ['two days of last week: that week', [local(2025, 3, 3, 9), local(2025, 3, 5, 9)], today, 1, { period: 'week', offset: -1 }],
    ['the 1st and the 11th: the month', [local(2025, 3, 1, 9), local(2025, 3, 11, 9)], today, 1, { period: 'month', offset: 0 }],
    ['February and March: the year', [local(2025, 2, 24, 9), local(2025, 3, 3, 9)], today, 1, { period: 'year', offset: 0 }],
    ['one week across New Year: that week', [local(2024, 12, 30), local(2025, 1, 2)], today, 1, { period: 'week', offset: -10 }],
    ['weeks apart across New Year: the newest one\'s year', [local(2024, 12, 20), local(2025, 1, 2)], today, 1, { period: 'year', offset: 0 }],
    ['one from 2023 alone: that day', [local(2023, 6, 1, 10)], today, 1, { period: 'day', offset: dayOffset(local(2023, 6, 1), now) }],
    ['already in the month shown: stays', [local(2025, 3, 2, 9)], { period: 'month', offset: 0 }, 1, null],
    ['no date that reads: stays', [new Date(Number.NaN)], today, 1, null],
  ] as const)('%s', (_name, dates, shown, weekStart, expected) => {
    expect(periodShowing(dates, shown, now, weekStart)).toEqual(expected);
  });
});

describe('grouping', () => {
  const items = [
    { id: 'mar', startedAt: iso(local(2025, 3, 5, 9)) },
    { id: 'oct-a', startedAt: iso(local(2025, 10, 2, 9)) },
    { id: 'oct-b', startedAt: iso(local(2025, 10, 20, 9)) },
    { id: 'bad', startedAt: 'not a date' },
  ];

  it('lists the items of a range newest first and skips unreadable dates', () => {
    expect(itemsInRange(items, periodRange('year', 0, now)).map((i) => i.id)).toEqual(['oct-b', 'oct-a', 'mar']);
  });

  it('a year with meetings only in March and October gives two month lines, October first', () => {
    const groups = groupBy(itemsInRange(items, periodRange('year', 0, now)), 'month');
    expect(groups.map((g) => [g.start.getMonth() + 1, g.items.length])).toEqual([
      [10, 2],
      [3, 1],
    ]);
  });

  it('a week without meetings still has seven days', () => {
    const days = weekDays(items, periodRange('week', 0, now));
    expect(days).toHaveLength(7);
    expect(days.every((d) => d.items.length === 0)).toBe(true);
    expect(days[0].start).toEqual(local(2025, 3, 10));
  });
});

describe('day picker', () => {
  it('lays out March 2025 from the week start of the locale', () => {
    const days = (grid: (Date | null)[][]) => grid.map((week) => week.map((d) => (d ? d.getDate() : 0)));
    // 1 March 2025 is a Saturday.
    const monday = days(monthGrid(2025, 2, 1));
    expect(monday[0]).toEqual([0, 0, 0, 0, 0, 1, 2]);
    expect(monday.at(-1)).toEqual([31, 0, 0, 0, 0, 0, 0]);
    const sunday = days(monthGrid(2025, 2, 0));
    expect(sunday[0]).toEqual([0, 0, 0, 0, 0, 0, 1]);
    expect(sunday.flat().filter(Boolean)).toHaveLength(31);
  });
});
