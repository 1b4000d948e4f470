// The sharing rules the pages explain a meeting's sharing with, and the messages of online failures.
import { describe, expect, it } from 'vitest';
import { cloudErrorMessage, normaliseCloudError } from './errors';
import {
  movedToLocalLevel,
  normaliseEmail,
  normaliseShareLevel,
  shareDeleteNote,
  shareSettingStatus,
  shareStatusExplanation,
  shareSyncState,
  summaryShareMark,
  type ShareAvailability,
  type ShareView,
} from './share';

describe('sharing status', () => {
  const view = (level: number, pending: boolean, extra: Partial<ShareView> = {}): ShareView => ({ level, pending, issue: null, ...extra });

  it.each<[string, ShareView, ShareAvailability, boolean, string | null]>([
    ['in force', view(3, false), true, true, null],
    ['waiting, sharing open, online', view(3, true), true, true, 'v1811.share.sending'],
    ['waiting, sharing open, offline', view(3, true), true, false, 'v1811.share.waitsGreen'],
    ['waiting, sharing not open', view(2, true), false, true, 'v1811.share.waitsSync'],
    ['waiting, availability unknown, offline', view(2, true), null, false, 'v1811.share.waitsBoth'],
    ['waiting, availability unknown, already switched to Can sync', view(2, true), null, true, 'v1811.share.waitsSync'],
    ['waiting, unknown, but already online', view(2, true, { onServer: true }), null, false, 'v1811.share.waitsGreen'],
    ['removing counts as open while unknown', view(1, true), null, true, 'v1811.share.removeSending'],
    ['removing, offline', view(1, true), null, false, 'v1811.share.removeWaitsGreen'],
    ['removing, sharing not open', view(1, true), false, true, 'v1811.share.removeNotOpen'],
    ['an issue wins whatever the status', view(2, false, { issue: 'too_big' }), true, true, 'v1811.sync.issue.too_big'],
    ['an unknown issue', view(4, true, { issue: 'quota' }), true, true, 'v1811.sync.issue.other'],
    ['a local meeting whose upload got no answer', view(1, false, { issue: 'upload_unknown' }), null, false, 'v1811.sync.issue.upload_unknown'],
  ])('%s', (_name, shareView, availability, online, key) => {
    expect(shareStatusExplanation(shareView, availability, online)).toBe(key);
  });

  it('tells the setting status, the sync state and the delete note by level', () => {
    expect([
      shareSettingStatus(3, true, null),
      shareSettingStatus(3, false, 'upload_unknown'),
      shareSettingStatus(1, true, null),
      shareSettingStatus(1, false, 'upload_unknown'),
      shareSettingStatus(1, false, 'server'),
    ]).toEqual(['waiting', 'set', 'removing', 'maybeCopy', 'set']);
    expect([
      shareSyncState(1, true, true, true),
      shareSyncState(2, true, true, true),
      shareSyncState(2, true, false, true),
      shareSyncState(2, true, false, false),
      shareSyncState(2, false, false, false),
    ]).toEqual([null, 'failed', 'sending', 'waiting', 'synced']);
    expect([shareDeleteNote(2, null), shareDeleteNote(1, 'upload_unknown'), shareDeleteNote(1, null)]).toEqual([
      'v1811.share.deleteKeepsCopy',
      'v1811.share.deleteMaybeCopy',
      null,
    ]);
    expect([0, 6, 2.5, '3', null, 5].map(normaliseShareLevel)).toEqual([1, 1, 1, 1, 1, 5]);
    expect([summaryShareMark(true, 0), summaryShareMark(true, 3), summaryShareMark(false, 3)]).toEqual(['localOnly', 'ok', 'red']);
  });

  it('notices a meeting taken back from online to this computer only', () => {
    const online = view(3, false, { onServer: true });
    expect(movedToLocalLevel(online, view(1, true))).toBe(true);
    expect(movedToLocalLevel(view(3, true, { onServer: false }), view(1, false))).toBe(false);
    expect(movedToLocalLevel(online, view(2, true))).toBe(false);
    expect(movedToLocalLevel(null, view(1, false))).toBe(false);
  });

  it.each([
    ['  Ana@Example.COM ', 'ana@example.com'],
    ['bo@mail.example.org', 'bo@mail.example.org'],
    ['ana@example', null],
    ['ana@@example.com', null],
    ['ana@b@example.com', null],
    ['@example.com', null],
    ['ana@example.com.', null],
    ['ana@.example.com', null],
    ['ana@example..com', null],
    ['a na@example.com', null],
    ['ana,bo@example.com', null],
    ['ana@exam\u0085ple.com', null],
    ['"ana"@example.com', null],
    [`${'a'.repeat(242)}@example.com`, `${'a'.repeat(242)}@example.com`],
    [`${'a'.repeat(243)}@example.com`, null],
  ])('the address %j reads as %j', (text, address) => {
    expect(normaliseEmail(text)).toBe(address);
  });
});

describe('online failures', () => {
  it.each<[string, unknown, object]>([
    ['a key text', 'cloud.busy', { code: 'cloud.busy' }],
    ['a command error carrying a key', new Error('cloud.login.cancelled'), { code: 'cloud.login.cancelled' }],
    [
      'a command error carrying the error object',
      new Error('{"code":"cloud.quota","upgradeUrl":"https://mirola.app/plans","retryAfter":null}'),
      { code: 'cloud.quota', upgradeUrl: 'https://mirola.app/plans', retryAfter: null },
    ],
    ['an object', { code: 'cloud.busy', retryAfter: 120 }, { code: 'cloud.busy', upgradeUrl: null, retryAfter: 120 }],
    ['an unreachable back end', new Error('command `cloud_login`: the back end is unreachable'), { code: 'cloud.server' }],
    ['an object without a code', { message: 'x' }, { code: 'cloud.server' }],
    ['nothing', undefined, { code: 'cloud.server' }],
  ])('%s is normalised', (_name, error, normalised) => {
    expect(normaliseCloudError(error)).toEqual(normalised);
  });

  it.each<[string, object, object | null]>([
    ['busy for 61 s rounds up to minutes', { code: 'cloud.busy', retryAfter: 61 }, { key: 'v1810.err.busyMin', vars: { n: 2 } }],
    ['busy without a wait', { code: 'cloud.busy', retryAfter: null }, { key: 'v1810.err.busy' }],
    ['quota without an address offers nothing', { code: 'cloud.quota' }, { key: 'v1810.err.quota' }],
    ['quota with an address', { code: 'cloud.quota', upgradeUrl: 'https://mirola.app/plans' }, { key: 'v1810.err.quota', action: 'upgrade' }],
    ['an unknown code reads as a server failure', { code: 'cloud.teapot' }, { key: 'v1810.err.server', action: 'retry' }],
    ['a meeting kept on this computer', { code: 'cloud.localonly' }, { key: 'v1811.cloud.localOnly', action: 'useLocal' }],
    ['offline mode', { code: 'cloud.netoff' }, { key: 'v1811.cloud.switchFirst', action: 'retry' }],
    ['a suspended account', { code: 'cloud.suspended' }, { key: 'v19.cerr.suspended', action: 'useLocal' }],
    ['a cancelled sign-in shows nothing', { code: 'cloud.login.cancelled' }, null],
  ])('%s', (_name, error, message) => {
    expect(cloudErrorMessage(error as never)).toEqual(message);
  });
});
