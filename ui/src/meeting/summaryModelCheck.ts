// Which model a summary run uses: the chosen outside server must answer with a model, and a
// built-in model that is not on disk gives way to one that is, which then becomes the configured
// model. The check says what it found; the engine shows it and asks for the model-needed dialog.
import { invoke } from '../bridge';
import { Command, type LmStudioModel } from '../bridge/names';
import type { ModelConfig } from '../config/ConfigContext';
import { DEFAULT_WHISPER_MODEL } from '../config/modelDefaults';
import { translateActiveMessage as tr } from '../i18n';
import { toast } from '../components/toast';

export type ModelCheck =
  /** The configuration the run uses; `chosen` when it is a built-in model just stored in place of a missing one. */
  | { kind: 'ready'; config: ModelConfig; chosen: boolean }
  /** No run: the failure to show, and whether the outside server did not answer (the built-in model is offered). */
  | { kind: 'failed'; text: string; unreachable: boolean }
  /** No built-in model on disk at all: a download is needed. */
  | { kind: 'no-model' };

/** The model LM Studio has loaded when it is not the chosen one, with its size in GB ("?" unknown). */
export function otherLoadedModel(models: readonly Pick<LmStudioModel, 'id' | 'loaded' | 'sizeBytes'>[] | undefined, chosen: string): { loaded: string; size: string; chosen: string } | null {
  const loaded = (models ?? []).find((model) => model.loaded === true && model.id);
  if (!loaded || loaded.id === chosen) return null;
  const size = typeof loaded.sizeBytes === 'number' && loaded.sizeBytes > 0 ? (loaded.sizeBytes / 1e9).toFixed(1) : '?';
  return { loaded: loaded.id!, size, chosen };
}

/** Checks `modelConfig` for a run; the outside servers are asked only when `outsideServers`. */
export async function checkSummaryModel(modelConfig: ModelConfig, outsideServers: boolean): Promise<ModelCheck> {
  try {
    if (outsideServers && modelConfig.provider === 'ollama') {
      let models: unknown[];
      try {
        models = await invoke(Command.get_ollama_models, { endpoint: modelConfig.ollamaEndpoint || null });
      } catch (failure) {
        // Not running, or not at that address: say so and offer the built-in model.
        console.warn('Ollama did not answer', failure);
        return { kind: 'failed', text: tr('v187.ai.unreachableTitle'), unreachable: true };
      }
      if (!Array.isArray(models) || models.length === 0) return { kind: 'failed', text: tr('v187.sum.noOllama'), unreachable: false };
    }
    if (outsideServers && modelConfig.provider === 'lmstudio') {
      const answer = await invoke(Command.lmstudio_list_models, { endpoint: null });
      if (answer?.status !== 'ok') {
        const text = answer?.status === 'unreachable' ? tr('lms.unreachable', { endpoint: answer.endpoint ?? '' }) : tr('lms.notLmStudio');
        return { kind: 'failed', text, unreachable: true };
      }
      // LM Studio holds another model in memory: the chosen one is loaded beside or instead of it.
      const other = otherLoadedModel(answer.models, modelConfig.model);
      if (other) toast.warning(tr('lms.confirm', other));
    }
    if (modelConfig.provider !== 'builtin-ai') return { kind: 'ready', config: modelConfig, chosen: false };
    const ready = modelConfig.model ? await invoke(Command.builtin_ai_is_model_ready, { modelName: modelConfig.model, refresh: true }) : false;
    if (ready) return { kind: 'ready', config: modelConfig, chosen: false };
    const available = await invoke(Command.builtin_ai_get_available_summary_model);
    if (!available) return { kind: 'no-model' };
    const chosen: ModelConfig = { ...modelConfig, model: available, apiKey: null, ollamaEndpoint: null };
    await invoke(Command.api_save_model_config, { provider: 'builtin-ai', model: available, whisperModel: chosen.whisperModel || DEFAULT_WHISPER_MODEL, apiKey: null, ollamaEndpoint: null });
    return { kind: 'ready', config: chosen, chosen: true };
  } catch (failure) {
    console.warn('The summary model could not be checked', failure);
    return { kind: 'failed', text: tr('v187.sum.checkFailed'), unreachable: false };
  }
}
