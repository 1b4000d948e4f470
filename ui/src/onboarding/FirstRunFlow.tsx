// The three first-run screens: interface language, meeting languages, files to download.
import { Check, CheckCircle2, Loader2, Lock, Sparkles, WifiOff } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { changeTranslatorSettings } from '../bridge/stored';
import { Button } from '../components/ui/button';
import { useConfig } from '../config/ConfigContext';
import { defaultLanguagesFor } from '../config/languages';
import { concreteLanguage, readExtraLanguages, writeExtraLanguages } from '../config/meetingLanguages';
import { setDefaultSummaryLanguage } from '../config/summaryLanguage';
import {
  bestInstalledModel,
  coversItem,
  initialSelection,
  installedSpeechModels,
  itemKey,
  machineSpeechProfile,
  readSpeechModelLists,
  selectionAfterReread,
  speechDownloadPlan,
  toggleSelection,
  type DownloadItem,
} from '../config/speechModel';
import { UI_LANGUAGES, UI_LANGUAGE_OWN_NAMES, formatSize, uiLanguageFromTag, useLanguage, type UiLanguage } from '../i18n';
import { writeLocal, writeSession } from '../lib/storage';
import { toast } from '../components/toast';
import { cn } from '../lib/utils';
import { modelItemLabel } from '../models/ModelDownloads';
import { ModelsFolderHint } from '../models/ModelsFolderHint';
import { LanguagePicker, PENDING_DOWNLOADS_KEY, useTranslationModel } from '../recording/LanguageChoice';
import { useOnboarding } from './OnboardingProvider';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { WindowEvent } from '../lib/windowEvents';

export const FIRST_RUN_LANGUAGES: readonly (readonly [UiLanguage, string])[] = UI_LANGUAGES.map(
  (code) => [code, UI_LANGUAGE_OWN_NAMES[code]] as const,
);

function Dots({ step, onGo }: { step: number; onGo: (step: number) => void }) {
  return (
    <div className="mb-6 flex items-center justify-center gap-3" aria-hidden="true">
      {[1, 2, 3].map((n) =>
        n < step ? (
          // A pointer shortcut only: the screens' own Back buttons serve the keyboard.
          <button key={n} type="button" tabIndex={-1} onClick={() => onGo(n)} className="flex h-6 w-6 items-center justify-center rounded-full bg-online text-white">
            <Check className="h-3.5 w-3.5" />
          </button>
        ) : (
          <span key={n} className={cn('rounded-full', n === step ? 'h-4 w-4 bg-navy' : 'h-3 w-3 bg-gray-300')} />
        ),
      )}
    </div>
  );
}

function WelcomeScreen() {
  const { lang, setSetting, t } = useLanguage();
  const { goToStep } = useOnboarding();
  const { setSelectedLanguage } = useConfig();
  const [choice, setChoice] = useState<UiLanguage>(() => uiLanguageFromTag(globalThis.navigator?.language));
  const [autostart, setAutostart] = useState(true);

  useEffect(() => {
    if (choice !== lang) setSetting(choice);
    // Only the language first derived from the system is applied by itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const pick = (code: UiLanguage) => {
    setChoice(code);
    setSetting(code);
  };

  const start = () => {
    setSetting(choice);
    const linked = defaultLanguagesFor(choice);
    setSelectedLanguage(linked.meeting);
    void setDefaultSummaryLanguage(linked.summary, choice);
    changeTranslatorSettings((settings) => (settings.target === 'auto' ? { ...settings, target: linked.translation } : settings)).catch(
      logFailure(Command.translator_set_settings),
    );
    writeLocal('tovrinax.autostartAsked', '1');
    invoke(Command.autostart_set, { enabled: autostart }).catch(logFailure(Command.autostart_set));
    goToStep(2);
  };

  return (
    <div className="space-y-4">
      <div className="text-center">
        <img src="/logo-collapsed.png" alt="" width={48} height={48} className="mx-auto mb-3 rounded-2xl" />
        <h1 className="text-3xl font-bold text-navy">{t('onboarding.welcome.title')}</h1>
        <p className="mt-2 text-muted-foreground">{t('onboarding.welcome.description')}</p>
      </div>
      <ul className="space-y-1.5 text-sm">
        {[
          [Lock, 'onboarding.welcome.private'],
          [Sparkles, 'onboarding.welcome.summaries'],
          [WifiOff, 'onboarding.welcome.offline'],
        ].map(([Icon, key]) => {
          const I = Icon as typeof Lock;
          return (
            <li key={key as string} className="flex items-center gap-2">
              <I className="h-4 w-4 shrink-0 text-online" />
              {t(key as string)}
            </li>
          );
        })}
      </ul>
      <div>
        <p className="mb-2 text-sm font-semibold">介面語言 · Language · Langue</p>
        <div className="grid grid-cols-2 gap-2" role="radiogroup">
          {FIRST_RUN_LANGUAGES.map(([code, name]) => (
            <button
              key={code}
              type="button"
              role="radio"
              aria-checked={choice === code}
              data-testid={`ui-language-${code}`}
              onClick={() => pick(code)}
              className={cn(
                'rounded-lg border px-3 py-1.5 text-left text-sm transition-colors',
                choice === code ? 'border-navy bg-navy-soft font-semibold text-navy' : 'bg-white hover:bg-gray-50',
              )}
            >
              {name}
            </button>
          ))}
        </div>
        <p className="mt-2 text-xs text-muted-foreground">{t('onboarding.welcome.languageHint')}</p>
      </div>
      <label className="flex items-start gap-2 text-sm">
        <input type="checkbox" className="mt-1" checked={autostart} onChange={(e) => setAutostart(e.target.checked)} />
        <span>
          {t('autostart.onboarding')}
          <span className="block text-xs text-muted-foreground">{t('autostart.hint')}</span>
        </span>
      </label>
      <div className="text-center">
        <Button size="lg" className="w-full" data-testid="first-run-start" onClick={start}>
          {t('onboarding.welcome.start')}
        </Button>
        <p className="mt-2 text-xs text-muted-foreground">{t('onboarding.welcome.time')}</p>
      </div>
    </div>
  );
}

function LanguagesScreen() {
  const { lang, t } = useLanguage();
  const { goToStep } = useOnboarding();
  const { selectedLanguage, setSelectedLanguage } = useConfig();
  const [primary, setPrimary] = useState(() => concreteLanguage(selectedLanguage, lang));
  const [extras, setExtras] = useState(() => readExtraLanguages(concreteLanguage(selectedLanguage, lang)));
  const next = () => {
    setSelectedLanguage(primary);
    writeExtraLanguages(extras, primary);
    goToStep(3);
  };
  return (
    <div className="space-y-6">
      <Dots step={2} onGo={goToStep} />
      <div>
        <h1 className="text-2xl font-bold text-navy">{t('v187.lang.question')}</h1>
        <p className="mt-1 text-sm text-muted-foreground">{t('v187.onboard.langHint')}</p>
      </div>
      <LanguagePicker primary={primary} extras={extras} onPrimary={setPrimary} onExtras={setExtras} />
      <Button size="lg" className="w-full" data-testid="first-run-next" onClick={next}>
        {t('v187.onboard.next')}
      </Button>
    </div>
  );
}

/** A line of the files screen: `usedModel` names the model on this computer that makes its file unnecessary. */
type FileItem = DownloadItem & { usedModel?: string };

function FilesScreen({ online }: { online: boolean }) {
  const { lang, t } = useLanguage();
  const { goToStep, selectedSummaryModel, completeOnboarding, isCompleting } = useOnboarding();
  const { selectedLanguage } = useConfig();
  const translation = useTranslationModel();
  const [items, setItems] = useState<FileItem[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  // A model file placed in the models folder while the screen is open (the screen names the folder)
  // is ready at once: the list is read again and no longer offers it for download.
  const [reads, setReads] = useState(0);
  const itemsRead = useRef<DownloadItem[] | null>(null);
  useWindowEvent(WindowEvent.modelsChanged, () => setReads((n) => n + 1));

  useEffect(() => {
    let live = true;
    (async () => {
      const main = concreteLanguage(selectedLanguage, lang);
      const languages = [main, ...readExtraLanguages(main)];
      const [plan, lists] = await Promise.all([speechDownloadPlan(languages), readSpeechModelLists()]);
      const [installed, profile] = await Promise.all([installedSpeechModels(lists), machineSpeechProfile(lists)]);
      // A language that a model on this computer already hears (one the user copied into the folder
      // this screen names) is transcribed with it: its file is not needed, as the home page and the
      // settings count it too. Only a complete file counts; one still copying or cut short does not.
      const usable = (item: DownloadItem): FileItem => {
        if (item.kind !== 'speech' || item.ready) return item;
        const pick = bestInstalledModel(installed, item.languages[0] ?? '', profile.gpuReady);
        return pick && coversItem(pick, item) ? { ...item, ready: true, usedModel: pick.model } : item;
      };
      const [models, ready] = await Promise.all([
        invoke(Command.builtin_ai_list_models).catch(logFailure(Command.builtin_ai_list_models, [])),
        selectedSummaryModel ? invoke(Command.builtin_ai_is_model_ready, { modelName: selectedSummaryModel, refresh: true }).catch(logFailure(Command.builtin_ai_is_model_ready, false)) : false,
      ]);
      const summarySize = (Array.isArray(models) ? models : []).find((m) => m.name === selectedSummaryModel)?.size_mb ?? 0;
      const required = plan.filter((i) => !i.optional).map(usable);
      const optional = plan.filter((i) => i.optional);
      const list: FileItem[] = [...required];
      if (translation) list.push(translation);
      list.push(...optional);
      if (selectedSummaryModel) list.push({ kind: 'summary', id: selectedSummaryModel, sizeMb: summarySize, ready: ready === true, languages: [], optional: true });
      if (!live) return;
      const before = itemsRead.current;
      itemsRead.current = list;
      setItems(list);
      setSelected((selected) => (before === null ? initialSelection(list) : selectionAfterReread(selected, before, list)));
    })().catch((error) => {
      console.warn('Could not list the files to download', error);
      if (live) setItems([]);
    });
    return () => {
      live = false;
    };
  }, [selectedLanguage, lang, selectedSummaryModel, translation, reads]);

  const notReady = (items ?? []).filter((i) => !i.ready);
  const ticked = notReady.filter((i) => selected.includes(itemKey(i)));
  const tickedSize = ticked.reduce((sum, i) => sum + i.sizeMb, 0);
  const disabled = busy || isCompleting;

  const finish = async (downloads: DownloadItem[]) => {
    if (disabled) return;
    setBusy(true);
    if (downloads.length) writeSession(PENDING_DOWNLOADS_KEY, JSON.stringify(downloads));
    try {
      await completeOnboarding();
      window.location.reload();
    } catch {
      toast.error(t('up.DownloadProgressStep.x3'), { description: t('up.DownloadProgressStep.x13') });
      setBusy(false);
    }
  };

  const required = (items ?? []).filter((i) => !i.optional || i.ready);
  const optional = (items ?? []).filter((i) => i.optional && !i.ready);

  const row = (item: FileItem) => (
    <li key={itemKey(item)} className="flex items-center gap-3 rounded-lg border bg-white px-3 py-2 text-sm">
      {item.ready ? (
        <CheckCircle2 className="h-4 w-4 shrink-0 text-online" />
      ) : (
        <input
          type="checkbox"
          aria-label={modelItemLabel(item, t, lang)}
          checked={selected.includes(itemKey(item))}
          onChange={() => setSelected((s) => toggleSelection(s, item, items ?? []))}
        />
      )}
      <span className="min-w-0 flex-1 truncate">{modelItemLabel(item, t, lang)}</span>
      <span className="shrink-0 text-xs text-muted-foreground">
        {item.usedModel ? t('speechFiles.inUse', { model: item.usedModel }) : item.sizeMb > 0 ? formatSize(item.sizeMb, lang) : ''}
      </span>
      {/* An optional file the user has not got is not needed: its heading already says it is optional. */}
      {(item.ready || !item.optional) && (
        <span
          data-testid="first-run-badge"
          className={cn(
            'shrink-0 rounded-full px-2 py-0.5 text-xs font-medium',
            item.ready ? 'bg-online-soft text-online-ink' : 'bg-warm-soft text-warm-ink',
          )}
        >
          {t(item.ready ? 'v187.models.ready' : 'v187.models.needed')}
        </span>
      )}
    </li>
  );

  return (
    <div className="space-y-5" data-testid="first-run-files" aria-busy={items === null}>
      <Dots step={3} onGo={goToStep} />
      <div>
        <h1 className="text-2xl font-bold text-navy">{t('v187.onboard.filesTitle')}</h1>
        <p className="mt-1 text-sm text-muted-foreground">{t('v187.onboard.filesHint')}</p>
      </div>
      {items === null ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="h-4 w-4 animate-spin" />
          {t('v187.shell.loading')}
        </p>
      ) : (
        <>
          <ul className="space-y-2" data-testid="first-run-required">{required.map(row)}</ul>
          {optional.length > 0 && (
            <div>
              <p className="mb-2 text-xs font-semibold uppercase text-muted-foreground">{t('v187.models.optionalHeading')}</p>
              <ul className="space-y-2" data-testid="first-run-optional">{optional.map(row)}</ul>
            </div>
          )}
          {/* The same sum the download button names: what is ticked, not everything that could be. */}
          {ticked.length > 0 && (
            <p className="text-sm text-muted-foreground" data-testid="first-run-total">
              {t('v187.onboard.total', { size: formatSize(tickedSize, lang) })}
            </p>
          )}
          <ModelsFolderHint testId="first-run-by-hand" />
        </>
      )}
      <div className="space-y-2">
        {items !== null && ticked.length > 0 ? (
          <>
            {/* Keys keep the buttons apart: a press aimed at "Later" while the list loads never lands on the download. */}
            <Button key="download" size="lg" className="w-full" disabled={disabled || !online} data-testid="first-run-download" onClick={() => void finish(ticked)}>
              {t('v187.onboard.downloadStart', { size: formatSize(tickedSize, lang) })}
            </Button>
            {!online && <p className="text-center text-xs text-warm-ink">{t('v1811.onboard.switchFirst')}</p>}
            <Button key="later" size="lg" variant="outline" className="w-full" disabled={disabled} data-testid="first-run-later" onClick={() => void finish([])}>
              {t('v187.onboard.later')}
            </Button>
            <p className="text-center text-xs text-muted-foreground">{t('v187.onboard.laterHint')}</p>
          </>
        ) : (
          <Button key="finish" size="lg" className="w-full" disabled={disabled} data-testid="first-run-finish" onClick={() => void finish([])}>
            {t(items === null ? 'v187.onboard.later' : 'v187.onboard.start')}
          </Button>
        )}
      </div>
      <button type="button" className="text-sm text-navy underline" onClick={() => goToStep(2)}>
        {t('v187.onboard.back')}
      </button>
    </div>
  );
}

export function FirstRunFlow({ online }: { online: boolean }) {
  const { currentStep, loaded } = useOnboarding();
  const screen = useMemo(() => (currentStep <= 1 ? 1 : currentStep === 2 ? 2 : 3), [currentStep]);
  return (
    <div data-testid="first-run" className="fixed inset-0 z-20 overflow-y-auto bg-background">
      {/* Below 1280 px the column keeps clear of the network box at the bottom left: beside it from
          768 px, above it in a narrower window. */}
      <div className="mx-auto flex min-h-full w-full max-w-[42rem] flex-col justify-center px-6 pb-40 pt-6 animate-fade-in-up md:max-w-[calc(42rem+17rem)] md:pb-6 md:pl-[18rem] xl:max-w-[42rem] xl:pl-6">
        {!loaded ? null : screen === 1 ? <WelcomeScreen /> : screen === 2 ? <LanguagesScreen /> : <FilesScreen online={online} />}
      </div>
    </div>
  );
}
