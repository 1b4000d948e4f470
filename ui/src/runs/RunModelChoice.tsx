// The speech model of an import or a batch retranscription: the models on this computer, the one
// chosen for the meeting language, the languages it hears, and the notice with the download of
// what a language still needs when the chosen model cannot hear it.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { isAutomaticLanguage, languageName, languagesForChoosing } from '../config/meetingLanguages';
import {
  chooseFromModelList,
  currentTranscriptPick,
  itemKey,
  machineSpeechProfile,
  readSpeechModelLists,
  samePick,
  speechDownloadPlan,
  supportsLanguage,
  type DownloadItem,
  type SpeechPick,
} from '../config/speechModel';
import { formatSize, useLanguage } from '../i18n';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { modelDownloadQueue, modelItemLabel, useModelDownloads } from '../models/ModelDownloads';

import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

/** A model a run can use: the whisper models that are available, then the helper's installed ones. */
export interface RunModel {
  provider: 'whisper' | 'sherpa';
  name: string;
  sizeMb: number;
}

export const runModelKey = (model: RunModel): string => `${model.provider}:${model.name}`;

// The recommendation rules name the local whisper engine "localWhisper"; the saved setting may say
// either.
const asRule = (pick: SpeechPick): SpeechPick => ({ provider: pick.provider === 'sherpa' ? 'sherpa' : 'localWhisper', model: pick.model });
const asPick = (model: RunModel): SpeechPick => asRule({ provider: model.provider, model: model.name });
const isModel = (model: RunModel, pick: SpeechPick | null): boolean => pick !== null && samePick(asPick(model), asRule(pick));

/** The models to offer; a list the back end cannot give counts as empty. */
export async function loadRunModels(): Promise<RunModel[]> {
  const { whisper, sherpa } = await readSpeechModelLists();
  const models: RunModel[] = [];
  for (const m of whisper ?? [])
    if (m.status === 'Available' && m.name) models.push({ provider: 'whisper', name: m.name, sizeMb: Number(m.size_mb ?? 0) });
  for (const m of sherpa ?? [])
    if (m.installed === true && m.id) models.push({ provider: 'sherpa', name: m.id, sizeMb: Math.round(Number(m.sizeBytes ?? 0) / 1_048_576) });
  return models;
}

/** Whether the model hears the language; automatic detection fits any model. */
export function modelFits(model: RunModel | null, language: string): boolean {
  return model !== null && (isAutomaticLanguage(language) || supportsLanguage(asPick(model), language));
}

/**
 * The model to switch to for the language, or null to keep the current one: the model forced for
 * tests when there is one, else the best of the list for the language on this machine.
 */
export function automaticRunModel(
  models: readonly RunModel[],
  language: string,
  current: RunModel | null,
  saved: SpeechPick | null,
  forced: SpeechPick | null,
  gpuReady: boolean,
): RunModel | null {
  let wanted: RunModel | null = null;
  if (forced) wanted = models.find((m) => isModel(m, forced)) ?? null;
  else if (!isAutomaticLanguage(language)) {
    const pick = chooseFromModelList(language, saved && asRule(saved), models.map(asPick), gpuReady);
    wanted = pick ? (models.find((m) => isModel(m, pick)) ?? null) : null;
  }
  return wanted && (!current || runModelKey(wanted) !== runModelKey(current)) ? wanted : null;
}

/** The languages to offer for a model: automatic detection, then those it hears, the current one always. */
export function languagesForModel(model: RunModel | null, uiLanguage: string, current: string): string[] {
  const heard = languagesForChoosing(uiLanguage, current).filter((code) => code === current || !model || supportsLanguage(asPick(model), code));
  return ['auto', ...heard];
}

/**
 * The model list of an open dialog and its choice: at first the saved transcription model, else
 * the first of the list; then, whenever the list or the language changes, the automatic choice.
 */
export function useRunModelChoice(open: boolean, language: string) {
  const [models, setModels] = useState<RunModel[] | null>(null);
  const [chosen, setChosen] = useState<RunModel | null>(null);
  const [context, setContext] = useState<{ saved: SpeechPick | null; forced: SpeechPick | null; gpuReady: boolean } | null>(null);

  const read = useCallback(() => {
    let live = true;
    void loadRunModels().then((list) => live && setModels(list));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    setModels(null);
    setChosen(null);
    setContext(null);
    let live = true;
    void Promise.all([
      currentTranscriptPick(),
      invoke(Command.testing_speech_model).catch(logFailure(Command.testing_speech_model, null)),
      machineSpeechProfile().catch(logFailure('machineSpeechProfile', { gpuReady: false })),
    ]).then(([saved, forced, profile]) => {
      if (live) setContext({ saved, forced: forced?.provider && forced.model ? forced : null, gpuReady: profile.gpuReady });
    });
    const stop = read();
    return () => {
      live = false;
      stop();
    };
  }, [open, read]);
  useWindowEvent(WindowEvent.modelsChanged, () => {
    if (open) read();
  });

  // The first choice, once the list and the saved model are known.
  useEffect(() => {
    if (!models || !context || chosen) return;
    setChosen(models.find((m) => isModel(m, context.saved)) ?? models[0] ?? null);
  }, [models, context, chosen]);

  // The automatic choice follows the language and the list, not the user's own pick.
  useEffect(() => {
    if (!open || !models || !context) return;
    setChosen((current) => automaticRunModel(models, language, current, context.saved, context.forced, context.gpuReady) ?? current);
  }, [open, models, context, language]);

  return { models, chosen, choose: setChosen, fits: modelFits(chosen, language) };
}

/** The language select of a dialog: the languages the chosen model hears, by their names. */
export function RunLanguageSelect({ chosen, language, onChoose, label, testId }: { chosen: RunModel | null; language: string; onChoose: (language: string) => void; label: string; testId: string }) {
  const { lang } = useLanguage();
  return (
    <label className="flex flex-col gap-1">
      {label}
      <select data-testid={testId} value={language} onChange={(event) => onChoose(event.target.value)} className="rounded-md border px-2 py-2">
        {languagesForModel(chosen, lang, language).map((code) => (
          <option key={code} value={code}>
            {languageName(code, lang)}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The model select of a dialog. */
export function RunModelSelect({ models, chosen, onChoose, label, testId }: { models: RunModel[]; chosen: RunModel | null; onChoose: (model: RunModel | null) => void; label: string; testId: string }) {
  const { lang } = useLanguage();
  return (
    <label className="flex flex-col gap-1">
      {label}
      <select
        data-testid={testId}
        value={chosen ? runModelKey(chosen) : ''}
        onChange={(event) => onChoose(models.find((m) => runModelKey(m) === event.target.value) ?? null)}
        className="rounded-md border px-2 py-2"
      >
        {models.map((m) => (
          <option key={runModelKey(m)} value={runModelKey(m)}>
            {m.name} · {formatSize(m.sizeMb, lang)}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The amber notice: the language needs files that are not here yet, with their download. */
export function MissingModelNotice({ language, testId }: { language: string; testId: string }) {
  const { lang, t } = useLanguage();
  const queue = useModelDownloads();
  const [items, setItems] = useState<DownloadItem[] | null>(null);
  const [reads, setReads] = useState(0);
  useEffect(() => {
    let live = true;
    void speechDownloadPlan([language]).then(
      (plan) => live && setItems(plan.filter((item) => item.kind === 'speech' && !item.ready)),
      () => live && setItems([]),
    );
    return () => {
      live = false;
    };
  }, [language, reads]);
  useWindowEvent(WindowEvent.modelsChanged, () => setReads((n) => n + 1));

  const downloading = (item: DownloadItem) => queue.keys.includes(itemKey(item)) && !(itemKey(item) in queue.failures);
  const waiting = (items ?? []).filter((item) => !downloading(item));
  const size = waiting.reduce((sum, item) => sum + item.sizeMb, 0);
  return (
    <div data-testid={testId} role="alert" className="flex flex-col gap-2 rounded-md border border-amber-300 bg-amber-50 p-3 text-sm">
      <p>{t('v187.asr.noModelFor', { language: languageName(language, lang) })}</p>
      {items && items.length > 0 && (
        <ul className="list-inside list-disc text-xs">
          {items.map((item) => (
            <li key={itemKey(item)}>
              {modelItemLabel(item, t, lang)} · {formatSize(item.sizeMb, lang)}
              {downloading(item) ? ` · ${t('v187.models.downloading')}` : ''}
            </li>
          ))}
        </ul>
      )}
      {waiting.length > 0 && (
        <button type="button" data-testid={`${testId}-download`} className="self-start rounded-md border bg-white px-3 py-1" onClick={() => modelDownloadQueue().queue(waiting)}>
          {t('v187.models.download', { size: formatSize(size, lang) })}
        </button>
      )}
    </div>
  );
}
