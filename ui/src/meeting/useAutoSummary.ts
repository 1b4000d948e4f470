// The automatic summary right after a recording: checked once per opening, the first time the
// meeting is on the page with its lines, its stored summary read and its recording not in question.
import { useCallback, useEffect, useRef } from 'react';
import { emit, invoke } from '../bridge';
import type { ConfigContextValue } from '../config/ConfigContext';
import { DEFAULT_WHISPER_MODEL, OLLAMA_FALLBACK_MODEL } from '../config/modelDefaults';
import { logFailure } from '../lib/failure';
import type { SummaryEngine } from './useSummaryEngine';
import { waitWhileSpeakersAnalysed } from './summaryRunInput';
import { AppEvent, Command } from '../bridge/names';

export interface AutoSummaryInput {
  meetingId: string;
  /** Whether the meeting can be checked yet; the check runs the first time this is true. */
  ready: boolean;
  /** The stored summary's status ("idle" when there is none). */
  storedStatus: string;
  /** The page was opened by the end of a recording. */
  fromRecording: boolean;
  engine: SummaryEngine;
  config: Pick<ConfigContextValue, 'isAutoSummary' | 'modelConfig' | 'setModelConfig'>;
}

/** Answers a function that keeps the check from starting a summary on this opening. */
export function useAutoSummary(input: AutoSummaryInput): () => void {
  const checked = useRef(false);
  // What the check reads when it runs, and what the waiting part reads when it goes on.
  const latest = useRef(input);
  latest.current = input;
  // A page closed while speaker analysis ran starts nothing.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    if (checked.current || !input.ready) return;
    checked.current = true;
    const { meetingId, storedStatus, fromRecording, engine, config } = latest.current;
    if (storedStatus !== 'idle' || engine.data) return;
    if (!fromRecording || !config.isAutoSummary) return;
    void (async () => {
      // The summary is on its way from now: the page shows it running while the speakers are found.
      const preparing = engine.prepare();
      try {
        // Speaker analysis of the meeting goes first, so the summary names the speakers it found.
        await waitWhileSpeakersAnalysed(meetingId);
        if (!open.current || preparing.cancelled()) return;
        const stored = await invoke(Command.api_get_model_config);
        // A built-in model that is not on disk (and no other one that is) leaves room for Ollama.
        const builtinMissing =
          stored?.provider === 'builtin-ai' &&
          !(await invoke(Command.builtin_ai_is_model_ready, { modelName: stored.model ?? '', refresh: true }).catch(logFailure(Command.builtin_ai_is_model_ready, false))) &&
          !(await invoke(Command.builtin_ai_get_available_summary_model).catch(logFailure(Command.builtin_ai_get_available_summary_model, null)));
        if (stored?.model && !builtinMissing) {
          await latest.current.engine.generate({ auto: true });
          return;
        }
        const models = await invoke(Command.get_ollama_models, { endpoint: null });
        if (!models.some((model) => model.name === OLLAMA_FALLBACK_MODEL)) return;
        // The stored configuration's other fields stay as they are.
        const whisperModel = stored?.whisperModel || latest.current.config.modelConfig.whisperModel || DEFAULT_WHISPER_MODEL;
        const modelConfig = { provider: 'ollama', model: OLLAMA_FALLBACK_MODEL, whisperModel, ollamaEndpoint: null };
        const chosen = { ...modelConfig, apiKey: null };
        await invoke(Command.api_save_model_config, chosen);
        await emit(AppEvent.model_config_updated, chosen).catch(logFailure(AppEvent.model_config_updated));
        latest.current.config.setModelConfig(modelConfig);
        await latest.current.engine.generate({ auto: true, modelConfig });
      } catch (error) {
        // The check ends quietly for the user; the console keeps why.
        console.warn('The automatic summary failed', error);
      } finally {
        preparing.release();
      }
    })();
  }, [input.ready]);

  return useCallback(() => {
    checked.current = true;
  }, []);
}
