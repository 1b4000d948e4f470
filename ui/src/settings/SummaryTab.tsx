// The Summary tab: which model makes summaries (the built-in one, or a server or online provider
// in expert mode), automatic summaries, the default summary language, the bilingual summary,
// glossary correction and, in expert mode, the thinking switches, the model swap around
// recordings and how AI tools reach the MCP server.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { setNetMode } from '../cloud/netMode';
import { useConfig } from '../config/ConfigContext';
import { DEFAULT_WHISPER_MODEL } from '../config/modelDefaults';
import { useLanguage, useT } from '../i18n';
import { formatSize } from '../i18n/numbers';
import { navigate } from '../lib/router';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { failureOf } from '../models/downloadQueue';
import { failureSentence, modelDownloadQueue, useModelDownloads } from '../models/ModelDownloads';
import { builtinModelName } from '../models/modelNames';
import { buttonClass, Section, SwitchRow } from './controls';
import { writeExpertMode } from '../config/expertMode';
import { McpSection } from './McpSection';
import { ModelForm, providerLabel, saveModelConfig } from './ModelForm';
import { SummaryLanguageSection } from './SummaryLanguageSection';
import { SwapSection } from './SwapSection';
import { ThinkingSection, useLlmOptions, type LlmOptionsState } from './ThinkingSection';
import { logFailure } from '../lib/failure';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export interface BuiltinState {
  model: string;
  ready: boolean;
  sizeMb: number;
  /** This computer's memory, when known. */
  memoryMb?: number;
}

/** The memory a built-in model of `sizeMb` needs: its file, its context and the program around it. */
export const memoryNeededMb = (sizeMb: number): number => sizeMb + 1500;

/** Whether the built-in model of `state` is too large for this computer's memory. */
export function tooLargeForThisComputer(state: BuiltinState): boolean {
  return !state.ready && state.sizeMb > 0 && state.memoryMb !== undefined && state.memoryMb < memoryNeededMb(state.sizeMb);
}

/** Opens the place where summaries get another model: the settings' model form, in expert mode. */
export function chooseAnotherModel(): void {
  writeExpertMode(true);
  navigate('/settings?tab=summaryModel');
}

/** The built-in model summaries would use, and whether it is on disk. */
export async function builtinSummaryState(configured: string): Promise<BuiltinState> {
  const [recommended, available, list, resources] = await Promise.all([
    invoke<string>(Command.builtin_ai_get_recommended_model).catch(logFailure(Command.builtin_ai_get_recommended_model, '')),
    invoke<string | null>(Command.builtin_ai_get_available_summary_model).catch(logFailure(Command.builtin_ai_get_available_summary_model, null)),
    invoke<{ name: string; size_mb?: number }[]>(Command.builtin_ai_list_models).catch(logFailure(Command.builtin_ai_list_models, [])),
    invoke<{ total_memory_mb?: number }>(Command.get_system_resources).catch(logFailure(Command.get_system_resources, null)),
  ]);
  const configuredReady = configured
    ? await invoke<boolean>(Command.builtin_ai_is_model_ready, { modelName: configured, refresh: false }).catch(logFailure(Command.builtin_ai_is_model_ready, false))
    : false;
  const model = configuredReady ? configured : available || configured || recommended;
  const size = (Array.isArray(list) ? list : []).find((m) => m.name === model)?.size_mb ?? 0;
  const memory = typeof resources?.total_memory_mb === 'number' && resources.total_memory_mb > 0 ? resources.total_memory_mb : undefined;
  return { model, ready: configuredReady || (!!available && model === available), sizeMb: size, memoryMb: memory };
}

/** Switches summaries back to the built-in model: the recommended one when ready, else any ready one. */
export async function switchToBuiltinModel(whisperModel = DEFAULT_WHISPER_MODEL): Promise<string> {
  const recommended = await invoke<string>(Command.builtin_ai_get_recommended_model).catch(logFailure(Command.builtin_ai_get_recommended_model, ''));
  const recommendedReady = recommended ? await invoke<boolean>(Command.builtin_ai_is_model_ready, { modelName: recommended, refresh: true }).catch(logFailure(Command.builtin_ai_is_model_ready, false)) : false;
  const available = recommendedReady ? null : await invoke<string | null>(Command.builtin_ai_get_available_summary_model).catch(logFailure(Command.builtin_ai_get_available_summary_model, null));
  const model = recommendedReady ? recommended : available || recommended;
  await saveModelConfig({ provider: 'builtin-ai', model, whisperModel, apiKey: null, ollamaEndpoint: null });
  return model;
}

function ModelStatus({ expert }: { expert: boolean }) {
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
  useBridgeEvent(AppEvent.gpu_state_changed, read);
  useWindowEvent(WindowEvent.modelsChanged, read);

  if (!builtin) {
    return (
      <div className="flex flex-col gap-2 text-sm">
        <p data-testid="settings-summary-external">
          {t('v187.sum.externalNote')} <strong className="font-medium">{`${providerLabel(t, modelConfig.provider)} · ${modelConfig.model}`}</strong>
        </p>
        <div>
          <button
            type="button"
            data-testid="settings-use-builtin"
            className={buttonClass}
            onClick={() =>
              void switchToBuiltinModel(modelConfig.whisperModel).then(
                (model) => setModelConfig({ provider: 'builtin-ai', model, whisperModel: modelConfig.whisperModel || DEFAULT_WHISPER_MODEL, apiKey: null, ollamaEndpoint: null }),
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
  const failure = failureOf(queue, key);
  const downloading = queue.keys.includes(key) && !failure;
  const name = builtinModelName(t, state.model);
  const tooLarge = tooLargeForThisComputer(state);
  return (
    <div className="flex flex-col gap-2 text-sm">
      <p data-testid="settings-summary-builtin" data-ready={state.ready ? 'true' : 'false'} data-model={state.model}>
        {state.ready
          ? t('v187.sum.localReadyNamed', { model: name })
          : t('v187.sum.localNeededNamed', { model: name, size: formatSize(state.sizeMb, lang) })}
      </p>
      {tooLarge && (
        <p data-testid="settings-summary-too-large" className="text-xs text-brand-text">
          {t('v187.sum.tooLarge', { needed: formatSize(memoryNeededMb(state.sizeMb), lang), memory: formatSize(state.memoryMb ?? 0, lang) })}
        </p>
      )}
      {!state.ready && state.model && !tooLarge && (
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
          {failure && (
            <p data-testid="settings-summary-download-failed" data-kind={failure.kind} className="text-xs text-brand-text">
              {failureSentence(t, queue, key, failure)}{' '}
              {failure.kind === 'offline' && (
                <button type="button" className="underline" onClick={() => void setNetMode(true).then((on) => on && modelDownloadQueue().retry())}>
                  {t('models.fail.goOnline')}
                </button>
              )}
            </p>
          )}
        </div>
      )}
      {!expert && (
        <p className="text-xs text-muted-foreground">
          {t('v187.sum.otherModels')}{' '}
          <button type="button" data-testid="settings-summary-choose-other" className="text-navy underline" onClick={chooseAnotherModel}>
            {t('v187.sum.chooseOther')}
          </button>
        </p>
      )}
    </div>
  );
}

function GlossarySwitch({ state }: { state: LlmOptionsState }) {
  const t = useT();
  return (
    <SwitchRow
      testId="settings-glossary"
      label={t('sumUi.s1')}
      hint={t('sumUi.s2')}
      checked={state.options.glossaryAutoCorrect !== false}
      disabled={!state.ready}
      onChange={(on) => state.change('glossaryAutoCorrect', on, 'sumUi.s3')}
    />
  );
}

/** Translating every finished summary into the other language; hidden when its setting cannot be read. */
function BilingualSwitch() {
  const t = useT();
  const [auto, setAuto] = useState<boolean | null>(null);
  useEffect(() => {
    invoke(Command.bilingual_get_settings).then(
      (answer) => setAuto(answer?.autoTranslate === true),
      () => setAuto(null),
    );
  }, []);
  if (auto === null) return null;
  const change = async (on: boolean) => {
    setAuto(on);
    try {
      await invoke(Command.bilingual_set_settings, { settings: { autoTranslate: on } });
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

/** The model form of expert mode; its configuration comes from the shared state, read again here so a failed read is said. */
function ModelFormSection() {
  const t = useT();
  useEffect(() => {
    invoke(Command.api_get_model_config).catch((error) => toast.error(t('up.SummaryModelSettings.x1'), { description: errorText(error) }));
    // Once when the section opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <Section id="settings-model-form" title={t('up.ModelSettingsModal.x1')}>
      <ModelForm />
    </Section>
  );
}

export function SummaryTab({ expert }: { expert: boolean }) {
  const t = useT();
  const { isAutoSummary, toggleIsAutoSummary } = useConfig();
  const options = useLlmOptions();
  return (
    <>
      <Section title={t('v187.models.summary')}>
        <ModelStatus expert={expert} />
      </Section>
      <Section title={t('up.SummaryModelSettings.x3')}>
        <SwitchRow testId="settings-auto-summary" label={t('up.SummaryModelSettings.x3')} hint={t('up.SummaryModelSettings.x4')} checked={isAutoSummary} onChange={toggleIsAutoSummary} />
      </Section>
      <SummaryLanguageSection />
      <Section>
        <BilingualSwitch />
        <GlossarySwitch state={options} />
      </Section>
      {expert && <ThinkingSection state={options} />}
      {expert && <ModelFormSection />}
      {expert && <SwapSection />}
      {expert && <McpSection />}
    </>
  );
}
