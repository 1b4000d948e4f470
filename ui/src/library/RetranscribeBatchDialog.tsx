// Transcribing the selected meetings again, one after another, with one model and language: the
// choice before the batch, then each meeting's state as the back end reports it. Closing the
// dialog does not stop the batch.
import { useEffect, useRef, useState } from 'react';
import { CheckCircle2, Circle, Loader2, MinusCircle, XCircle } from 'lucide-react';
import { invoke } from '../bridge';
import { RunError } from '../runs/RunProgress';
import { MissingModelNotice, RunLanguageSelect, RunModelSelect, useRunModelChoice } from '../runs/RunModelChoice';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { concreteLanguage, isAutomaticLanguage } from '../config/meetingLanguages';
import { useLanguage } from '../i18n';
import { readFailure } from '../i18n/failure';
import { isTechnicalText } from '../lib/technicalText';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type RetranscriptionBatchItem, type RetranscriptionBatchState } from '../bridge/names';

/** The counts a finished batch reports: "cancelled" items count with the skipped ones. */
export function batchCounts(items: readonly RetranscriptionBatchItem[]): { done: number; failed: number; skipped: number } {
  const count = (statuses: string[]) => items.filter((item) => statuses.includes(item.status)).length;
  return { done: count(['done']), failed: count(['failed']), skipped: count(['skipped', 'cancelled']) };
}

function StatusIcon({ status }: { status: string }) {
  if (status === 'done') return <CheckCircle2 className="h-4 w-4 text-green-600" aria-label={status} />;
  if (status === 'running') return <Loader2 className="h-4 w-4 animate-spin" aria-label={status} />;
  if (status === 'failed') return <XCircle className="h-4 w-4 text-red-600" aria-label={status} />;
  if (status === 'waiting') return <Circle className="h-4 w-4 text-muted-foreground" aria-label={status} />;
  return <MinusCircle className="h-4 w-4 text-muted-foreground" aria-label={status} />;
}

export function RetranscribeBatchDialog({
  open,
  meetingIds,
  onClose,
  onFinished,
}: {
  open: boolean;
  meetingIds: string[];
  onClose: () => void;
  onFinished: () => void;
}) {
  const { lang, t } = useLanguage();
  const { selectedLanguage } = useConfig();
  const [language, setLanguage] = useState(() => concreteLanguage(selectedLanguage, lang));
  const [batch, setBatch] = useState<RetranscriptionBatchState | null>(null);
  const [error, setError] = useState('');
  const [starting, setStarting] = useState(false);
  const { models, chosen, choose, fits } = useRunModelChoice(open, language);

  // Each opening starts from the meeting language, without the last batch unless it still runs. A
  // change of language while the dialog is open (here or in another window) leaves the choice made.
  const languageAtOpening = useRef('');
  languageAtOpening.current = concreteLanguage(selectedLanguage, lang);
  useEffect(() => {
    if (!open) return;
    setError('');
    setBatch(null);
    setLanguage(languageAtOpening.current);
    let live = true;
    invoke(Command.retranscribe_batch_status)
      .then((state) => live && state?.running && setBatch(state))
      .catch(logFailure(Command.retranscribe_batch_status));
    return () => {
      live = false;
    };
  }, [open]);

  useBridgeEvent(
    AppEvent.retranscription_batch_updated,
    (state) => {
      setBatch(state);
      if (state.running) return;
      toast.success(t('retxBatch.finished', batchCounts(state.items)));
      onFinished();
    },
    open,
  );

  const start = async () => {
    if (!chosen) return;
    setError('');
    setStarting(true);
    try {
      setBatch(
        await invoke(Command.retranscribe_batch_start, {
          meetingIds,
          language: isAutomaticLanguage(language) ? null : language,
          model: chosen.name,
          provider: chosen.provider,
        }),
      );
    } catch (failure) {
      // A batch or a meeting's retranscription that runs already is told by its kind, in any language.
      const text = errorText(failure);
      setError(readFailure(failure).kind === 'retranscriptionRunning' ? t('retxBatch.busy') : isTechnicalText(text) ? t('v187.err.generic') : text);
    } finally {
      setStarting(false);
    }
  };

  const items = batch?.items ?? [];
  const finished = items.filter((item) => item.status !== 'waiting' && item.status !== 'running').length;
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent data-testid="retranscribe-batch">
        <DialogHeader>
          <DialogTitle>{t('retxBatch.title', { n: batch ? items.length : meetingIds.length })}</DialogTitle>
          <DialogDescription>{t('retxBatch.hint')}</DialogDescription>
        </DialogHeader>
        {batch ? (
          <div className="flex flex-col gap-2 text-sm">
            <p data-testid="retranscribe-batch-progress">{t('retxBatch.progress', { done: finished, total: items.length })}</p>
            <ul className="flex max-h-72 flex-col gap-1 overflow-y-auto">
              {items.map((item, index) => (
                <li key={`${item.meeting_id}-${index}`} data-status={item.status} className="flex items-center gap-2">
                  <StatusIcon status={item.status} />
                  <span className="flex-1 truncate">{item.title || t('ask.s4')}</span>
                  {item.status === 'skipped' && <span className="text-xs text-muted-foreground">{t('retxBatch.noRecording')}</span>}
                  {item.status === 'failed' && (
                    <span className="text-xs text-red-600" title={item.error ?? undefined}>
                      {t('retxBatch.failed')}
                    </span>
                  )}
                </li>
              ))}
            </ul>
          </div>
        ) : (
          <div className="flex flex-col gap-3 text-sm">
            {models && !fits && <MissingModelNotice language={concreteLanguage(language, lang)} testId="retranscribe-batch-missing-model" />}
            <RunLanguageSelect chosen={chosen} language={language} onChoose={setLanguage} label={t('retxBatch.language')} testId="retranscribe-batch-language" />
            {models && models.length > 0 && (
              <RunModelSelect models={models} chosen={chosen} onChoose={choose} label={t('retxBatch.model')} testId="retranscribe-batch-model" />
            )}
            <p className="rounded-md border border-amber-200 bg-amber-50 p-3">{t('retxBatch.replaceWarning')}</p>
            {error && <RunError text={error} testId="retranscribe-batch-error" />}
          </div>
        )}
        <DialogFooter className="gap-2">
          {batch?.running ? (
            <Button data-testid="retranscribe-batch-stop" variant="outline" onClick={() => void invoke(Command.retranscribe_batch_cancel).catch(logFailure(Command.retranscribe_batch_cancel))}>
              {t('retxBatch.stop')}
            </Button>
          ) : (
            <Button variant="outline" onClick={onClose}>
              {t('retxBatch.close')}
            </Button>
          )}
          {!batch && (
            <Button data-testid="retranscribe-batch-start" disabled={!fits || meetingIds.length === 0 || starting} onClick={() => void start()}>
              {t('retxBatch.start')}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
