import { describe, expect, it } from 'vitest';
import { dayOffset, groupBy, itemsInRange, monthGrid, monthOffset, periodRange, weekDays } from './periods';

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
