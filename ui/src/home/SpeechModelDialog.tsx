// The speech-model dialog: opened when a start finds no usable speech model or the transcription
// reports a fault the user can fix. It leads to the speech-model settings.
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { useLanguage } from '../i18n';
import { navigate } from '../lib/router';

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
