import { describe, expect, it } from 'vitest';
import { formatDate, formatDateTime } from './dates';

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

  it('returns what it was given when that is no date', () => {
    expect(formatDate('not a date', 'en')).toBe('not a date');
    expect(formatDateTime('', 'ja')).toBe('');
  });
});
