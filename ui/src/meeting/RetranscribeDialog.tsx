// Transcribing the meeting again from its recording: the language to hear, then the back end's
// progress until the new rows are there. The user's marked lines stay; the other lines are
// replaced.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { LanguageChoice, RunError, RunProgressView } from '../components/RunProgress';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useT } from '../i18n';
import { startWithSavedModel, type RunProgress } from '../lib/speechRun';
import { errorText, toast } from '../lib/toast';
import { useBridgeEvent } from '../lib/useBridgeEvent';

type Status = 'idle' | 'running' | 'error';

export function RetranscribeDialog({
  open,
  meetingId,
  folderPath,
  onClose,
  onDone,
}: {
  open: boolean;
  meetingId: string;
  folderPath: string | null | undefined;
  onClose: () => void;
  onDone: () => void;
}) {
  const t = useT();
  const [language, setLanguage] = useState('auto');
  const [status, setStatus] = useState<Status>('idle');
  const [progress, setProgress] = useState<RunProgress | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!open) return;
    setStatus('idle');
    setProgress(null);
    setError('');
  }, [open]);

  const running = open && status === 'running';
  const mine = (payload: { meeting_id?: string }) => payload?.meeting_id === meetingId;
  useBridgeEvent<RunProgress & { meeting_id: string }>('retranscription-progress', (payload) => {
    if (mine(payload)) setProgress(payload);
  }, running);
  useBridgeEvent<{ meeting_id: string; segments_count: number }>('retranscription-complete', (payload) => {
    if (!mine(payload)) return;
    toast.success(t('x151.retx_done', { n: payload.segments_count }));
    onDone();
    onClose();
  }, running);
  useBridgeEvent<{ meeting_id: string; error: string }>('retranscription-error', (payload) => {
    if (!mine(payload)) return;
    setError(payload.error || t('v187.err.generic'));
    setStatus('error');
  }, running);

  const start = async () => {
    if (!folderPath) {
      setError('Meeting folder path not available');
      setStatus('error');
      return;
    }
    setProgress(null);
    setStatus('running');
    try {
      await startWithSavedModel('start_retranscription_command', { meetingId, meetingFolderPath: folderPath }, language);
    } catch (failure) {
      setError(errorText(failure) || t('v187.err.generic'));
      setStatus('error');
    }
  };

  const cancel = async () => {
    try {
      await invoke('cancel_retranscription_command');
      toast.info(t('up.RetranscribeDialog.x4'));
    } catch (failure) {
      console.warn('Retranscription could not be cancelled', failure);
    }
    onClose();
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !running && onClose()}>
      <DialogContent
        data-testid="retranscribe-dialog"
        onEscapeKeyDown={(event) => running && event.preventDefault()}
        onPointerDownOutside={(event) => running && event.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>{t(status === 'error' ? 'up.RetranscribeDialog.x5' : 'up.RetranscribeDialog.x6')}</DialogTitle>
          <DialogDescription>{t(status === 'error' ? 'v187.retx.failed' : 'v187.retx.hint')}</DialogDescription>
        </DialogHeader>
        {status === 'running' ? (
          <RunProgressView progress={progress} testId="retranscribe-progress" />
        ) : status === 'error' ? (
          <RunError text={error} testId="retranscribe-error" />
        ) : (
          <div className="flex flex-col gap-3 text-sm">
            <p className="rounded-md border border-amber-200 bg-amber-50 p-3">{t('retranscribe.x1')}</p>
            <LanguageChoice label={t('up.RetranscribeDialog.x1')} value={language} onChange={setLanguage} testId="retranscribe-language" />
          </div>
        )}
        <DialogFooter className="gap-2">
          {status === 'running' ? (
            <Button data-testid="retranscribe-cancel" variant="outline" onClick={() => void cancel()}>
              {t('x151.cancel')}
            </Button>
          ) : status === 'error' ? (
            <>
              <Button variant="outline" onClick={onClose}>
                {t('x151.close')}
              </Button>
              <Button onClick={() => setStatus('idle')}>{t('up.RetranscribeDialog.x10')}</Button>
            </>
          ) : (
            <Button data-testid="retranscribe-start" onClick={() => void start()}>
              {t('up.RetranscribeDialog.x9')}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
