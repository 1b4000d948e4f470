// Transcribing the meeting again from its recording: the language to hear, then the back end's
// progress until the new rows are there. The user's marked lines stay; the other lines are
// replaced.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { LanguageChoice, RunError, RunProgressView } from '../runs/RunProgress';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useLanguage, useT } from '../i18n';
import { useConfig } from '../config/ConfigContext';
import { concreteLanguage } from '../config/meetingLanguages';
import { retranscriptionRuns, useRetranscriptionProgress, type RunEnd } from '../runs/retranscriptionRuns';
import { startWithSavedModel } from '../runs/speechRun';
import { errorText, toast } from '../components/toast';
import { Command } from '../bridge/names';
import { failureText } from '../i18n/failure';
import { askPlayableFile } from '../bridge/media';

/** Whether the meeting still has a recording to hear; a failed look is no answer. */
async function recordingGone(meetingId: string): Promise<boolean> {
  try {
    return !(await askPlayableFile(meetingId, () => {}));
  } catch (failure) {
    console.warn('Could not look for the meeting recording', failure);
    return false;
  }
}

type Status = 'idle' | 'running' | 'error';

export function RetranscribeDialog({
  open,
  meetingId,
  folderPath,
  first = false,
  onClose,
  onDone,
  onRecordingGone,
}: {
  open: boolean;
  meetingId: string;
  folderPath: string | null | undefined;
  /** The meeting has no lines yet: this makes its first transcript. */
  first?: boolean;
  onClose: () => void;
  onDone: () => void;
  /** The run failed because the recording is no longer there: the page stops offering another. */
  onRecordingGone?: () => void;
}) {
  const t = useT();
  const { lang } = useLanguage();
  const { selectedLanguage } = useConfig();
  const [language, setLanguage] = useState(() => concreteLanguage(selectedLanguage, lang));
  const [status, setStatus] = useState<Status>('idle');
  const [error, setError] = useState('');
  // A run that failed for want of its recording: trying again can only fail the same way.
  const [noRetry, setNoRetry] = useState(false);

  // Each opening starts from the meeting language, as the import did: automatic detection heard a
  // Mandarin meeting with English names in it as English and wrote it in Latin letters.
  const languageAtOpening = useRef('');
  languageAtOpening.current = concreteLanguage(selectedLanguage, lang);
  useEffect(() => {
    if (!open) return;
    setStatus('idle');
    setError('');
    setNoRetry(false);
    setLanguage(languageAtOpening.current);
  }, [open]);

  const running = open && status === 'running';
  const followed = useRetranscriptionProgress(meetingId);
  const progress = running ? (followed ?? null) : null;

  const start = async () => {
    if (!folderPath) {
      setError(t('meetingPage.noFolder'));
      setStatus('error');
      return;
    }
    setStatus('running');
    let end: Promise<RunEnd>;
    try {
      // Listening before the start: a short recording can be done before a late listener hears it.
      await retranscriptionRuns.listen();
      end = retranscriptionRuns.started(meetingId);
    } catch (failure) {
      setError(errorText(failure) || t('v187.err.generic'));
      setStatus('error');
      return;
    }
    try {
      await startWithSavedModel(Command.start_retranscription_command, { meetingId, meetingFolderPath: folderPath }, language);
    } catch (failure) {
      retranscriptionRuns.dropped(meetingId, errorText(failure));
    }
    const outcome = await end;
    if (outcome.kind === 'done') {
      toast.success(t('x151.retx_done', { n: outcome.lines }));
      onDone();
      onClose();
      return;
    }
    // The recording's folder may have gone (or lost its audio) since the page opened.
    if (await recordingGone(meetingId)) {
      setError(t('retranscribe.recordingGone', { folder: folderPath }));
      setNoRetry(true);
      setStatus('error');
      onRecordingGone?.();
      return;
    }
    setError(outcome.error ? failureText(outcome.error, t) : t('v187.err.generic'));
    setStatus('error');
  };

  const cancel = async () => {
    try {
      await invoke(Command.cancel_retranscription_command);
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
          <DialogTitle>{t(status === 'error' ? 'up.RetranscribeDialog.x5' : first ? 'v19.record.here' : 'up.RetranscribeDialog.x6')}</DialogTitle>
          <DialogDescription>{t(status === 'error' ? 'v187.retx.failed' : 'v187.retx.hint')}</DialogDescription>
        </DialogHeader>
        {status === 'running' ? (
          <RunProgressView progress={progress} testId="retranscribe-progress" />
        ) : status === 'error' ? (
          <RunError text={error} testId="retranscribe-error" />
        ) : (
          <div className="flex flex-col gap-3 text-sm">
            {!first && <p className="rounded-md border border-amber-200 bg-amber-50 p-3">{t('retranscribe.x1')}</p>}
            <LanguageChoice
              label={t('up.RetranscribeDialog.x1')}
              title={t('up.RetranscribeDialog.x7')}
              hint={t('up.RetranscribeDialog.x8')}
              value={language}
              onChange={setLanguage}
              testId="retranscribe-language"
            />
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
              {!noRetry && <Button onClick={() => setStatus('idle')}>{t('up.RetranscribeDialog.x10')}</Button>}
            </>
          ) : (
            <Button data-testid="retranscribe-start" onClick={() => void start()}>
              {t(first ? 'v19.record.here' : 'up.RetranscribeDialog.x9')}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/**
 * Above the transcript while its meeting is transcribed again (from the dialog, or after the
 * recovery of a recording that came back without lines): the progress, and the new lines read in
 * when it is done.
 */
export function RetranscriptionStrip({ meetingId, onDone }: { meetingId: string; onDone: () => void }) {
  const t = useT();
  const progress = useRetranscriptionProgress(meetingId);
  const running = progress !== undefined;
  const wasRunning = useRef(false);
  useEffect(() => {
    if (wasRunning.current && !running) onDone();
    wasRunning.current = running;
  }, [running, onDone]);
  if (!running) return null;
  return (
    <div data-testid="retranscription-strip" className="flex flex-col gap-1 rounded-md border bg-white px-3 py-2 text-sm">
      <span className="font-medium">{t('speechFiles.retranscribing')}</span>
      <RunProgressView progress={progress} testId="retranscription-strip-progress" />
    </div>
  );
}
