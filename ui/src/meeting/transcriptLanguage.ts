// The language a transcript's lines are in, as far as the program knows it: what decides whether
// the lines hide filler words ("um" is a filler in English and a word in Portuguese).
import { useEffect, useState } from 'react';
import { detectSummaryLanguage, readDetectedSummaryLanguage } from '../config/summaryLanguage';
import { logFailure } from '../lib/failure';

/**
 * The language of the lines: for a saved meeting the one detected from its transcript and kept
 * with it, else the one detected now from the lines given (not kept: the summary keeps its own).
 * Null while not known, and when the lines show no one language. While it is not known, more
 * lines ask again, so a recording whose first lines are too short to tell is told later.
 */
export function useTranscriptLanguage(meetingId: string | null, texts: readonly string[]): string | null {
  const [found, setFound] = useState<{ key: string; language: string | null }>({ key: '', language: null });
  // Lines of another transcript (another meeting, or this one transcribed again) start afresh.
  const key = texts.length === 0 ? '' : `${meetingId ?? ''}\n${texts[0]}`;
  const known = found.key === key ? found.language : null;
  const asked = known ? 0 : texts.length;
  useEffect(() => {
    if (!key || known) return undefined;
    let live = true;
    void (async () => {
      const kept = meetingId ? await readDetectedSummaryLanguage(meetingId).catch(logFailure('Reading the detected transcript language', null)) : null;
      const language = kept ?? (await detectSummaryLanguage(texts).catch(logFailure('Detecting the transcript language', { language: null }))).language;
      if (live) setFound({ key, language });
    })();
    return () => {
      live = false;
    };
    // `texts` is read when the key or the number of lines asked about changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, asked]);
  return known;
}
