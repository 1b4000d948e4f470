// The summary-model form: provider, model, key and server address. Ollama's and LM Studio's
// models are listed from the servers found on this computer; saving stores the configuration and
// tells every page.
import { RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { emit, invoke } from '../bridge';
import { modelOptionsFor, useConfig, type ModelConfig } from '../config/ConfigContext';
import { DEFAULT_WHISPER_MODEL } from '../config/modelDefaults';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { buttonClass } from './controls';
import { logFailure } from '../lib/failure';
import { AppEvent, Command } from '../bridge/names';

export const PROVIDERS: readonly (readonly [string, string | null])[] = [
  ['builtin-ai', null],
  ['ollama', 'Ollama'],
  ['lmstudio', 'LM Studio'],
  ['openai', 'OpenAI'],
  ['claude', 'Anthropic Claude'],
  ['groq', 'Groq'],
  ['openrouter', 'OpenRouter'],
  ['custom-openai', null],
];
const KEY_PROVIDERS = ['openai', 'claude', 'groq', 'openrouter'];

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** A provider's name as the pages show it. */
export function providerLabel(t: Translate, id: string): string {
  const known = PROVIDERS.find(([provider]) => provider === id);
  if (!known) return id;
  return known[1] ?? t(id === 'builtin-ai' ? 'up.ModelSettingsModal.x11' : 'up.ModelSettingsModal.x12');
}

/** What the test of an own server's address found, in the interface language. */
export function endpointProbeSentence(t: Translate, error: unknown, address: string): string {
  const text = errorText(error);
  if (/must start with http/i.test(text)) return t('v187.ai.probe.badAddress');
  const status = /status (\d{3})/.exec(text);
  if (status) return t('v187.ai.probe.status', { address, status: status[1] });
  if (/reachable but/i.test(text)) return t('v187.ai.probe.notOpenAi', { address });
  return t('v187.ai.probe.unreachable', { address });
}

/** Stores a configuration and tells every page; throws what the back end refused. */
export async function saveModelConfig(config: ModelConfig): Promise<void> {
  await invoke(Command.api_save_model_config, {
    provider: config.provider,
    model: config.model,
    whisperModel: config.whisperModel || DEFAULT_WHISPER_MODEL,
    apiKey: config.apiKey ?? null,
    ollamaEndpoint: config.ollamaEndpoint ?? null,
  });
  await emit(AppEvent.model_config_updated, config).catch(logFailure(AppEvent.model_config_updated));
}

interface Found {
  state: 'loading' | 'ok' | 'none';
  models: string[];
}

/** The models a local server offers; "none" when it is not running or has none. */
function useLocalModels(provider: string, endpoint: string | null, reads: number): Found {
  const [found, setFound] = useState<Found>({ state: 'loading', models: [] });
  useEffect(() => {
    let live = true;
    setFound({ state: 'loading', models: [] });
    const ask =
      provider === 'ollama'
        ? invoke<{ name: string }[]>(Command.get_ollama_models, { endpoint: endpoint || null }).then((list) => list.map((m) => m.name))
        : provider === 'lmstudio'
          ? invoke<{ status?: string; models?: { id: string }[] }>(Command.lmstudio_list_models, { endpoint: null }).then((answer) =>
              answer?.status === 'ok' ? (answer.models ?? []).map((m) => m.id) : [],
            )
          : provider === 'builtin-ai'
            ? invoke<{ name: string; status?: unknown }[]>(Command.builtin_ai_list_models).then((list) => list.map((m) => m.name))
            : Promise.resolve([]);
    ask.then(
      (models) => live && setFound({ state: models.length ? 'ok' : 'none', models }),
      (error) => {
        console.warn(`Could not list the models of ${provider}`, error);
        if (live) setFound({ state: 'none', models: [] });
      },
    );
    return () => {
      live = false;
    };
  }, [provider, endpoint, reads]);
  return found;
}

export function ModelForm({ onSaved }: { onSaved?: (config: ModelConfig) => void }) {
  const t = useT();
  const { modelConfig, setModelConfig } = useConfig();
  const [draft, setDraft] = useState<ModelConfig>(modelConfig);
  const [reads, setReads] = useState(0);
  const [saving, setSaving] = useState(false);
  useEffect(() => setDraft(modelConfig), [modelConfig]);

  const found = useLocalModels(draft.provider, draft.ollamaEndpoint, reads);
  const local = ['ollama', 'lmstudio', 'builtin-ai'].includes(draft.provider);
  const suggestions = local ? found.models : modelOptionsFor([])[draft.provider] ?? [];

  // A provider change reads its stored key and offers its first listed model.
  useEffect(() => {
    if (!KEY_PROVIDERS.includes(draft.provider)) return;
    let live = true;
    invoke<string | null>(Command.api_get_api_key, { provider: draft.provider }).then(
      (key) => live && key && setDraft((d) => (d.apiKey ? d : { ...d, apiKey: key })),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [draft.provider]);
  useEffect(() => {
    if (local && found.state === 'ok' && !found.models.includes(draft.model)) setDraft((d) => ({ ...d, model: found.models[0] }));
  }, [found, local, draft.model]);

  const save = async () => {
    setSaving(true);
    try {
      const config: ModelConfig = { ...draft, model: draft.model.trim(), apiKey: KEY_PROVIDERS.includes(draft.provider) ? draft.apiKey || null : null };
      if (config.provider === 'custom-openai') {
        // An own server that does not answer is said to be so, and not saved as the one to use.
        const address = (config.customOpenAIEndpoint ?? '').trim();
        try {
          await invoke(Command.api_test_custom_openai_connection, { endpoint: address, apiKey: config.customOpenAIApiKey ?? null, model: config.model });
        } catch (error) {
          toast.error(t('v187.ai.unreachableTitle'), { description: endpointProbeSentence(t, error, address) });
          return;
        }
        await invoke(Command.api_save_custom_openai_config, {
          endpoint: config.customOpenAIEndpoint ?? '',
          apiKey: config.customOpenAIApiKey ?? null,
          model: config.model,
          maxTokens: null,
          temperature: null,
          topP: null,
        });
      }
      await saveModelConfig(config);
      setModelConfig(config);
      toast.success(t('up.SummaryModelSettings.x6'));
      onSaved?.(config);
    } catch (error) {
      toast.error(t('up.SummaryModelSettings.x2'), { description: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  const field = 'w-full rounded-md border bg-white px-2 py-1.5 text-sm';

  return (
    <form
      data-testid="model-form"
      className="flex flex-col gap-3 text-sm"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <label className="flex flex-col gap-1">
        {t('up.ModelSettingsModal.x2')}
        <select
          data-testid="model-form-provider"
          value={draft.provider}
          onChange={(e) => setDraft({ ...draft, provider: e.target.value, model: '', apiKey: null })}
          className={field}
        >
          {PROVIDERS.map(([id]) => (
            <option key={id} value={id}>
              {providerLabel(t, id)}
            </option>
          ))}
        </select>
      </label>
      {draft.provider === 'ollama' && (
        <label className="flex flex-col gap-1">
          {t('up.ModelSettingsModal.x5')}
          <input
            data-testid="model-form-endpoint"
            value={draft.ollamaEndpoint ?? ''}
            placeholder="http://localhost:11434"
            onChange={(e) => setDraft({ ...draft, ollamaEndpoint: e.target.value.trim() || null })}
            className={field}
          />
        </label>
      )}
      {draft.provider === 'custom-openai' && (
        <>
          <label className="flex flex-col gap-1">
            {t('up.ModelSettingsModal.x5')}
            <input value={draft.customOpenAIEndpoint ?? ''} placeholder="http://localhost:8000/v1" onChange={(e) => setDraft({ ...draft, customOpenAIEndpoint: e.target.value })} className={field} />
          </label>
          <label className="flex flex-col gap-1">
            {t('up.ModelSettingsModal.x4')}
            <input type="password" autoComplete="off" value={draft.customOpenAIApiKey ?? ''} onChange={(e) => setDraft({ ...draft, customOpenAIApiKey: e.target.value || null })} className={field} />
          </label>
        </>
      )}
      {KEY_PROVIDERS.includes(draft.provider) && (
        <label className="flex flex-col gap-1">
          {t('up.ModelSettingsModal.x4')}
          <input data-testid="model-form-key" type="password" autoComplete="off" value={draft.apiKey ?? ''} onChange={(e) => setDraft({ ...draft, apiKey: e.target.value || null })} className={field} />
        </label>
      )}
      <label className="flex flex-col gap-1">
        <span className="flex items-center justify-between">
          {t('up.ModelSettingsModal.x3')}
          {local && (
            <button type="button" className="flex items-center gap-1 text-xs text-navy" onClick={() => setReads((n) => n + 1)}>
              <RefreshCw className="h-3 w-3" />
              {t('up.ModelSettingsModal.x7')}
            </button>
          )}
        </span>
        {local ? (
          <select data-testid="model-form-model" value={draft.model} disabled={found.state !== 'ok'} onChange={(e) => setDraft({ ...draft, model: e.target.value })} className={field}>
            {found.state === 'loading' && <option value={draft.model}>{t('v187.shell.loading')}</option>}
            {found.models.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        ) : (
          <>
            <input data-testid="model-form-model" list="model-form-suggestions" value={draft.model} placeholder={t('up.ModelSettingsModal.x10')} onChange={(e) => setDraft({ ...draft, model: e.target.value })} className={field} />
            <datalist id="model-form-suggestions">
              {suggestions.map((name) => (
                <option key={name} value={name} />
              ))}
            </datalist>
          </>
        )}
      </label>
      {local && found.state === 'none' && (
        <p data-testid="model-form-none" className="text-xs text-brand-text">
          {t(draft.provider === 'ollama' ? 'up.ModelSettingsModal.x8' : draft.provider === 'lmstudio' ? 'up.ModelSettingsModal.x9' : 'v187.sum.localNeeded')}
        </p>
      )}
      <div>
        <button type="submit" data-testid="model-form-save" className={`${buttonClass} bg-navy text-white hover:bg-navy/90`} disabled={saving || !draft.model.trim()}>
          {t('up.ModelSettingsModal.x6')}
        </button>
      </div>
    </form>
  );
}
