// What the pages say about a failure: one road from a failure's kind to a sentence in the
// interface language, shared with the back end (`app/core/failure.hpp`, `app/text/failure.hpp`).
//
// The back end names the kind of a failure it knows ("noNetwork", "busyLibrary", …): a refused
// call carries it as its `kind`, a failure in an event or a stored status as the text
// "<code>|<sentence>". Its sentence is already in the interface language and is shown as it is. A
// library's own message that still reaches a page (curl's, SQLite's, FFmpeg's, the JSON
// library's) is never shown: it is sorted into its kind by the list the back end uses too, the
// page shows the kind's sentence and the message goes to the console. Any other text is the back
// end's own sentence and is shown as it is. A stored status keeps the sentence of the language the
// program spoke when it was stored: a kind's own sentence in any language is said again in today's.
import { DICTIONARIES, translateActiveMessage } from './translate';
import { FAILURE_CODES, isFailureCode, type FailureCode } from '../lib/failureCodes';
import { LIBRARY_MESSAGES } from '../lib/libraryMessages';

export type FailureKind = FailureCode | 'other';
export type { FailureCode } from '../lib/failureCodes';

export interface Failure {
  kind: FailureKind;
  /** The sentence to show, in the interface language. */
  text: string;
  /** The text the failure came with, for the console and the details. */
  raw: string;
  /** The HTTP status of a server's refusal, when the text names one. */
  status?: number;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

// Codes of an older form, "<code>|<detail>", that some failures still travel with.
const OLDER_CODES: Record<string, FailureCode> = {
  no_checksum: 'notOffered',
  not_offered: 'notOffered',
  hash_mismatch: 'digestMismatch',
  network: 'connectionLost',
  disk: 'diskFull',
  http: 'serverError',
};

function rawText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error === null || error === undefined) return '';
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// A server's refusal is worded with its status or without one; the status is read back from the
// sentence ("HTTP 503" in every language).
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
function saysServerError(dictionary: Record<string, string>, text: string): boolean {
  if (dictionary['failure.serverErrorPlain'] === text) return true;
  const template = dictionary['failure.serverError'];
  const status = template ? valuesOf(template, text)?.status : undefined;
  return status !== undefined && /^\d{3}$/.test(status);
}

// Sentences of a kind that name what failed ("Ollama on this computer is not answering"): said
// again in today's language with the same names, wherever they were stored in another.
const NAMING_SENTENCES: Partial<Record<FailureCode, readonly string[]>> = {
  refused: ['failure.localServerDown', 'failure.localAddressDown'],
};

/** The values a sentence written from `template` ("{name} … {name}") was given; null when it was not. */
function valuesOf(template: string, text: string): Record<string, string> | null {
  const names: string[] = [];
  const pattern = template
    .split(/(\{\w+\})/)
    .map((piece) => {
      const name = /^\{(\w+)\}$/.exec(piece)?.[1];
      if (!name) return escaped(piece);
      if (names.includes(name)) return `\\k<${name}>`;
      names.push(name);
      return `(?<${name}>.+?)`;
    })
    .join('');
  const found = new RegExp(`^${pattern}$`).exec(text);
  return found ? { ...found.groups } : null;
}

/** The sentence of `kind` that names what failed, in today's language, when `text` is one in any. */
function namingSentence(kind: FailureCode, text: string, t?: Translate): string | null {
  const trimmed = text.trim();
  for (const key of NAMING_SENTENCES[kind] ?? [])
    for (const dictionary of Object.values(DICTIONARIES)) {
      const values = dictionary[key] ? valuesOf(dictionary[key], trimmed) : null;
      if (values) return (t ?? translateActiveMessage)(key, values);
    }
  return null;
}

/** The kind whose own sentence `text` is, in any interface language; null for any other text. */
function kindOfSentence(text: string): FailureCode | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  for (const dictionary of Object.values(DICTIONARIES)) {
    for (const code of FAILURE_CODES) if (dictionary[`failure.${code}`] === trimmed) return code;
    if (saysServerError(dictionary, trimmed)) return 'serverError';
  }
  return null;
}

/** The kind a library's own message tells; null for any other text. */
export function libraryFailureKind(text: string): FailureCode | null {
  const lower = text.toLowerCase();
  for (const [message, kind] of LIBRARY_MESSAGES) if (lower.includes(message)) return kind;
  return null;
}

function statusOf(text: string): number | undefined {
  const found = /\b(?:HTTP|status)\D{0,3}(\d{3})\b/i.exec(text);
  return found ? Number(found[1]) : undefined;
}

/** The sentence of `kind`; `status` fills a server's refusal. */
export function failureSentence(kind: FailureCode, t?: Translate, status?: number): string {
  const tr = t ?? translateActiveMessage;
  if (kind === 'serverError') return status === undefined ? tr('failure.serverErrorPlain') : tr('failure.serverError', { status });
  return tr(`failure.${kind}`);
}

/**
 * What a failure is and what the page says about it. `error` is what a call threw, an event's
 * error text or a stored status; `t` the page's translation (the active language's by default).
 */
export function readFailure(error: unknown, t?: Translate): Failure {
  const raw = rawText(error).replace(/^Error: /, '');
  const given = typeof error === 'object' && error !== null ? (error as { kind?: unknown }).kind : undefined;
  if (isFailureCode(given)) return { kind: given, text: raw || failureSentence(given, t), raw, status: statusOf(raw) };

  const bar = raw.indexOf('|');
  if (bar > 0) {
    // "<code>|<sentence>", or "<code>:<figures>|<sentence>" (the figures are for the back end).
    const code = raw.slice(0, bar).split(':')[0];
    const rest = raw.slice(bar + 1);
    if (isFailureCode(code)) {
      const named = rest ? namingSentence(code, rest, t) : null;
      if (named) return { kind: code, text: named, raw };
      return { kind: code, text: rest && kindOfSentence(rest) !== code ? rest : failureSentence(code, t, statusOf(rest)), raw, status: statusOf(rest) };
    }
    const older = OLDER_CODES[code];
    if (older) {
      // The refusal of a file no checksum can check brings its own sentence; the others a detail.
      if (code === 'no_checksum' && rest) return { kind: older, text: rest, raw };
      const status = older === 'serverError' ? Number.parseInt(rest, 10) || undefined : undefined;
      logOnce(raw);
      return { kind: older, text: failureSentence(older, t, status), raw, status };
    }
  }
  const library = libraryFailureKind(raw);
  if (library) {
    logOnce(raw);
    return { kind: library, text: failureSentence(library, t, statusOf(raw)), raw };
  }
  // The bridge's own troubles (no answer, a cut-off answer) and a command that does not exist.
  if (/^command `[^`]+`/.test(raw) || raw.trim() === '') {
    if (raw.trim()) logOnce(raw);
    return { kind: 'unexpected', text: failureSentence('unexpected', t), raw };
  }
  const said = kindOfSentence(raw);
  if (said) return { kind: said, text: failureSentence(said, t, statusOf(raw)), raw, status: statusOf(raw) };
  return { kind: 'other', text: raw, raw, status: statusOf(raw) };
}

/**
 * The text a failure came with, for the readers of a code of their own ("bad_zip|…", "disk|…"):
 * a refused call's text, with the kind it named before it ("noNetwork|…").
 */
export function rawFailureText(error: unknown): string {
  const kind = typeof error === 'object' && error !== null ? (error as { kind?: unknown }).kind : undefined;
  const raw = rawText(error).replace(/^Error: /, '');
  return isFailureCode(kind) ? `${kind}|${raw}` : raw;
}

/** The sentence a page shows for `error`. */
export function failureText(error: unknown, t?: Translate): string {
  return readFailure(error, t).text;
}

/**
 * Why a file operation failed, when the back end named the kind (a read-only disk, no permission),
 * for a page that says after its own sentence; null for a text of no kind, which goes to the console.
 */
export function failureReason(error: unknown, t?: Translate): string | null {
  const failure = readFailure(error, t);
  return failure.kind === 'other' ? null : failure.text;
}

// The console is the page's log: a library's message is written there once, not at each render.
const logged = new Set<string>();
function logOnce(raw: string) {
  if (logged.has(raw)) return;
  if (logged.size > 200) logged.clear();
  logged.add(raw);
  console.warn('failure:', raw);
}
