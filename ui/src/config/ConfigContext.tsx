// The page's shared configuration store: summary model, transcription model, provider keys,
// Ollama models, preferred devices and the interface preferences kept in local storage.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, listen } from '../bridge';
import { useLanguage, useT } from '../i18n';
import { readLocal, readLocalJson, writeLocal } from '../lib/storage';
import { reportEvent } from './analytics';
import { errorText, toast } from '../components/toast';
import { useStableObject } from '../lib/useStableObject';
import { AUTO_SUMMARY_KEY } from './autoSummary';
import { DEFAULT_WHISPER_MODEL } from './modelDefaults';
import { defaultLanguagesFor } from './languages';
import { sendMeetingLanguages } from './meetingLanguages';
import { loadBetaFeatures, saveBetaFeatures } from './misc';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type NotificationSettings } from '../bridge/names';
import { changeNotificationSettings } from '../bridge/stored';
import { WindowEvent } from '../lib/windowEvents';
import { useChosen } from '../lib/useChosen';
import { sharedFirstLaunch, sharedGpuState } from '../bridge/shared';

export interface ModelConfig {
  provider: string;
  model: string;
  whisperModel: string;
  ollamaEndpoint: string | null;
  customOpenAIEndpoint?: string | null;
  customOpenAIModel?: string | null;
  customOpenAIApiKey?: string | null;
  maxTokens?: number | null;
  temperature?: number | null;
  topP?: number | null;
  apiKey?: string | null;
}

export interface TranscriptModelConfig {
  provider: string;
  model: string;
  apiKey: string | null;
}

export interface SelectedDevices {
  micDevice: string | null;
  systemDevice: string | null;
}

export interface StorageLocations {
  database: string;
  models: string;
  recordings: string;
}

export type ProviderKeys = Record<'claude' | 'groq' | 'openai' | 'openrouter', string | null>;

export const INITIAL_MODEL_CONFIG: ModelConfig = { provider: 'builtin-ai', model: '', whisperModel: DEFAULT_WHISPER_MODEL, ollamaEndpoint: null };
export const INITIAL_TRANSCRIPT_CONFIG: TranscriptModelConfig = { provider: 'localWhisper', model: 'large-v3-turbo', apiKey: null };
const KEY_PROVIDERS = ['claude', 'groq', 'openai', 'openrouter'] as const;

export interface CustomOpenAIConfig {
  endpoint: string;
  apiKey: string | null;
  model: string;
  maxTokens?: number | null;
  temperature?: number | null;
  topP?: number | null;
}

/** The configuration commands, in one place. */
export const ConfigService = {
  getTranscriptConfig: () => invoke(Command.api_get_transcript_config),
  getModelConfig: () => invoke(Command.api_get_model_config),
  getRecordingPreferences: () =>
    invoke(Command.get_recording_preferences),
  getCustomOpenAIConfig: () => invoke(Command.api_get_custom_openai_config),
  saveCustomOpenAIConfig: (config: CustomOpenAIConfig) =>
    invoke(Command.api_save_custom_openai_config, {
      endpoint: config.endpoint,
      apiKey: config.apiKey,
      model: config.model,
      maxTokens: config.maxTokens ?? null,
      temperature: config.temperature ?? null,
      topP: config.topP ?? null,
    }),
  testCustomOpenAIConnection: (endpoint: string, apiKey: string | null, model: string) =>
    invoke(Command.api_test_custom_openai_connection, { endpoint, apiKey, model }),
};

/** The model lists offered per provider; Ollama's come from the running server. */
export function modelOptionsFor(ollamaModels: readonly { name: string }[]): Record<string, string[]> {
  return {
    ollama: ollamaModels.map((m) => m.name),
    claude: ['claude-3-5-sonnet-latest'],
    groq: ['llama-3.3-70b-versatile'],
    openai: ['gpt-4', 'gpt-4-turbo', 'gpt-3.5-turbo'],
    openrouter: [],
    'builtin-ai': [],
    'custom-openai': [],
    lmstudio: [],
  };
}

function rememberProviderModel(provider: string, model: string) {
  const map = readLocalJson<Record<string, string>>('providerModelMap', {});
  const next = map && typeof map === 'object' && !Array.isArray(map) ? map : {};
  next[provider] = model;
  writeLocal('providerModelMap', JSON.stringify(next));
}

export interface ConfigContextValue {
  modelConfig: ModelConfig;
  isModelConfigLoading: boolean;
  /** The stored summary-model configuration was read (false while it loads and after a failed read). */
  modelConfigRead: boolean;
  transcriptModelConfig: TranscriptModelConfig;
  providerApiKeys: ProviderKeys;
  models: { name: string }[];
  error: string;
  selectedDevices: SelectedDevices;
  selectedLanguage: string;
  showConfidenceIndicator: boolean;
  isAutoSummary: boolean;
  betaFeatures: Record<string, boolean>;
  notificationSettings: NotificationSettings | null;
  storageLocations: StorageLocations | null;
  isLoadingPreferences: boolean;
  modelOptions: Record<string, string[]>;
  setModelConfig: (config: ModelConfig | ((previous: ModelConfig) => ModelConfig)) => void;
  setTranscriptModelConfig: (config: TranscriptModelConfig | ((previous: TranscriptModelConfig) => TranscriptModelConfig)) => void;
  setSelectedDevices: (devices: SelectedDevices) => void;
  toggleConfidenceIndicator: (on: boolean) => void;
  toggleIsAutoSummary: (on: boolean) => void;
  toggleBetaFeature: (feature: string, on: boolean) => void;
  updateProviderApiKey: (provider: keyof ProviderKeys, key: string | null) => void;
  setSelectedLanguage: (language: string) => void;
  loadPreferences: () => Promise<void>;
  /** Stores `change` into the notification settings as stored now (another window may have changed them). */
  updateNotificationSettings: (change: (stored: NotificationSettings) => NotificationSettings) => Promise<void>;
}

const ConfigContext = createContext<ConfigContextValue | null>(null);

export function ConfigProvider({ children }: { children: ReactNode }) {
  const { lang } = useLanguage();
  const t = useT();
  const [modelConfig, setModelConfig] = useState<ModelConfig>(INITIAL_MODEL_CONFIG);
  const [isModelConfigLoading, setIsModelConfigLoading] = useState(true);
  const [modelConfigRead, setModelConfigRead] = useState(false);
  const [transcriptModelConfig, setTranscriptModelConfig] = useState(INITIAL_TRANSCRIPT_CONFIG);
  const [providerApiKeys, setProviderApiKeys] = useState<ProviderKeys>({ claude: null, groq: null, openai: null, openrouter: null });
  const [models, setModels] = useState<{ name: string }[]>([]);
  const [error, setError] = useState('');
  // Devices chosen (or stored by a page) before the start's read of the preferences answers: that
  // older answer must not put the former microphone back, which the next recording would use.
  const { value: selectedDevices, choose: setSelectedDevices, fill: fillDevices } = useChosen<SelectedDevices>({ micDevice: null, systemDevice: null });
  const [selectedLanguage, setLanguageState] = useState(() => readLocal('primaryLanguage') ?? defaultLanguagesFor(lang).meeting);
  const [showConfidenceIndicator, setShowConfidence] = useState(() => {
    const stored = readLocal('showConfidenceIndicator');
    return stored === null || stored === 'true';
  });
  const [isAutoSummary, setIsAutoSummary] = useState(() => readLocal(AUTO_SUMMARY_KEY) === 'true');
  const [betaFeatures, setBetaFeatures] = useState(() => loadBetaFeatures());
  const [notificationSettings, setNotificationSettings] = useState<NotificationSettings | null>(null);
  const [storageLocations, setStorageLocations] = useState<StorageLocations | null>(null);
  const [isLoadingPreferences, setIsLoadingPreferences] = useState(false);
  const preferences = useRef<'idle' | 'loading' | 'loaded'>('idle');

  // Until the user chooses a speech language, it is the interface language's: it follows a
  // language the page learns after its first drawing (the back end's copy of the choice).
  useEffect(() => {
    if (readLocal('primaryLanguage') !== null) return;
    const language = defaultLanguagesFor(lang).meeting;
    setLanguageState(language);
    invoke(Command.set_language_preference, { language }).catch((e) => console.warn('set_language_preference failed', e));
  }, [lang]);

  // Start: every step on its own; a failure keeps the initial value.
  useEffect(() => {
    let live = true;
    const storedLanguage = readLocal('primaryLanguage');
    if (storedLanguage) invoke(Command.set_language_preference, { language: storedLanguage }).catch((e) => console.warn('set_language_preference failed', e));
    sendMeetingLanguages(storedLanguage);

    if (readLocal(AUTO_SUMMARY_KEY) === null) {
      sharedGpuState()
        .catch(logFailure(Command.gpu_state_get, null))
        .then((gpu) => {
          if (!live || readLocal(AUTO_SUMMARY_KEY) !== null) return;
          setIsAutoSummary(gpu?.usable === true || gpu?.reason === 'pack_missing');
        });
    }

    // The stored configuration lives in the library, which a first launch has not made yet: it is
    // read once the library exists (the first run makes it at once), never before.
    let stored = false;
    const readStored = () => {
      if (!live || stored) return;
      stored = true;
      ConfigService.getTranscriptConfig()
        .then((config) => {
          if (live && config)
            setTranscriptModelConfig({ provider: config.provider || 'localWhisper', model: config.model || 'large-v3-turbo', apiKey: config.apiKey ?? null });
        })
        .catch((e) => console.warn('Could not load the transcription configuration', e));

      (async () => {
        let read = false;
        try {
          const answer = await ConfigService.getModelConfig();
          if (!live) return;
          read = true;
          if (!answer?.provider) return;
          const provider = answer.provider;
          if (provider === 'custom-openai') {
            const custom = await ConfigService.getCustomOpenAIConfig().catch(logFailure('ConfigService.getCustomOpenAIConfig', null));
            if (!live) return;
            if (custom) {
              const model = custom.model || answer.model || '';
              setModelConfig((previous) => ({
                ...previous,
                provider,
                model: model || previous.model,
                whisperModel: answer.whisperModel ?? previous.whisperModel,
                customOpenAIEndpoint: custom.endpoint,
                customOpenAIModel: custom.model,
                customOpenAIApiKey: custom.apiKey,
                maxTokens: custom.maxTokens ?? null,
                temperature: custom.temperature ?? null,
                topP: custom.topP ?? null,
              }));
              if (model) rememberProviderModel(provider, model);
              return;
            }
          }
          setModelConfig((previous) => ({
            ...previous,
            provider,
            model: answer.model || previous.model,
            whisperModel: answer.whisperModel || previous.whisperModel,
            ollamaEndpoint: answer.ollamaEndpoint ?? null,
          }));
          if (answer.model) rememberProviderModel(provider, answer.model);
        } catch (e) {
          console.warn('Could not load the summary-model configuration', e);
        } finally {
          if (live) {
            setModelConfigRead(read);
            setIsModelConfigLoading(false);
          }
        }
      })();

      Promise.all(KEY_PROVIDERS.map((provider) => invoke(Command.api_get_api_key, { provider }).catch(logFailure(Command.api_get_api_key, null)))).then((keys) => {
        if (live) setProviderApiKeys({ claude: keys[0], groq: keys[1], openai: keys[2], openrouter: keys[3] });
      });

    };
    let unlistenLibrary: (() => void) | null = null;
    listen(AppEvent.database_initialized, readStored)
      .then((u) => (live ? (unlistenLibrary = u) : u()))
      .catch(logFailure('listen database-initialized'))
      .then(() => sharedFirstLaunch())
      .catch(logFailure(Command.check_first_launch, false))
      .then((first) => first !== true && readStored());

    ConfigService.getRecordingPreferences()
      .then((prefs) => {
        if (live && (prefs?.preferred_mic_device || prefs?.preferred_system_device))
          fillDevices({ micDevice: prefs.preferred_mic_device ?? null, systemDevice: prefs.preferred_system_device ?? null });
      })
      .catch((e) => toast.error(t('up.ConfigContext.x1'), { description: errorText(e) }));

    let unlisten: (() => void) | null = null;
    listen(AppEvent.model_config_updated, (payload) => {
      console.info('Model configuration updated by another page');
      setModelConfig(payload);
      setModelConfigRead(true);
      if (payload.apiKey && payload.provider !== 'custom-openai' && (KEY_PROVIDERS as readonly string[]).includes(payload.provider))
        setProviderApiKeys((keys) => ({ ...keys, [payload.provider]: payload.apiKey ?? null }));
    })
      .then((u) => (live ? (unlisten = u) : u()))
      .catch(logFailure('listen model-config-updated'));
    return () => {
      live = false;
      unlisten?.();
      unlistenLibrary?.();
    };
    // Once per page load; the interface language at start decides the default meeting language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Ollama models, again whenever the endpoint changes.
  useEffect(() => {
    let live = true;
    invoke(Command.get_ollama_models, { endpoint: modelConfig.ollamaEndpoint || null })
      .then((list) => {
        if (!live) return;
        setModels(Array.isArray(list) ? list : []);
        setError('');
      })
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [modelConfig.ollamaEndpoint]);

  const setSelectedLanguage = useCallback((language: string) => {
    setLanguageState(language);
    writeLocal('primaryLanguage', language);
    invoke(Command.set_language_preference, { language }).catch((e) => console.warn('set_language_preference failed', e));
  }, []);

  const toggleConfidenceIndicator = useCallback((on: boolean) => {
    setShowConfidence(on);
    writeLocal('showConfidenceIndicator', String(on));
    window.dispatchEvent(new CustomEvent(WindowEvent.confidenceIndicatorChanged, { detail: on }));
  }, []);

  const toggleIsAutoSummary = useCallback((on: boolean) => {
    setIsAutoSummary(on);
    writeLocal(AUTO_SUMMARY_KEY, String(on));
  }, []);

  const toggleBetaFeature = useCallback((feature: string, on: boolean) => {
    setBetaFeatures((previous) => {
      const next = { ...previous, [feature]: on };
      saveBetaFeatures(next);
      return next;
    });
    reportEvent('beta_feature_toggled', { feature, enabled: String(on) }).catch((e) =>
      console.warn('Could not report the beta feature switch', e),
    );
  }, []);

  const updateProviderApiKey = useCallback((provider: keyof ProviderKeys, key: string | null) => {
    setProviderApiKeys((keys) => ({ ...keys, [provider]: key }));
  }, []);

  const loadPreferences = useCallback(async () => {
    if (preferences.current !== 'idle') return;
    preferences.current = 'loading';
    setIsLoadingPreferences(true);
    let ok = true;
    try {
      try {
        setNotificationSettings(await invoke(Command.get_notification_settings));
      } catch {
        ok = false;
      }
      const [database, modelsDir, recordings] = await Promise.all([
        invoke(Command.get_database_directory),
        invoke(Command.whisper_get_models_directory),
        invoke(Command.get_default_recordings_folder_path),
      ]);
      setStorageLocations({ database, models: modelsDir, recordings });
    } catch {
      ok = false;
    } finally {
      preferences.current = ok ? 'loaded' : 'idle';
      setIsLoadingPreferences(false);
    }
  }, []);

  const updateNotificationSettings = useCallback(async (change: (stored: NotificationSettings) => NotificationSettings) => {
    try {
      setNotificationSettings(await changeNotificationSettings(change));
    } catch (e) {
      console.error('Could not save the notification settings', e);
      throw e;
    }
  }, []);

  const modelOptions = useMemo(() => modelOptionsFor(models), [models]);
  const value = useStableObject<ConfigContextValue>({
    modelConfig,
    isModelConfigLoading,
    modelConfigRead,
    transcriptModelConfig,
    providerApiKeys,
    models,
    error,
    selectedDevices,
    selectedLanguage,
    showConfidenceIndicator,
    isAutoSummary,
    betaFeatures,
    notificationSettings,
    storageLocations,
    isLoadingPreferences,
    modelOptions,
    setModelConfig,
    setTranscriptModelConfig,
    setSelectedDevices,
    toggleConfidenceIndicator,
    toggleIsAutoSummary,
    toggleBetaFeature,
    updateProviderApiKey,
    setSelectedLanguage,
    loadPreferences,
    updateNotificationSettings,
  });
  return <ConfigContext.Provider value={value}>{children}</ConfigContext.Provider>;
}

export function useConfig(): ConfigContextValue {
  const value = useContext(ConfigContext);
  if (!value) throw new Error('useConfig must be used within a ConfigProvider');
  return value;
}
