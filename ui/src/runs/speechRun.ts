// What the import and retranscription dialogs share: starting a file's transcription with the
// saved speech model, and the stage and message of the back end's progress events in the
// interface language.
import { invoke, type CommandName } from '../bridge';
import { isAutomaticLanguage } from '../config/meetingLanguages';
import { currentTranscriptPick } from '../config/speechModel';

export interface RunProgress {
  stage: string;
  message: string;
  progress_percentage: number;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

const STAGES = ['copying', 'decoding', 'resampling', 'vad', 'transcribing', 'saving', 'complete'];

/** The stage's name, or the stage as it came when it is not one of ours. */
export function stageLabel(t: Translate, stage: string): string {
  return STAGES.includes(stage) ? t(`v187.progress.${stage}`) : stage;
}

/** "Segment n of total" when the message counts pieces; otherwise the stage's name and "…". */
export function progressText(t: Translate, progress: RunProgress | null): string {
  if (!progress) return t('v187.progress.working');
  const counted = /segment\s+(\d+)\s+of\s+(\d+)/i.exec(progress.message);
  if (counted) return t('v187.progress.segment', { n: Number(counted[1]), total: Number(counted[2]) });
  return `${stageLabel(t, progress.stage)}…`;
}

/** The bar's width in percent: never above 100, never negative. */
export function progressWidth(progress: RunProgress | null): number {
  const value = Number(progress?.progress_percentage ?? 0);
  return Number.isFinite(value) ? Math.max(0, Math.min(100, value)) : 0;
}

/**
 * Starts `command` with `args` and the saved speech model; the language is null for automatic
 * detection and for the retired engine "parakeet", which chooses it itself.
 */
export async function startWithSavedModel(command: CommandName, args: Record<string, unknown>, language: string): Promise<void> {
  const pick = await currentTranscriptPick();
  await invoke(command, {
    ...args,
    language: isAutomaticLanguage(language) || pick?.provider === 'parakeet' ? null : language,
    model: pick?.model ?? null,
    provider: pick?.provider ?? null,
  });
}
