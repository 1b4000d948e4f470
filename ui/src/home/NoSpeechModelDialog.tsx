// Asked before a recording starts when no speech model can transcribe it: says so, offers the
// speech model's download (or shows it running), tells where a model file the user already has
// goes, and offers to record this meeting now without a transcript.
import { Download, Mic } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { concreteLanguage, readExtraLanguages } from '../config/meetingLanguages';
import { itemKey, speechDownloadPlan, type DownloadItem } from '../config/speechModel';
import { formatSize, useLanguage } from '../i18n';
import { modelDownloadQueue, useModelDownloads } from '../models/ModelDownloads';
import { ModelsFolderHint } from '../models/ModelsFolderHint';

export type NoModelAnswer = 'recordOnly' | 'cancel';

/** The speech files the language in force still needs; empty while unknown or when none can help. */
function useMissingSpeechFiles(open: boolean): DownloadItem[] {
  const { lang } = useLanguage();
  const { selectedLanguage } = useConfig();
  const [missing, setMissing] = useState<DownloadItem[]>([]);
  useEffect(() => {
    if (!open) return;
    let live = true;
    const main = concreteLanguage(selectedLanguage, lang);
    speechDownloadPlan([main, ...readExtraLanguages(main)]).then(
      (plan) => live && setMissing(plan.filter((item) => item.kind === 'speech' && !item.optional && !item.ready)),
      () => live && setMissing([]),
    );
    return () => {
      live = false;
    };
  }, [open, selectedLanguage, lang]);
  return missing;
}

export function NoSpeechModelDialog({ open, onAnswer }: { open: boolean; onAnswer: (answer: NoModelAnswer) => void }) {
  const { lang, t } = useLanguage();
  const missing = useMissingSpeechFiles(open);
  const queue = useModelDownloads();
  const downloading = missing.filter((item) => queue.keys.includes(itemKey(item)) && !(itemKey(item) in queue.failures));
  const size = missing.reduce((sum, item) => sum + item.sizeMb, 0);
  const percent = downloading.length ? Math.min(...downloading.map((item) => queue.progress[itemKey(item)] ?? 0)) : null;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onAnswer('cancel')}>
      <DialogContent data-testid="no-speech-model" className="max-w-lg">
        <DialogHeader>
          <DialogTitle>{t('speechFiles.noModelTitle')}</DialogTitle>
          <DialogDescription>{t('speechFiles.noModelBody')}</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-3 text-sm">
          {percent !== null ? (
            <p data-testid="no-speech-model-downloading" className="rounded-md bg-sky-50 px-3 py-2">
              {t('speechFiles.noModelDownloading', { percent })}
            </p>
          ) : (
            missing.length > 0 && (
              <Button data-testid="no-speech-model-download" variant="outline" className="justify-start gap-2" onClick={() => modelDownloadQueue().queue(missing)}>
                <Download className="h-4 w-4" />
                {t('speechFiles.noModelDownload', { size: formatSize(size, lang) })}
              </Button>
            )
          )}
          <ModelsFolderHint testId="no-speech-model-by-hand" />
          <div className="flex flex-col gap-1 rounded-md border px-3 py-2">
            <Button data-testid="no-speech-model-record-only" className="justify-start gap-2" onClick={() => onAnswer('recordOnly')}>
              <Mic className="h-4 w-4" />
              {t('speechFiles.recordWithout')}
            </Button>
            <span className="text-xs text-muted-foreground">{t('speechFiles.recordWithoutHint')}</span>
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" data-testid="no-speech-model-cancel" onClick={() => onAnswer('cancel')}>
            {t('x151.cancel')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
