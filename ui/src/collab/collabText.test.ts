import { describe, expect, it } from 'vitest';
import { checklistFromLines, formatClockTime, groupByMeeting, isOverdue, parseClockTime, type ActionItem } from './collabText';
import { localDayText } from '../lib/useLocalDay';

describe('typed times', () => {
  it.each([
    ['1:30', 90_000],
    ['90', 90_000],
    ['1:75', 135_000],
    [' 1:02:03 ', 3_723_000],
    ['0.5', 500],
    [':30', 30_000],
    ['', null],
    ['   ', null],
  ])('%s', (text, ms) => expect(parseClockTime(text)).toBe(ms));

  it.each(['1:2:3:4', '-5', 'abc', '1:x'])('%s is invalid', (text) => expect(parseClockTime(text)).toBeNaN());

  it('writes M:SS or H:MM:SS', () => {
    expect([formatClockTime(90_000), formatClockTime(3_723_000), formatClockTime(null), formatClockTime(999)]).toEqual(['1:30', '1:02:03', '', '0:00']);
  });
});

const item = (id: string, meetingId: string, change: Partial<ActionItem> = {}): ActionItem => ({
  id,
  meetingId,
  text: id,
  source: 'manual',
  status: 'open',
  ownerName: null,
  dueDate: null,
  note: null,
  createdAt: '',
  updatedAt: '',
  meetingTitle: meetingId === 'm2' ? null : `Title ${meetingId}`,
  ...change,
});

describe('action items', () => {
  it('is overdue only while open and due before today', () => {
    const today = '2026-03-10';
    expect(isOverdue(item('a', 'm', { dueDate: '2026-03-10' }), today)).toBe(false);
    expect(isOverdue(item('a', 'm', { dueDate: '2026-03-09' }), today)).toBe(true);
    expect(isOverdue(item('a', 'm', { dueDate: '2026-03-09', status: 'done' }), today)).toBe(false);
    expect(isOverdue(item('a', 'm'), today)).toBe(false);
  });

  it("counts today by the computer's calendar, not Greenwich's", () => {
    // 20:00 on 10 March in New York is already 11 March in UTC; 07:00 on 11 March in Taipei is
    // still 10 March there.
    for (const [zone, at, dueToday, dueYesterday] of [
      ['America/New_York', '2026-03-11T00:30:00Z', '2026-03-10', '2026-03-09'],
      ['Asia/Taipei', '2026-03-10T23:00:00Z', '2026-03-11', '2026-03-10'],
      ['UTC', '2026-03-10T23:59:00Z', '2026-03-10', '2026-03-09'],
    ]) {
      const today = localDayText(new Date(at), zone);
      expect(today, zone).toBe(dueToday);
      expect(isOverdue(item('a', 'm', { dueDate: dueToday }), today), zone).toBe(false);
      expect(isOverdue(item('a', 'm', { dueDate: dueYesterday }), today), zone).toBe(true);
    }
    const now = new Date();
    const two = (n: number) => String(n).padStart(2, '0');
    expect(localDayText(now)).toBe(`${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`);
  });

  it('groups interleaved meetings in the order they first appear, an untitled one by the untitled text, never its id', () => {
    const groups = groupByMeeting([item('a', 'm1'), item('b', 'm2'), item('c', 'm1')], 'Untitled meeting');
    expect(groups.map((g) => [g.meetingId, g.title, g.items.map((i) => i.id)])).toEqual([
      ['m1', 'Title m1', ['a', 'c']],
      ['m2', 'Untitled meeting', ['b']],
    ]);
  });

  it('reads checklist lines without their markers', () => {
    expect(checklistFromLines('- Budget\n\n2) Timeline \n• Team\n  * Risks\nPlain')).toEqual(['Budget', 'Timeline', 'Team', 'Risks', 'Plain']);
  });
});
