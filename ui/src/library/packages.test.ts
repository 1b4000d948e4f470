import { describe, expect, it } from 'vitest';
import { packageErrorMessage, packageErrorParts, packageImportProgressText, packageMegabytes, packageRepairLines } from './packages';
import type { PackageRepair } from '../bridge/names';

const t = (key: string, vars?: Record<string, string | number>) => (vars ? `${key} ${JSON.stringify(vars)}` : key);

describe('package errors', () => {
  it.each([
    ['bad_package|manifest.json missing', 'qvpkg.err.bad'],
    ['open_failed|No such file or directory', 'qvpkg.err.bad'],
    ['open_failed|not a file', 'shell.notAFile'],
    ['too_new|2.0.1', 'qvpkg.err.tooNew {"version":"2.0.1"}'],
    // The system's words are said in the interface language; the back end's own sentence as it is.
    ['disk|No space left on device', 'qvpkg.err.disk {"detail":"failure.diskFull"}'],
    ['disk|The disk filled up while the package’s audio was copied in.', 'qvpkg.err.disk {"detail":"The disk filled up while the package’s audio was copied in."}'],
    // The back end's own kind of a write it could not make, said in the page's language.
    ['disk|readOnly|The disk is read-only, so Mirola cannot write there. Choose another folder, or make the disk writable.', 'qvpkg.err.disk {"detail":"failure.readOnly"}'],
    ['disk', 'qvpkg.err.disk {"detail":""}'],
    ['no_meetings', 'qvpkg.err.none'],
    ['running|A meeting package is already being imported. Wait for it to finish or stop it first.', 'A meeting package is already being imported. Wait for it to finish or stop it first.'],
    // A sentence of the import's own under a kind's code names what in the package is wrong and
    // what to do: it is shown alone. A kind's general sentence, or a text of no kind, is told as
    // what could not be done to the package.
    ['fileDamaged|The meeting “Plan” in this package is damaged, so it cannot be read. Download or copy the package again.', 'The meeting “Plan” in this package is damaged, so it cannot be read. Download or copy the package again.'],
    ['fileUnreadable|This package was zipped again with a password. Zip its files again without one.', 'This package was zipped again with a password. Zip its files again without one.'],
    ['libraryFailed|failure.libraryFailed', 'qvpkg.err.other {"detail":"failure.libraryFailed"}'],
    ['database is locked', 'qvpkg.err.other {"detail":"failure.busyLibrary"}'],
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

describe('package import progress', () => {
  const MB = 1048576;
  // The read tells what has been read: nothing at its start, the whole at its end, and never the
  // whole before it is there.
  it.each([
    [0, 400_000, 'qvpkg.progress.read {"done":0,"total":1}'],
    [300_000, 400_000, 'qvpkg.progress.read {"done":0,"total":1}'],
    [400_000, 400_000, 'qvpkg.progress.read {"done":1,"total":1}'],
    [0, 10 * MB, 'qvpkg.progress.read {"done":0,"total":10}'],
    [10_276_045, 10 * MB, 'qvpkg.progress.read {"done":9,"total":10}'],
    [2_726_298, 2_726_298, 'qvpkg.progress.read {"done":3,"total":3}'],
    [2_411_725, 2_516_582, 'qvpkg.progress.read {"done":1,"total":2}'],
  ])('%d of %d bytes read', (done, total, shown) => {
    expect(packageImportProgressText({ stage: 'read', done, total }, t)).toBe(shown);
  });

  it('counts the other stages as they come', () => {
    expect(packageImportProgressText({ stage: 'check', done: 0, total: 3 }, t)).toBe('qvpkg.progress.check {"done":0,"total":3}');
  });
});

describe('package repairs', () => {
  const repair = (changes: Partial<PackageRepair>): PackageRepair => ({
    meeting_id: 'm1', meeting_title: 'Plan', table: 'meetings', column: 'title', problem: 'too_long', given: 'aaa', now: null, limit: 1000,
    ...changes,
  });

  // The user reads the meeting's title, or what the row was a part of, never a table or column name.
  it('names the meeting, an untitled one or the projects, and shows an empty value as such', () => {
    expect(packageRepairLines([
      repair({}),
      repair({ meeting_title: '', table: 'speakers', problem: 'row_refused', column: 'speaker_key' }),
      repair({ meeting_id: '', meeting_title: '', table: 'projects', problem: 'missing', column: 'name', now: '' }),
    ], t)).toEqual([
      'qvpkg.repair.too_long {"meeting":"Plan","given":"aaa","now":"qvpkg.repair.empty","limit":1000}',
      'qvpkg.repair.row_refused {"meeting":"qvpkg.repair.untitled","given":"aaa","now":"qvpkg.repair.empty","limit":1000}',
      'qvpkg.repair.missing {"meeting":"qvpkg.repair.projects","given":"aaa","now":"qvpkg.repair.empty","limit":1000}',
    ]);
  });

  it('shows the first few and counts the rest', () => {
    const lines = packageRepairLines(Array.from({ length: 8 }, () => repair({ problem: 'not_a_number', now: 0 })), t);
    expect(lines).toHaveLength(6);
    expect(lines[0]).toContain('"now":"0"');
    expect(lines[5]).toBe('qvpkg.repair.more {"n":3}');
  });
});
