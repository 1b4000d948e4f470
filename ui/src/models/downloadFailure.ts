// What went wrong with a model download, and the sentence the pages say about it in the interface
// language. The back end names the kind of every download failure beside its text (a refused
// call's `kind`, a kept failure's, a model status's, a download event's) with the figures the kind
// carries (`detail`: a server's status, …); the pages go by those, never by the wording.
import { failureSentence } from '../i18n/failure';
import { isFailureCode, type FailureCode } from '../lib/failureCodes';

export type DownloadFailureKind =
  | 'offline' // the program's own Offline mode is on
  | 'noConnection' // no connection could be made: no network, a name not resolved, a server refusing
  | 'connection' // a connection that was made broke off or timed out
  | 'server' // the server answered with an error status
  | 'notOffered' // this version cannot download the file (no published checksum, no such command)
  | 'disk' // the file could not be written (disk full, no permission)
  | 'mismatch' // the file arrived but did not match its checksum
  | 'invalidFile' // the file arrived but is not a model file
  | 'size' // the server sent more than the model's size, so the download was stopped
  | 'other';

export interface DownloadFailure {
  kind: DownloadFailureKind;
  /** The HTTP status of a 'server' failure. */
  status?: number;
  /** A 'notOffered' file that no published checksum could check. */
  noChecksum?: boolean;
  /** The back end's kind, where the download's kind says less ('disk' of a read-only disk, …). */
  code?: FailureCode;
  /** The back end's own text, for the log and the details. */
  text: string;
}

// The back end's kinds as the download's kinds.
const BY_CODE: Partial<Record<FailureCode, DownloadFailureKind>> = {
  offline: 'offline',
  noNetwork: 'noConnection',
  nameNotResolved: 'noConnection',
  refused: 'noConnection',
  connectionLost: 'connection',
  serverError: 'server',
  notOffered: 'notOffered',
  diskFull: 'disk',
  noPermission: 'disk',
  readOnly: 'disk',
  folderMissing: 'disk',
  notAFolder: 'disk',
  digestMismatch: 'mismatch',
  fileDamaged: 'invalidFile',
};

// The figures beside a kind that tell a failure apart from the kind's others.
const NO_CHECKSUM = 'noChecksum';
const OVERSIZED = 'oversized';

/** The failure of the back end's kind `kind` with its figures `detail` and its text. */
export function downloadFailureOfKind(kind: unknown, detail: unknown, text: string): DownloadFailure {
  if (!isFailureCode(kind)) return { kind: 'other', text };
  const figures = typeof detail === 'string' ? detail : '';
  const named = BY_CODE[kind] ?? 'other';
  if (named === 'server') {
    const status = figures ? Number(figures) : Number.NaN;
    return Number.isInteger(status) ? { kind: named, code: kind, status, text } : { kind: named, code: kind, text };
  }
  if (named === 'notOffered') return figures === NO_CHECKSUM ? { kind: named, code: kind, noChecksum: true, text } : { kind: named, code: kind, text };
  if (named === 'invalidFile' && figures === OVERSIZED) return { kind: 'size', code: kind, text };
  return { kind: named, code: kind, text };
}

/**
 * The failure `error` tells: a refused call (an Error with the `kind` and `detail` it came with),
 * or a failure the back end kept or sent (`{ error, kind, detail }`). `offline`: the program's
 * Offline mode is on, so a connection that failed failed for it.
 */
export function downloadFailureOf(error: unknown, offline = false): DownloadFailure {
  const given = typeof error === 'object' && error !== null ? (error as { kind?: unknown; detail?: unknown; error?: unknown }) : {};
  const text =
    error instanceof Error ? error.message : typeof error === 'string' ? error : typeof given.error === 'string' ? given.error : '';
  const failure = downloadFailureOfKind(given.kind, given.detail, text);
  if (offline && (failure.kind === 'noConnection' || failure.kind === 'connection')) return { kind: 'offline', text };
  return failure;
}

/** The failure a model's stored status tells: "error" with its kind beside its message. Null for any other status. */
export function statusFailure(status: { type?: unknown; message?: unknown; kind?: unknown; detail?: unknown } | null | undefined): DownloadFailure | null {
  if (!status || status.type !== 'error') return null;
  return downloadFailureOfKind(status.kind, status.detail, typeof status.message === 'string' ? status.message : '');
}

/** Whether starting the download again can succeed without the user changing something else first. */
export function canRetryDownload(failure: DownloadFailure): boolean {
  switch (failure.kind) {
    case 'notOffered':
    case 'offline': // the switch is offered instead; once online the download is started again
      return false;
    case 'server':
      // A file the server does not have, or refuses to give, stays so; its own trouble may pass.
      return !(failure.status !== undefined && failure.status >= 400 && failure.status < 500 && failure.status !== 408 && failure.status !== 429);
    default:
      return true;
  }
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The sentence that says what happened, in the interface language. */
export function downloadFailureSentence(t: Translate, failure: DownloadFailure): string {
  switch (failure.kind) {
    case 'offline':
      return t('models.fail.offline');
    case 'noConnection':
      return t('models.fail.noConnection');
    case 'connection':
      return t('models.fail.connection');
    case 'server':
      return t('models.fail.server', { status: failure.status ?? '' });
    case 'notOffered':
      return failure.noChecksum ? t('models.noChecksum') : t('shell.notYet');
    case 'disk':
      // Only a full disk is about space: no permission, a read-only disk or a missing folder says so.
      return failure.code && failure.code !== 'diskFull' ? failureSentence(failure.code, t) : t('models.fail.disk');
    case 'mismatch':
      return t('models.fail.mismatch');
    case 'invalidFile':
      return t('models.fail.invalidFile');
    case 'size':
      return t('models.fail.size');
    default:
      return failure.code && failure.code !== 'unexpected' ? failureSentence(failure.code, t) : t('v186.dl.otherBody');
  }
}
