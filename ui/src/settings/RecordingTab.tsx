// The Recording & transcription tab: the meeting languages and the speech-model files they need,
// the speech models on this computer, where speech is transcribed, and the recording preferences
// (saving audio, record-only, the recordings folder, the floating bar, meeting defaults).
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { forgetAsrSettings, sharedAsrSettings } from '../bridge/shared';
import { changeStored } from '../bridge/stored';
import { useConfig } from '../config/ConfigContext';
import {
  concreteLanguage,
  EXTRA_LANGUAGE_CHOICES,
  isAutomaticLanguage,
  languageName,
  languagesForChoosing,
  readExtraLanguages,
  TAIWANESE,
  writeExtraLanguages,
} from '../config/meetingLanguages';
import {
  chooseSpeechModelAutomatically,
  coversItem,
  currentTranscriptPick,
  installedSpeechModels,
  itemKey,
  samePick,
  speechDownloadPlan,
  type DownloadItem,
  type SpeechPick,
} from '../config/speechModel';
import { formatSize, useLanguage } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { errorText, toast } from '../components/toast';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { modelDownloadQueue, modelItemLabel, useModelDownloads } from '../models/ModelDownloads';

import { DamagedModels } from '../models/DamagedModels';
import { ModelsFolderHint } from '../models/ModelsFolderHint';
import { buttonClass, Section, SwitchRow } from './controls';
import { DefaultShareSection } from './DefaultShareSection';
import { DeviceChooser, RecordingNotificationSwitch, SpeakerThreads } from './RecordingDevices';
import { MeetingDetectSection } from './MeetingDetectSection';
import { SpeechModels } from './SpeechModels';
import { logFailure } from '../lib/failure';
import { useChosen } from '../lib/useChosen';
import { Command, type RecordingPreferencesArg, type RecordingsFolderInfo, type AsrSettings } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { LimitedInput } from '../components/LimitedText';
import { SPEAKER_NAME_MAX } from '../lib/chars';

function LanguageChooser() {
  const { lang, t } = useLanguage();
  const { selectedLanguage, setSelectedLanguage } = useConfig();
  const notSet = isAutomaticLanguage(selectedLanguage);
  const main = concreteLanguage(selectedLanguage, lang);
  const [extras, setExtras] = useState(() => readExtraLanguages(main));

  const chooseMain = (code: string) => {
    setExtras(writeExtraLanguages(extras.filter((e) => e !== code), code));
    setSelectedLanguage(code);
    void chooseSpeechModelAutomatically(code);
  };
  const toggleExtra = (code: string, on: boolean) => {
    setExtras(writeExtraLanguages(on ? [...extras, code] : extras.filter((e) => e !== code), main));
    if (notSet) setSelectedLanguage(main);
  };
  const candidates = EXTRA_LANGUAGE_CHOICES.filter((code) => code !== main && languagesForChoosing(lang, main).includes(code));

  return (
    <div className="flex flex-col gap-2 text-sm">
      <p className="font-medium">{t('v187.lang.question')}</p>
      <label className="flex items-center gap-2">
        {t('asrLang.primary')}
        <select data-testid="settings-meeting-language" value={main} onChange={(e) => chooseMain(e.target.value)} className="rounded-md border bg-white px-2 py-1">
          {languagesForChoosing(lang, main).map((code) => (
            <option key={code} value={code}>
              {languageName(code, lang)}
            </option>
          ))}
        </select>
        {notSet && (
          <button type="button" className={buttonClass} onClick={() => chooseMain(main)}>
            {t('v187.lang.use')}
          </button>
        )}
      </label>
      {main === TAIWANESE && <p className="text-xs text-muted-foreground">{t('v187.lang.taigiNote')}</p>}
      <fieldset className="flex flex-col gap-1">
        <legend className="mb-1">{t('asrLang.extras')}</legend>
        <div className="flex flex-wrap gap-x-4 gap-y-1">
          {candidates.map((code) => (
            <label key={code} className="flex items-center gap-1">
              <input type="checkbox" checked={extras.includes(code)} disabled={!extras.includes(code) && extras.length >= 5} onChange={(e) => toggleExtra(code, e.target.checked)} />
              {languageName(code, lang)}
            </label>
          ))}
        </div>
      </fieldset>
      <p className="text-xs text-muted-foreground">{t('asrLang.mixedHint')}</p>
    </div>
  );
}

/** The model in use when it is on this computer; null when it is not (or unknown). */
async function modelInUse(): Promise<SpeechPick | null> {
  const [current, installed] = await Promise.all([currentTranscriptPick(), installedSpeechModels()]);
  return current && installed.some((model) => samePick(model, current)) ? current : null;
}

/**
 * The files the chosen languages need, their state, and the download buttons. A language the
 * model in use already hears (one placed by hand, say) counts as ready, and its recommended file
 * is offered as a better one.
 */
function SpeechFiles() {
  const { lang, t } = useLanguage();
  const { selectedLanguage } = useConfig();
  const queue = useModelDownloads();
  const [plan, setPlan] = useState<DownloadItem[] | null>(null);
  const [inUse, setInUse] = useState<SpeechPick | null>(null);
  const [reads, setReads] = useState(0);
  const main = concreteLanguage(selectedLanguage, lang);

  useEffect(() => {
    let live = true;
    setPlan(null);
    void Promise.all([speechDownloadPlan([main, ...readExtraLanguages(main)]), modelInUse().catch(logFailure('modelInUse', null))]).then(
      ([items, pick]) => {
        if (!live) return;
        setPlan(items);
        setInUse(pick);
      },
      () => live && setPlan([]),
    );
    return () => {
      live = false;
    };
  }, [main, reads]);
  useWindowEvent(WindowEvent.modelsChanged, () => setReads((n) => n + 1));
  useWindowEvent(WindowEvent.asrModel, () => setReads((n) => n + 1));

  const queued = (item: DownloadItem) => queue.keys.includes(itemKey(item)) && !(itemKey(item) in queue.failures) && !queue.unavailable.includes(itemKey(item));
  const required = (plan ?? []).filter((item) => !item.optional);
  const optional = (plan ?? []).filter((item) => item.optional && !item.ready);
  const covered = (item: DownloadItem) => !item.ready && coversItem(inUse, item);
  const missing = required.filter((item) => !item.ready && !queued(item) && !covered(item));
  const better = required.filter((item) => covered(item) && !queued(item));
  const missingSize = missing.reduce((sum, item) => sum + item.sizeMb, 0);
  const betterSize = better.reduce((sum, item) => sum + item.sizeMb, 0);
  const someReady = required.some((item) => item.ready || covered(item));
  const stillMissing = required.filter((item) => !item.ready && !covered(item)).length;

  return (
    <div className="flex flex-col gap-2 text-sm">
      <p className="font-medium">
        {t('v187.asr.status')}
        {stillMissing > 0 && someReady && <span className="ml-2 text-xs text-brand-text">{t('v19.asr.missing', { n: stillMissing })}</span>}
      </p>
      <p className="text-xs text-muted-foreground">{t('v187.asr.autoNote')}</p>
      {plan === null ? (
        <p className="text-muted-foreground">{t('v187.shell.loading')}</p>
      ) : (
        <ul data-testid="settings-speech-files" className="flex flex-col gap-1">
          {required.map((item) => {
            const key = itemKey(item);
            const downloading = key in queue.progress || queued(item);
            const state = item.ready || (covered(item) && !downloading) ? 'v187.models.ready' : downloading ? 'v187.models.downloading' : 'v187.models.needed';
            return (
              <li key={key} data-state={state} className="flex items-center justify-between gap-3 rounded-md bg-muted/40 px-3 py-1.5">
                <span>{modelItemLabel(item, t, lang)}</span>
                <span className="text-xs text-muted-foreground">
                  {covered(item) && inUse ? t('speechFiles.inUse', { model: inUse.model }) : formatSize(item.sizeMb, lang)} · {t(state)}
                  {key in queue.progress ? ` ${formatPercentOf100(queue.progress[key], lang)}` : ''}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <div className="flex flex-wrap gap-2">
        {missing.length > 0 && (
          <button type="button" data-testid="settings-speech-download" className={buttonClass} onClick={() => modelDownloadQueue().queue(missing)}>
            {t('v187.models.download', { size: formatSize(missingSize, lang) })}
          </button>
        )}
        {better.length > 0 && (
          <button type="button" data-testid="settings-speech-better" className={buttonClass} onClick={() => modelDownloadQueue().queue(better)}>
            {t('speechFiles.downloadBetter', { size: formatSize(betterSize, lang) })}
          </button>
        )}
        {optional.length > 0 && (
          <button type="button" className={buttonClass} onClick={() => modelDownloadQueue().queue(optional)}>
            {t('v187.models.downloadMore')}
          </button>
        )}
      </div>
    </div>
  );
}

function TranscribeOn() {
  const { lang, t } = useLanguage();
  const { selectedLanguage } = useConfig();
  const [settings, setSettings] = useState<AsrSettings | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    sharedAsrSettings().then(setSettings, () => setSettings(null));
  }, []);
  if (!settings) return null;
  const hasGpu = settings.hasGpu === true;
  const cpu = settings.device === 'cpu' || !hasGpu;
  const choose = async (device: 'auto' | 'cpu') => {
    setBusy(true);
    try {
      // The hot words as stored now; they live in the recording preferences, which other pages write.
      await changeStored(
        'recording-preferences',
        () => invoke(Command.asr_get_settings),
        (next) => invoke(Command.asr_set_settings, { device: next.device, hotwords: next.hotwords ?? '' }),
        (stored) => ({ ...stored, device }),
      ).finally(forgetAsrSettings);
      setSettings({ ...settings, device });
      await chooseSpeechModelAutomatically(concreteLanguage(selectedLanguage, lang));
    } catch (error) {
      const text = errorText(error);
      toast.error(text.includes('device.busy') ? t('v19.dev.busy') : text);
    } finally {
      setBusy(false);
    }
  };
  const note = !hasGpu ? 'v19.dev.noCard' : cpu ? 'v19.dev.noteCpu' : settings.gpuReady ? 'v19.dev.noteGpu' : 'v19.dev.noPack';
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p className="font-medium">{t('v19.dev.title')}</p>
      <div className="flex gap-4">
        <label className="flex items-center gap-1">
          <input type="radio" name="asr-device" data-testid="settings-device-gpu" checked={!cpu} disabled={!hasGpu || busy} onChange={() => void choose('auto')} />
          {t('v19.dev.gpu')}
        </label>
        <label className="flex items-center gap-1">
          <input type="radio" name="asr-device" data-testid="settings-device-cpu" checked={cpu} disabled={busy} onChange={() => void choose('cpu')} />
          {t('v19.dev.cpu')}
        </label>
      </div>
      <p className="text-xs text-muted-foreground">
        {t(note)}
        {hasGpu && ` ${t('v19.dev.scope')}`}
      </p>
    </div>
  );
}

function ModelsFolder({ expert }: { expert: boolean }) {
  const { t } = useLanguage();
  const [root, setRoot] = useState<{ path?: string; is_default?: boolean } | null>(null);
  const [error, setError] = useState('');
  const read = useCallback(() => {
    invoke(Command.get_models_root).then(setRoot, (e) => setError(errorText(e)));
  }, []);
  useEffect(() => {
    if (expert) read();
  }, [expert, read]);
  const openFolder = () => void invoke(Command.open_models_folder).catch((e) => toast.error(errorText(e)));
  const setPath = async (path: string | null) => {
    try {
      setError('');
      setRoot(await invoke(Command.set_models_root, { path }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <div className="flex flex-col gap-2 text-sm">
      <ModelsFolderHint testId="settings-by-hand" />
      <p className="text-xs text-muted-foreground">
        {t('v187.files.oldKept')}{' '}
        <button type="button" className="text-navy underline" onClick={openFolder}>
          {t('v187.files.openFolder')}
        </button>
      </p>
      {expert && (
        <div data-testid="settings-models-root" className="flex flex-col gap-2 rounded-md bg-muted/40 px-3 py-2">
          <p>
            {t('modelsDir.s1')} <code className="break-all text-xs">{root?.path ?? '…'}</code>
          </p>
          <div className="flex flex-wrap gap-2">
            <button
              type="button"
              className={buttonClass}
              onClick={() =>
                void invoke(Command.pick_models_root).then(
                  (path) => path && void setPath(path),
                  (e) => setError(errorText(e)),
                )
              }
            >
              {t('modelsDir.s2')}
            </button>
            <button type="button" className={buttonClass} onClick={openFolder}>
              {t('modelsDir.s3')}
            </button>
            {root && root.is_default === false && (
              <button type="button" className={buttonClass} onClick={() => void setPath(null)}>
                {t('modelsDir.s4')}
              </button>
            )}
          </div>
          <p className="text-xs text-muted-foreground">{t('modelsDir.s5')}</p>
          {error && <p className="text-xs text-brand-text">{error}</p>}
        </div>
      )}
    </div>
  );
}

export function RecordingTab({ expert }: { expert: boolean }) {
  const { t } = useLanguage();
  return (
    <>
      <Section id="settings-transcription" title={t('settings.tab.transcription')}>
        <LanguageChooser />
        <SpeechFiles />
        <SpeechModels />
        <DamagedModels />
        <TranscribeOn />
        <ModelsFolder expert={expert} />
      </Section>
      <RecordingPreferencesSection expert={expert} />
      {expert && <MeetingDetectSection />}
      <DefaultShareSection />
    </>
  );
}

// ---- recording preferences ---------------------------------------------------------------

/** The record after one switch: record-only needs saved audio, and no saved audio ends record-only. */
export function withSwitch(preferences: RecordingPreferencesArg, field: 'auto_save' | 'record_only', on: boolean): RecordingPreferencesArg {
  if (field === 'auto_save') return { ...preferences, auto_save: on, record_only: on ? preferences.record_only : false };
  return { ...preferences, record_only: on, auto_save: on ? true : preferences.auto_save };
}

function RecordingPreferencesSection({ expert }: { expert: boolean }) {
  const { t } = useLanguage();
  const { setSelectedDevices } = useConfig();
  const [preferences, setPreferences] = useState<RecordingPreferencesArg | null>(null);
  const [folder, setFolder] = useState<RecordingsFolderInfo | null>(null);
  const [saving, setSaving] = useState(false);
  const [folderBusy, setFolderBusy] = useState(false);
  // The floating bar's switch turned before its setting is read keeps the user's choice.
  const { value: recbar, choose: chooseRecbar, fill: fillRecbar, set: setRecbar } = useChosen(true);
  const [name, setName] = useState('');

  useEffect(() => {
    invoke(Command.get_recording_preferences).then(
      (answer) => {
        setPreferences(answer);
        setName(answer.my_name ?? '');
      },
      async (error) => {
        toast.error(t('up.RecordingSettings.x1'), { description: errorText(error) });
        const path = await invoke(Command.get_default_recordings_folder_path).catch(logFailure(Command.get_default_recordings_folder_path, ''));
        setPreferences({ save_folder: path, auto_save: true, file_format: 'mp4' });
      },
    );
    invoke(Command.get_recordings_folder).then(setFolder, () => setFolder(null));
    invoke(Command.recbar_get_settings).then((answer) => fillRecbar(answer?.enabled !== false), () => {});
    // The first read only; t is not a reason to read again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!preferences) return <div data-testid="settings-recording-loading" className="h-32 max-w-2xl animate-pulse rounded-lg bg-muted" />;

  // A change goes into the record as stored now: the speech settings, the home page's microphone
  // and another window write the same record.
  const save = async (change: (stored: RecordingPreferencesArg) => RecordingPreferencesArg) => {
    setPreferences((shown) => (shown ? change(shown) : shown));
    setSaving(true);
    try {
      await changeStored(
        'recording-preferences',
        () => invoke(Command.get_recording_preferences),
        (next) => invoke(Command.set_recording_preferences, { preferences: next }),
        change,
      );
      const stored = await invoke(Command.get_recording_preferences);
      setPreferences(stored);
      setName(stored.my_name ?? '');
      setSelectedDevices({ micDevice: stored.preferred_mic_device ?? null, systemDevice: stored.preferred_system_device ?? null });
      toast.success(t('up.RecordingSettings.x3'), {
        description: t('up.RecordingSettings.x4', {
          mic: stored.preferred_mic_device || t('up.DeviceSelection.x1'),
          system: stored.preferred_system_device || t('up.DeviceSelection.x1'),
        }),
      });
    } catch (error) {
      toast.error(t('up.RecordingSettings.x5'), { description: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  const changeFolder = async (path: string | null) => {
    setFolderBusy(true);
    try {
      const answer = await invoke(Command.set_recordings_folder, { path });
      setFolder(answer);
      setPreferences((p) => (p ? { ...p, save_folder: answer.path ?? p.save_folder } : p));
      toast.success(t('recUi.s1'), { description: t('recUi.s2', { path: answer.path ?? '' }) });
    } catch (error) {
      toast.error(t('recUi.s3'), { description: errorText(error) });
    } finally {
      setFolderBusy(false);
    }
  };
  const pickFolder = async () => {
    let path: string | null;
    try {
      path = await invoke(Command.pick_recordings_folder);
    } catch (error) {
      toast.error(t('recUi.s4'), { description: errorText(error) });
      return;
    }
    if (path) await changeFolder(path);
  };

  const shownPath = folder?.path || preferences.save_folder;
  const format = (preferences.file_format || 'mp4').toLowerCase();
  const on = (value: boolean | undefined) => value !== false;

  return (
    <Section title={t('up.RecordingSettings.x12')} description={t('up.RecordingSettings.x6')}>
      <SwitchRow
        testId="settings-auto-save"
        label={t('up.RecordingSettings.x13')}
        hint={t('up.RecordingSettings.x7')}
        checked={preferences.auto_save}
        disabled={saving}
        onChange={(value) => void save((p) => withSwitch(p, 'auto_save', value))}
      />
      <SwitchRow
        testId="settings-record-only"
        label={t('v19.record.onlyTitle')}
        hint={t('v19.record.onlyHint')}
        checked={preferences.record_only === true}
        disabled={saving}
        onChange={(value) => void save((p) => withSwitch(p, 'record_only', value))}
      />
      {preferences.auto_save ? (
        <div className="flex flex-col gap-1 text-sm">
          <p>
            <span className="font-medium">{t('recUi.s5')}</span>{' '}
            <code data-testid="settings-recordings-folder" className="break-all text-xs">
              {shownPath}
            </code>{' '}
            {folder?.is_default && <span className="text-xs text-muted-foreground">{t('recUi.s6')}</span>}
          </p>
          {folder?.active_path && folder.active_path !== folder.path && <p className="text-xs text-brand-text">{t('recUi.x1', { path: folder.active_path })}</p>}
          <p className="text-xs text-muted-foreground">{t('recUi.s7')}</p>
          <div className="flex flex-wrap gap-2">
            <button type="button" data-testid="settings-pick-folder" className={buttonClass} disabled={folderBusy} onClick={() => void pickFolder()}>
              {t('recUi.s8')}
            </button>
            <button type="button" className={buttonClass} onClick={() => void invoke(Command.open_recordings_folder).catch((e) => console.warn(e))}>
              {t('recUi.s9')}
            </button>
            {folder && folder.is_default === false && (
              <button type="button" className={buttonClass} disabled={folderBusy} onClick={() => void changeFolder(null)}>
                {t('recUi.s10')}
              </button>
            )}
          </div>
          <p className="text-xs text-muted-foreground">
            {t('up.RecordingSettings.x8', { format: format.toUpperCase() })} · {t('v187.rec.fileName', { name: `recording_YYYYMMDD_HHMMSS.${format}` })}
          </p>
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">{t('shell.audioOff')}</p>
      )}
      <RecordingNotificationSwitch />
      <SwitchRow
        testId="settings-recbar"
        label={t('recbar.setting')}
        hint={t('recbar.settingHint')}
        checked={recbar}
        onChange={(value) => {
          chooseRecbar(value);
          invoke(Command.recbar_set_enabled, { enabled: value }).then(
            (answer) => setRecbar(answer?.enabled ?? value),
            () => setRecbar(!value),
          );
        }}
      />
      <div className="flex flex-col gap-3 border-t pt-3">
        <p className="font-medium">{t('recUi.s11')}</p>
        <label className="flex items-center justify-between gap-4 text-sm">
          <span>
            <span className="block">{t('recUi.s12')}</span>
            <span className="block text-xs text-muted-foreground">{t('recUi.s13')}</span>
          </span>
          <select
            value={preferences.meeting_mode_default === 'in_person' ? 'in_person' : 'online'}
            disabled={saving}
            onChange={(e) => void save((p) => ({ ...p, meeting_mode_default: e.target.value }))}
            className="rounded-md border bg-white px-2 py-1"
          >
            <option value="online">{t('recUi.s14')}</option>
            <option value="in_person">{t('recUi.s15')}</option>
          </select>
        </label>
        <label className="flex items-center justify-between gap-4 text-sm">
          <span>
            <span className="block">{t('recUi.s16')}</span>
            <span className="block text-xs text-muted-foreground">{t('recUi.s17')}</span>
          </span>
          <LimitedInput
            data-testid="settings-my-name"
            value={name}
            limit={SPEAKER_NAME_MAX}
            placeholder={t('recUi.s18')}
            disabled={saving}
            onText={setName}
            onBlur={() => {
              const trimmed = name.trim();
              if (trimmed !== (preferences.my_name ?? '')) void save((p) => ({ ...p, my_name: trimmed || null }));
            }}
            className="w-48 rounded-md border px-2 py-1"
          />
        </label>
        <SwitchRow testId="settings-echo-guard" label={t('recUi.s19')} hint={t('recUi.s20')} checked={on(preferences.echo_guard)} disabled={saving} onChange={(v) => void save((p) => ({ ...p, echo_guard: v }))} />
        <SwitchRow testId="settings-source-tracks" label={t('recUi.s21')} hint={t('recUi.s22')} checked={on(preferences.save_source_tracks)} disabled={saving} onChange={(v) => void save((p) => ({ ...p, save_source_tracks: v }))} />
        <SwitchRow testId="settings-auto-diarize" label={t('recUi.s23')} hint={t('recUi.s24')} checked={on(preferences.auto_diarize)} disabled={saving} onChange={(v) => void save((p) => ({ ...p, auto_diarize: v }))} />
        {expert && <SpeakerThreads />}
      </div>
      {expert && <DeviceChooser preferences={preferences} saving={saving} onChoose={(next) => void save((p) => ({ ...p, preferred_mic_device: next.preferred_mic_device, preferred_system_device: next.preferred_system_device, device_selection_version: next.device_selection_version }))} />}
    </Section>
  );
}
