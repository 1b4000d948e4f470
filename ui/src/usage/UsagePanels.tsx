// What the models and speech engines were busy with, as estimates: the live panel beside a
// running recording (the last minutes by task, the graphics cards' memory, waiting requests),
// read every 10 s while it is open, and a meeting's panel with the usage stored for it and advice.
import { ChevronDown, ChevronRight, Gauge } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { formatNumber, labelColon, sizeUnit, useLanguage, useT } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { cn } from '../lib/utils';
import { Command, type LiveUsage, type UsageReport, type UsageTaskRow } from '../bridge/names';
import { failureText } from '../i18n/failure';

export const LIVE_USAGE_EVERY_MS = 10_000;

type Translate = ReturnType<typeof useT>;

/** A task's name in the interface language (the id itself when it has none), ⚡ after thinking mode. */
export function taskName(t: Translate, row: Pick<UsageTaskRow, 'task' | 'thinking'>): string {
  const key = `usage.task.${row.task}`;
  const name = t(key);
  return `${name === key ? row.task : name}${row.thinking ? ' ⚡' : ''}`;
}

/** Whole percent of a share; the bar is never narrower than 1 %. */
export function sharePercent(share: number): { label: number; bar: number } {
  const label = Math.round((Number.isFinite(share) ? share : 0) * 100);
  return { label, bar: Math.min(100, Math.max(1, label)) };
}

export const gigabytes = (mb: number, lang = 'en') => formatNumber(mb / 1024, lang, 1);

export function tokenText(row: Pick<UsageTaskRow, 'promptTokens' | 'completionTokens'>, lang = 'en'): string {
  return row.promptTokens === 0 && row.completionTokens === 0
    ? '–'
    : `${formatNumber(row.promptTokens, lang)} / ${formatNumber(row.completionTokens, lang)}`;
}

function Fold({ testId, children }: { testId: string; children: (open: boolean) => ReactNode }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <section data-testid={testId} data-open={open ? 'true' : 'false'} className="rounded-md border text-xs">
      <button type="button" data-testid={`${testId}-toggle`} aria-expanded={open} className="flex w-full items-center gap-1 px-2 py-1.5 text-left" onClick={() => setOpen(!open)}>
        {open ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
        <Gauge className="h-3.5 w-3.5 text-muted-foreground" />
        <span className="font-medium">{t('usage.title')}</span>
      </button>
      {open && <div className="flex flex-col gap-1.5 border-t px-2 py-1.5">{children(open)}</div>}
    </section>
  );
}

function LiveBody({ pending }: { pending?: number }) {
  const t = useT();
  const { lang } = useLanguage();
  const [usage, setUsage] = useState<LiveUsage | null>(null);
  useEffect(() => {
    let live = true;
    const read = () =>
      invoke(Command.usage_live).then(
        (answer) => live && setUsage(answer ?? null),
        () => {},
      );
    void read();
    const timer = window.setInterval(read, LIVE_USAGE_EVERY_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);
  return (
    <>
      {usage && <p className="text-muted-foreground">{t('usage.liveHint', { min: Math.round(usage.windowSec / 60) })}</p>}
      {usage && usage.tasks.length === 0 && <p data-testid="usage-none">{t('usage.none')}</p>}
      {usage?.tasks.map((row) => {
        const share = sharePercent(row.share);
        return (
          <div key={row.task} data-testid="usage-live-task" className="flex items-center gap-2">
            <span className="w-28 shrink-0 truncate">{taskName(t, row)}</span>
            <span className="h-1.5 flex-1 rounded-full bg-muted">
              <span className="block h-1.5 rounded-full bg-navy" style={{ width: `${share.bar}%` }} />
            </span>
            <span className="w-9 text-right tabular-nums">{formatPercentOf100(share.label, lang)}</span>
          </div>
        );
      })}
      {usage?.gpus.map((gpu) => (
        <p key={gpu.index} data-testid="usage-gpu" title={gpu.name}>
          {`GPU ${gpu.index}${labelColon(lang)}${gigabytes(gpu.usedMb, lang)} / ${gigabytes(gpu.totalMb, lang)} ${sizeUnit('GB', lang)}`}
        </p>
      ))}
      {typeof pending === 'number' && (
        <p data-testid="usage-pending" className={cn(pending > 2 && 'text-amber-700')}>
          {t('usage.pending', { n: pending })}
        </p>
      )}
    </>
  );
}

/** The live panel of a running recording; `pending` is the number of waiting model requests, when known. */
export function LiveUsagePanel({ pending }: { pending?: number }) {
  return <Fold testId="usage-live">{() => <LiveBody pending={pending} />}</Fold>;
}

function MeetingBody({ meetingId }: { meetingId: string }) {
  const { lang, t } = useLanguage();
  const [report, setReport] = useState<UsageReport | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke(Command.usage_meeting, { meetingId }).then(
      (answer) => live && setReport(answer ?? null),
      (error: unknown) => live && setFailed(failureText(error)),
    );
    return () => {
      live = false;
    };
  }, [meetingId]);
  if (failed) return <p className="text-brand-text">{failed}</p>;
  if (!report) return null;
  if (report.rows.length === 0) return <p data-testid="usage-none-meeting">{t('usage.noneMeeting')}</p>;
  return (
    <>
      <p className="text-muted-foreground">{t('usage.estimate')}</p>
      <table data-testid="usage-meeting-rows" className="w-full">
        <thead>
          <tr className="text-left text-muted-foreground">
            <th className="font-medium">{t('usage.col.task')}</th>
            <th className="text-right font-medium">{t('usage.col.requests')}</th>
            <th className="text-right font-medium">{t('usage.col.busy')}</th>
            <th className="text-right font-medium">{t('usage.col.tokens')}</th>
          </tr>
        </thead>
        <tbody>
          {report.rows.map((row) => (
            <tr key={row.task} data-testid="usage-meeting-row" className="border-t">
              <td className="truncate py-0.5">{taskName(t, row)}</td>
              <td className="text-right tabular-nums">{formatNumber(row.requests, lang)}</td>
              <td className="text-right tabular-nums">{formatNumber(Math.round(row.busyMs / 1000), lang)}</td>
              <td className="text-right tabular-nums">{tokenText(row, lang)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {report.advice.map((code) => (
        <p key={code} data-testid="usage-advice" className="rounded bg-amber-50 px-1.5 py-1 text-amber-900">
          {t(`usage.advice.${code}`)}
        </p>
      ))}
    </>
  );
}

/** A saved meeting's usage, read once when the panel is opened. */
export function MeetingUsagePanel({ meetingId }: { meetingId: string }) {
  return <Fold testId="usage-meeting">{() => <MeetingBody meetingId={meetingId} />}</Fold>;
}
