// The automatic-summary switch and the estimate of how long a local summary takes.
import { readLocal, writeLocal } from '../lib/storage';

export const AUTO_SUMMARY_KEY = 'isAutoSummary';
const ASKED_DOWNLOAD_KEY = 'autoSummaryAskedDownload';
const RATE_KEY = 'cpuSummarySecondsPerToken:';
const DEFAULT_SECONDS_PER_TOKEN = 0.11625;

/** The stored switch, or `fallback` when none is stored; only "true" counts as on. */
export function readAutoSummary(fallback: boolean): boolean {
  const stored = readLocal(AUTO_SUMMARY_KEY);
  return stored === null ? fallback : stored === 'true';
}

/** Whether to ask about a model download now: always when the switch is off, else only once. */
export function shouldAskAboutDownload(autoSummaryOn: boolean): boolean {
  if (!autoSummaryOn) return true;
  if (readLocal(ASKED_DOWNLOAD_KEY) !== null) return false;
  writeLocal(ASKED_DOWNLOAD_KEY, '1');
  return true;
}

const WIDE_RANGES: readonly (readonly [number, number])[] = [
  [12352, 12543],
  [12544, 12591],
  [13312, 19903],
  [19968, 40959],
  [44032, 55215],
  [63744, 64255],
  [12288, 12351],
  [65280, 65519],
  [131072, 195103],
];

/** A rough token count: CJK-wide characters weigh 0.7, everything else 0.3, plus 10 %. */
export function estimateTokens(text: string): number {
  let wide = 0;
  let narrow = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (WIDE_RANGES.some(([lo, hi]) => cp >= lo && cp <= hi)) wide++;
    else narrow++;
  }
  return Math.ceil((0.7 * wide + 0.3 * narrow) * 1.1);
}

function storedRate(model: string): number | null {
  const rate = Number(readLocal(RATE_KEY + model));
  return Number.isFinite(rate) && rate > 0 ? rate : null;
}

export function estimateSummaryMinutes(tokens: number, model: string): number {
  const rate = storedRate(model) ?? DEFAULT_SECONDS_PER_TOKEN;
  return Math.max(1, Math.ceil((4 + Math.max(tokens, 500) * rate) / 60));
}

/** Folds a measured run into the stored rate; runs under 10 s say too little and are skipped. */
export function recordSummaryRun(model: string, tokens: number, seconds: number): void {
  if (!(seconds >= 10)) return;
  const rate = Math.min(0.93, Math.max(0.01453125, (seconds - 4) / Math.max(tokens, 500)));
  const previous = storedRate(model);
  writeLocal(RATE_KEY + model, String(previous === null ? rate : (previous + rate) / 2));
}

export interface RunningSummary {
  model: string;
  tokens: number;
  startedAt: number;
}

/** The local summaries running now, by meeting id; the meeting page fills and empties it. */
export const runningLocalSummaries = new Map<string, RunningSummary>();
