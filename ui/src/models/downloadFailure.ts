// What went wrong with a model download, read from the back end's failure text, and the sentence
// the pages say about it in the interface language. The texts come from several downloads (the
// built-in models, whisper, the speech helper's and the speaker models) and from curl beneath
// them; their stable parts (a "code|" prefix, curl's wording, an HTTP status) tell the kinds apart.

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
  /** The back end's own text, for the log and the details. */
  text: string;
}

const NOT_OFFERED = [/no_checksum\|/, /not_offered\|/, /^command `[^`]+` not found$/];
const NO_CONNECTION = [
  /could not resolve host/i,
  /couldn't resolve/i,
  /name or service not known/i,
  /temporary failure in name resolution/i,
  /network is unreachable/i,
  /no route to host/i,
  /failed to connect/i,
  /couldn't connect/i,
  /could not connect/i,
  /connection refused/i,
];
const CONNECTION = [
  /^network\|/,
  /network unstable/i,
  /stream interrupted/i,
  /connection (reset|timed out|closed)/i,
  /timed? ?out/i,
  /deadline has elapsed/i,
  /failed to start download/i,
  /error sending request/i,
];
const DISK = [/^disk\|/, /no space left/i, /enospc/i, /disk full/i, /error writing to file/i, /failed to create file/i, /permission denied/i];
const MISMATCH = [/hash_mismatch\|/, /checksum/i, /sha-?256/i, /驗證失敗/];
const INVALID_FILE = [/validation failed/i, /magic number/i];
const SIZE = [/larger than the \d+ MB the catalogue lists/i];

const KINDS: readonly DownloadFailureKind[] = ['offline', 'noConnection', 'connection', 'server', 'notOffered', 'disk', 'mismatch', 'invalidFile', 'size', 'other'];

/**
 * The failure a model's stored status tells: "error" with its text, or "failed" with the kind of
 * failure (one of the kinds above) and its text. Null for any other status.
 */
export function statusFailure(status: { type?: unknown; message?: unknown; reason?: unknown } | null | undefined): DownloadFailure | null {
  if (!status || (status.type !== 'error' && status.type !== 'failed')) return null;
  const text = typeof status.message === 'string' ? status.message : '';
  const reason = typeof status.reason === 'string' ? status.reason : '';
  if ((KINDS as readonly string[]).includes(reason)) return { kind: reason as DownloadFailureKind, text };
  return classifyDownloadFailure(reason && text ? `${reason}: ${text}` : reason || text);
}

// The kinds the back end names a failure by ("<code>|<sentence>", or a refusal's `kind`), as the
// download's kinds.
const BY_CODE: Record<string, DownloadFailureKind> = {
  offline: 'offline',
  noNetwork: 'noConnection',
  nameNotResolved: 'noConnection',
  refused: 'noConnection',
  connectionLost: 'connection',
  serverError: 'server',
  notOffered: 'notOffered',
  diskFull: 'disk',
  noPermission: 'disk',
  digestMismatch: 'mismatch',
  fileDamaged: 'invalidFile',
};

/** The kind of `error` (an Error, or the text a command failed with); `offline` when the program's Offline mode is on. */
export function classifyDownloadFailure(error: unknown, offline = false): DownloadFailure {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error ?? '');
  const clean = text.replace(/^Error: /, '');
  const given = typeof error === 'object' && error !== null ? (error as { kind?: unknown }).kind : undefined;
  const code = typeof given === 'string' ? given : /^(\w+)(?::[^|]*)?\|/.exec(clean)?.[1];
  const named = code ? BY_CODE[code] : undefined;
  if (named) {
    const status = named === 'server' ? /\b(?:HTTP|status)\D{0,3}(\d{3})\b/i.exec(clean) : null;
    if (offline && (named === 'noConnection' || named === 'connection')) return { kind: 'offline', text };
    return status ? { kind: named, status: Number(status[1]), text } : { kind: named, text };
  }
  const matches = (patterns: RegExp[]) => patterns.some((pattern) => pattern.test(clean));
  if (matches(NOT_OFFERED)) return { kind: 'notOffered', text };
  if (matches(INVALID_FILE)) return { kind: 'invalidFile', text };
  if (matches(SIZE)) return { kind: 'size', text };
  if (matches(MISMATCH)) return { kind: 'mismatch', text };
  if (matches(DISK)) return { kind: 'disk', text };
  const status = /status:? *(\d{3})\b/i.exec(clean) ?? /\bHTTP[ /]?(?:\d(?:\.\d)? )?(\d{3})\b/.exec(clean);
  if (status) return { kind: 'server', status: Number(status[1]), text };
  if (offline) return { kind: 'offline', text };
  if (matches(NO_CONNECTION)) return { kind: 'noConnection', text };
  if (matches(CONNECTION)) return { kind: 'connection', text };
  return { kind: 'other', text };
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
      return t('models.noChecksum');
    case 'disk':
      return t('models.fail.disk');
    case 'mismatch':
      return t('models.fail.mismatch');
    case 'invalidFile':
      return t('models.fail.invalidFile');
    case 'size':
      return t('models.fail.size');
    default:
      return t('v186.dl.otherBody');
  }
}
