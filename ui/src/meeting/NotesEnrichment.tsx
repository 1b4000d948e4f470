// The user's own note lines with the AI's supplement lines under each, shown under the summary,
// and the button that asks for a new pass (first time, after a failure, after the notes changed).
import { Loader2, Sparkles } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { failureText } from '../i18n/failure';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { AppEvent, Command, type EnrichStatus } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { logFailure } from '../lib/failure';

export type { EnrichStatus };

/** "mm:ss", or "h:mm:ss" from an hour on. */
export function clockText(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  const minutes = Math.floor((whole % 3600) / 60);
  if (whole < 3600) return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
  return `${Math.floor(whole / 3600)}:${two(minutes)}:${two(whole % 60)}`;
}

/** Which new pass the section offers, if any. */
export function retryOffer(record: EnrichStatus): 'add' | 'retry' | 'again' | null {
  if (record.status === 'running') return null;
  if (record.status === 'none') return record.hasNotes ? 'add' : null;
  if (record.status === 'failed' || record.status === 'partial') return 'retry';
  return record.stale ? 'again' : null;
}

const offerKey = { add: 'enrich.s5', retry: 'enrich.s6', again: 'enrich.s7' } as const;

function TimeButton({ seconds }: { seconds: number }) {
  const t = useT();
  return (
    <button
      type="button"
      title={t('enrich.s1')}
      className="mr-1 font-mono text-xs text-navy hover:underline"
      onClick={() => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time: seconds } }))}
    >
      [{clockText(seconds)}]
    </button>
  );
}

/** The section; hidden until the summary is ready, and while there are neither notes nor items. */
export function NotesEnrichmentSection({ meetingId, summaryReady }: { meetingId: string; summaryReady: boolean }) {
  const t = useT();
  const [record, setRecord] = useState<EnrichStatus | null>(null);
  const asked = useRef(0);
  const reload = useCallback(() => {
    const ask = ++asked.current;
    invoke(Command.notes_enrich_get, { meetingId })
      .catch(logFailure(Command.notes_enrich_get, null))
      .then((answer) => ask === asked.current && setRecord(answer ?? null));
  }, [meetingId]);
  useEffect(() => setRecord(null), [meetingId]);
  useEffect(() => {
    if (summaryReady) reload();
  }, [reload, summaryReady]);
  useBridgeEvent(AppEvent.notes_enrich_updated, (payload) => {
    if (payload?.meetingId === meetingId) reload();
  });

  if (!summaryReady || !record || (!record.hasNotes && record.items.length === 0)) return null;
  const running = record.status === 'running';
  const offer = retryOffer(record);
  const retry = () => {
    setRecord((shown) => shown && { ...shown, status: 'running' });
    invoke(Command.notes_enrich_retry, { meetingId }).catch((error) => {
      toast.error(t('enrich.s2', { v1: errorText(error) }));
      reload();
    });
  };

  return (
    <section data-testid="notes-enrichment" className="mt-4 rounded-xl border bg-white p-4">
      <div className="mb-2 flex items-center gap-2">
        <Sparkles className="h-4 w-4 text-navy" />
        <h3 className="flex-1 text-sm font-semibold">{t('enrich.s3')}</h3>
        {running && (
          <span data-testid="notes-enrichment-running" className="flex items-center gap-1 text-xs text-muted-foreground">
            <Loader2 className="h-3 w-3 animate-spin" />
            {t('enrich.s4')}
          </span>
        )}
        {offer && (
          <Button
            data-testid="notes-enrichment-retry"
            size="sm"
            variant="outline"
            title={offer === 'retry' && record.error ? failureText(record.error, t) : undefined}
            onClick={retry}
          >
            {t(offerKey[offer])}
          </Button>
        )}
      </div>
      {record.items.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t('enrich.s8')}</p>
      ) : (
        <ul className="space-y-1 text-sm">
          {record.items.map((item, index) =>
            item.heading ? (
              <li key={index} className="pt-2 font-semibold">
                {item.text.replace(/^#+/, '').trim()}
              </li>
            ) : (
              <li key={index} data-testid="notes-enrichment-item">
                <div>
                  {item.timeSec !== null && <TimeButton seconds={item.timeSec} />}
                  {item.text.replace(/^- /, '')}
                  {running && item.status === 'pending' && <span className="ml-2 text-xs text-muted-foreground">{t('enrichUi.x1')}</span>}
                  {item.status === 'failed' && <span className="ml-2 text-xs text-brand-text">{t('enrichUi.x2')}</span>}
                </div>
                {item.additions.length > 0 && (
                  <ul className="ml-5 mt-0.5 space-y-0.5 text-muted-foreground">
                    {item.additions.map((addition, at) => (
                      <li key={at} data-testid="notes-enrichment-addition">
                        <span className="mr-1 rounded bg-navy-soft px-1 text-[10px] font-semibold text-navy">AI</span>
                        {addition.t !== null && <TimeButton seconds={addition.t} />}
                        {addition.text}
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ),
          )}
        </ul>
      )}
    </section>
  );
}
