// The speech-model dialog: opened when a start finds no usable speech model or the transcription
// reports a fault the user can fix. It leads to the speech-model settings, or switches to
// record-only so the meeting can be recorded now and transcribed later.
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { useLanguage } from '../i18n';
import { navigate } from '../lib/router';
import { errorText, toast } from '../components/toast';
import { Command } from '../bridge/names';

/** Turns record-only on (which needs saved audio) and keeps every other preference. */
export async function switchToRecordOnly(): Promise<void> {
  const preferences = await invoke(Command.get_recording_preferences);
  await invoke(Command.set_recording_preferences, { preferences: { ...preferences, record_only: true, auto_save: true } });
}

export function SpeechModelDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { t } = useLanguage();
  const { showConfidenceIndicator, toggleConfidenceIndicator } = useConfig();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="speech-model-dialog">
        <DialogHeader>
          <DialogTitle>{t('v187.setup.speechTitle')}</DialogTitle>
        </DialogHeader>
        <Button
          variant="outline"
          onClick={() => {
            onOpenChange(false);
            navigate('/settings?tab=Transcriptionmodels');
          }}
        >
          {t('settings.tab.transcription')}
        </Button>
        <div className="flex flex-col gap-1 rounded-md border px-3 py-2 text-sm">
          <Button
            data-testid="speech-model-record-only"
            variant="outline"
            onClick={() =>
              void switchToRecordOnly().then(
                () => {
                  toast.success(t('v19.record.switched'));
                  onOpenChange(false);
                },
                (error) => toast.error(t('v19.record.switchFailed'), { description: errorText(error) }),
              )
            }
          >
            {t('v19.record.onlyTitle')}
          </Button>
          <span className="text-xs text-muted-foreground">{t('v19.record.onlyHint')}</span>
        </div>
        <label className="flex items-start gap-3 text-sm">
          <input type="checkbox" checked={showConfidenceIndicator} onChange={(e) => toggleConfidenceIndicator(e.target.checked)} />
          <span>
            <span className="font-medium">{t('up.SettingsModal.x11')}</span>
            <span className="block text-xs text-muted-foreground">{t('up.SettingsModal.x8')}</span>
          </span>
        </label>
        <DialogFooter>
          <Button onClick={() => onOpenChange(false)}>{t('x151.done')}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
