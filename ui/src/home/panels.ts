// The rules of the live panels that need no screen: which live-translation banner shows, and how a
// model download failure is sorted.
import { concreteLanguage } from '../config/meetingLanguages';
import { formatSize } from '../i18n/numbers';
import type { CaptionStatus, TranslatorRoute } from '../bridge/names';

export interface BannerView {
  title: string;
  body: string | null;
  action: 'download' | 'useBuiltin' | null;
  message: string | null;
}

/** The provider live translation's settings name: their own, or the summaries' for "summary" or none. */
export function liveProviderInForce(translatorProvider: string, summaryProvider: string): string {
  const own = translatorProvider.trim();
  return own === '' || own === 'summary' ? summaryProvider.trim() : own;
}

/**
 * The banner while recording; null when live translation is off, its route unknown, or nothing is
 * wrong. `online`: the provider its route takes is an online service, which live translation never
 * uses; the banner says it needs a model on this computer (not that a download is missing), with
 * the way to one.
 */
export function liveTranslationBanner(input: {
  enabled: boolean;
  route: TranslatorRoute | null;
  status: Pick<CaptionStatus, 'state'> & Partial<Pick<CaptionStatus, 'message'>> | null;
  loadPaused: boolean;
  online: boolean;
}): BannerView | null {
  if (!input.enabled || !input.route) return null;
  const state = input.status?.state;
  if (input.loadPaused || state === 'paused') return { title: 'v187.lt.pausedTitle', body: 'v187.lt.pausedBody', action: null, message: null };
  if (state !== 'error' && state !== 'cooldown') return null;
  const message = input.status?.message ?? null;
  if (input.online && input.route.source !== 'hymt2')
    return { title: 'v187.lt.failedTitle', body: 'v187.lt.localNeeded', action: input.route.hymt2Ready ? 'useBuiltin' : 'download', message };
  if (!input.route.hymt2Ready) return { title: 'v187.lt.failedTitle', body: 'v187.lt.failedDownload', action: 'download', message };
  if (input.route.source !== 'hymt2') return { title: 'v187.lt.failedTitle', body: 'v187.lt.failedOwn', action: 'useBuiltin', message };
  return { title: 'v187.lt.failedTitle', body: 'v187.lt.failedOther', action: null, message };
}

/** The speech language the readiness banners plan for: the chosen one, or the interface language's when automatic. */
export const speechLanguageInForce = concreteLanguage;

export interface PlannedFile {
  kind: string;
  id: string;
  sizeMb: number;
  ready: boolean;
}

export type ReadinessView<T> =
  | { kind: 'downloading'; percent: number }
  | { kind: 'failed'; keys: string[] }
  | { kind: 'missing'; size: string; missing: T[] };

/**
 * What the speech banner says about the required files; null when they are all there or unknown.
 * With a model in use that already transcribes the language (`working`), a failed download is of a
 * better model only: the banner says transcription is ready and leaves the failure to the download
 * notice, rather than reading as if nothing could be transcribed.
 */
export function speechReadiness<T extends PlannedFile>(
  plan: readonly T[] | null,
  progress: Readonly<Record<string, number>>,
  failures: Readonly<Record<string, unknown>>,
  keyOf: (item: T) => string,
  lang = 'en',
  working = false,
): ReadinessView<T> | null {
  if (!plan) return null;
  const missing = plan.filter((item) => !item.ready);
  if (missing.length === 0) return null;
  const downloading = missing.filter((item) => keyOf(item) in progress);
  if (downloading.length > 0) {
    const total = downloading.reduce((sum, item) => sum + item.sizeMb, 0);
    const done = downloading.reduce((sum, item) => sum + (item.sizeMb * (progress[keyOf(item)] ?? 0)) / 100, 0);
    return { kind: 'downloading', percent: total > 0 ? Math.floor((done * 100) / total) : 0 };
  }
  const failed = missing.map(keyOf).filter((key) => key in failures);
  if (failed.length > 0) return working ? null : { kind: 'failed', keys: failed };
  return { kind: 'missing', size: formatSize(missing.reduce((sum, item) => sum + item.sizeMb, 0), lang), missing };
}

// ---- the optional downloads, once nothing required is missing -------------------------------------

export type OptionalGroupKey = 'gpu' | 'translation' | 'summary';
export const OPTIONAL_HIDDEN_KEY = 'tovrinax.home.more.hidden';

export interface OptionalGroup<T> {
  key: OptionalGroupKey;
  files: T[];
}

/**
 * The optional groups in their order: the graphics card's files (its runtime and the speech models
 * that need it), the translation model, the built-in summary model; a group without a missing file
 * is left out.
 */
export function optionalGroups<T extends PlannedFile>(gpuFiles: readonly T[], translation: T | null, summary: T | null): OptionalGroup<T>[] {
  const groups: OptionalGroup<T>[] = [];
  const gpu = gpuFiles.filter((file) => !file.ready);
  if (gpu.length) groups.push({ key: 'gpu', files: gpu });
  if (translation && !translation.ready) groups.push({ key: 'translation', files: [translation] });
  if (summary && !summary.ready) groups.push({ key: 'summary', files: [summary] });
  return groups;
}

export type OptionalView<T> =
  | { kind: 'failed'; keys: string[] }
  | { kind: 'offer'; groups: { key: OptionalGroupKey; files: T[]; size: string; percent: number | null }[] };

/**
 * What the optional banner shows: a failed file's failure first; nothing when no file downloads
 * and the user put off every group shown now; else each group with its size and either its
 * download's progress or the offer to download it.
 */
export function optionalBanner<T extends PlannedFile>(
  groups: readonly OptionalGroup<T>[],
  progress: Readonly<Record<string, number>>,
  failures: Readonly<Record<string, unknown>>,
  hidden: readonly string[],
  keyOf: (item: T) => string,
  lang = 'en',
): OptionalView<T> | null {
  if (groups.length === 0) return null;
  const files = groups.flatMap((group) => group.files);
  const failed = files.map(keyOf).filter((key) => key in failures);
  if (failed.length) return { kind: 'failed', keys: failed };
  const downloading = files.some((file) => keyOf(file) in progress);
  if (!downloading && groups.every((group) => hidden.includes(group.key))) return null;
  return {
    kind: 'offer',
    groups: groups.map((group) => {
      const size = group.files.reduce((sum, file) => sum + file.sizeMb, 0);
      const running = group.files.filter((file) => keyOf(file) in progress);
      const done = running.reduce((sum, file) => sum + (file.sizeMb * (progress[keyOf(file)] ?? 0)) / 100, 0);
      const total = running.reduce((sum, file) => sum + file.sizeMb, 0);
      return { key: group.key, files: group.files, size: formatSize(size, lang), percent: running.length ? (total > 0 ? Math.floor((done * 100) / total) : 0) : null };
    }),
  };
}

/** The groups the user put off, as stored. */
export function readHiddenGroups(stored: string | null): string[] {
  return (stored ?? '').split(',').map((key) => key.trim()).filter(Boolean);
}
