// The Summary tab: which model makes summaries (the built-in one, or a server or online provider
// in expert mode), automatic summaries, glossary correction, and how AI tools reach the MCP server.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useConfig } from '../config/ConfigContext';
import { useLanguage, useT } from '../i18n';
import { formatSize } from '../i18n/numbers';
import { errorText, toast } from '../lib/toast';
import { useBridgeEvent } from '../lib/useBridgeEvent';
import { unavailableReasonKey } from '../models/downloadQueue';
import { modelDownloadQueue, useModelDownloads } from '../models/ModelDownloads';
import { buttonClass, Section, SwitchRow } from './controls';
import { McpSection } from './McpSection';
import { ModelForm, saveModelConfig } from './ModelForm';

export interface BuiltinState {
  model: string;
  ready: boolean;
  sizeMb: number;
}

/** The built-in model summaries would use, and whether it is on disk. */
export async function builtinSummaryState(configured: string): Promise<BuiltinState> {
  const [recommended, available, list] = await Promise.all([
    invoke<string>('builtin_ai_get_recommended_model').catch(() => ''),
    invoke<string | null>('builtin_ai_get_available_summary_model').catch(() => null),
    invoke<{ name: string; size_mb?: number }[]>('builtin_ai_list_models').catch(() => []),
  ]);
  const configuredReady = configured
    ? await invoke<boolean>('builtin_ai_is_model_ready', { modelName: configured, refresh: false }).catch(() => false)
    : false;
  const model = configuredReady ? configured : available || configured || recommended;
  const size = (Array.isArray(list) ? list : []).find((m) => m.name === model)?.size_mb ?? 0;
  return { model, ready: configuredReady || (!!available && model === available), sizeMb: size };
}

/** Switches summaries back to the built-in model: the recommended one when ready, else any ready one. */
export async function switchToBuiltinModel(whisperModel = 'large-v3'): Promise<string> {
  const recommended = await invoke<string>('builtin_ai_get_recommended_model').catch(() => '');
  const recommendedReady = recommended ? await invoke<boolean>('builtin_ai_is_model_ready', { modelName: recommended, refresh: true }).catch(() => false) : false;
  const available = recommendedReady ? null : await invoke<string | null>('builtin_ai_get_available_summary_model').catch(() => null);
  const model = recommendedReady ? recommended : available || recommended;
  await saveModelConfig({ provider: 'builtin-ai', model, whisperModel, apiKey: null, ollamaEndpoint: null });
  return model;
}

function ModelStatus() {
  const t = useT();
  const { lang } = useLanguage();
  const { modelConfig, setModelConfig } = useConfig();
  const queue = useModelDownloads();
  const [state, setState] = useState<BuiltinState | null>(null);
  const builtin = modelConfig.provider === 'builtin-ai';
  const read = useCallback(() => {
    void builtinSummaryState(builtin ? modelConfig.model : '').then(setState);
  }, [builtin, modelConfig.model]);
  useEffect(() => {
    read();
    const timer = setInterval(read, 5000);
    return () => clearInterval(timer);
  }, [read]);
  useBridgeEvent('gpu-state-changed', read);

  if (!builtin) {
    return (
      <div className="flex flex-col gap-2 text-sm">
        <p data-testid="settings-summary-external">
          {t('v187.sum.externalNote')} <code className="text-xs">{`${modelConfig.provider} · ${modelConfig.model}`}</code>
        </p>
        <div>
          <button
            type="button"
            data-testid="settings-use-builtin"
            className={buttonClass}
            onClick={() =>
              void switchToBuiltinModel(modelConfig.whisperModel).then(
                (model) => setModelConfig({ provider: 'builtin-ai', model, whisperModel: modelConfig.whisperModel || 'large-v3', apiKey: null, ollamaEndpoint: null }),
                (error) => toast.error(t('up.SummaryModelSettings.x2'), { description: errorText(error) }),
              )
            }
          >
            {t('v187.sum.useBuiltin')}
          </button>
        </div>
      </div>
    );
  }
  if (!state) return <p className="text-sm text-muted-foreground">{t('v187.shell.loading')}</p>;
  const key = `summary:${state.model}`;
  const failure = queue.failures[key];
  const unavailable = queue.unavailable.includes(key);
  const downloading = queue.keys.includes(key) && !failure && !unavailable;
  return (
    <div className="flex flex-col gap-2 text-sm">
      <p data-testid="settings-summary-builtin" data-ready={state.ready ? 'true' : 'false'}>
        {t(state.ready ? 'v187.sum.localReady' : 'v187.sum.localNeeded')}
        {state.model && <code className="ml-2 text-xs">{state.model}</code>}
      </p>
      {!state.ready && state.model && (
        <div className="flex flex-col gap-1">
          <div>
            <button
              type="button"
              data-testid="settings-summary-download"
              className={buttonClass}
              disabled={downloading}
              onClick={() => modelDownloadQueue().queue([{ kind: 'summary', id: state.model, sizeMb: state.sizeMb, ready: false, languages: [] }])}
            >
              {downloading
                ? `${t('v187.models.downloading')} ${queue.progress[key] ?? 0}%`
                : t('v187.models.download', { size: formatSize(state.sizeMb, lang) })}
            </button>
          </div>
          {(failure || unavailable) && (
            <p data-testid="settings-summary-download-failed" className="text-xs text-brand-text">
              {unavailable ? t(unavailableReasonKey(queue, key)) : failure}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

function GlossarySwitch() {
  const t = useT();
  const [options, setOptions] = useState<Record<string, unknown> | null>(null);
  useEffect(() => {
    invoke<Record<string, unknown>>('llm_options_get').then(
      (answer) => setOptions(answer ?? {}),
      () => setOptions(null),
    );
  }, []);
  const change = async (on: boolean) => {
    const previous = options;
    const next = { ...(options ?? {}), glossaryAutoCorrect: on };
    setOptions(next);
    try {
      await invoke('llm_options_set', { options: next });
    } catch {
      setOptions(previous);
      toast.error(t('sumUi.s3'));
    }
  };
  return (
    <SwitchRow
      testId="settings-glossary"
      label={t('sumUi.s1')}
      hint={t('sumUi.s2')}
      checked={options?.glossaryAutoCorrect !== false}
      disabled={!options}
      onChange={(on) => void change(on)}
    />
  );
}

/** Translating every finished summary into the other language; hidden when its setting cannot be read. */
function BilingualSwitch() {
  const t = useT();
  const [auto, setAuto] = useState<boolean | null>(null);
  useEffect(() => {
    invoke<{ autoTranslate?: boolean }>('bilingual_get_settings').then(
      (answer) => setAuto(answer?.autoTranslate === true),
      () => setAuto(null),
    );
  }, []);
  if (auto === null) return null;
  const change = async (on: boolean) => {
    setAuto(on);
    try {
      await invoke('bilingual_set_settings', { settings: { autoTranslate: on } });
    } catch (error) {
      setAuto(!on);
      toast.error(errorText(error));
    }
  };
  return (
    <SwitchRow
      testId="settings-bilingual-auto"
      label={t('bilingual.settings.auto')}
      hint={t('bilingual.settings.hint')}
      checked={auto}
      onChange={(on) => void change(on)}
    />
  );
}

export function SummaryTab({ expert }: { expert: boolean }) {
  const t = useT();
  const { isAutoSummary, toggleIsAutoSummary } = useConfig();
  return (
    <>
      <Section title={t('v187.models.summary')}>
        <ModelStatus />
      </Section>
      <Section title={t('up.SummaryModelSettings.x3')}>
        <SwitchRow testId="settings-auto-summary" label={t('up.SummaryModelSettings.x3')} hint={t('up.SummaryModelSettings.x4')} checked={isAutoSummary} onChange={toggleIsAutoSummary} />
        <GlossarySwitch />
        <BilingualSwitch />
      </Section>
      {expert && (
        <Section id="settings-model-form" title={t('up.ModelSettingsModal.x1')}>
          <ModelForm />
        </Section>
      )}
      {expert && <McpSection />}
    </>
  );
}
