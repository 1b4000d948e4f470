// The start screen's speech-model readiness: the files the advised set-up needs for the speech
// language in force and their download, the model that transcribes when it is another one (a file
// placed by hand in the models folder is chosen when nothing else works), and the damaged files of
// that folder.
import { useCallback, useEffect, useState } from 'react';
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
  supportsLanguage,
  type DownloadItem,
  type SpeechPick,
} from '../config/speechModel';
import { useLanguage } from '../i18n';
import { useBridgeEvent, useWindowEvent } from '../lib/useBridgeEvent';
import { DamagedModels } from '../models/DamagedModels';
import { modelDownloadQueue, useModelDownloads } from '../models/ModelDownloads';
import { MODELS_CHANGED_EVENT } from '../models/downloadQueue';
import { speechLanguageInForce, speechReadiness } from './panels';
import { logFailure } from '../lib/failure';

const RECHECK_MS = 5000;

/** The required speech files for the language in force (null while unknown), and the configured model when it already handles it. */
function useSpeechPlan(): { plan: DownloadItem[] | null; working: SpeechPick | null } {
  const { lang } = useLanguage();
  const { selectedLanguage } = useConfig();
  const [plan, setPlan] = useState<DownloadItem[] | null>(null);
  const [working, setWorking] = useState<SpeechPick | null>(null);
  const refresh = useCallback(async () => {
    try {
      const main = concreteLanguage(speechLanguageInForce(selectedLanguage, lang), lang);
      await ensureWorkingSpeechModel(main);
      const languages = [main, ...readExtraLanguages(main)];
      const profile = await machineSpeechProfile();
      const candidates = downloadPlan(languages, profile, 0, () => false).filter((i) => i.kind === 'speech');
      const installed = new Set<string>();
      for (const item of candidates) {
        for (const model of item.id === 'sensevoice-int8' ? ['sensevoice-int8', 'sensevoice'] : [item.id]) {
          if ((await isSpeechModelInstalled({ provider: item.provider ?? '', model })) === true) installed.add(model);
        }
      }
      setPlan(downloadPlan(languages, profile, 0, (p) => installed.has(p.model)).filter((i) => i.kind === 'speech' && !i.optional));
      const configured = await currentTranscriptPick().catch(logFailure('currentTranscriptPick', null));
      setWorking(configured !== null && supportsLanguage(configured, main) && (await isSpeechModelInstalled(configured)) === true ? configured : null);
    } catch (error) {
      console.warn('Could not work out the speech files', error);
    }
  }, [lang, selectedLanguage]);
  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), RECHECK_MS);
    return () => clearInterval(timer);
  }, [refresh]);
  useWindowEvent(MODELS_CHANGED_EVENT, () => void refresh());
  useBridgeEvent('gpu-state-changed', () => void refresh());
  useWindowEvent('tovrinax:asr-model', () => void refresh());
  return { plan, working };
}

export function ReadinessBanner() {
  return (
    <>
      <SpeechBanner />
      <DamagedModels recheckMs={RECHECK_MS} />
    </>
  );
}

function SpeechBanner() {
  const { lang, t } = useLanguage();
  const { plan, working } = useSpeechPlan();
  const queue = useModelDownloads();
  const view = speechReadiness(plan, queue.progress, queue.failures, itemKey, lang);
  if (!view) return null;
  return (
    <div data-testid="home-readiness" className="flex flex-wrap items-center gap-3 rounded-xl border border-sky-200 bg-sky-50 p-3 text-sm">
      {working && (
        <span data-testid="home-speech-ready" className="w-full font-medium text-online-ink">
          {t('speechFiles.readyWith', { model: working.model })}
        </span>
      )}
      {view.kind === 'downloading' && <span>{t('v187.home.speechDownloading', { percent: view.percent })}</span>}
      {view.kind === 'failed' && (
        <>
          <span className="text-red-700">{view.failures.join(' · ')}</span>
          <Button size="sm" variant="outline" onClick={() => modelDownloadQueue().retry()}>
            {t('v186.dl.retry')}
          </Button>
        </>
      )}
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
