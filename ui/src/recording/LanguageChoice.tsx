// The meeting-language picker, the dialog that confirms the language before a recording, the
// button that shows and changes the choice, and the translation-model watcher.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import {
  EXTRA_LANGUAGE_CHOICES,
  MEETING_LANGUAGES,
  TAIWANESE,
  concreteLanguage,
  isAutomaticLanguage,
  languageName,
  languagesForChoosing,
  readConfirmEveryRecording,
  readExtraLanguages,
  registerStartGuard,
  shouldShowSpeechConfirmation,
  takeSkipConfirmOnce,
  writeConfirmEveryRecording,
  writeExtraLanguages,
} from '../config/meetingLanguages';
import { chooseSpeechModelAutomatically, currentTranscriptPick, supportsLanguage } from '../config/speechModel';
import { useLanguage } from '../i18n';
import { navigate } from '../lib/router';
import { readSession, writeSession } from '../lib/storage';
import { toast } from '../components/toast';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { modelDownloadQueue, readDownloadItems } from '../models/ModelDownloads';
import { logFailure } from '../lib/failure';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { TRANSLATION_MODEL_ID } from '../models/modelNames';

const MEETING_CODES = new Set(MEETING_LANGUAGES.map(([code]) => code));

export function LanguagePicker(props: {
  primary: string;
  extras: string[];
  confirm?: boolean;
  onPrimary: (code: string) => void;
  onExtras: (codes: string[]) => void;
  onConfirm?: (on: boolean) => void;
  autoFocus?: boolean;
}) {
  const { lang, t } = useLanguage();
  const { primary, extras, onPrimary, onExtras, autoFocus = true } = props;
  const choices = EXTRA_LANGUAGE_CHOICES.filter((code) => MEETING_CODES.has(code) && code !== primary);
  return (
    <div className="space-y-4">
      <div>
        <select
          data-testid="meeting-language"
          aria-label={t('asrLang.primary')}
          autoFocus={autoFocus}
          value={primary}
          onChange={(e) => {
            onPrimary(e.target.value);
            onExtras(extras.filter((code) => code !== e.target.value));
          }}
          className="h-10 w-full rounded-md border border-input bg-white px-3 text-sm"
        >
          {languagesForChoosing(lang, primary).map((code) => (
            <option key={code} value={code}>
              {languageName(code, lang)}
            </option>
          ))}
        </select>
        {primary === TAIWANESE && <p className="mt-1 text-xs text-warm-ink">{t('v187.lang.taigiNote')}</p>}
      </div>
      <div className="grid grid-cols-2 gap-2 sm:grid-cols-3" role="group" aria-label={t('asrLang.extras')}>
        {choices.map((code) => (
          <label key={code} className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={extras.includes(code)}
              onChange={(e) => onExtras(e.target.checked ? [...extras, code] : extras.filter((c) => c !== code))}
            />
            {languageName(code, lang)}
          </label>
        ))}
      </div>
      <p className="text-xs text-muted-foreground">{t('asrLang.mixedHint')}</p>
      {props.onConfirm && (
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={props.confirm ?? true} onChange={(e) => props.onConfirm?.(e.target.checked)} />
          {t('asrLang.confirmEvery')}
        </label>
      )}
    </div>
  );
}

/** Whether the configured speech model can transcribe the language; shows how to fix it if not. */
async function checkModelFor(language: string, uiLanguage: string, t: (key: string, values?: Record<string, unknown>) => string): Promise<boolean> {
  await chooseSpeechModelAutomatically(language);
  const pick = await currentTranscriptPick().catch(logFailure('currentTranscriptPick', null));
  if (!pick || isAutomaticLanguage(language) || supportsLanguage(pick, language)) return true;
  toast.error(t('v187.asr.noModelFor', { language: languageName(language, uiLanguage) }), {
    duration: 15_000,
    action: { label: t('v187.home.goSettings'), onClick: () => navigate('/settings?tab=Transcriptionmodels') },
  });
  return false;
}

export const PENDING_DOWNLOADS_KEY = 'tovrinax.downloads.pending';

/**
 * Mounted once in the main window: starts the downloads the first run left pending, keeps the
 * automatic speech-model choice in step with the meeting language and asks for the language
 * before a recording when that is needed.
 */
export function MeetingLanguageGate() {
  const { lang, t } = useLanguage();
  const { selectedLanguage, setSelectedLanguage, transcriptModelConfig, setTranscriptModelConfig } = useConfig();
  const [open, setOpen] = useState(false);
  const [primary, setPrimary] = useState('');
  const [extras, setExtras] = useState<string[]>([]);
  const [confirm, setConfirm] = useState(true);
  const pending = useRef<((answer: boolean) => void) | null>(null);

  useEffect(() => {
    const raw = readSession(PENDING_DOWNLOADS_KEY);
    if (!raw) return;
    writeSession(PENDING_DOWNLOADS_KEY, null);
    modelDownloadQueue().queue(readDownloadItems(raw));
  }, []);

  useWindowEvent<{ provider: string; model: string }>(WindowEvent.asrModel, (detail) => {
    if (detail?.provider && detail.model) setTranscriptModelConfig((c) => ({ ...c, provider: detail.provider, model: detail.model }));
  });
  const rechoose = useCallback(() => void chooseSpeechModelAutomatically(selectedLanguage), [selectedLanguage]);
  useEffect(rechoose, [rechoose]);
  useWindowEvent(WindowEvent.modelsChanged, rechoose);
  useBridgeEvent(AppEvent.gpu_state_changed, rechoose);

  const answer = (value: boolean) => {
    pending.current?.(value);
    pending.current = null;
  };

  useEffect(
    () =>
      registerStartGuard(async () => {
        const skipOnce = takeSkipConfirmOnce();
        const confirmEvery = readConfirmEveryRecording();
        if (
          !shouldShowSpeechConfirmation({
            language: selectedLanguage,
            parakeet: transcriptModelConfig.provider === 'parakeet',
            skipOnce,
            confirmEveryRecording: confirmEvery,
          })
        )
          return checkModelFor(selectedLanguage, lang, t).catch(logFailure('checkModelFor', true));
        const main = concreteLanguage(selectedLanguage, lang);
        setPrimary(main);
        setExtras(readExtraLanguages(main));
        setConfirm(confirmEvery);
        answer(false);
        setOpen(true);
        return new Promise<boolean>((resolve) => (pending.current = resolve));
      }),
    [selectedLanguage, transcriptModelConfig.provider, lang, t],
  );

  const start = (event: FormEvent) => {
    event.preventDefault();
    setSelectedLanguage(primary);
    writeExtraLanguages(extras, primary);
    writeConfirmEveryRecording(confirm);
    setOpen(false);
    const resolve = pending.current;
    pending.current = null;
    checkModelFor(primary, lang, t)
      .catch(logFailure('checkModelFor', true))
      .then((ok) => resolve?.(ok));
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) {
          setOpen(false);
          answer(false);
        }
      }}
    >
      <DialogContent>
        <form onSubmit={start} className="space-y-4">
          <DialogHeader>
            <DialogTitle>{t(isAutomaticLanguage(selectedLanguage) ? 'asrLang.mustChoose' : 'asrLang.title')}</DialogTitle>
            <DialogDescription>{t('v187.onboard.langHint')}</DialogDescription>
          </DialogHeader>
          <LanguagePicker primary={primary} extras={extras} confirm={confirm} onPrimary={setPrimary} onExtras={setExtras} onConfirm={setConfirm} />
          <DialogFooter>
            <Button type="button" variant="outline" onClick={() => (setOpen(false), answer(false))}>
              {t('asrLang.cancel')}
            </Button>
            <Button type="submit">{t('asrLang.start')}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

/** Shows the meeting language next to the record controls and changes it. */
export function LanguageButton({ className }: { className?: string }) {
  const { lang, t } = useLanguage();
  const { selectedLanguage, setSelectedLanguage, transcriptModelConfig } = useConfig();
  const [open, setOpen] = useState(false);
  const [primary, setPrimary] = useState('');
  const [extras, setExtras] = useState<string[]>([]);
  const [confirm, setConfirm] = useState(true);
  if (transcriptModelConfig.provider === 'parakeet') return null;
  const automatic = isAutomaticLanguage(selectedLanguage);
  const stored = automatic ? [] : readExtraLanguages(selectedLanguage);
  const label = automatic
    ? t('asrLang.notSet')
    : languageName(selectedLanguage, lang) + (stored.length ? ' + ' + stored.map((c) => languageName(c, lang)).join(t('v187.models.listSeparator')) : '');
  const openPicker = () => {
    const main = concreteLanguage(selectedLanguage, lang);
    setPrimary(main);
    setExtras(readExtraLanguages(main));
    setConfirm(readConfirmEveryRecording());
    setOpen(true);
  };
  const save = (event: FormEvent) => {
    event.preventDefault();
    setSelectedLanguage(primary);
    writeExtraLanguages(extras, primary);
    writeConfirmEveryRecording(confirm);
    setOpen(false);
  };
  return (
    <>
      <button
        type="button"
        data-testid="meeting-language-chip"
        title={t('asrLang.buttonHint')}
        onClick={openPicker}
        className={cn(
          'max-w-full truncate rounded-full border px-3 py-1 text-sm',
          automatic ? 'border-warm bg-warm-soft text-warm-ink' : 'border-input bg-white text-foreground',
          className,
        )}
      >
        {label}
      </button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent>
          <form onSubmit={save} className="space-y-4">
            <DialogHeader>
              <DialogTitle>{t('asrLang.title')}</DialogTitle>
              <DialogDescription>{t('v187.onboard.langHint')}</DialogDescription>
            </DialogHeader>
            <LanguagePicker primary={primary} extras={extras} confirm={confirm} onPrimary={setPrimary} onExtras={setExtras} onConfirm={setConfirm} />
            <DialogFooter>
              <Button type="button" variant="outline" onClick={() => setOpen(false)}>
                {t('asrLang.cancel')}
              </Button>
              <Button type="submit">{t('asrLang.save')}</Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </Dialog>
    </>
  );
}

export interface TranslationModelState {
  kind: 'translation';
  id: string;
  sizeMb: number;
  ready: boolean;
  languages: string[];
}


/** Whether the translation model is downloaded; checked now, every 5 s and after model changes. */
export function useTranslationModel(): TranslationModelState | null {
  const [state, setState] = useState<TranslationModelState | null>(null);
  const check = useCallback(() => {
    Promise.all([
      invoke(Command.builtin_ai_list_models),
      invoke(Command.builtin_ai_is_model_ready, { modelName: TRANSLATION_MODEL_ID, refresh: true }),
    ])
      .then(([models, ready]) => {
        const entry = Array.isArray(models) ? models.find((m) => m.name === TRANSLATION_MODEL_ID) : undefined;
        if (entry && entry.size_mb > 0) setState({ kind: 'translation', id: TRANSLATION_MODEL_ID, sizeMb: entry.size_mb, ready: ready === true, languages: [] });
      })
      .catch(() => console.warn('Could not check the translation model'));
  }, []);
  useEffect(() => {
    check();
    const timer = setInterval(check, 5000);
    return () => clearInterval(timer);
  }, [check]);
  useWindowEvent(WindowEvent.modelsChanged, check);
  return state;
}
