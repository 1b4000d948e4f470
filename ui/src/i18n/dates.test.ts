import { describe, expect, it } from 'vitest';
import { UI_LANGUAGES } from './languages';
import { firstWeekday, formatDate, formatDateTime, formatTime, weekStartOf } from './dates';

describe('date formatting', () => {
  const day = new Date(2025, 0, 5, 9, 7);

  it('spells the month out in Chinese and abbreviates it elsewhere', () => {
    expect(formatDate(day, 'zh-TW')).toBe('2025年1月5日');
    expect(formatDate(day, 'en')).toBe('Jan 5, 2025');
    expect(formatDate(day, 'fr')).toBe('5 janv. 2025');
  });

  it('adds the hour and a two-digit minute', () => {
    expect(formatDateTime(day, 'en')).toMatch(/^Jan 5, 2025, 9:07\sAM$/);
    expect(formatDateTime(day.getTime(), 'de')).toBe('5. Jan. 2025, 9:07');
  });

  it.each(UI_LANGUAGES)('%s writes a time alone exactly as inside a date and time', (code) => {
    for (const at of [new Date(2025, 0, 5, 1, 46), new Date(2025, 0, 5, 13, 5)]) {
      const time = formatTime(at, code);
      expect(formatDateTime(at, code).endsWith(time), `${formatDateTime(at, code)} / ${time}`).toBe(true);
      // An hour below ten never gets a leading zero of its own.
      expect(time.match(/\d+/)?.[0]).not.toMatch(/^0/);
    }
  });

  it('follows the interface language, not the browser', () => {
    const early = new Date(2025, 0, 5, 1, 46);
    expect(formatTime(early, 'de')).toBe('1:46');
    expect(formatTime(early, 'zh-CN')).toBe('1:46');
    expect(formatTime(early, 'en')).toMatch(/^1:46\sAM$/);
  });

  it('reads a bare day as that day of the local calendar, whatever the time zone', () => {
    // Read as Greenwich midnight, the hour would be the zone's offset and, west of Greenwich, the
    // day the one before.
    expect(formatDate('2026-03-10', 'en')).toBe('Mar 10, 2026');
    expect(formatDateTime('2026-03-10', 'de')).toBe('10. März 2026, 0:00');
    expect(formatDate('2026-04-31', 'en')).toBe('2026-04-31');
  });

  it('returns what it was given when that is no date', () => {
    expect(formatDate('not a date', 'en')).toBe('not a date');
    expect(formatDateTime('', 'ja')).toBe('');
    expect(formatTime('soon', 'fr')).toBe('soon');
  });
});

describe('week start', () => {
  it('comes from the locale, Monday when the locale is unknown', () => {
    expect(firstWeekday('en-US')).toBe(0);
    expect(firstWeekday('de-DE')).toBe(1);
    expect(firstWeekday('not a locale!')).toBe(1);
  });

  it.each([
    ['en', 0],
    ['de', 1],
    ['zh-CN', 1],
    ['zh-TW', 0],
  ])('the %s interface starts weeks on day %d', (code, start) => {
    expect(weekStartOf(code)).toBe(start);
  });
});
