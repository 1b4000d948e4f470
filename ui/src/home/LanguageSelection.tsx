// The transcription language as the live view's language dialog offers it: the speech model's 99
// languages in its own order (Traditional Chinese after Chinese), each named in the interface
// language with its code, and what the choice means for the transcript.
import { Languages } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { isAutomaticLanguage, languageName, MEETING_LANGUAGES } from '../config/meetingLanguages';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';

/** The languages offered: every code of the list but the two automatic ones. */
export const TRANSCRIPTION_LANGUAGES: readonly string[] = MEETING_LANGUAGES.map(([code]) => code).filter((code) => !isAutomaticLanguage(code));

/** "Welsh (cy)": the name in the interface language, then the code. */
export function languageChoiceLabel(code: string, uiLanguage: string): string {
  return `${languageName(code, uiLanguage)} (${code})`;
}

export function LanguageSelection({ disabled }: { disabled: boolean }) {
  const { lang, t } = useLanguage();
  const { selectedLanguage, setSelectedLanguage } = useConfig();
  const name = languageName(selectedLanguage || 'auto', lang);

  const choose = (code: string) => {
    try {
      setSelectedLanguage(code);
      toast.success(t('up.LanguageSelection.x1'), { description: t('up.LanguageSelection.x6', { v1: languageName(code, lang) }) });
    } catch (error) {
      toast.error(t('up.LanguageSelection.x2'), { description: errorText(error) });
    }
  };

  return (
    <div className="flex flex-col gap-3 text-sm">
      <select
        data-testid="language-selection"
        aria-label={t('up.SettingsModal.x7')}
        value={selectedLanguage}
        disabled={disabled}
        onChange={(event) => choose(event.target.value)}
        className="h-10 w-full rounded-md border border-input bg-white px-3"
      >
        {/* An automatic choice is known but not offered: it stays shown until another is made. */}
        {isAutomaticLanguage(selectedLanguage) && <option value={selectedLanguage}>{name}</option>}
        {TRANSCRIPTION_LANGUAGES.map((code) => (
          <option key={code} value={code}>
            {languageChoiceLabel(code, lang)}
          </option>
        ))}
      </select>
      <p>
        {t('up.LanguageSelection.x3')} <strong className="font-medium">{name}</strong>
      </p>
      <p data-testid="language-selection-note" className="text-xs text-muted-foreground">
        {selectedLanguage === 'auto-translate'
          ? `🌐 ${t('up.LanguageSelection.x5')}`
          : isAutomaticLanguage(selectedLanguage)
            ? `⚠️ ${t('up.LanguageSelection.x4')}`
            : t('up.LanguageSelection.x7', { name })}
      </p>
    </div>
  );
}

/** The live view's language button and its dialog; whisper models only, as they hear every listed language. */
export function LanguageDialogButton({ disabled }: { disabled: boolean }) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button variant="outline" size="sm" data-testid="live-language" title={t('up.TranscriptPanel.x2')} onClick={() => setOpen(true)}>
        <Languages /> {t('x151.language')}
      </Button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent data-testid="language-dialog">
          <DialogHeader>
            <DialogTitle>{t('up.SettingsModal.x7')}</DialogTitle>
          </DialogHeader>
          <LanguageSelection disabled={disabled} />
          <DialogFooter>
            <Button onClick={() => setOpen(false)}>{t('x151.done')}</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
