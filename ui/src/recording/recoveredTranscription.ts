// A recovered recording whose audio came back without transcript lines (the program stopped
// before the speech was transcribed): its audio is transcribed with the chosen speech model, as
// the meeting page's Retranscribe does, and the page says how many lines it made or why it could
// not.
import { clock } from '../lib/format';
import { retranscriptionRuns, type RunEnd } from '../runs/retranscriptionRuns';
import { startWithSavedModel } from '../runs/speechRun';
import { errorText } from '../components/toast';
import { configuredSpeechModelReady } from './speechModelCheck';
import type { RecoveryResult } from './recovery';
import { Command } from '../bridge/names';

export type RecoveredTranscription = RunEnd | { kind: 'noModel' };

/** Whether the recovered meeting is to be transcribed from its audio: audio, no lines, a meeting of its own. */
export function needsTranscription(result: RecoveryResult): boolean {
  return result.audioRecoveryStatus.status === 'success' && result.lineCount === 0 && !result.appended && result.folder !== null;
}

/** Transcribes the recovered meeting's audio in `language` ("auto" lets the model tell). */
export async function transcribeRecoveredAudio(meetingId: string, folder: string, language: string): Promise<RecoveredTranscription> {
  const { ready } = await configuredSpeechModelReady(language === 'auto' ? undefined : language);
  if (!ready) return { kind: 'noModel' };
  await retranscriptionRuns.listen();
  const end = retranscriptionRuns.started(meetingId);
  try {
    await startWithSavedModel(Command.start_retranscription_command, { meetingId, meetingFolderPath: folder }, language);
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
  if (count > 0) return t('recovered.audioAndLines', { duration, count });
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
