// The meeting page's rules that need no screen: transcript rows and paging, the column
// arrangement, the summary's formats and states, the text handed to the summary model, the
// player's active line and seek target, the local speaking statistics, and the texts its copy
// buttons put on the clipboard.

import { readFailure, type FailureKind } from '../i18n/failure';
import { formatNumber } from '../i18n/numbers';
import type { SummaryProgress, SummaryRecord as StoredSummaryRecord, TranscriptEntry } from '../bridge/names';

// ---- transcript rows --------------------------------------------------------------------------

/** A stored line as the transcript pages answer it. */
export type TranscriptRow = TranscriptEntry;

export interface Segment {
  id: string;
  timestamp: number;
  endTime: number | null;
  text: string;
  confidence: number | null;
  speakerKey: string | null;
  speakerConf: number | null;
  /** The line has no start time (`timestamp` is then 0). */
  untimed?: boolean;
}

const startOf = (row: TranscriptRow) => (typeof row.audio_start_time === 'number' ? row.audio_start_time : 0);

/** The loaded rows plus a new page: rows already present are dropped, the whole list ordered by start. */
export function mergeRows(loaded: readonly TranscriptRow[], page: readonly TranscriptRow[]): TranscriptRow[] {
  const seen = new Set(loaded.map((row) => row.id));
  const fresh = page.filter((row) => {
    if (seen.has(row.id)) return false;
    seen.add(row.id);
    return true;
  });
  // Array.prototype.sort is stable: rows with the same start keep the order they came in.
  return [...loaded, ...fresh].sort((a, b) => startOf(a) - startOf(b));
}

export function toSegments(rows: readonly TranscriptRow[]): Segment[] {
  return rows.map((row) => ({
    id: row.id,
    timestamp: startOf(row),
    endTime: typeof row.audio_end_time === 'number' ? row.audio_end_time : null,
    text: row.text,
    // A stored line keeps no confidence; only live lines have one.
    confidence: null,
    speakerKey: row.speaker_key ?? null,
    speakerConf: row.speaker_conf ?? null,
  }));
}

export const PAGE_SIZE = 100;
export const PAGE_GAP_MS = 100;

export interface PagingState {
  hasMore: boolean;
  inFlight: boolean;
  firstLoad: boolean;
  lastRequestAt: number;
}

/** Whether a request for the next page goes out now. */
export function mayLoadMore(state: PagingState, meetingId: string | null, now: number): boolean {
  if (!meetingId || state.firstLoad || state.inFlight || !state.hasMore) return false;
  return now - state.lastRequestAt >= PAGE_GAP_MS;
}

// ---- column arrangement -----------------------------------------------------------------------

export const LAYOUT_KEY = 'tovrinax.meetingDetails.layout';
export const RIGHT_WIDTH_KEY = 'tovrinax.meetingDetails.rightWidth';

export type StoredLayout = 'split' | 'tabs' | null;

export function showsThreeColumns(stored: StoredLayout, width: number): boolean {
  if (stored === 'split') return width === 0 || width >= 820;
  if (stored === 'tabs') return false;
  return width >= 1100;
}

export function statsColumnWidth(pageWidth: number): number {
  if (pageWidth >= 1500) return 280;
  return Math.max(220, Math.round(280 - (1500 - pageWidth) * 0.1));
}

/** The transcript column's width: the stored one or the default, kept within what the page allows. */
export function transcriptColumnWidth(stored: number | null, measured: number): number {
  const page = measured > 0 ? measured : 1920;
  const wanted = stored && stored > 0 ? stored : Math.round(Math.min(620, Math.max(460, 0.26 * page)));
  return Math.round(Math.min(Math.max(wanted, 320), Math.max(320, page - 700)));
}

export function readStoredWidth(text: string | null): number | null {
  const value = Number(text);
  return text !== null && Number.isFinite(value) && value > 0 ? value : null;
}

// ---- summary formats and states -----------------------------------------------------------------

export type SummaryData = Record<string, unknown>;

const REASONING_TAG = /<\/?think(ing)?\b[^>]*>/i;

function parsed(data: unknown): unknown {
  if (typeof data !== 'string') return data;
  try {
    return JSON.parse(data);
  } catch {
    return undefined;
  }
}

function holdsReasoning(value: unknown, underText = false): boolean {
  if (typeof value === 'string') return underText && REASONING_TAG.test(value);
  if (Array.isArray(value)) return value.some((item) => holdsReasoning(item, underText));
  if (value && typeof value === 'object') {
    return Object.entries(value as Record<string, unknown>).some(([key, inner]) => {
      if (key === 'markdown' || key === 'text' || key === 'content') return holdsReasoning(inner, true);
      if (key === 'summary_json' || key === 'children' || key === 'blocks') return holdsReasoning(inner, false);
      return false;
    });
  }
  return false;
}

function holdsText(value: unknown): boolean {
  if (typeof value === 'string') return value.trim() !== '';
  if (Array.isArray(value)) return value.some(holdsText);
  if (value && typeof value === 'object') {
    const object = value as Record<string, unknown>;
    return ['text', 'content', 'children'].some((key) => holdsText(object[key]));
  }
  return false;
}

/** A section of an older summary: an object with a title and blocks. */
export function isSection(value: unknown): value is { title: unknown; blocks: unknown } {
  return !!value && typeof value === 'object' && !Array.isArray(value) && 'title' in value && 'blocks' in value;
}

/** The summary data as an object when it is one a person can see; else null. */
export function visibleSummary(data: unknown): SummaryData | null {
  const value = parsed(data);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const object = value as SummaryData;
  if (holdsReasoning(object)) return null;
  if (typeof object.markdown === 'string' && object.markdown.trim()) return object;
  if ('summary_json' in object && holdsText(object.summary_json)) return object;
  for (const [key, section] of Object.entries(object)) {
    if (key === 'MeetingName' || key === '_section_order' || !isSection(section)) continue;
    const blocks = Array.isArray(section.blocks) ? section.blocks : [];
    if (blocks.some((block) => typeof block?.content === 'string' && block.content.trim())) return object;
  }
  return null;
}

export type SummaryFormat = 'blocks' | 'markdown' | 'legacy' | 'none';

export function summaryFormat(data: SummaryData | null): SummaryFormat {
  if (!data) return 'none';
  if (Array.isArray(data.summary_json)) return 'blocks';
  if (typeof data.markdown === 'string') return 'markdown';
  if ('MeetingName' in data || Object.values(data).some(isSection)) return 'legacy';
  return 'none';
}

export type SummaryStatus = 'idle' | 'processing' | 'regenerating' | 'completed' | 'error';

/** A summary run is under way (the panel counts "summarizing" as running too). */
export const isRunning = (status: SummaryStatus | 'summarizing') =>
  status === 'processing' || status === 'regenerating' || status === 'summarizing';

/** A summary run as `api_get_summary` answers it, or as the page records a run it saw fail. */
export type SummaryRecord = Partial<StoredSummaryRecord>;

export function pageStatusOf(record: SummaryRecord | null): SummaryStatus {
  if (!record) return 'idle';
  if (record.status === 'pending' || record.status === 'processing') return 'processing';
  if (record.status === 'error' || record.status === 'failed') return 'error';
  if (visibleSummary(record.data)) return 'completed';
  if (record.status === 'completed') return 'error';
  return 'idle';
}

/**
 * The progress line of a run that reported its stage: the stage's message key and, for a part of a
 * meeting summarised in parts, which part of how many; null for a stage this page has no words for.
 */
export function summaryStageMessage(progress: SummaryProgress | null | undefined): { key: string; values?: Record<string, number> } | null {
  if (!progress) return null;
  switch (progress.stage) {
    case 'sections':
      if (!(progress.piece > 0 && progress.pieces >= progress.piece)) return null;
      // A run started again in smaller pieces counts from one again, and says why.
      if (progress.again) return { key: 'summaryStage.sectionsAgain', values: { n: progress.piece, total: progress.pieces } };
      // A transcript that fits one piece is summarised whole: "part 1 of 1" would say nothing.
      if (progress.pieces === 1 && progress.piece === 1) return { key: 'v186.summaryStatus.summarizing' };
      return { key: 'summaryStage.sections', values: { n: progress.piece, total: progress.pieces } };
    case 'waiting':
    case 'loading':
      // The model call of a part waits, or its model loads: the part stays in the line.
      if (progress.piece > 0 && progress.pieces > 1 && progress.pieces >= progress.piece)
        return { key: `summaryStage.${progress.stage}Part`, values: { n: progress.piece, total: progress.pieces } };
      return { key: `summaryStage.${progress.stage}` };
    case 'combining':
    case 'report':
    case 'translating':
    case 'english':
      return { key: `summaryStage.${progress.stage}` };
    default:
      return null;
  }
}

/** The text a stored failure shows: a message key (to translate) or the stored text itself. */
export function storedErrorOf(record: SummaryRecord): { key: string } | { text: string } {
  if (record.error === 'interrupted') return { key: 'v187.sum.interrupted' };
  if (record.error) return { text: record.error };
  return { key: 'v187.sum.failed' };
}

const OVERFLOW_MARK = '[context-overflow]';

/**
 * What a summary's failure says, by the one road of `i18n/failure.ts`: a text too long for the model
 * names the model's limit, a damaged model file says so, a library's message its kind's sentence.
 * A message with the overflow marker that names no such kind becomes the overflow text and the rest.
 */
export function summaryFailure(
  message: string,
  overflowText: string,
  t?: (key: string, values?: Record<string, unknown>) => string,
): { text: string; kind: FailureKind } {
  const overflow = message.includes(OVERFLOW_MARK);
  const failure = readFailure(message.replace(OVERFLOW_MARK, '').trim(), t);
  if (!overflow || failure.kind === 'tooLong') return { text: failure.text, kind: failure.kind };
  return { text: `${overflowText} ${failure.text}`, kind: failure.kind };
}


/** The Markdown of legacy sections, for copying. */
export function legacyMarkdown(data: SummaryData): string {
  const skip = new Set(['markdown', 'summary_json', '_section_order', 'MeetingName']);
  return Object.entries(data)
    .filter(([key, value]) => !skip.has(key) && isSection(value))
    .map(([, value]) => {
      const section = value as { title: unknown; blocks: unknown };
      const blocks = Array.isArray(section.blocks) ? section.blocks : [];
      return `## ${String(section.title)}\n\n${blocks.map((block) => `- ${String(block?.content ?? '')}`).join('\n')}`;
    })
    .join('\n\n');
}

// ---- text for the summary model -----------------------------------------------------------------

const SENTENCE_END = ['。', '！', '？', '.', '!', '?', '…'];
const JOIN_WITHOUT_SPACE = ['，', '、', ',', '；', ';', '：', ':'];

const two = (n: number) => String(n).padStart(2, '0');

/** "[mm:ss]" with the minutes not wrapped at 60. */
export function bracketStamp(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `[${two(Math.floor(whole / 60))}:${two(whole % 60)}]`;
}

/** The speaker keys count only when the rows carry two or more distinct non-empty ones. */
export function usesSpeakerNames(rows: readonly TranscriptRow[]): boolean {
  return new Set(rows.map((row) => row.speaker_key).filter((key): key is string => !!key)).size >= 2;
}

/** The transcript as the summary model reads it: neighbouring short lines of one speaker joined. */
export function transcriptText(rows: readonly TranscriptRow[], nameOf: (key: string) => string, appendix = ''): string {
  const named = usesSpeakerNames(rows);
  interface Line {
    key: string;
    start: number | null;
    end: number | null;
    stamp: string;
    text: string;
  }
  const lines: Line[] = [];
  for (const row of rows) {
    const text = row.text.trim();
    if (!text) continue;
    const key = row.speaker_key ?? '';
    const start = typeof row.audio_start_time === 'number' ? row.audio_start_time : null;
    const end = typeof row.audio_end_time === 'number' ? row.audio_end_time : null;
    const previous = lines[lines.length - 1];
    if (
      previous &&
      key &&
      previous.key === key &&
      start !== null &&
      previous.end !== null &&
      previous.start !== null &&
      start - previous.end <= 1 &&
      !SENTENCE_END.some((mark) => previous.text.endsWith(mark)) &&
      previous.text.length + text.length < 120
    ) {
      const glue = JOIN_WITHOUT_SPACE.some((mark) => previous.text.endsWith(mark)) ? '' : ' ';
      previous.text = previous.text + glue + text;
      previous.end = end;
      continue;
    }
    lines.push({ key, start, end, stamp: start !== null ? bracketStamp(start) : `[${row.timestamp ?? ''}]`, text });
  }
  const body = lines
    .map((line) => `${line.stamp} ${named && line.key ? `${nameOf(line.key)}：${line.text}` : line.text}`)
    .join('\n');
  return appendix ? `${body}${appendix}` : body;
}

// ---- speakers -----------------------------------------------------------------------------------

/** The default label of a speaker key: [dictionary key, number] or a plain text. */
export function speakerLabel(key: string | null, myName: string | null): { key: string; n?: number } | { text: string } {
  if (!key) return { text: '' };
  let match = /^Speaker (\d+)$/.exec(key);
  if (match) return { key: 'speakerLib.x1', n: Number(match[1]) };
  match = /^SPEAKER_(\d+)$/i.exec(key);
  if (match) return { key: 'speakerLib.x1', n: Number(match[1]) + 1 };
  match = /^[A-Za-z]+:(\d+)$/.exec(key);
  if (match) return { key: 'speakerLib.x1', n: Number(match[1]) };
  if (key === 'mic') return myName?.trim() ? { text: myName.trim() } : { key: 'speakerLib.x2' };
  if (key === 'system') return { key: 'speakerLib.x3' };
  return { key: 'speakerLib.x4' };
}

/** The group a line's speaker counts in: every line whose speaker is not known shares one. */
export const UNKNOWN_SPEAKER = 'unknown';
export function speakerGroup(key: string | null | undefined): string {
  if (!key) return UNKNOWN_SPEAKER;
  const label = speakerLabel(key, null);
  return 'key' in label && label.key === 'speakerLib.x4' ? UNKNOWN_SPEAKER : key;
}

// ---- player ---------------------------------------------------------------------------------------

export { clock } from '../lib/format';

/** The line being heard: the latest start at or before the position, unless it ended over 0.6 s ago. */
export function activeSegmentIndex(segments: readonly Segment[], position: number): number {
  let found = -1;
  let foundStart = -Infinity;
  segments.forEach((segment, index) => {
    if (segment.timestamp > position + 0.000001) return;
    if (segment.endTime !== null && segment.endTime > segment.timestamp && segment.endTime < position - 0.6) return;
    if (segment.timestamp >= foundStart) {
      found = index;
      foundStart = segment.timestamp;
    }
  });
  return found;
}

/** The line to show for a seek to `time`: the last one starting at most half a second later, else the first. */
export function focusLineIndex(starts: readonly number[], time: number): number {
  let found = -1;
  starts.forEach((start, index) => {
    if (start <= time + 0.5) found = index;
  });
  return starts.length === 0 ? -1 : Math.max(found, 0);
}

/** Where clicking a line seeks to; null when the line lies beyond the recording. */
export function seekTarget(start: number, duration: number | null): number | null {
  if (!Number.isFinite(start) || start < 0) return null;
  const known = duration !== null && Number.isFinite(duration) && duration > 0;
  if (known && start > duration + 1) return null;
  const target = Math.max(0, start - 0.15);
  return known ? Math.min(target, duration) : target;
}

/** Where the address's `t` seeks to. */
export function addressSeek(t: number, duration: number): number {
  return Math.min(t, Math.max(0, duration - 0.5));
}

// ---- speaking statistics --------------------------------------------------------------------------

export interface SpeakerStats {
  speakerKey: string;
  talkSeconds: number;
  share: number;
  turns: number;
}

export interface Stats {
  speakers: SpeakerStats[];
  totalSpeechSeconds: number;
  lengthSeconds: number;
}

export function localStats(rows: readonly TranscriptRow[]): Stats {
  const sorted = [...rows].sort((a, b) => startOf(a) - startOf(b));
  const talk = new Map<string, { talk: number; turns: number }>();
  let previousKey: string | null = null;
  let length = 0;
  sorted.forEach((row, index) => {
    const start = startOf(row);
    const next = sorted[index + 1];
    let end = start;
    if (typeof row.audio_end_time === 'number' && row.audio_end_time > start) end = row.audio_end_time;
    else if (next && startOf(next) > start) end = startOf(next);
    const key = speakerGroup(row.speaker_key);
    const entry = talk.get(key) ?? { talk: 0, turns: 0 };
    entry.talk += Math.min(300, Math.max(0, end - start));
    if (key !== previousKey) entry.turns += 1;
    talk.set(key, entry);
    previousKey = key;
    length = Math.max(length, end);
  });
  const total = [...talk.values()].reduce((sum, entry) => sum + entry.talk, 0);
  const speakers = [...talk.entries()]
    .map(([speakerKey, entry]) => ({
      speakerKey,
      talkSeconds: entry.talk,
      share: total > 0 ? entry.talk / total : 0,
      turns: entry.turns,
    }))
    .sort((a, b) => b.talkSeconds - a.talkSeconds);
  return { speakers, totalSpeechSeconds: total, lengthSeconds: length };
}

// ---- section deep link ----------------------------------------------------------------------------

/** A heading's text as the deep link compares it: no white space, "#" or "*". */
export const reducedHeading = (text: string) => text.replace(/[\s#*]/g, '');

/** The heading a section link points to: an equal one first, else one that contains it. */
export function findSectionHeading<T extends { textContent: string | null }>(headings: readonly T[], section: string): T | null {
  const wanted = reducedHeading(section);
  if (!wanted) return null;
  return (
    headings.find((heading) => reducedHeading(heading.textContent ?? '') === wanted) ??
    headings.find((heading) => reducedHeading(heading.textContent ?? '').includes(wanted)) ??
    null
  );
}

// ---- how a long meeting was summarised ------------------------------------------------------------

export interface ContextInfo {
  mode?: unknown;
  tokens?: unknown;
  chunks?: unknown;
  context?: unknown;
  needed?: unknown;
  kv?: unknown;
  reason?: unknown;
  source?: unknown;
  incomplete?: unknown;
}

export interface ContextLine {
  key: 'ctx.single' | 'ctx.chunked';
  reasonKey: string | null;
  howToKey: string | null;
  level: 'ok' | 'info' | 'warn';
}

const REASONS = ['gpu', 'lmstudio', 'ollama', 'unknown', 'overflow', 'manual'];

export function contextLine(info: ContextInfo | null | undefined): ContextLine | null {
  if (!info || typeof info.mode !== 'string' || typeof info.tokens !== 'number') return null;
  if (info.mode !== 'chunked') return { key: 'ctx.single', reasonKey: null, howToKey: null, level: 'ok' };
  const reason = typeof info.reason === 'string' ? info.reason : '';
  const howTo = (info.source === 'lmstudio' || info.source === 'ollama') && reason !== 'manual' ? `ctx.howTo.${info.source}` : null;
  const warn = ['lmstudio', 'ollama', 'unknown'].includes(reason) || !!info.incomplete;
  return { key: 'ctx.chunked', reasonKey: REASONS.includes(reason) ? `ctx.reason.${reason}` : null, howToKey: howTo, level: warn ? 'warn' : 'info' };
}

/** A token count for the interface language: "15.4K", or in Chinese ten-thousands from 10000 up. */
export function tokenCount(n: number, lang: string, wan: (n: number) => string): string {
  if (lang === 'zh-TW' || lang === 'zh-CN') return n >= 10000 ? wan(Math.round(n / 1000) / 10) : n.toLocaleString(lang);
  return n >= 1000 ? `${formatNumber(n / 1000, lang, 1)}K` : String(n);
}

// ---- the texts the copy buttons put on the clipboard -------------------------------------------

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** A copied summary: its title, the meeting's id, date and the time of copying, then the summary. */
export function summaryCopyText(t: Translate, meeting: { id: string; title: string; date: string; copiedAt: string }, markdown: string): string {
  // The language's colon, without a trailing space, stays inside the bold mark.
  const field = (key: string, value: string) => `**${t(key)}${t('v19.colon').trimEnd()}** ${value}`;
  return [
    `# ${t('meetingText.summaryTitle', { title: meeting.title })}`,
    '',
    field('meetingText.idLabel', meeting.id),
    field('meetingText.dateLabel', meeting.date),
    field('meetingText.copiedLabel', meeting.copiedAt),
    '',
    '---',
    '',
    markdown,
  ].join('\n');
}

/** A copied transcript: its title and date as headings, then one line each. */
export function transcriptCopyText(t: Translate, meeting: { id: string; title: string; date: string }, lines: readonly string[]): string {
  return `# ${t('meetingText.transcriptTitle', { id: meeting.id, title: meeting.title })}\n\n## ${t('meetingText.dateLabel')}${t('v19.colon')}${meeting.date}\n\n${lines.join('\n')}`;
}
