// What the meeting-package dialogs need besides their markup: the message for a command's error
// text, and the size in whole megabytes that the export toast shows.
import { failureSentence, failureText, rawFailureText, readFailure } from '../i18n/failure';
import { NOT_A_FILE } from '../lib/failure';
import type { PackageRepair } from '../bridge/names';

type Translate = (key: string, vars?: Record<string, string | number>) => string;

const CODES = ['bad_package', 'open_failed', 'too_new', 'too_large', 'disk', 'no_meetings', 'running'] as const;

/** The code before the first "|" when it is one of the package codes, and the detail after it. */
export function packageErrorParts(text: string): { code: string | null; detail: string } {
  const cut = text.indexOf('|');
  const head = cut > 0 ? text.slice(0, cut) : text;
  if ((CODES as readonly string[]).includes(head)) return { code: head, detail: cut > 0 ? text.slice(cut + 1) : '' };
  return { code: null, detail: text };
}

export function packageErrorMessage(error: unknown, t: Translate): string {
  const { code, detail } = packageErrorParts(rawFailureText(error));
  const said = (key: string, values?: Record<string, unknown>) => t(key, values as Record<string, string | number>);
  switch (code) {
    case 'open_failed':
      return detail === NOT_A_FILE ? t('shell.notAFile') : t('qvpkg.err.bad');
    case 'bad_package':
      return t('qvpkg.err.bad');
    case 'too_new':
      return t('qvpkg.err.tooNew', { version: detail });
    case 'too_large':
      // The back end says what did not fit, in the interface language.
      return t('qvpkg.err.tooLarge', { detail });
    case 'disk':
      // The system's own words for what went wrong (a full disk) are said in the interface language.
      return t('qvpkg.err.disk', { detail: detail && failureText(detail, said) });
    case 'no_meetings':
      return t('qvpkg.err.none');
    case 'running':
      // Another import runs: the back end's sentence says to wait for it or stop it.
      return detail;
    default: {
      // The import's own sentence under a kind's code (a damaged entry, a package zipped with a
      // password) says what in the package is wrong and what to do, and is shown alone; a kind's
      // general sentence or a text of no kind is told as what could not be done to the package.
      const failure = readFailure(detail, said);
      if (failure.kind !== 'other' && failure.text !== failureSentence(failure.kind, said, failure.status)) return failure.text;
      return t('qvpkg.err.other', { detail: failure.text });
    }
  }
}

/** Bytes as whole megabytes, at least 1. */
export function packageMegabytes(bytes: number): number {
  return Math.max(1, Math.round(bytes / 1048576));
}

/** The lines that say what was repaired: the first `shown`, then how many more the log holds. */
export function packageRepairLines(repairs: PackageRepair[], t: Translate, shown = 5): string[] {
  // Told by the meeting's title and the kind of value, never by the names of its table or column
  // (the log keeps those).
  const lines = repairs.slice(0, shown).map((r) =>
    t(`qvpkg.repair.${r.problem}`, {
      meeting: r.meeting_title || t(r.meeting_id ? 'qvpkg.repair.untitled' : 'qvpkg.repair.projects'),
      given: r.given,
      now: r.now === null || r.now === '' ? t('qvpkg.repair.empty') : String(r.now),
      limit: r.limit,
    }),
  );
  if (repairs.length > shown) lines.push(t('qvpkg.repair.more', { n: repairs.length - shown }));
  return lines;
}

export type ConflictPolicy = 'copy' | 'overwrite' | 'skip';


/** How far an import is (the event "qvpkg-import-progress"). */
/** How far an import is: `stage` "read", "check", "write" or "playable" (copies made that the players play). */
import type { PackageImportProgress } from '../bridge/names';
export type { PackageImportProgress };

/** The line under the import dialog's progress bar. */
export function packageImportProgressText(progress: PackageImportProgress | null, t: Translate): string {
  if (!progress) return t('qvpkg.progress.start');
  if (progress.stage === 'read') {
    // Whole megabytes read so far, rounded down and short of the total until all of it is read.
    const total = packageMegabytes(progress.total);
    const done = progress.done >= progress.total ? total : Math.min(Math.floor(progress.done / 1048576), total - 1);
    return t('qvpkg.progress.read', { done, total });
  }
  return t(`qvpkg.progress.${progress.stage}`, { done: progress.done, total: progress.total });
}
