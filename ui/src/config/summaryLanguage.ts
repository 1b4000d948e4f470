// The language a summary is written in: the user's default, each meeting's own choice and the
// language detected from its transcript. When the back end cannot keep a meeting's choice in
// the meeting's metadata it answers "local_fallback" and the page keeps it in local storage.
import { invoke } from '../bridge';
import { readLocal, writeLocal } from '../lib/storage';
import { normalizeSummaryLanguage, outputLanguageForInterface } from './languages';
import { Command } from '../bridge/names';

const DEFAULT_KEY = 'summaryLanguageDefault';
const RECENTS_KEY = 'summaryLanguageRecents';
export const MAX_RECENT_SUMMARY_LANGUAGES = 5;
const chosenKey = (meetingId: string) => `summaryLanguageFallback:${meetingId}`;
const detectedKey = (meetingId: string) => `detectedSummaryLanguageFallback:${meetingId}`;

export type LanguageStorage = 'metadata' | 'local_fallback';

export interface StoredLanguage {
  language: string | null;
  storage: LanguageStorage;
}

/** Reads a back-end answer about a meeting's language: an object with `storage`, or a plain code. */
export function readLanguageAnswer(answer: unknown): StoredLanguage {
  if (answer && typeof answer === 'object' && 'storage' in answer) {
    const { language, storage } = answer as { language?: unknown; storage?: unknown };
    return { language: normalizeSummaryLanguage(language), storage: storage === 'local_fallback' ? 'local_fallback' : 'metadata' };
  }
  return { language: normalizeSummaryLanguage(answer), storage: 'metadata' };
}

export function readDefaultSummaryLanguage(): string | null {
  return normalizeSummaryLanguage(readLocal(DEFAULT_KEY));
}

/** Stores (or, for null, removes) the default and tells the back end which language to write in. */
export async function setDefaultSummaryLanguage(code: string | null, uiLanguage: string): Promise<void> {
  writeLocal(DEFAULT_KEY, code);
  try {
    await invoke(Command.output_language_set, { language: code ?? outputLanguageForInterface(uiLanguage) });
  } catch (error) {
    // The back end keeps writing in its previous language; the stored default still applies.
    console.warn('output_language_set failed', error);
  }
}

/** The summary languages chosen lately, newest first: known codes only, no repeats, at most five. */
export function readRecentSummaryLanguages(): string[] {
  let stored: unknown = null;
  try {
    stored = JSON.parse(readLocal(RECENTS_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  return cleanRecents(Array.isArray(stored) ? stored : []);
}

export function writeRecentSummaryLanguages(codes: readonly unknown[]): string[] {
  const kept = cleanRecents(codes);
  writeLocal(RECENTS_KEY, JSON.stringify(kept));
  return kept;
}

/** The list with `code` in front, an older copy dropped, five at most. */
export function withRecentSummaryLanguage(codes: readonly string[], code: string): string[] {
  return cleanRecents([code, ...codes]);
}

function cleanRecents(codes: readonly unknown[]): string[] {
  const kept: string[] = [];
  for (const value of codes) {
    const code = normalizeSummaryLanguage(value);
    if (code && !kept.includes(code)) kept.push(code);
    if (kept.length === MAX_RECENT_SUMMARY_LANGUAGES) break;
  }
  return kept;
}

export async function readMeetingSummaryLanguage(meetingId: string): Promise<StoredLanguage> {
  const answer = readLanguageAnswer(await invoke(Command.api_get_meeting_summary_language, { meetingId }));
  if (answer.storage === 'local_fallback') {
    return { language: normalizeSummaryLanguage(readLocal(chosenKey(meetingId))), storage: 'local_fallback' };
  }
  writeLocal(chosenKey(meetingId), null);
  return answer;
}

export async function saveMeetingSummaryLanguage(meetingId: string, code: string | null): Promise<StoredLanguage> {
  const language = normalizeSummaryLanguage(code);
  const answer = readLanguageAnswer(await invoke(Command.api_save_meeting_summary_language, { meetingId, summaryLanguage: language }));
  if (answer.storage === 'local_fallback') {
    if (!writeLocal(chosenKey(meetingId), language)) throw new Error('Failed to save summary language on this device');
    return { language, storage: 'local_fallback' };
  }
  writeLocal(chosenKey(meetingId), null);
  return { language: answer.language ?? language, storage: 'metadata' };
}

/** Gives a meeting the default summary language when one is set; answers the language applied. */
export async function applyDefaultSummaryLanguage(meetingId: string): Promise<string | null> {
  const language = readDefaultSummaryLanguage();
  if (!language) return null;
  await saveMeetingSummaryLanguage(meetingId, language);
  return language;
}

export async function readDetectedSummaryLanguage(meetingId: string): Promise<string | null> {
  const answer = readLanguageAnswer(await invoke(Command.api_get_meeting_detected_summary_language, { meetingId }));
  if (answer.storage === 'local_fallback') return normalizeSummaryLanguage(readLocal(detectedKey(meetingId)));
  writeLocal(detectedKey(meetingId), null);
  return answer.language;
}

export async function saveDetectedSummaryLanguage(meetingId: string, language: string): Promise<void> {
  const answer = readLanguageAnswer(
    await invoke(Command.api_save_meeting_detected_summary_language, { meetingId, detectedSummaryLanguage: language }),
  );
  writeLocal(detectedKey(meetingId), answer.storage === 'local_fallback' ? language : null);
}

export interface DetectedLanguage {
  language: string | null;
  reason: unknown;
}

export async function detectSummaryLanguage(transcriptTexts: readonly string[]): Promise<DetectedLanguage> {
  const answer = await invoke(Command.api_detect_transcript_summary_language, { transcriptTexts: [...transcriptTexts] });
  return { language: normalizeSummaryLanguage(answer?.language), reason: answer?.reason };
}

/** Detects the transcript's language and keeps it for the meeting; a failed save only logs. */
export async function detectAndKeepSummaryLanguage(meetingId: string, transcriptTexts: readonly string[]): Promise<DetectedLanguage> {
  const detected = await detectSummaryLanguage(transcriptTexts);
  if (detected.language) {
    try {
      await saveDetectedSummaryLanguage(meetingId, detected.language);
    } catch (error) {
      console.warn('Failed to cache detected summary language:', error);
    }
  }
  return detected;
}

export interface RunSummaryLanguage {
  /** The language to ask for; null lets the back end decide. */
  language: string | null;
  /** The transcript looks bilingual: two languages weigh the same. */
  bilingual: boolean;
}

/**
 * The language a summary run asks for: the meeting's own choice, else its kept detected language,
 * else a fresh detection over the segment texts, which is kept for the next run.
 */
export async function settleRunSummaryLanguage(meetingId: string, transcriptTexts: readonly string[]): Promise<RunSummaryLanguage> {
  const chosen = await readMeetingSummaryLanguage(meetingId);
  if (chosen.language) return { language: chosen.language, bilingual: false };
  const kept = await readDetectedSummaryLanguage(meetingId);
  if (kept) return { language: kept, bilingual: false };
  const detected = await detectAndKeepSummaryLanguage(meetingId, transcriptTexts);
  return { language: detected.language, bilingual: detected.reason === 'tie' };
}
