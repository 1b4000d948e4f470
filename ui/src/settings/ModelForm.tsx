// The summary-model form: provider, model, key and server address. Ollama's and LM Studio's
// models are listed from their servers, the online providers' from the provider with the key typed
// (their built-in lists stand in without a key or a network); a model is pulled into Ollama from
// here, and LM Studio's address is kept in its own settings. Saving stores the configuration and
// tells every page.
import { RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { emit, invoke } from '../bridge';
import { changeStored } from '../bridge/stored';
import { modelOptionsFor, useConfig, type ModelConfig } from '../config/ConfigContext';
import { DEFAULT_WHISPER_MODEL } from '../config/modelDefaults';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { buttonClass } from './controls';
import { logFailure } from '../lib/failure';
import { readFailure } from '../i18n/failure';
import { keepChosen } from '../lib/useChosen';
import { builtinModelChoiceNames, rememberModelNames } from '../models/modelNames';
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
  const failure = readFailure(error, t);
  const text = failure.text;
  if (/must start with http/i.test(text)) return t('modelForm.probe.badAddress');
  // Offline mode lets no request leave this computer: the server was not asked, not silent.
  if (failure.kind === 'offline') return t('modelForm.probe.offline', { address });
  const status = /status (\d{3})/.exec(text);
  if (status) return t('modelForm.probe.httpError', { address, status: status[1] });
  if (/reachable but/i.test(text)) return t('modelForm.probe.notOpenAi', { address });
  return t('modelForm.probe.unreachable', { address });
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
  await emit(AppEvent.model_config_updated, { ...config, apiKey: config.apiKey ?? null }).catch(logFailure(AppEvent.model_config_updated));
}

interface Found {
  /** The provider whose server gave the list, and the look (counted from 0) that gave it. */
  provider: string;
  reads: number;
  state: 'loading' | 'ok' | 'none';
  models: string[];
}

/** The models a local server offers; "none" when it is not running or has none. */
function useLocalModels(provider: string, endpoint: string | null, lmStudioEndpoint: string | null, reads: number): Found {
  const [found, setFound] = useState<Found>({ provider, reads, state: 'loading', models: [] });
  useEffect(() => {
    let live = true;
    setFound({ provider, reads, state: 'loading', models: [] });
    const ask =
      provider === 'ollama'
        ? invoke(Command.get_ollama_models, { endpoint: endpoint || null }).then((list) => list.map((m) => m.name))
        : provider === 'lmstudio'
          ? invoke(Command.lmstudio_list_models, { endpoint: lmStudioEndpoint || null }).then((answer) =>
              answer?.status === 'ok' ? (answer.models ?? []).map((m) => m.id) : [],
            )
          : provider === 'builtin-ai'
            ? // "Look again" looks in the folders again, the models folder's and the other programs'.
              // The back end lists models summaries cannot use too (an embedding model, a T5 model,
              // a split model with parts not there); they are no choice, so they are left out here.
              invoke(reads > 0 ? Command.builtin_ai_rescan : Command.builtin_ai_list_models).then((list) => {
                rememberModelNames(list);
                return list.filter((m) => m.supported !== false && !((m.missing_parts?.[0] ?? 0) > 0)).map((m) => m.name);
              })
            : Promise.resolve([]);
    ask.then(
      (models) => live && setFound({ provider, reads, state: models.length ? 'ok' : 'none', models }),
      (error) => {
        console.warn(`Could not list the models of ${provider}`, error);
        if (live) setFound({ provider, reads, state: 'none', models: [] });
      },
    );
    return () => {
      live = false;
    };
  }, [provider, endpoint, lmStudioEndpoint, reads]);
  return found;
}

/** One model an online provider offers: its id, and the name it shows when the provider gives one. */
export interface OnlineModel {
  id: string;
  label: string;
}

interface OnlineFound {
  provider: string;
  state: 'loading' | 'ok' | 'failed';
  models: OnlineModel[];
}

/**
 * Reads an online provider's model list with the key typed so far: OpenAI, Anthropic and Groq
 * answer their built-in lists without a key or a network, OpenRouter its public catalogue.
 */
export async function readOnlineModels(provider: string, apiKey: string | null): Promise<OnlineModel[]> {
  const key = apiKey?.trim() || null;
  switch (provider) {
    case 'openai':
      return (await invoke(Command.get_openai_models, { apiKey: key })).map((m) => ({ id: m.id, label: m.id }));
    case 'claude':
      return (await invoke(Command.get_anthropic_models, { apiKey: key })).map((m) => ({ id: m.id, label: m.display_name || m.id }));
    case 'groq':
      return (await invoke(Command.get_groq_models, { apiKey: key })).map((m) => ({ id: m.id, label: m.id }));
    case 'openrouter':
      return (await invoke(Command.get_openrouter_models)).map((m) => ({ id: m.id, label: m.name && m.name !== 'Unknown' ? m.name : m.id }));
    default:
      return [];
  }
}

/** The list of an online provider, asked again (after a pause in typing) when the provider or the key changes. */
function useOnlineModels(provider: string, apiKey: string | null): OnlineFound {
  const [found, setFound] = useState<OnlineFound>({ provider, state: 'loading', models: [] });
  useEffect(() => {
    if (!KEY_PROVIDERS.includes(provider)) return;
    let live = true;
    setFound({ provider, state: 'loading', models: [] });
    const timer = setTimeout(() => {
      readOnlineModels(provider, apiKey).then(
        (models) => live && setFound(models.length ? { provider, state: 'ok', models } : { provider, state: 'failed', models: [] }),
        (error) => {
          console.warn(`Could not list the models of ${provider}`, error);
          if (live) setFound({ provider, state: 'failed', models: [] });
        },
      );
    }, 400);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [provider, apiKey]);
  return found;
}

/**
 * What a failed Ollama pull tells the user: by the kind the back end gave the failure (Offline mode,
 * no network, a server that is not there), its own sentence; Ollama refusing the connection means
 * Ollama is not running; only a failure of no kind is read by its words.
 */
export function pullFailure(error: unknown, t: (key: string, values?: Record<string, unknown>) => string): { key: string } | { text: string; kind: string } {
  const failure = readFailure(error, t);
  if (failure.kind === 'refused') return { key: 'ollamaPull.notRunning' };
  if (failure.kind !== 'other') return { text: failure.text, kind: failure.kind };
  if (/^Cannot connect to /.test(failure.raw)) return { key: 'ollamaPull.notRunning' };
  if (/is already being downloaded/.test(failure.raw)) return { key: 'ollamaPull.already' };
  return { key: 'ollamaPull.failed' };
}

/** A model pulled into Ollama from the form: its name, and its progress while it comes. */
function OllamaPull({ endpoint, onPulled }: { endpoint: string | null; onPulled: (model: string) => void }) {
  const t = useT();
  const [name, setName] = useState('');
  const [pull, setPull] = useState<{ model: string; percent: number } | null>(null);
  const [outcome, setOutcome] = useState<{ model: string; key: string; text?: string } | null>(null);
  const current = useRef<string | null>(null);
  useBridgeEvent(AppEvent.ollama_model_download_progress, (payload) => {
    if (payload?.modelName && payload.modelName === current.current) setPull({ model: payload.modelName, percent: Math.min(100, Number(payload.progress) || 0) });
  });
  const start = async () => {
    const model = name.trim();
    if (!model || pull) return;
    current.current = model;
    setOutcome(null);
    setPull({ model, percent: 0 });
    try {
      await invoke(Command.pull_ollama_model, { modelName: model, endpoint: endpoint || null });
      setOutcome({ model, key: 'ollamaPull.done' });
      setName('');
      onPulled(model);
    } catch (error) {
      console.warn(`Ollama could not pull ${model}: ${errorText(error)}`);
      const failure = pullFailure(error, t);
      setOutcome('key' in failure ? { model, key: failure.key } : { model, key: `failure.${failure.kind}`, text: failure.text });
    } finally {
      current.current = null;
      setPull(null);
    }
  };
  return (
    <div className="flex flex-col gap-1">
      <span>{t('ollamaPull.title')}</span>
      <div className="flex gap-2">
        <input
          data-testid="model-form-ollama-pull-name"
          value={name}
          placeholder={t('ollamaPull.placeholder')}
          disabled={!!pull}
          onChange={(e) => setName(e.target.value)}
          className="w-full rounded-md border bg-white px-2 py-1.5 text-sm"
        />
        <button type="button" data-testid="model-form-ollama-pull" className={buttonClass} disabled={!!pull || !name.trim()} onClick={() => void start()}>
          {t('ollamaPull.button')}
        </button>
      </div>
      {pull && (
        <p data-testid="model-form-ollama-pull-progress" className="text-xs text-muted-foreground">
          {t('ollamaPull.progress', { model: pull.model, percent: pull.percent })}
        </p>
      )}
      {outcome && (
        <p data-testid="model-form-ollama-pull-outcome" data-key={outcome.key} className={outcome.key === 'ollamaPull.done' ? 'text-xs text-online' : 'text-xs text-brand-text'}>
          {outcome.text ?? t(outcome.key, { model: outcome.model })}
        </p>
      )}
    </div>
  );
}

// The provider, its model and its key are one choice: taken from another window together, or kept together.
const CHOICE: readonly (keyof ModelConfig)[] = ['provider', 'model', 'apiKey'];

/**
 * The form after another window stored `incoming`: the fields typed here and not saved stay as
 * typed, the others take the stored values.
 */
function keepTyped(draft: ModelConfig, incoming: ModelConfig, typed: ReadonlySet<keyof ModelConfig>): ModelConfig {
  const kept = new Set(typed);
  if (CHOICE.some((key) => typed.has(key))) for (const key of CHOICE) kept.add(key);
  return keepChosen(incoming, draft, kept);
}

export function ModelForm({ onSaved }: { onSaved?: (config: ModelConfig) => void }) {
  const t = useT();
  const { modelConfig, setModelConfig, isModelConfigLoading } = useConfig();
  const [draft, setDraft] = useState<ModelConfig>(modelConfig);
  const [reads, setReads] = useState(0);
  // A model just pulled into Ollama, chosen once the server's list names it.
  const [pulled, setPulled] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // LM Studio's address lives in its own settings; null until they are read.
  const [lmStudio, setLmStudio] = useState<{ stored: string; typed: string } | null>(null);
  // The fields the user changed since the last save: another window's save leaves them as typed.
  const typed = useRef(new Set<keyof ModelConfig>());
  const edit = (patch: Partial<ModelConfig>) => {
    for (const key of Object.keys(patch) as (keyof ModelConfig)[]) typed.current.add(key);
    setDraft((d) => ({ ...d, ...patch }));
  };
  useEffect(() => setDraft((d) => keepTyped(d, modelConfig, typed.current)), [modelConfig]);
  useEffect(() => {
    if (draft.provider !== 'lmstudio' || lmStudio) return;
    invoke(Command.lmstudio_get_settings).then(
      (settings) => {
        const endpoint = typeof settings?.endpoint === 'string' ? settings.endpoint : '';
        setLmStudio({ stored: endpoint, typed: endpoint });
      },
      (error) => console.warn('Could not read the LM Studio settings', error),
    );
  }, [draft.provider, lmStudio]);

  const found = useLocalModels(draft.provider, draft.ollamaEndpoint, lmStudio?.typed.trim() || null, reads);
  const online = useOnlineModels(draft.provider, draft.apiKey ?? null);
  const local = ['ollama', 'lmstudio', 'builtin-ai'].includes(draft.provider);
  const listed = KEY_PROVIDERS.includes(draft.provider) && online.state !== 'failed';
  const suggestions = local ? found.models : modelOptionsFor([])[draft.provider] ?? [];
  const builtinNames = builtinModelChoiceNames(t, draft.provider === 'builtin-ai' ? found.models : []);

  // A provider change reads its stored key and offers its first listed model. The user opened the
  // form, so a locked keyring may ask to be unlocked; one that stays locked is said, not taken for
  // a missing key.
  useEffect(() => {
    if (!KEY_PROVIDERS.includes(draft.provider)) return;
    let live = true;
    invoke(Command.api_get_api_key, { provider: draft.provider, unlock: true }).then(
      (key) => live && key && setDraft((d) => (d.apiKey ? d : { ...d, apiKey: key })),
      (error) => live && toast.error(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, [draft.provider]);
  // A list answers for its own provider only: a configuration loaded meanwhile keeps its model.
  useEffect(() => {
    if (pulled !== null) {
      if (found.reads !== reads || found.state === 'loading') return;
      const arrived = found.models.includes(pulled);
      setPulled(null);
      if (arrived) {
        setDraft((d) => (d.provider === found.provider ? { ...d, model: pulled } : d));
        return;
      }
    }
    if (local && found.state === 'ok' && !found.models.includes(draft.model))
      setDraft((d) => (d.provider === found.provider && !found.models.includes(d.model) ? { ...d, model: found.models[0] } : d));
  }, [found, local, draft.model, pulled, reads]);
  // A provider just chosen offers its first listed model; a model already chosen stays, listed or not.
  useEffect(() => {
    if (listed && online.state === 'ok' && !draft.model) setDraft((d) => (d.model || d.provider !== online.provider ? d : { ...d, model: online.models[0].id }));
  }, [listed, online, draft.model]);

  const save = async () => {
    setSaving(true);
    try {
      const config: ModelConfig = { ...draft, model: draft.model.trim(), apiKey: KEY_PROVIDERS.includes(draft.provider) ? draft.apiKey || null : null };
      if (config.provider === 'lmstudio' && lmStudio && lmStudio.typed.trim() !== lmStudio.stored) {
        const saved = await invoke(Command.lmstudio_set_endpoint, { endpoint: lmStudio.typed });
        const endpoint = typeof saved?.endpoint === 'string' ? saved.endpoint : lmStudio.typed;
        setLmStudio({ stored: endpoint, typed: endpoint });
      }
      if (config.provider === 'custom-openai') {
        // An own server that does not answer is said to be so, and not saved as the one to use.
        const address = (config.customOpenAIEndpoint ?? '').trim();
        try {
          await invoke(Command.api_test_custom_openai_connection, { endpoint: address, apiKey: config.customOpenAIApiKey ?? null, model: config.model });
        } catch (error) {
          toast.error(t('v187.ai.unreachableTitle'), { description: endpointProbeSentence(t, error, address) });
          return;
        }
        // The form sets the address, key and model; the answer length and sampling stay as stored.
        // Saving is the user's asking: a locked keyring may ask to be unlocked.
        await changeStored(
          'custom-openai-config',
          async () => (await invoke(Command.api_get_custom_openai_config, { unlock: true })) ?? null,
          (stored) =>
            invoke(Command.api_save_custom_openai_config, {
              endpoint: config.customOpenAIEndpoint ?? '',
              apiKey: config.customOpenAIApiKey ?? null,
              model: config.model,
              maxTokens: stored?.maxTokens ?? null,
              temperature: stored?.temperature ?? null,
              topP: stored?.topP ?? null,
            }),
          (stored) => stored,
        );
      }
      await saveModelConfig(config);
      typed.current.clear();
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
      className="text-sm"
      aria-busy={isModelConfigLoading}
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      {/* The stored configuration replaces the form when its read ends: until then nothing can be chosen, so no choice is lost to it. */}
      <fieldset disabled={isModelConfigLoading} className="flex flex-col gap-3">
        <label className="flex flex-col gap-1">
          {t('up.ModelSettingsModal.x2')}
          <select
            data-testid="model-form-provider"
            value={draft.provider}
            onChange={(e) => edit({ provider: e.target.value, model: '', apiKey: null })}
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
              onChange={(e) => edit({ ollamaEndpoint: e.target.value.trim() || null })}
              className={field}
            />
          </label>
        )}
        {draft.provider === 'lmstudio' && (
          <label className="flex flex-col gap-1">
            {t('lms.endpoint')}
            <input
              data-testid="model-form-lmstudio-endpoint"
              value={lmStudio?.typed ?? ''}
              disabled={!lmStudio}
              placeholder="http://127.0.0.1:1234"
              onChange={(e) => setLmStudio((old) => (old ? { ...old, typed: e.target.value } : old))}
              className={field}
            />
          </label>
        )}
        {draft.provider === 'custom-openai' && (
          <>
            <label className="flex flex-col gap-1">
              {t('up.ModelSettingsModal.x5')}
              <input value={draft.customOpenAIEndpoint ?? ''} placeholder="http://localhost:8000/v1" onChange={(e) => edit({ customOpenAIEndpoint: e.target.value })} className={field} />
            </label>
            <label className="flex flex-col gap-1">
              {t('up.ModelSettingsModal.x4')}
              <input type="password" autoComplete="off" value={draft.customOpenAIApiKey ?? ''} onChange={(e) => edit({ customOpenAIApiKey: e.target.value || null })} className={field} />
            </label>
          </>
        )}
        {KEY_PROVIDERS.includes(draft.provider) && (
          <label className="flex flex-col gap-1">
            {t('up.ModelSettingsModal.x4')}
            <input data-testid="model-form-key" type="password" autoComplete="off" value={draft.apiKey ?? ''} onChange={(e) => edit({ apiKey: e.target.value || null })} className={field} />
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
            <select data-testid="model-form-model" value={draft.model} disabled={found.state !== 'ok'} onChange={(e) => edit({ model: e.target.value })} className={field}>
              {found.state === 'loading' && <option value={draft.model}>{t('v187.shell.loading')}</option>}
              {found.models.map((name) => (
                <option key={name} value={name}>
                  {draft.provider === 'builtin-ai' ? builtinNames[name] : name}
                </option>
              ))}
            </select>
          ) : listed ? (
            <select
              data-testid="model-form-model"
              data-list={online.state}
              value={draft.model}
              disabled={online.state !== 'ok'}
              onChange={(e) => edit({ model: e.target.value })}
              className={field}
            >
              {online.state === 'loading' && <option value={draft.model}>{t('v187.shell.loading')}</option>}
              {/* The chosen model stays offered when the provider's list no longer names it. */}
              {online.state === 'ok' && draft.model && !online.models.some((m) => m.id === draft.model) && <option value={draft.model}>{draft.model}</option>}
              {online.models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label === m.id ? m.id : `${m.label} (${m.id})`}
                </option>
              ))}
            </select>
          ) : (
            <>
              <input data-testid="model-form-model" list="model-form-suggestions" value={draft.model} placeholder={t('up.ModelSettingsModal.x10')} onChange={(e) => edit({ model: e.target.value })} className={field} />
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
        {draft.provider === 'ollama' && (
          <OllamaPull
            endpoint={draft.ollamaEndpoint}
            onPulled={(model) => {
              setPulled(model);
              setReads((n) => n + 1);
            }}
          />
        )}
        <div>
          <button type="submit" data-testid="model-form-save" className={`${buttonClass} bg-navy text-white hover:bg-navy/90`} disabled={saving || !draft.model.trim()}>
            {t('up.ModelSettingsModal.x6')}
          </button>
        </div>
      </fieldset>
    </form>
  );
}
