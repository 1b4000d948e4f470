// The sharing menu's rules: what it offers about an issue, when it asks for the current link, what
// a stored change tells, how an address joins the list, and how a state is read.
import { describe, expect, it } from 'vitest';
import { addPerson, linkExpiry, readShareState, refreshesLink, savedNotice, shareFollowUp, type MeetingShareState } from './meetingShare';

const state = (extra: Partial<MeetingShareState> = {}): MeetingShareState => ({
  level: 2,
  emails: [],
  syncedAt: null,
  onServer: false,
  pending: false,
  issue: null,
  link: null,
  linkExpires: null,
  ...extra,
});

describe('the sharing menu', () => {
  it.each<[string, Partial<MeetingShareState>, boolean, ReturnType<typeof shareFollowUp>]>([
    ['no issue', {}, true, null],
    ['a refusal of the service', { issue: 'server' }, true, 'retry'],
    ['an issue while offline', { issue: 'server' }, false, null],
    ['a setting that needs a yes', { issue: 'confirm_required', level: 3 }, true, 'agreeSend'],
    ['an upload without answer', { issue: 'upload_unknown', level: 3 }, true, 'uploadAgain'],
    ['an upload without answer of a meeting set back here', { issue: 'upload_unknown', level: 1 }, true, null],
    ['a copy that is gone', { issue: 'gone', level: 1 }, true, null],
    ['an issue of its own', { issue: 'something_new' }, true, 'retry'],
  ])('offers for %s', (_name, extra, online, expected) => {
    expect(shareFollowUp(state(extra), online)).toBe(expected);
  });

  it.each<[string, Partial<MeetingShareState>, boolean, boolean]>([
    ['an online link meeting', { level: 5, onServer: true }, true, true],
    ['while offline', { level: 5, onServer: true }, false, false],
    ['a change still to send', { level: 5, onServer: true, pending: true }, true, false],
    ['not uploaded yet', { level: 5 }, true, false],
    ['another level', { level: 4, onServer: true }, true, false],
  ])('asks for the current link of %s: %s', (_name, extra, online, expected) => {
    expect(refreshesLink(state(extra), online)).toBe(expected);
  });

  it.each<[string, Partial<MeetingShareState>, Partial<MeetingShareState>, boolean, boolean | null, string]>([
    ['an online copy to take down', { level: 3, onServer: true }, { level: 1, onServer: true, pending: true }, true, true, 'v1811.share.removeLater'],
    ['a meeting that was never online', { level: 3 }, { level: 1 }, true, true, 'v1811.share.removeNothing'],
    ['a wider setting sent now', { level: 2 }, { level: 3, pending: true }, true, true, 'v1811.share.saved'],
    ['a wider setting while offline', { level: 2 }, { level: 3, pending: true }, false, true, 'v1811.share.savedPending'],
    ['a wider setting while sharing is closed', { level: 2 }, { level: 3, pending: true }, true, false, 'v1811.share.savedPending'],
  ])('tells after %s', (_name, before, after, online, available, expected) => {
    expect(savedNotice(state(before), state(after), online, available)).toBe(expected);
  });

  it('adds an address trimmed and in lower case, once, and at most twenty', () => {
    expect(addPerson(['ana@example.com'], '  Bo@Example.COM ')).toEqual({ emails: ['ana@example.com', 'bo@example.com'] });
    expect(addPerson(['ana@example.com'], 'ANA@example.com')).toEqual({ emails: ['ana@example.com'] });
    for (const bad of ['ana', '@example.com', 'ana@example', 'ana@@example.com', 'a na@example.com', 'ana@example..com', 'ana;bo@example.com'])
      expect(addPerson([], bad), bad).toEqual({ error: 'v1811.share.badEmail' });
    const twenty = Array.from({ length: 20 }, (_, i) => `p${i}@example.com`);
    expect(addPerson(twenty, 'new@example.com')).toEqual({ error: 'v1811.share.tooMany' });
    expect(addPerson(twenty, 'P3@example.com')).toEqual({ emails: twenty });
  });

  it('reads a state, dropping what is not of its kind', () => {
    expect(readShareState({ level: 9, emails: ['a@b.co', 3], onServer: 'yes', pending: true, issue: 7, link: 'https://x', linkExpires: 'new' })).toEqual({
      level: 1,
      emails: ['a@b.co'],
      syncedAt: null,
      onServer: false,
      pending: true,
      issue: null,
      link: 'https://x',
      linkExpires: 'new',
    });
    expect(readShareState({ level: '2' })).toBeNull();
    expect(readShareState(null)).toBeNull();
    expect(linkExpiry('new')).toBeNull();
    expect(linkExpiry(null)).toBeNull();
    expect(linkExpiry('2026-12-24T10:00:00+00:00')?.toISOString()).toBe('2026-12-24T10:00:00.000Z');
  });
});
