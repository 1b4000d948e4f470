// The start screen's speech-model readiness: the files the advised set-up needs for the speech
// language in force and their download, the model that transcribes when it is another one (a file
// placed by hand in the models folder is chosen when nothing else works), and the damaged files of
// that folder.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../components/ui/button';
import { useConfig } from '../config/ConfigContext';
import { concreteLanguage, readExtraLanguages } from '../config/meetingLanguages';
import {
  currentTranscriptPick,
  downloadPlan,
  ensureWorkingSpeechModel,
  isSpeechModelInstalled,
  itemKey,
  machineSpeechProfile,
  readSpeechModelLists,
  supportsLanguage,
  type DownloadItem,
  type SpeechPick,
} from '../config/speechModel';
import { formatSize, useLanguage } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { DamagedModels } from '../models/DamagedModels';
import { isGone, type BuiltinModelRow } from '../models/builtinModelView';
import { DownloadFailures, modelDownloadQueue, useModelDownloads } from '../models/ModelDownloads';
import { OPTIONAL_HIDDEN_KEY, optionalBanner, optionalGroups, readHiddenGroups, speechLanguageInForce, speechReadiness, type OptionalGroupKey } from './panels';
import { useTranslationModel } from '../recording/LanguageChoice';
import { invoke } from '../bridge';
import { readLocal, writeLocal } from '../lib/storage';
import { logFailure } from '../lib/failure';
import { useNewestAnswer } from '../lib/useNewestAnswer';
import { saveModelConfig } from '../settings/ModelForm';
import { chooseAnotherModel } from '../settings/SummaryTab';
import { navigate } from '../lib/router';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

const RECHECK_MS = 5000;

/**
 * The required speech files for the language in force (null while unknown), the optional files
 * the graphics card would use (its runtime and the speech models that need it), and the configured
 * model when it already handles the language.
 */
/**
 * Runs `check` now, every few seconds, and whenever a model file or the graphics card changes;
 * answers the function that runs it once more. Runs overlap (a slow one, a change heard meanwhile):
 * `check` asks `newest()` just before it shows what it found, which says yes unless a run started
 * after it has shown its own, so an older answer never replaces a newer one.
 */
function useRecheck(check: (newest: () => boolean) => Promise<void>): () => void {
  const beginCheck = useNewestAnswer();
  const run = useCallback(() => void check(beginCheck()), [check, beginCheck]);
  useEffect(() => {
    run();
    const timer = setInterval(run, RECHECK_MS);
    return () => clearInterval(timer);
  }, [run]);
  useWindowEvent(WindowEvent.modelsChanged, run);
  useBridgeEvent(AppEvent.gpu_state_changed, run);
  return run;
}

const NOTHING_FOUND = { plan: null, gpuFiles: [], working: null };

function useSpeechPlan(): { plan: DownloadItem[] | null; gpuFiles: DownloadItem[]; working: SpeechPick | null } {
  const { lang } = useLanguage();
  const { selectedLanguage } = useConfig();
  // What the last check found, with the language it was made for: after a switch of language, what
  // was found for the one left behind is not shown, nor taken when its check ends late.
  const [found, setFound] = useState<{ language: string; plan: DownloadItem[]; gpuFiles: DownloadItem[]; working: SpeechPick | null } | null>(null);
  const language = concreteLanguage(speechLanguageInForce(selectedLanguage, lang), lang);
  const inForce = useRef(language);
  inForce.current = language;
  const refresh = useCallback(async (newest: () => boolean) => {
    try {
      const main = language;
      // Read once for the whole check: every model below is looked for in the same lists.
      const lists = await readSpeechModelLists();
      await ensureWorkingSpeechModel(main, lists);
      const languages = [main, ...readExtraLanguages(main)];
      const profile = await machineSpeechProfile(lists);
      // On a machine that can use its graphics card, the models that need it are looked for too.
      const candidates = (profile.gpuCapable ? downloadPlan(languages, { ...profile, gpuReady: true }, 0, () => false) : [])
        .concat(downloadPlan(languages, profile, 0, () => false))
        .filter((i) => i.kind === 'speech');
      const installed = new Set<string>();
      for (const item of candidates) {
        for (const model of item.id === 'sensevoice-int8' ? ['sensevoice-int8', 'sensevoice'] : [item.id]) {
          if (!installed.has(model) && (await isSpeechModelInstalled({ provider: item.provider ?? '', model }, lists)) === true) installed.add(model);
        }
      }
      const pack = profile.gpuCapable ? await invoke(Command.gpu_runtime_status).catch(logFailure(Command.gpu_runtime_status, null)) : null;
      const full = downloadPlan(languages, profile, typeof pack?.size_mb === 'number' ? pack.size_mb : 0, (p) => installed.has(p.model));
      const configured = await currentTranscriptPick().catch(logFailure('currentTranscriptPick', null));
      const usable = configured !== null && supportsLanguage(configured, main) && (await isSpeechModelInstalled(configured, lists)) === true ? configured : null;
      if (inForce.current !== main || !newest()) return;
      setFound({
        language: main,
        plan: full.filter((i) => i.kind === 'speech' && !i.optional),
        gpuFiles: full.filter((i) => i.optional && (i.kind === 'gpu' || i.kind === 'speech')),
        working: usable,
      });
    } catch (error) {
      console.warn('Could not work out the speech files', error);
    }
  }, [language]);
  const recheck = useRecheck(refresh);
  useWindowEvent(WindowEvent.asrModel, recheck);
  return found?.language === language ? found : NOTHING_FOUND;
}

/**
 * The built-in model summaries should use, or null to keep the saved one: a saved model that is on
 * disk is the user's choice and stays, and so does one whose file went away (the settings and the
 * meeting page say it is gone and offer another); otherwise the advised model once it is ready (a
 * download from the banner just finished), else any built-in model that is ready.
 */
async function builtinSwitchTarget(saved: string, advised: string, advisedReady: boolean, list: unknown): Promise<string | null> {
  const rows: BuiltinModelRow[] = Array.isArray(list) ? list : [];
  if (saved && Array.isArray(list) && isGone(rows.find((row) => row.name === saved) ?? null)) return null;
  const savedReady = saved
    ? saved === advised
      ? advisedReady
      : await invoke(Command.builtin_ai_is_model_ready, { modelName: saved, refresh: false }).catch(logFailure(Command.builtin_ai_is_model_ready, false))
    : false;
  if (savedReady === true) return null;
  const target = advisedReady
    ? advised
    : await invoke(Command.builtin_ai_get_available_summary_model).catch(logFailure(Command.builtin_ai_get_available_summary_model, null));
  return target && target !== saved ? target : null;
}

/**
 * The built-in summary model advised for this machine while summaries are made here; null otherwise
 * or while unknown. When the saved built-in model is not usable and another one is ready (the
 * advised one once its download finished), summaries switch to it.
 */
function useAdvisedSummaryModel(): DownloadItem | null {
  const { modelConfig, modelConfigRead } = useConfig();
  const builtIn = !modelConfig.provider || modelConfig.provider === 'builtin-ai';
  const [item, setItem] = useState<DownloadItem | null>(null);
  const latest = useRef(modelConfig);
  latest.current = modelConfig;
  const check = useCallback(async (newest: () => boolean) => {
    // Until the stored choice is known, the context holds only its placeholder: a switch decided
    // on it would replace whatever the user chose.
    if (!modelConfigRead) return;
    if (!builtIn) {
      if (newest()) setItem(null);
      return;
    }
    try {
      const advised = await invoke(Command.builtin_ai_get_recommended_model);
      if (!advised) return void (newest() && setItem(null));
      const [list, ready] = await Promise.all([
        invoke(Command.builtin_ai_list_models).catch(logFailure(Command.builtin_ai_list_models, [])),
        invoke(Command.builtin_ai_is_model_ready, { modelName: advised, refresh: true }),
      ]);
      if (!newest()) return;
      const size = (Array.isArray(list) ? list : []).find((m) => m.name === advised)?.size_mb ?? 0;
      setItem({ kind: 'summary', id: advised, sizeMb: size, ready: ready === true, languages: [] });
      const config = latest.current;
      const target = await builtinSwitchTarget(config.model ?? '', advised, ready === true, list);
      if (target) await saveModelConfig({ ...config, provider: 'builtin-ai', model: target, apiKey: null, ollamaEndpoint: null });
    } catch (error) {
      console.warn('Could not read the summary model', error);
    }
  }, [builtIn, modelConfigRead]);
  const recheck = useRecheck(check);
  useBridgeEvent(AppEvent.model_config_updated, recheck);
  return item;
}

const GROUP_LABELS: Record<OptionalGroupKey, string> = { gpu: 'v187.home.gpuMore', translation: 'v187.models.translation', summary: 'v187.models.summary' };

/**
 * Once the speech files are there: what else would make the program better here (the graphics
 * card's files, live translation, the built-in summary model), each to download or put off.
 */
function OptionalModelsBanner({ gpuFiles, speechReady }: { gpuFiles: DownloadItem[]; speechReady: boolean }) {
  const { lang, t } = useLanguage();
  const translation = useTranslationModel();
  const summary = useAdvisedSummaryModel();
  const queue = useModelDownloads();
  const [hidden, setHidden] = useState(() => readHiddenGroups(readLocal(OPTIONAL_HIDDEN_KEY)));
  if (!speechReady) return null;
  const groups = optionalGroups<DownloadItem>(gpuFiles, translation, summary);
  const view = optionalBanner(groups, queue.progress, queue.failures, hidden, itemKey, lang);
  if (!view) return null;
  const packSize = gpuFiles.find((file) => file.kind === 'gpu')?.sizeMb ?? 0;
  return (
    <div data-testid="home-optional-models" className="flex flex-col gap-2 rounded-xl border bg-white p-3 text-sm">
      {view.kind === 'failed' ? (
        <div className="flex flex-wrap items-center gap-3">
          <DownloadFailures
            keys={view.keys}
            items={groups.flatMap((group) => group.files)}
            chooseOther={view.keys.some((key) => key.startsWith('summary:')) ? chooseAnotherModel : undefined}
          />
        </div>
      ) : (
        <>
          <p className="font-medium">{t('v187.home.more')}</p>
          <ul className="flex flex-col gap-1.5">
            {view.groups.map((group) => (
              <li key={group.key} data-testid={`home-optional-${group.key}`} className="flex flex-wrap items-center gap-x-3 gap-y-1">
                <span className="min-w-0 flex-1">
                  {t(GROUP_LABELS[group.key])} · {group.size}
                  {group.key === 'gpu' && group.files.length > 1 && packSize > 0 && (
                    <span className="block text-xs text-muted-foreground">{t('v187.home.includesGpu', { size: formatSize(packSize, lang) })}</span>
                  )}
                </span>
                {group.percent !== null ? (
                  <span className="text-xs text-muted-foreground">{formatPercentOf100(group.percent, lang)}</span>
                ) : (
                  <Button size="sm" variant="outline" data-testid={`home-optional-download-${group.key}`} onClick={() => modelDownloadQueue().queue(group.files)}>
                    {t('v187.models.downloadShort')}
                  </Button>
                )}
              </li>
            ))}
          </ul>
          <div>
            <Button
              size="sm"
              variant="ghost"
              data-testid="home-optional-later"
              onClick={() => {
                const keys = view.groups.map((group) => group.key);
                writeLocal(OPTIONAL_HIDDEN_KEY, keys.join(','));
                setHidden(keys);
              }}
            >
              {t('v187.onboard.later')}
            </Button>
          </div>
        </>
      )}
    </div>
  );
}

export function ReadinessBanner() {
  const speech = useSpeechPlan();
  return (
    <>
      <SpeechBanner plan={speech.plan} working={speech.working} />
      <OptionalModelsBanner gpuFiles={speech.gpuFiles} speechReady={speech.plan !== null && speech.plan.every((file) => file.ready)} />
      <DamagedModels recheckMs={RECHECK_MS} />
    </>
  );
}

function SpeechBanner({ plan, working }: { plan: DownloadItem[] | null; working: SpeechPick | null }) {
  const { lang, t } = useLanguage();
  const queue = useModelDownloads();
  const view = speechReadiness(plan, queue.progress, queue.failures, itemKey, lang, working !== null);
  if (!view) return null;
  return (
    <div data-testid="home-readiness" className="flex flex-wrap items-center gap-3 rounded-xl border border-sky-200 bg-sky-50 p-3 text-sm">
      {working && (
        <span data-testid="home-speech-ready" className="w-full font-medium text-online-ink">
          {t('speechFiles.readyWith', { model: working.model })}
        </span>
      )}
      {view.kind === 'downloading' && <span>{t('v187.home.speechDownloading', { percent: view.percent })}</span>}
      {view.kind === 'failed' && <DownloadFailures keys={view.keys} items={plan ?? []} chooseOther={() => navigate('/settings?tab=Transcriptionmodels')} />}
      {view.kind === 'missing' && (
        <>
          <span>{t(working ? 'v187.home.speechBetter' : 'v187.home.speechNeeded', { size: view.size })}</span>
          <Button size="sm" onClick={() => modelDownloadQueue().queue(view.missing)}>
            {t('v187.models.downloadShort')}
          </Button>
        </>
      )}
    </div>
  );
}
