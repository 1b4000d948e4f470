// The Live translation tab: captions on or off, the language they are translated into, the
// built-in translation model, a test sentence, and the caption window's look. The tab edits the
// translator's one settings record; a change is written into the record as it is stored then.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { changeTranslatorSettings } from '../bridge/stored';
import { itemKey } from '../config/speechModel';
import { formatSize, useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { useChosenFields } from '../lib/useChosen';
import { failureOf } from '../models/downloadQueue';
import { failureSentence, modelDownloadQueue, useModelDownloads } from '../models/ModelDownloads';
import { builtinModelName } from '../models/modelNames';
import { useTranslationModel } from '../recording/LanguageChoice';
import { buttonClass, Section, SwitchRow } from './controls';
import { SharedModelNote } from './SharedModelNote';
import {
  targetChoices,
  targetName,
  TEST_SAMPLE_FOR_CHINESE,
  TRANSLATOR_DEFAULTS,
  withoutTrailingNote,
  withTranslatorDefaults,
} from '../config/liveTranslation';
import { AppEvent, Command, type TranslatorSettings } from '../bridge/names';

const browserLanguage = () => (typeof navigator === 'undefined' ? '' : navigator.language ?? '');

export function LiveTranslationTab() {
  const { t } = useLanguage();
  // A change made while the first read is under way is not undone by its answer: the change's own
  // write answers the record as it is then stored.
  const { value: settings, choose, unchoose, fill, set: setSettings } = useChosenFields<TranslatorSettings>(TRANSLATOR_DEFAULTS);
  const [read, setRead] = useState(false);
  const current = useRef(settings);
  current.current = settings;

  useEffect(() => {
    let live = true;
    invoke(Command.translator_get_settings)
      .then((answer) => live && fill(withTranslatorDefaults(answer)))
      .catch((error) => console.warn('Could not read the translator settings', error))
      .finally(() => live && setRead(true));
    return () => {
      live = false;
    };
  }, [fill]);
  useBridgeEvent(AppEvent.translator_settings_changed, (payload) => setSettings(withTranslatorDefaults(payload)));

  // The change goes into the record as stored now: the caption window, the live panel and the back
  // end (the caption window's place) write the same record.
  // A failed write stored nothing: its fields show the stored record again, and a first read still
  // on its way fills in every field.
  const write = async (change: Partial<TranslatorSettings>) => {
    choose(change);
    try {
      const stored = await changeTranslatorSettings((stored) => ({ ...withTranslatorDefaults(stored), ...change }));
      setSettings(withTranslatorDefaults(stored));
    } catch (error) {
      unchoose(Object.keys(change) as (keyof TranslatorSettings)[]);
      toast.error(t('ltUi.s2'), { description: errorText(error) });
    }
  };

  const switchCaptions = (on: boolean) => {
    invoke(Command.caption_window_set, { visible: on }).catch((error) =>
      toast.error(t('ltUi.s3'), { description: `${t(on ? 'ltUi.x5' : 'ltUi.x6')}: ${errorText(error)}` }),
    );
  };
  // The back end stores the panel choice itself and reports the record it then holds.
  const switchPanel = (on: boolean) => {
    const previous = current.current;
    setSettings({ ...previous, autoShow: on });
    invoke(Command.caption_panel_set, { visible: on }).catch((error) => {
      setSettings((shown) => ({ ...shown, autoShow: previous.autoShow }));
      toast.error(t('v19.caption.openFailed'), { description: errorText(error) });
    });
  };

  return (
    <div data-testid="settings-live-translation">
      <Section title={t('settings.tab.liveTranslation')}>
        <SwitchRow testId="lt-enabled" label={t('ltUi.s5')} checked={settings.enabled} disabled={!read} onChange={switchCaptions} />
        <SharedModelNote watch={[settings.enabled, settings.provider, settings.model]} />
      </Section>
      <TargetSection target={settings.target} onChoose={(target) => void write({ target })} />
      <TranslationModel />
      <TestSentence settings={settings} />
      <Section title={t('ltUi.s20')}>
        <SwitchRow testId="lt-auto-show" label={t('ltUi.s26')} checked={settings.autoShow} disabled={!read} onChange={switchPanel} />
        <ReleasedSlider
          testId="lt-font-size"
          label={t('ltUi.s22')}
          min={14}
          max={60}
          unit="px"
          value={settings.fontSize}
          onRelease={(fontSize) => void write({ fontSize })}
        />
        <ReleasedSlider
          testId="lt-opacity"
          label={t('ltUi.s23')}
          min={0}
          max={100}
          unit="%"
          value={Math.round(settings.opacity * 100)}
          onRelease={(percent) => void write({ opacity: percent / 100 })}
        />
        <SwitchRow testId="lt-show-original" label={t('ltUi.s25')} checked={settings.showOriginal} onChange={(showOriginal) => void write({ showOriginal })} />
        <p className="text-xs text-muted-foreground">{t('ltUi.s27')}</p>
      </Section>
    </div>
  );
}

function TargetSection({ target, onChoose }: { target: string; onChoose: (target: string) => void }) {
  const { t } = useLanguage();
  const [showAll, setShowAll] = useState(false);
  const { codes, hidden } = targetChoices(browserLanguage(), target, showAll);
  return (
    <Section title={t('ltUi.s9')}>
      <label className="flex items-center justify-between gap-4 text-sm">
        <span className="font-medium">{t('ltUi.s10')}</span>
        <select data-testid="lt-target" value={target} onChange={(e) => onChoose(e.target.value)} className="h-8 rounded-md border px-2 text-sm">
          <option value="auto">{t('ltUi.x1')}</option>
          {codes.map((code) => (
            <option key={code} value={code}>
              {targetName(code)}
            </option>
          ))}
        </select>
      </label>
      {hidden > 0 && (
        <div>
          <button type="button" data-testid="lt-more-languages" className={buttonClass} onClick={() => setShowAll(true)}>
            {`${t('v186.lt.moreLangs')} (+${hidden})`}
          </button>
        </div>
      )}
      <p className="text-xs text-muted-foreground">{t('v187.lt.sameLanguageHint')}</p>
    </Section>
  );
}

function TranslationModel() {
  const { t, lang } = useLanguage();
  const model = useTranslationModel();
  const queue = useModelDownloads();
  if (!model) return null;
  const key = itemKey(model);
  const failure = failureOf(queue, key);
  const downloading = !model.ready && queue.keys.includes(key) && !failure;
  const state = model.ready ? 'ready' : downloading ? 'downloading' : 'needed';
  return (
    <Section title={t('v187.models.translation')}>
      <p data-testid="lt-model" data-state={state} className="flex items-center gap-2 text-sm">
        {t(model.ready ? 'v187.lt.localReady' : 'v187.lt.localNeeded')}
        <span className="rounded-full border px-2 text-xs">{t(`v187.models.${state}`)}</span>
      </p>
      {!model.ready && (
        <div className="flex items-center gap-3 text-sm">
          <span>{builtinModelName(t, model.id)}</span>
          {!downloading && (
            <button
              type="button"
              data-testid="lt-model-download"
              className={buttonClass}
              onClick={() => modelDownloadQueue().queue([model])}
            >
              {t('v187.models.download', { size: formatSize(model.sizeMb, lang) })}
            </button>
          )}
        </div>
      )}
      {!model.ready && failure && (
        <p data-testid="lt-model-failed" data-kind={failure.kind} className="text-xs text-brand-text">
          {failureSentence(t, queue, key, failure)}
        </p>
      )}
    </Section>
  );
}

function TestSentence({ settings }: { settings: TranslatorSettings }) {
  const { t } = useLanguage();
  const sample = settings.target.startsWith('zh') ? TEST_SAMPLE_FOR_CHINESE : t('ltUi.s1');
  const [typed, setTyped] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [answer, setAnswer] = useState<string | null>(null);
  const text = typed ?? sample;
  const run = async () => {
    setRunning(true);
    setAnswer(null);
    try {
      const translated = await invoke(Command.translator_test, { text, settings });
      setAnswer(withoutTrailingNote(String(translated ?? '')));
    } catch (error) {
      const message = errorText(error);
      if (message.includes('same_language')) toast.error(t('v187.lt.sameLanguageTest'));
      else toast.error(t('ltUi.s4'), { description: message });
    } finally {
      setRunning(false);
    }
  };
  return (
    <Section title={t('ltUi.s17')}>
      <div className="flex gap-2">
        <input
          data-testid="lt-test-text"
          aria-label={t('ltUi.s17')}
          className="h-8 flex-1 rounded-md border px-2 text-sm"
          value={text}
          onChange={(e) => setTyped(e.target.value)}
        />
        <button type="button" data-testid="lt-test-run" className={buttonClass} disabled={running || !text.trim()} onClick={() => void run()}>
          {t(running ? 'ltUi.s18' : 'ltUi.s19')}
        </button>
      </div>
      {answer !== null && (
        <p data-testid="lt-test-answer" className="whitespace-pre-wrap rounded-md bg-muted px-3 py-2 text-sm">
          {answer}
        </p>
      )}
    </Section>
  );
}

/** A slider that shows its value while dragged and reports it once the pointer or key is let go. */
function ReleasedSlider({
  testId,
  label,
  min,
  max,
  unit,
  value,
  onRelease,
}: {
  testId: string;
  label: string;
  min: number;
  max: number;
  unit: string;
  value: number;
  onRelease: (value: number) => void;
}) {
  const [draft, setDraft] = useState<number | null>(null);
  const shown = draft ?? value;
  const release = () => {
    if (draft === null) return;
    setDraft(null);
    if (draft !== value) onRelease(draft);
  };
  return (
    <label className="flex items-center justify-between gap-4 text-sm">
      <span className="font-medium">{label}</span>
      <span className="flex items-center gap-2">
        <input
          type="range"
          data-testid={testId}
          min={min}
          max={max}
          value={shown}
          onChange={(e) => setDraft(Number(e.target.value))}
          onMouseUp={release}
          onPointerUp={release}
          onKeyUp={release}
        />
        <span className="w-12 text-right tabular-nums">{`${shown}${unit}`}</span>
      </span>
    </label>
  );
}
