import { describe, expect, it } from 'vitest';
import { packageErrorMessage, packageErrorParts, packageMegabytes } from './packages';

const t = (key: string, vars?: Record<string, string | number>) => (vars ? `${key} ${JSON.stringify(vars)}` : key);

describe('package errors', () => {
  it.each([
    ['bad_package|manifest.json missing', 'qvpkg.err.bad'],
    ['open_failed|No such file or directory', 'qvpkg.err.bad'],
    ['open_failed|not a file', 'shell.notAFile'],
    ['too_new|2.0.1', 'qvpkg.err.tooNew {"version":"2.0.1"}'],
    ['disk|No space left on device', 'qvpkg.err.disk {"detail":"No space left on device"}'],
    ['disk', 'qvpkg.err.disk {"detail":""}'],
    ['no_meetings', 'qvpkg.err.none'],
    ['database not ready', 'qvpkg.err.other {"detail":"database not ready"}'],
    ['other|x', 'qvpkg.err.other {"detail":"other|x"}'],
    ['|too_new', 'qvpkg.err.other {"detail":"|too_new"}'],
  ])('%s → %s', (text, shown) => {
    expect(packageErrorMessage(text, t)).toBe(shown);
  });

  it('keeps every "|" after the first in the detail', () => {
    expect(packageErrorParts('disk|a|b')).toEqual({ code: 'disk', detail: 'a|b' });
  });
});

describe('package size', () => {
  it.each([
    [0, 1],
    [1048576 * 1.4, 1],
    [1048576 * 2.5, 3],
    [1048576 * 10, 10],
  ])('%d bytes show as %d MB', (bytes, mb) => expect(packageMegabytes(bytes)).toBe(mb));
});
