// The first-run state of the main window: which screen is shown, the summary model, whether the
// database is ready, and the progress saved in the onboarding record as the user moves on.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n';
import { concreteLanguage } from '../config/meetingLanguages';
import { useConfig } from '../config/ConfigContext';
import {
  decideReplacement,
  isSpeechModelInstalled,
  machineSpeechProfile,
  pickVariants,
  readSpeechModelLists,
  recommendSpeechModel,
  samePick,
  type SpeechPick,
} from '../config/speechModel';
import { Command, type OnboardingStatus } from '../bridge/names';
import { logFailure } from '../lib/failure';
import { sharedFirstLaunch } from '../bridge/shared';

export interface OnboardingState {
  currentStep: number;
  completed: boolean;
  summaryModelDownloaded: boolean;
  selectedSummaryModel: string;
  recommendedSummaryModel: string;
  databaseExists: boolean;
}

export interface OnboardingContextValue extends OnboardingState {
  /** True once the stored record has been read (or failed to be read). */
  loaded: boolean;
  isCompleting: boolean;
  goToStep: (step: number) => void;
  goNext: () => void;
  goPrevious: () => void;
  setSummaryModelDownloaded: (ready: boolean) => void;
  setSelectedSummaryModel: (model: string) => void;
  completeOnboarding: () => Promise<void>;
}

const clampStep = (step: number) => Math.min(4, Math.max(1, Math.round(step)));

/** The record the flow saves for its current state. */
export function buildOnboardingRecord(state: Pick<OnboardingState, 'currentStep' | 'completed' | 'summaryModelDownloaded' | 'selectedSummaryModel'>): OnboardingStatus {
  return {
    version: '1.0',
    completed: state.completed,
    current_step: state.currentStep,
    model_status: {
      parakeet: 'not_downloaded',
      summary: state.summaryModelDownloaded ? 'downloaded' : 'not_downloaded',
      ...(state.selectedSummaryModel ? { selected_summary_model: state.selectedSummaryModel } : {}),
    },
    last_updated: new Date().toISOString(),
  };
}

/** Creates the database in the background: imports an older one when it sits at its default place. */
export async function prepareDatabase(): Promise<boolean> {
  try {
    if ((await sharedFirstLaunch()) === false) return true;
  } catch (error) {
    console.warn('check_first_launch failed', error);
  }
  try {
    const legacy = await invoke(Command.check_default_legacy_database);
    if (legacy) {
      await invoke(Command.import_and_initialize_database, { legacyDbPath: legacy });
      return true;
    }
  } catch (error) {
    console.warn('Could not import the older database', error);
  }
  try {
    await invoke(Command.initialize_fresh_database);
    return true;
  } catch (error) {
    console.error('Could not create the database', error);
    return false;
  }
}

const OnboardingContext = createContext<OnboardingContextValue | null>(null);

export function OnboardingProvider({ children }: { children: ReactNode }) {
  const { lang } = useLanguage();
  const { selectedLanguage } = useConfig();
  const [currentStep, setCurrentStep] = useState(1);
  const [completed, setCompleted] = useState(false);
  const [summaryModelDownloaded, setSummaryModelDownloaded] = useState(false);
  const [selectedSummaryModel, setSelectedSummaryModel] = useState('');
  const [recommendedSummaryModel, setRecommendedSummaryModel] = useState('');
  const [databaseExists, setDatabaseExists] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [isCompleting, setIsCompleting] = useState(false);
  const completing = useRef(false);
  // The library is created in the background while the steps show; completing waits for it, since
  // the completion is stored in the library.
  const databaseReady = useRef<Promise<boolean>>(Promise.resolve(true));
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The summary model to configure: the one already chosen, else the back end's recommendation,
  // with whether it is on disk. The recommendation is kept either way.
  const checkSummaryModel = useCallback(async (chosen?: string) => {
    const recommended = (await invoke(Command.builtin_ai_get_recommended_model)) ?? '';
    setRecommendedSummaryModel(recommended);
    const model = chosen || recommended;
    const ready = model ? (await invoke(Command.builtin_ai_is_model_ready, { modelName: model, refresh: true })) === true : false;
    return { model, ready };
  }, []);

  const initSummaryModel = useCallback(
    async (chosen?: string) => {
      try {
        const { model, ready } = await checkSummaryModel(chosen);
        setSelectedSummaryModel(model);
        setSummaryModelDownloaded(ready);
      } catch (error) {
        console.warn('Could not choose the summary model', error);
      }
    },
    [checkSummaryModel],
  );

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const record = await invoke(Command.get_onboarding_status);
        if (!live) return;
        if (!record) {
          await initSummaryModel();
        } else if (record.completed) {
          setCurrentStep(clampStep(record.current_step));
          setCompleted(true);
          setSummaryModelDownloaded(record.model_status?.summary === 'downloaded');
          if (record.model_status?.selected_summary_model) setSelectedSummaryModel(record.model_status.selected_summary_model);
        } else {
          let model = '';
          let ready = false;
          try {
            ({ model, ready } = await checkSummaryModel(record.model_status?.selected_summary_model));
          } catch (error) {
            console.warn('Could not verify the summary model', error);
          }
          if (!live) return;
          setCurrentStep(record.current_step > 4 ? 3 : clampStep(record.current_step));
          setCompleted(false);
          setSummaryModelDownloaded(ready);
          setSelectedSummaryModel(model);
          if (!model) await initSummaryModel();
        }
      } catch (error) {
        console.warn('Could not read the onboarding status', error);
      } finally {
        if (live) setLoaded(true);
      }
    })();
    sharedFirstLaunch()
      .catch(logFailure(Command.check_first_launch, null))
      .then((first) => live && setDatabaseExists(first === false));
    databaseReady.current = prepareDatabase();
    databaseReady.current.then((ready) => live && ready && setDatabaseExists(true));
    return () => {
      live = false;
    };
  }, [initSummaryModel, checkSummaryModel]);

  // Progress is saved a second after the last change, only while the first run is open.
  useEffect(() => {
    if (!loaded || completed || completing.current) return;
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      if (completing.current) return;
      invoke(Command.save_onboarding_status_cmd, {
        status: buildOnboardingRecord({ currentStep, completed, summaryModelDownloaded, selectedSummaryModel }),
      }).catch((error) => console.warn('Could not save the onboarding status', error));
    }, 1000);
    return () => {
      if (saveTimer.current) clearTimeout(saveTimer.current);
    };
    // selectedSummaryModel is read when the timer fires; it alone does not start a save.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, currentStep, summaryModelDownloaded, completed]);

  const completeOnboarding = useCallback(async () => {
    completing.current = true;
    setIsCompleting(true);
    if (saveTimer.current) {
      clearTimeout(saveTimer.current);
      saveTimer.current = null;
    }
    try {
      const language = concreteLanguage(selectedLanguage, lang);
      const lists = await readSpeechModelLists();
      const profile = await machineSpeechProfile(lists);
      const candidates: SpeechPick[] = [];
      for (const gpu of [profile.gpuReady, profile.gpuCapable, false]) {
        for (const variant of pickVariants(recommendSpeechModel(language, gpu, profile.strongCpu))) {
          if (!candidates.some((c) => samePick(c, variant))) candidates.push(variant);
        }
      }
      const installed: SpeechPick[] = [];
      for (const candidate of candidates) if ((await isSpeechModelInstalled(candidate, lists)) === true) installed.push(candidate);
      const chosen =
        decideReplacement(null, language, profile, (p) => installed.some((i) => samePick(i, p))) ??
        recommendSpeechModel(language, profile.gpuReady, profile.strongCpu);
      await databaseReady.current;
      // No summary model: the first run offers none to choose, and the one chosen before it ended
      // (in the settings, another window or through the bridge) stays; a new library has the
      // built-in model proposed for this computer.
      await invoke(Command.complete_onboarding, { asrModel: chosen.model });
      setCompleted(true);
    } catch (error) {
      console.error('Could not complete the first run', error);
      throw error;
    } finally {
      completing.current = false;
      setIsCompleting(false);
    }
  }, [selectedLanguage, lang]);

  const value = useMemo<OnboardingContextValue>(
    () => ({
      currentStep,
      completed,
      summaryModelDownloaded,
      selectedSummaryModel,
      recommendedSummaryModel,
      databaseExists,
      loaded,
      isCompleting,
      goToStep: (step: number) => setCurrentStep(clampStep(step)),
      goNext: () => setCurrentStep((s) => Math.min(4, s + 1)),
      goPrevious: () => setCurrentStep((s) => Math.max(1, s - 1)),
      setSummaryModelDownloaded,
      setSelectedSummaryModel,
      completeOnboarding,
    }),
    [currentStep, completed, summaryModelDownloaded, selectedSummaryModel, recommendedSummaryModel, databaseExists, loaded, isCompleting, completeOnboarding],
  );
  return <OnboardingContext.Provider value={value}>{children}</OnboardingContext.Provider>;
}

export function useOnboarding(): OnboardingContextValue {
  const value = useContext(OnboardingContext);
  if (!value) throw new Error('useOnboarding must be used within OnboardingProvider');
  return value;
}
