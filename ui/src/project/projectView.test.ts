import { describe, expect, it } from 'vitest';
import { formatClock, itemGroups, meetingLink, resolvedHint, type Item, type VersionView } from './projectView';

const item = (id: string, kind: Item['kind'], status: Item['status'], resolvedMeetingId: string | null = null): Item => ({
  id, kind, text: id, status, originMeetingId: 'm1', originMeetingTitle: 'M', originMeetingDate: 'x', sources: [], history: [],
  resolvedMeetingId,
});

describe('project page views', () => {
  it('groups items: open to-dos and issues, decisions, facts, resolved; other statuses nowhere', () => {
    const groups = itemGroups([
      item('i1', 'todo', 'open'), item('i2', 'decision', 'noted'), item('i3', 'issue', 'resolved'),
      item('i4', 'info', 'noted'), item('i5', 'todo', 'noted'), item('i6', 'decision', 'open'),
    ]);
    expect(groups.map((g) => [g.key, g.items.map((i) => i.id)])).toEqual([
      ['followUp', ['i1']], ['decisions', ['i2', 'i6']], ['facts', ['i4']], ['resolved', ['i3']],
    ]);
    expect(itemGroups([item('i1', 'decision', 'noted')]).map((g) => g.key)).toEqual(['decisions']);
  });

  it('writes times of sources and the links that open the meeting there', () => {
    expect(formatClock(3725.7)).toBe('1:02:05');
    expect(formatClock(65)).toBe('01:05');
    expect(formatClock(-3)).toBe('00:00');
    expect(meetingLink('a b', 'Plan', 3725.7)).toBe('/meeting-details?id=a+b&section=Plan&t=3725.7');
    expect(meetingLink('m', null, -3)).toBe('/meeting-details?id=m&t=0');
    expect(meetingLink('m')).toBe('/meeting-details?id=m');
  });

  it('asks to confirm only what a meeting resolved and the user has not marked', () => {
    const latest = { meetingId: 'm3' } as VersionView;
    expect(resolvedHint(item('i1', 'todo', 'resolved', 'm3'), latest, new Set())).toBe('projectPage.x3');
    expect(resolvedHint(item('i1', 'todo', 'resolved', 'm2'), latest, new Set())).toBe('projectPage.x4');
    expect(resolvedHint(item('i1', 'todo', 'resolved', 'm3'), latest, new Set(['i1']))).toBeNull();
    expect(resolvedHint(item('i1', 'todo', 'open'), latest, new Set())).toBeNull();
  });
});
