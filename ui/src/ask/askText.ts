// The pure parts of the ask page: citation markers in an answer, the light Markdown of answers,
// sources grouped into cards, snippets cleaned for reading with their found words, and the date
// filters.
import type { Citation } from '../bridge/names';
import { piecesOfSigns, withMarkSigns, type TextPiece } from '../lib/textMarks';

/** Whether a "[" of an earlier line of the same answer is still waiting for its "]". */
export type MarkerScan = { open: boolean };

export type Piece = { kind: 'text'; text: string } | { kind: 'cite'; numbers: number[] };

/** The number a part of a marker names: ASCII digits alone (spaces around them aside), else none. */
function decimal(text: string): number | null {
  const digits = text.trim();
  return /^[0-9]+$/.test(digits) ? Number(digits) : null;
}

const utf8 = new TextEncoder();

/**
 * The numbers the content of one bracket pair names, as the back end reads them when it picks the
 * cited passages: only digits, spaces, dashes and commas (ASCII, full-width or ideographic), at
 * most 24 bytes in UTF-8; parts apart at the commas, each a number or a range of at most ten.
 */
function markerNumbers(content: string): number[] {
  if (!/^[0-9 ,\-–、，]*$/.test(content) || !content.trim() || utf8.encode(content).length > 24) return [];
  const out: number[] = [];
  for (const part of content.split(/[,，、]/).map((piece) => piece.trim())) {
    const dash = part.search(/[-–]/);
    if (dash < 0) {
      const k = decimal(part);
      if (k !== null) out.push(k);
      continue;
    }
    const a = decimal(part.slice(0, dash));
    const b = decimal(part.slice(dash + 1));
    if (a !== null && b !== null && b >= a && b - a <= 9) for (let k = a; k <= b; k += 1) out.push(k);
  }
  return out;
}

/**
 * The answer text cut into plain pieces and citation pieces; adjacent citations merge. `sources`
 * is the number of sources (numbered 1..n), or the numbers the sources at hand carry: a
 * conversation read back keeps only the cited ones, so its [3] may be its first source. A "["
 * takes everything up to the next "]", so a marker inside other brackets cites nothing, as it
 * cites nothing in the back end. The lines of one answer share a `scan`: a "[" left open on one
 * line takes the next line's text up to its first "]".
 */
export function parseCitationMarkers(text: string, sources: number | readonly number[], scan: MarkerScan = { open: false }): Piece[] {
  const known =
    typeof sources === 'number' ? (n: number) => Number.isInteger(n) && n >= 1 && n <= sources : (n: number) => sources.includes(n);
  const pieces: Piece[] = [];
  const pushText = (value: string) => {
    if (!value) return;
    const last = pieces[pieces.length - 1];
    if (last?.kind === 'text') last.text += value;
    else pieces.push({ kind: 'text', text: value });
  };
  let at = 0;
  if (scan.open) {
    at = text.indexOf(']') + 1;
    if (at === 0) at = text.length;
    else scan.open = false;
    pushText(text.slice(0, at));
  }
  for (;;) {
    const open = text.indexOf('[', at);
    const close = open < 0 ? -1 : text.indexOf(']', open + 1);
    if (open >= 0 && close < 0) scan.open = true;
    if (close < 0) break;
    pushText(text.slice(at, open));
    at = close + 1;
    const numbers: number[] = [];
    for (const n of markerNumbers(text.slice(open + 1, close))) if (known(n) && !numbers.includes(n)) numbers.push(n);
    if (numbers.length === 0) {
      pushText(text.slice(open, at));
      continue;
    }
    const last = pieces[pieces.length - 1];
    if (last?.kind === 'cite') {
      for (const n of numbers) if (!last.numbers.includes(n)) last.numbers.push(n);
    } else {
      pieces.push({ kind: 'cite', numbers });
    }
  }
  pushText(text.slice(at));
  return pieces;
}

export type Block =
  | { kind: 'spacer' }
  | { kind: 'item'; level: number; marker: string; text: string }
  | { kind: 'heading'; text: string }
  | { kind: 'paragraph'; text: string };

/** Answer text as blocks: spacers for blank runs, list items with depth, headings, paragraphs. */
export function parseAnswerMarkdown(text: string): Block[] {
  const blocks: Block[] = [];
  for (const line of text.replace(/\r/g, '').split('\n')) {
    if (!line.trim()) {
      if (blocks.length > 0 && blocks[blocks.length - 1].kind !== 'spacer') blocks.push({ kind: 'spacer' });
      continue;
    }
    const item = /^(\s*)([*\-+•]|\d{1,3}[.)])\s+(.*)$/.exec(line);
    if (item) {
      const level = Math.min(3, Math.floor(item[1].length / 2));
      const marker = /^\d/.test(item[2]) ? item[2] : '•';
      blocks.push({ kind: 'item', level, marker, text: item[3] });
      continue;
    }
    const heading = /^#{1,6}\s+(.*)$/.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', text: heading[1] });
      continue;
    }
    blocks.push({ kind: 'paragraph', text: line });
  }
  while (blocks.length > 0 && blocks[blocks.length - 1].kind === 'spacer') blocks.pop();
  return blocks;
}

export type Span = { style: 'plain' | 'bold' | 'code' | 'italic'; text: string };

/** Bold (** or __), code (`), italic (single * without white space inside); stray ** dropped. */
export function inlineSpans(text: string): Span[] {
  const spans: Span[] = [];
  const pattern = /\*\*([^*]+)\*\*|__([^_]+)__|`([^`]+)`|\*(?!\s)([^*]+?)(?<!\s)\*/g;
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index! > at) spans.push({ style: 'plain', text: text.slice(at, match.index).replace(/\*\*/g, '') });
    if (match[1] !== undefined || match[2] !== undefined) spans.push({ style: 'bold', text: match[1] ?? match[2] });
    else if (match[3] !== undefined) spans.push({ style: 'code', text: match[3] });
    else spans.push({ style: 'italic', text: match[4] });
    at = match.index! + match[0].length;
  }
  if (at < text.length) spans.push({ style: 'plain', text: text.slice(at).replace(/\*\*/g, '') });
  return spans.filter((span) => span.text !== '');
}

/**
 * Whether a question holds anything the meeting search reads: a letter (of any writing) or a digit.
 * The search takes emoji, symbols and punctuation for the gaps between words, so a question of
 * those alone finds nothing, however often the meetings hold them.
 */
export const hasSearchableWords = (question: string) => /[\p{Alphabetic}\p{N}]/u.test(question);

export const passageKey = (citation: Pick<Citation, 'meetingId' | 'chunkId'>) => `${citation.meetingId}:${citation.chunkId}`;

/** Transcript sources one group per chunk, the others one group per meeting and kind, in order. */
export function groupSources(sources: Citation[]): Citation[][] {
  const groups = new Map<string, Citation[]>();
  for (const source of sources) {
    const key = source.kind === 'transcript' ? `t:${source.chunkId}` : `o:${source.meetingId}:${source.kind}`;
    const group = groups.get(key);
    if (group) group.push(source);
    else groups.set(key, [source]);
  }
  return [...groups.values()];
}

/** A snippet without Markdown marks, for reading in a card. */
export function cleanSnippet(snippet: string): string {
  return snippet
    .split('\n')
    .map((line) => line.replace(/^\s*(?:[*+-]|#{1,6})\s+/, ''))
    .join('\n')
    .replace(/\*[ \t]{2,}/g, '')
    .replace(/\*\*|__|`/g, '')
    .replace(/(^|[\s(（「：:，。…])#{1,6}\s*/g, '$1')
    .replace(/\*([^*\n]+)\*/g, '$1')
    .replace(/[ \t]{2,}/g, ' ')
    .trim();
}

/** The snippet cleaned for reading, in pieces with the words found marked. */
export function markedSnippet(citation: Pick<Citation, 'snippet' | 'snippetMarks'>): TextPiece[] {
  return piecesOfSigns(cleanSnippet(withMarkSigns(citation.snippet, citation.snippetMarks)));
}

/** Where a passage is played and opened: where its words were said, else where it starts. */
export function passageStart(citation: Pick<Citation, 'startTime' | 'matchStart'>): number | null {
  return citation.matchStart ?? citation.startTime;
}

/** M:SS, or H:MM:SS from one hour on; whole seconds, never below 0. */
export function passageTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${String(m).padStart(2, '0')}:${s}`;
}

/** A plain date (YYYY-MM-DD) as that day in local time, for the interface language's date format;
 *  the text as it is otherwise. */
export function localDay(text: string): Date | string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return match ? new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])) : text;
}

export const DATE_PRESETS = ['today', 'threeDays', 'week', 'month', 'year'] as const;
export type DatePreset = (typeof DATE_PRESETS)[number];

const localDate = (date: Date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;

/** The [from, to] local dates of a preset on the day `today`. */
export function presetRange(preset: DatePreset, today: Date): [string, string] {
  const start = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  if (preset === 'threeDays') start.setDate(start.getDate() - 2);
  if (preset === 'week') start.setDate(start.getDate() - ((start.getDay() + 6) % 7));
  if (preset === 'month') start.setDate(1);
  if (preset === 'year') start.setMonth(0, 1);
  return [localDate(start), localDate(today)];
}

/** The UTC instant of local midnight at the start of `date` (YYYY-MM-DD), `days` later. */
function localMidnight(date: string, days = 0): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + days).toISOString();
}

/** The filters sent with a question: "to" is the start of the day after the chosen one. */
export function askFilters(dateFrom: string, dateTo: string, meetingIds: string[]) {
  return { dateFrom: localMidnight(dateFrom), dateTo: localMidnight(dateTo, 1), meetingIds };
}
