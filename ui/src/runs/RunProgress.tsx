// The parts of the import and retranscription dialogs: the language to hear, the progress of the
// run (a bar, the stage and the rounded percentage, and what is being done) and its error.
import { languageName, languagesForChoosing } from '../config/meetingLanguages';
import { useLanguage, useT } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { progressText, progressWidth, stageLabel, type RunProgress } from './speechRun';

export function RunProgressView({ progress, testId }: { progress: RunProgress | null; testId: string }) {
  const t = useT();
  const { lang } = useLanguage();
  const width = progressWidth(progress);
  const text = progressText(t, progress);
  // For a screen reader the bar is a progress bar that tells its value and what is being done, and
  // a new stage is announced as it comes (the percentage alone, which changes all the time, is not).
  return (
    <div data-testid={testId} className="flex flex-col gap-2">
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(width)}
        aria-valuetext={text}
        className="h-2 w-full overflow-hidden rounded bg-gray-200"
      >
        <div className="h-full bg-navy transition-all" style={{ width: `${width}%` }} />
      </div>
      <div className="flex justify-between text-xs text-muted-foreground">
        <span role="status">
          <span data-testid={`${testId}-stage`}>{progress ? stageLabel(t, progress.stage) : ''}</span>
        </span>
        <span>{formatPercentOf100(Math.round(width), lang)}</span>
      </div>
      <p data-testid={`${testId}-text`} className="text-sm">
        {text}
      </p>
    </div>
  );
}

export function LanguageChoice({
  label,
  value,
  onChange,
  testId,
  title,
  hint,
}: {
  label: string;
  value: string;
  onChange: (code: string) => void;
  testId: string;
  /** The list's tooltip. */
  title?: string;
  /** A line under the list. */
  hint?: string;
}) {
  const { lang } = useLanguage();
  return (
    <label className="flex flex-col gap-1">
      {label}
      <select data-testid={testId} title={title} value={value} onChange={(event) => onChange(event.target.value)} className="rounded-md border px-2 py-2">
        {['auto', ...languagesForChoosing(lang, value)].map((code) => (
          <option key={code} value={code}>
            {languageName(code, lang)}
          </option>
        ))}
      </select>
      {hint && <span className="text-xs text-muted-foreground">{hint}</span>}
    </label>
  );
}

export function RunError({ text, testId }: { text: string; testId: string }) {
  // Announced when it appears: the dialog's focus stays where it was.
  return (
    <p data-testid={testId} role="alert" className="rounded-md border border-red-200 bg-red-50 p-3 text-sm">
      {text}
    </p>
  );
}
