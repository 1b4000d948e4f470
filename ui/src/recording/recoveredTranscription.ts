// A recovered recording whose audio holds speech its lines do not cover: with no line at all (the
// program stopped before the speech was transcribed) its whole audio is transcribed with the
// chosen speech model, as the meeting page's Retranscribe does; with lines that end before the
// audio does (the live transcription lagged behind when the program ended) the audio after the
// last line is transcribed and its lines join the kept ones. The page says how many lines were
// made, or how much of the audio was not transcribed and why.
import { clock } from '../lib/format';
import { retranscriptionRuns, type RunEnd } from '../runs/retranscriptionRuns';
import { startWithSavedModel } from '../runs/speechRun';
import { errorText } from '../components/toast';
import { configuredSpeechModelReady } from './speechModelCheck';
import type { RecoveryResult } from './recovery';
import { Command } from '../bridge/names';

export type RecoveredTranscription = RunEnd | { kind: 'noModel' };

/** Audio past the last line shorter than this holds no speech worth a run. */
export const UNHEARD_TAIL_SECONDS = 1;

/**
 * Where the recovered meeting's audio is to be transcribed from: its start when no line came back,
 * the last line's end when the audio runs on past it; null when there is nothing to transcribe
 * (no audio, a further part of an earlier meeting, or lines that cover the audio).
 */
export function transcriptionStart(result: RecoveryResult): number | null {
  const audio = result.audioRecoveryStatus;
  if (audio.status !== 'success' || result.appended || result.folder === null || result.alreadyInLibrary) return null;
  if (result.lineCount === 0) return 0;
  const end = result.lastLineEnd;
  if (end === null || !(audio.estimated_duration_seconds - end >= UNHEARD_TAIL_SECONDS)) return null;
  return end;
}

/** Transcribes the recovered meeting's audio from `from` seconds on, in `language` ("auto" lets the model tell). */
export async function transcribeRecoveredAudio(meetingId: string, folder: string, language: string, from = 0): Promise<RecoveredTranscription> {
  const { ready } = await configuredSpeechModelReady(language === 'auto' ? undefined : language);
  if (!ready) return { kind: 'noModel' };
  await retranscriptionRuns.listen();
  const end = retranscriptionRuns.started(meetingId);
  try {
    await startWithSavedModel(
      Command.start_retranscription_command,
      { meetingId, meetingFolderPath: folder, ...(from > 0 ? { fromSeconds: from } : {}) },
      language,
    );
  } catch (error) {
    retranscriptionRuns.dropped(meetingId, errorText(error));
  }
  return end;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** Where the transcription of a recovered meeting's audio stands, when it needed one. */
export type TranscriptionState = { kind: 'running' } | RecoveredTranscription;

/** What came back, said in the recovery's toast: the audio with its length, and how many lines. */
export function recoveredText(t: Translate, result: RecoveryResult, transcription?: TranscriptionState): string {
  const audio = result.audioRecoveryStatus;
  const count = result.lineCount;
  if (audio.status !== 'success') {
    // A failed join keeps the checkpoints for another try.
    return t(audio.status === 'failed' ? 'recovered.linesAudioKept' : 'recovered.linesNoAudio', { count });
  }
  const duration = clock(audio.estimated_duration_seconds);
  if (count > 0) {
    const from = transcriptionStart(result);
    if (from === null || !transcription) return t('recovered.audioAndLines', { duration, count });
    switch (transcription.kind) {
      case 'running':
        return t('recovered.tailTranscribing', { duration, count, from: clock(from) });
      case 'done':
        // The audio after the last line held no further speech: the lines cover it.
        if (transcription.lines === 0) return t('recovered.audioAndLines', { duration, count });
        // Two counts, each with its own plural: the lines that came back, then those added.
        return t('recovered.tailTranscribed', {
          lines: t('recovered.audioAndLines', { duration, count }),
          added: t('recovered.tailAdded', { count: transcription.lines, from: clock(from) }),
        });
      case 'failed':
        // Where the audio left untranscribed begins: a time needs no plural of its own, a count of seconds would.
        return t('recovered.tailFailed', { duration, count, from: clock(from), error: transcription.error });
      case 'noModel':
        return t('recovered.tailNoModel', { duration, count, from: clock(from) });
    }
  }
  switch (transcription?.kind) {
    case 'running':
      return t('recovered.transcribing', { duration });
    case 'done':
      return t('recovered.transcribed', { duration, count: transcription.lines });
    case 'failed':
      return t('recovered.transcribeFailed', { duration, error: transcription.error });
    case 'noModel':
      return t('recovered.noModel', { duration });
    default:
      return t('recovered.audioOnly', { duration });
  }
}
