// The progress of a file's transcription (import or retranscription): a bar, the stage and the
// rounded percentage, and what is being done.
import { useT } from '../i18n';
import { progressText, progressWidth, stageLabel, type RunProgress } from '../lib/speechRun';

export function RunProgressView({ progress, testId }: { progress: RunProgress | null; testId: string }) {
  const t = useT();
  const width = progressWidth(progress);
  return (
    <div data-testid={testId} className="flex flex-col gap-2">
      <div className="h-2 w-full overflow-hidden rounded bg-gray-200">
        <div className="h-full bg-navy transition-all" style={{ width: `${width}%` }} />
      </div>
      <div className="flex justify-between text-xs text-muted-foreground">
        <span data-testid={`${testId}-stage`}>{progress ? stageLabel(t, progress.stage) : ''}</span>
        <span>{Math.round(width)}%</span>
      </div>
      <p data-testid={`${testId}-text`} className="text-sm">
        {progressText(t, progress)}
      </p>
    </div>
  );
}
