// The meeting page's summary engine: starts a run on the back end, follows it by polling the
// stored summary every 5 s, and turns each outcome into the page's status, summary and notices.
// A generation number guards every asynchronous step: an answer for an older number is dropped,
// and a run that started after the user already stopped or restarted is cancelled at once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, isOldKey, isUnreachable } from '../bridge';
import { sharedGpuState } from '../bridge/shared';
import { addSummaryAttempts, isLocalProvider, summaryProvider, summarySource, type SummarySource } from '../cloud/onlineSummary';
import { readMeetingSummaryLanguage, readDetectedSummaryLanguage, detectAndKeepSummaryLanguage } from '../config/summaryLanguage';
import type { ModelConfig } from '../config/ConfigContext';
import { DEFAULT_WHISPER_MODEL } from '../config/modelDefaults';
import { estimateSummaryMinutes, estimateTokens, recordSummaryRun, runningLocalSummaries } from '../config/autoSummary';
import { translateActiveMessage as tr } from '../i18n';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import {
  summaryFailure,
  isRunning,
  pageStatusOf,
  storedErrorOf,
  transcriptText,
  visibleSummary,
  type SummaryData,
  type SummaryRecord,
  type SummaryStatus,
  type TranscriptRow,
} from './logic';
import { type FailureKind } from '../i18n/failure';
import { logFailure } from '../lib/failure';
import { builtinModelName } from '../models/modelNames';
import { providerLabel } from '../settings/ModelForm';
import { Command, type LmStudioModel, type TemplateChoice } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export const POLL_INTERVAL_MS = 5000;
export const POLL_LIMIT = 720;
export const DEFAULT_TEMPLATE = 'standard_meeting';

export type Template = TemplateChoice;

export interface RunOptions {
  customPrompt?: string;
  templateId?: string | null;
  templateChosen?: boolean;
  auto?: boolean;
  // One run summarised in parts whatever the context allows (the offer under a warned context line).
  forceChunked?: boolean;
  // A regeneration from the whole transcript, leaving the live assistant's notes out.
  fromScratch?: boolean;
  // A configuration just stored by the caller, before the shared one has caught up.
  modelConfig?: ModelConfig;
}

/** Set once an automatic summary asked for a model download, so it asks only once. */
export const ASKED_DOWNLOAD_KEY = 'autoSummaryAskedDownload';

export const templateKey = (meetingId: string) => `qv.summaryTemplate.${meetingId}`;
/** Set when the user saved an edit of the shown summary; a new summary asks before replacing it. */
export const editedSummaryKey = (meetingId: string) => `summaryEdited:${meetingId}`;
/**
 * What tells one stored summary from another: its data as the back end answers it. Two reads of
 * the same stored summary give the same key.
 */
export const storedSummaryKey = (record: Pick<SummaryRecord, 'data'> | null | undefined): string => JSON.stringify(record?.data ?? null);

// An edit whose stored form was not read back after its save (and the mark of earlier versions).
const EDIT_NOT_READ_BACK = '1';
/** A short fingerprint of a stored summary's key (53 bits), small enough for local storage. */
function fingerprint(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}
/**
 * The edited mark names the stored summary that is the user's edit, so a summary stored since by
 * another writer (a package import, the online copy, a run) is not taken for one. Kept in local
 * storage, which every window of the program shares.
 */
export const markEdited = (meetingId: string, stored: string | null) =>
  writeLocal(editedSummaryKey(meetingId), stored === null ? EDIT_NOT_READ_BACK : fingerprint(stored));
/** Whether the stored summary with the key `stored` is the user's saved edit. */
export function isEditedSummary(meetingId: string, stored: string | null): boolean {
  const mark = readLocal(editedSummaryKey(meetingId));
  return mark === EDIT_NOT_READ_BACK || (mark !== null && stored !== null && mark === fingerprint(stored));
}
/** Every transcript row of the meeting: the count first, then all of them in one page. */
export async function readAllRows(meetingId: string): Promise<TranscriptRow[]> {
  const first = await invoke(Command.api_get_meeting_transcripts, { meetingId, limit: 1, offset: 0 });
  const total = Number(first?.total_count ?? 0);
  if (!total) return [];
  const all = await invoke(Command.api_get_meeting_transcripts, { meetingId, limit: total, offset: 0 });
  return all?.transcripts ?? [];
}

interface EngineInput {
  meetingId: string | null;
  initial: SummaryRecord | null;
  ready: boolean;
  modelConfig: ModelConfig;
  modelConfigLoading: boolean;
  nameOf: (key: string) => string;
  onTitle?: (title: string) => void;
  /** A run found no model it can use: "download" (no built-in model on disk) or "unreachable" (an outside server). */
  onModelNeeded?: (reason: 'download' | 'unreachable') => void;
  /** A run switched to another built-in model and stored it. */
  onModelChosen?: (config: ModelConfig) => void;
  /** An online summary of this meeting is being made: no run starts here meanwhile. */
  onlineSending?: boolean;
}

/** What an online summary of the meeting is given besides its transcript. */
export interface SummaryPreparation {
  cancelled: () => boolean;
  release: () => void;
}

export interface OnlinePreparation {
  speakerNames: Record<string, string>;
  summaryLanguage: string | null;
}

export interface SummaryEngine {
  status: SummaryStatus;
  error: string;
  /** What kind of failure `error` says, for the step the page offers with it. */
  errorKind: FailureKind | null;
  data: SummaryData | null;
  version: number;
  templates: Template[];
  selectedTemplate: string;
  generate: (options?: RunOptions) => Promise<void>;
  regenerate: (options?: RunOptions) => Promise<void>;
  /**
   * A summary on its way that has not started yet (the automatic summary waiting for the speaker
   * analysis): shown as running from now on; `release` when it ends without a run, and a stop
   * meanwhile cancels it (`cancelled`). A run started meanwhile takes it over.
   */
  prepare: () => SummaryPreparation;
  stop: () => Promise<void>;
  adopt: () => Promise<boolean>;
  /** The speaker names over all lines and the meeting's stored summary language. */
  prepareOnline: () => Promise<OnlinePreparation>;
  /** Where the shown summary was made. */
  source: SummarySource | null;
  /** The provider that made it, when it was neither this computer nor the online service. */
  madeBy: string | null;
  /** The summary just saved, with the key of the stored one read after the save (null: not known). */
  setData: (data: SummaryData | null, stored: string | null) => void;
  /** A stored summary written anew by another writer, shown as at an opening. */
  take: (record: SummaryRecord) => void;
  /** The key of the stored summary the shown one stands for; null when not known. */
  storedKey: () => string | null;
  selectTemplate: (id: string) => void;
  /** Minutes the built-in model is expected to take on the processor, while such a run goes on. */
  estimateMinutes: number | null;
}

/**
 * Waits while speaker analysis of the meeting runs: a first look after 1.5 s, then every 3 s, for
 * at most 20 minutes; a failed look counts as not running.
 */
export async function waitWhileSpeakersAnalysed(meetingId: string | null, sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))): Promise<void> {
  if (!meetingId) return;
  const until = Date.now() + 20 * 60_000;
  await sleep(1500);
  while (Date.now() < until) {
    const busy = await invoke(Command.llm_swap_diarization_busy, { meetingId }).catch(logFailure(Command.llm_swap_diarization_busy, false));
    if (busy !== true) return;
    await sleep(3000);
  }
}

/** The model LM Studio has loaded when it is not the chosen one, with its size in GB ("?" unknown). */
export function otherLoadedModel(models: readonly Pick<LmStudioModel, 'id' | 'loaded' | 'sizeBytes'>[] | undefined, chosen: string): { loaded: string; size: string; chosen: string } | null {
  const loaded = (models ?? []).find((model) => model.loaded === true && model.id);
  if (!loaded || loaded.id === chosen) return null;
  const size = typeof loaded.sizeBytes === 'number' && loaded.sizeBytes > 0 ? (loaded.sizeBytes / 1e9).toFixed(1) : '?';
  return { loaded: loaded.id!, size, chosen };
}

export function useSummaryEngine(input: EngineInput): SummaryEngine {
  const { meetingId, initial, ready } = input;
  const [status, setStatus] = useState<SummaryStatus>('idle');
  const [error, setShownError] = useState('');
  const [errorKind, setErrorKind] = useState<FailureKind | null>(null);
  // A failure is said by the one road: its sentence, and its kind for the page's offer.
  const setError = useCallback((text: string) => {
    const failure = text ? summaryFailure(text, tr('ctx.incomplete')) : null;
    setShownError(failure?.text ?? '');
    setErrorKind(failure?.kind ?? null);
    return failure?.text ?? '';
  }, []);
  const [data, setData] = useState<SummaryData | null>(null);
  const [version, setVersion] = useState(0);
  const [templates, setTemplates] = useState<Template[]>([]);
  const [selectedTemplate, setSelectedTemplate] = useState(DEFAULT_TEMPLATE);
  const [estimateMinutes, setEstimateMinutes] = useState<number | null>(null);

  const latest = useRef(input);
  latest.current = input;
  const generation = useRef(0);
  const runId = useRef<string | null>(null);
  const regenerating = useRef(false);
  const hadVisible = useRef(false);
  const poller = useRef<{ timer: ReturnType<typeof setInterval>; stop: () => void } | null>(null);
  const dataRef = useRef<SummaryData | null>(null);
  dataRef.current = data;
  // The stored summary behind the shown one: a save checks that it is still the stored one.
  const storedRef = useRef<string | null>(storedSummaryKey(null));
  const read = useCallback((record: Pick<SummaryRecord, 'data'> | null | undefined) => {
    storedRef.current = storedSummaryKey(record);
  }, []);

  const stopPolling = useCallback(() => {
    poller.current?.stop();
    poller.current = null;
  }, []);

  // Runs on this computer are counted, so the online summary can be offered after failures.
  const counter = useCallback((change: 'up' | 'down' | 'reset') => {
    const { meetingId: id, modelConfig } = latest.current;
    if (!id || !isLocalProvider(modelConfig)) return;
    addSummaryAttempts(id, change === 'reset' ? 0 : change === 'up' ? 1 : -1);
  }, []);

  const fail = useCallback(
    (text: string) => {
      setStatus('error');
      const shown = setError(text);
      toast.error(tr(regenerating.current ? 'up.useSummaryGeneration.x1' : 'v187.sum.failed'), { description: shown });
    },
    [setError],
  );

  const show = useCallback((summary: SummaryData) => {
    setData(summary);
    hadVisible.current = true;
  }, []);

  // ---- outcome of a polled record -------------------------------------------------------------
  const settle = useCallback(
    async (record: SummaryRecord, mine: number) => {
      const id = latest.current.meetingId;
      if (mine !== generation.current || !id) return;
      const state = record.status;
      // Every end drops the estimate; a summary made teaches the estimator this processor's pace.
      const measured = runningLocalSummaries.get(id);
      runningLocalSummaries.delete(id);
      setEstimateMinutes(null);
      if (measured && state === 'completed' && visibleSummary(record.data))
        recordSummaryRun(measured.model, measured.tokens, (Date.now() - measured.startedAt) / 1000);
      if (state === 'cancelled') {
        try {
          const again = await invoke(Command.api_get_summary, { meetingId: id });
          if (mine !== generation.current) return;
          read(again);
          const visible = visibleSummary(again?.data);
          if (visible) {
            show(visible);
            setStatus('completed');
          } else setStatus('idle');
        } catch {
          fail(tr('v187.sum.cancelledNoReload'));
        }
        return;
      }
      if (state === 'error' || state === 'failed') {
        const message = record.error || tr(regenerating.current ? 'up.useSummaryGeneration.x1' : 'v187.sum.failed');
        if (regenerating.current || hadVisible.current) {
          try {
            const again = await invoke(Command.api_get_summary, { meetingId: id });
            if (mine !== generation.current) return;
            read(again);
            const visible = visibleSummary(again?.data);
            if (visible) {
              show(visible);
              setStatus('completed');
              const shown = setError(message);
              toast.error(tr('up.useSummaryGeneration.x1'), { description: tr('up.useSummaryGeneration.x7', { v1: shown }) });
              return;
            }
          } catch (reread) {
            fail(tr('v187.sum.savedNoReload', { error: errorText(reread) }));
            return;
          }
        }
        fail(message);
        return;
      }
      // completed
      const visible = visibleSummary(record.data);
      if (!visible) {
        fail(tr('v187.sum.noContent'));
        return;
      }
      const name = typeof visible.MeetingName === 'string' && visible.MeetingName ? visible.MeetingName : record.meetingName;
      if (name) latest.current.onTitle?.(name);
      read(record);
      show(visible);
      counter('reset');
      setStatus('completed');
      setError('');
      if (visible.normalization_fallback === true)
        toast.warning(tr('up.useSummaryGeneration.x8'), { description: tr('up.useSummaryGeneration.x2'), duration: 4000 });
      else
        toast.success(tr('up.useSummaryGeneration.x9'), {
          description: tr(visible.reasoning_stripped === true ? 'v187.sum.readyFiltered' : 'v187.sum.ready'),
          duration: 4000,
        });
    },
    [counter, fail, show, setError, read],
  );

  const startPolling = useCallback(
    (id: string, run: string, mine: number) => {
      stopPolling();
      let ticks = 0;
      let misses = 0;
      let inFlight = false;
      let ended = false;
      const end = () => {
        ended = true;
        clearInterval(timer);
      };
      const tick = async () => {
        if (inFlight || ended) return;
        ticks += 1;
        if (ticks >= POLL_LIMIT) {
          end();
          void settle({ status: 'error', error: tr('sidebar.x1') }, mine);
          return;
        }
        inFlight = true;
        try {
          const record = await invoke(Command.api_get_summary, { meetingId: id });
          misses = 0;
          if (ended || !record || (record.start ?? null) !== run) return;
          const state = record.status ?? '';
          if (['completed', 'error', 'failed', 'cancelled'].includes(state) || (state === 'idle' && ticks >= 2)) {
            end();
            if (state === 'idle') {
              if (mine === generation.current) setStatus(visibleSummary(record.data) ? 'completed' : 'idle');
              return;
            }
            await settle(record, mine);
          }
        } catch (failure) {
          // A status that could not be read says nothing of the run. While the program does not
          // answer, or answers with another run's key, the tab says so and the page goes on
          // following; a read refused three times in a row ends the run's following with why.
          if (isUnreachable(failure) || isOldKey(failure)) return;
          misses += 1;
          if (misses < 3) return;
          end();
          void settle({ status: 'error', error: errorText(failure) || tr('up.UpdateDialog.x8') }, mine);
        } finally {
          inFlight = false;
        }
      };
      const timer = setInterval(() => void tick(), POLL_INTERVAL_MS);
      poller.current = { timer, stop: end };
    },
    [settle, stopPolling],
  );

  // ---- the stored summary when the meeting opens, or when another writer stores one -----------
  // Whatever run the page followed is no longer its own.
  const dropRun = useCallback(() => {
    generation.current += 1;
    stopPolling();
    runId.current = null;
    regenerating.current = false;
  }, [stopPolling]);
  const showStored = useCallback(
    (id: string, record: SummaryRecord | null) => {
      dropRun();
      read(record);
      const visible = record && record.status !== 'idle' ? visibleSummary(record.data) : null;
      hadVisible.current = !!visible;
      setData(visible);
      const state = pageStatusOf(record && record.status !== 'idle' ? record : null);
      setStatus(state);
      if (state === 'error' && record) {
        const stored = storedErrorOf(record);
        setError('key' in stored ? tr(stored.key) : stored.text);
      } else if (state === 'completed' && record?.error === 'interrupted') {
        // A regeneration the program's end cut short gave the earlier summary back.
        setError(tr('summaryPanel.regenInterrupted'));
      } else setError('');
      if (state === 'processing' && record?.start) {
        runId.current = record.start;
        regenerating.current = !!visible;
        startPolling(id, record.start, generation.current);
      }
    },
    [dropRun, read, startPolling, setError],
  );
  useEffect(() => {
    if (!meetingId || !ready) {
      dropRun();
      setData(null);
      setStatus('idle');
      setError('');
      return;
    }
    showStored(meetingId, initial);
    return stopPolling;
  }, [meetingId, ready, initial, dropRun, showStored, stopPolling, setError]);

  const statusNow = useRef(status);
  statusNow.current = status;

  // A summary on its way before its run starts (the automatic one waiting for the speakers, a
  // run's glossary pass and model check: minutes on a busy machine) is shown as running from its
  // first second, never as a meeting without one to generate.
  const preparation = useRef<{ cancelled: boolean } | null>(null);
  const prepare = useCallback((): SummaryPreparation => {
    const mine = { cancelled: false };
    preparation.current = mine;
    setStatus((now) => (isRunning(now) ? now : 'processing'));
    return {
      cancelled: () => mine.cancelled,
      release: () => {
        if (preparation.current !== mine) return;
        preparation.current = null;
        // A failure said meanwhile stays; only the shown preparation goes.
        setStatus((now) => (now === 'processing' ? (dataRef.current ? 'completed' : 'idle') : now));
      },
    };
  }, []);
  const take = useCallback(
    (record: SummaryRecord) => {
      const id = latest.current.meetingId;
      if (!id) return;
      // An edit mark that names no summary cannot be meant for this one, another writer's.
      if (readLocal(editedSummaryKey(id)) === EDIT_NOT_READ_BACK) writeLocal(editedSummaryKey(id), null);
      // A run this page follows (or is starting) is followed on, and its end shows what it made;
      // meanwhile the summary stored anew is shown. A record of another run is shown as at an opening.
      const run = runId.current;
      if (isRunning(statusNow.current) && (run === null || (record.start ?? null) === run)) {
        read(record);
        const visible = visibleSummary(record.data);
        if (visible) show(visible);
      } else showStored(id, record);
      // The editor opens the new summary afresh.
      setVersion((v) => v + 1);
    },
    [read, show, showStored],
  );

  // ---- templates ----------------------------------------------------------------------------------
  const loadTemplates = useCallback(async () => {
    try {
      const list = await invoke(Command.api_list_templates);
      setTemplates(Array.isArray(list) ? list : []);
    } catch (error) {
      logFailure(Command.api_list_templates)(error);
      setTemplates([]);
    }
  }, []);
  useEffect(() => {
    void loadTemplates();
    const onChange = () => void loadTemplates();
    window.addEventListener(WindowEvent.templatesChanged, onChange);
    return () => window.removeEventListener(WindowEvent.templatesChanged, onChange);
  }, [loadTemplates]);
  useEffect(() => {
    if (templates.length && !templates.some((template) => template.id === selectedTemplate)) setSelectedTemplate(DEFAULT_TEMPLATE);
  }, [templates, selectedTemplate]);

  // ---- start ------------------------------------------------------------------------------------------
  const summaryLanguage = async (id: string, rows: TranscriptRow[]): Promise<string | null> => {
    try {
      const stored = await readMeetingSummaryLanguage(id);
      if (stored.language) return stored.language;
    } catch {
      toast.warning(tr('x151.could_not_load_saved_summary_language'), { description: tr('x151.using_auto_for_this_generation') });
    }
    try {
      const detected = await readDetectedSummaryLanguage(id);
      if (detected) return detected;
    } catch (error) {
      // detection below
      console.warn('Reading the detected summary language failed', error);
    }
    try {
      return (await detectAndKeepSummaryLanguage(id, rows.map((row) => row.text))).language;
    } catch (error) {
      // The summary is made without a language then, as the model chooses.
      return logFailure('Detecting the summary language', null)(error);
    }
  };

  const buildText = async (id: string, rows: TranscriptRow[], fromScratch: boolean): Promise<string> => {
    let appendix = '';
    try {
      const input = await invoke(Command.copilot_summary_input, { meetingId: id, fromScratch });
      if (input?.text && input.text.trim()) return input.text;
      appendix = input?.notesAppendix ?? '';
    } catch (error) {
      // built from the rows alone
      console.warn('copilot_summary_input failed', error);
    }
    return transcriptText(rows, latest.current.nameOf, appendix);
  };

  const start = async (id: string, rows: TranscriptRow[], text: string, options: RunOptions, again: boolean) => {
    // The run takes over from its preparation.
    preparation.current = null;
    const mine = ++generation.current;
    stopPolling();
    runId.current = null;
    regenerating.current = again;
    setStatus(again ? 'regenerating' : 'processing');
    setError('');
    if (!text.trim()) {
      fail(tr('v187.sum.noText'));
      return;
    }
    const modelConfig = options.modelConfig ?? latest.current.modelConfig;
    counter('up');
    toast.info(tr(again ? 'summaryUi.toastRegenerating' : 'summaryUi.toastGenerating'), {
      description: tr('up.useSummaryGeneration.x10', {
        model: `${providerLabel(tr, modelConfig.provider)} · ${modelConfig.provider === 'builtin-ai' ? builtinModelName(tr, modelConfig.model) : modelConfig.model}`,
      }),
      duration: 3000,
    });
    try {
      const language = await summaryLanguage(id, rows);
      // The built-in model on the processor alone is slow: the page says how long it may take.
      if (modelConfig.provider === 'builtin-ai') {
        // Unknown graphics-card state counts as none: the estimate is shown.
        const gpu = await sharedGpuState().catch(logFailure('Reading the graphics card for the time estimate', null));
        if (mine === generation.current && gpu?.usable !== true) {
          const tokens = estimateTokens(text);
          runningLocalSummaries.set(id, { model: modelConfig.model, tokens, startedAt: Date.now() });
          setEstimateMinutes(estimateSummaryMinutes(tokens, modelConfig.model));
        }
      }
      const answer = await invoke(Command.api_process_transcript, {
        text,
        model: modelConfig.provider,
        modelName: modelConfig.model,
        meetingId: id,
        chunkSize: 40000,
        overlap: 1000,
        customPrompt: options.customPrompt ?? '',
        templateId: options.templateId ?? selectedTemplate,
        templateChosen: options.templateChosen === true,
        summaryLanguage: language,
        forceChunked: options.forceChunked === true,
      });
      const run = answer?.process_id ?? null;
      if (mine !== generation.current || latest.current.meetingId !== id) {
        if (run) void invoke(Command.api_cancel_summary, { meetingId: id, processId: run }).catch(logFailure(Command.api_cancel_summary));
        return;
      }
      runId.current = run;
      if (run) startPolling(id, run, mine);
    } catch (failure) {
      if (mine !== generation.current) return;
      fail(errorText(failure) || tr('v187.sum.failed'));
    }
  };

  /**
   * The configuration a run uses, or null when none can run (the caller stops). A built-in model
   * that is not on disk gives way to one that is, which then becomes the configured model; with
   * none the model-needed dialog is asked for.
   */
  const checkModel = async (modelConfig: ModelConfig, auto: boolean, outsideServers: boolean): Promise<ModelConfig | null> => {
    try {
      if (outsideServers && modelConfig.provider === 'ollama') {
        let models: unknown[];
        try {
          models = await invoke(Command.get_ollama_models, { endpoint: modelConfig.ollamaEndpoint || null });
        } catch (failure) {
          // Not running, or not at that address: say so and offer the built-in model.
          console.warn('Ollama did not answer', failure);
          fail(tr('v187.ai.unreachableTitle'));
          latest.current.onModelNeeded?.('unreachable');
          return null;
        }
        if (!Array.isArray(models) || models.length === 0) {
          fail(tr('v187.sum.noOllama'));
          return null;
        }
      }
      if (outsideServers && modelConfig.provider === 'lmstudio') {
        const answer = await invoke(Command.lmstudio_list_models, { endpoint: null });
        if (answer?.status !== 'ok') {
          fail(answer?.status === 'unreachable' ? tr('lms.unreachable', { endpoint: answer.endpoint ?? '' }) : tr('lms.notLmStudio'));
          latest.current.onModelNeeded?.('unreachable');
          return null;
        }
        // LM Studio holds another model in memory: the chosen one is loaded beside or instead of it.
        const other = otherLoadedModel(answer.models, modelConfig.model);
        if (other) toast.warning(tr('lms.confirm', other));
      }
      if (modelConfig.provider === 'builtin-ai') {
        const ready = modelConfig.model
          ? await invoke(Command.builtin_ai_is_model_ready, { modelName: modelConfig.model, refresh: true })
          : false;
        if (ready) return modelConfig;
        const available = await invoke(Command.builtin_ai_get_available_summary_model);
        if (available) {
          const chosen: ModelConfig = { ...modelConfig, model: available, apiKey: null, ollamaEndpoint: null };
          await invoke(Command.api_save_model_config, { provider: 'builtin-ai', model: available, whisperModel: chosen.whisperModel || DEFAULT_WHISPER_MODEL, apiKey: null, ollamaEndpoint: null });
          latest.current.onModelChosen?.(chosen);
          return chosen;
        }
        setStatus('idle');
        if (!auto || readLocal(ASKED_DOWNLOAD_KEY) !== '1') {
          if (auto) writeLocal(ASKED_DOWNLOAD_KEY, '1');
          latest.current.onModelNeeded?.('download');
        }
        return null;
      }
      return modelConfig;
    } catch (failure) {
      console.warn('The summary model could not be checked', failure);
      fail(tr('v187.sum.checkFailed'));
      return null;
    }
  };

  const generate = async (options: RunOptions = {}) => {
    const id = latest.current.meetingId;
    if (!id) return;
    if (latest.current.modelConfigLoading) {
      toast.info(tr('up.useSummaryGeneration.x4'));
      return;
    }
    if (latest.current.onlineSending) {
      if (!options.auto) toast.error(tr('v1810.err.running'));
      return;
    }
    const own = preparation.current ? null : prepare();
    const waiting = preparation.current;
    try {
      await prepareAndStart(id, options, () => waiting?.cancelled === true);
    } finally {
      own?.release();
    }
  };

  const prepareAndStart = async (id: string, options: RunOptions, cancelled: () => boolean) => {
    // The project's glossary corrects the transcript first; a first pass over it says so while it runs.
    let passNote: string | number | null = null;
    try {
      const glossary = await invoke(Command.glossary_meeting_status, { meetingId: id });
      // The pass runs again over a list changed since the last one: that too may take the model a while.
      if (glossary?.projectId && (glossary.termCount ?? 0) > 0 && (!glossary.state || glossary.stale)) passNote = toast.loading(tr('summaryGen.x1'));
      await invoke(Command.glossary_prepare_meeting, { meetingId: id });
    } catch (error) {
      // the glossary pass never stops a summary
      console.warn('The glossary pass failed', error);
    } finally {
      if (passNote !== null) toast.dismiss(passNote);
    }
    let rows: TranscriptRow[];
    try {
      rows = await readAllRows(id);
    } catch {
      toast.error(tr('up.useSummaryGeneration.x3'));
      rows = [];
    }
    if (!rows.length) {
      setStatus('error');
      setError(tr('v187.sum.noText'));
      return;
    }
    const modelConfig = await checkModel(options.modelConfig ?? latest.current.modelConfig, options.auto === true, true);
    if (!modelConfig || cancelled()) return;
    const text = await buildText(id, rows, false);
    if (cancelled()) return;
    await start(id, rows, text, { ...options, modelConfig }, false);
  };

  const regenerate = async (options: RunOptions = {}) => {
    const id = latest.current.meetingId;
    if (!id) return;
    if (latest.current.onlineSending) {
      toast.error(tr('v1810.err.running'));
      return;
    }
    let rows: TranscriptRow[] = [];
    try {
      rows = await readAllRows(id);
    } catch {
      toast.error(tr('up.useSummaryGeneration.x3'));
    }
    if (!rows.length) {
      toast.error(tr('up.useSummaryGeneration.x11'));
      return;
    }
    const modelConfig = await checkModel(options.modelConfig ?? latest.current.modelConfig, false, false);
    if (!modelConfig) return;
    await start(id, rows, await buildText(id, rows, options.fromScratch ?? true), { ...options, modelConfig }, true);
  };

  const stop = async () => {
    const id = latest.current.meetingId;
    if (!id) return;
    const stopped = () => {
      generation.current += 1;
      stopPolling();
      setStatus(dataRef.current ? 'completed' : 'idle');
      toast.info(tr('up.useSummaryGeneration.x12'), { description: tr('up.useSummaryGeneration.x13'), duration: 3000 });
      counter('down');
    };
    if (preparation.current) {
      preparation.current.cancelled = true;
      preparation.current = null;
    }
    const run = runId.current;
    if (!run) {
      stopped();
      return;
    }
    try {
      const answer = await invoke(Command.api_cancel_summary, { meetingId: id, processId: run });
      if (answer?.cancelled) {
        stopped();
        // The back end put the earlier summary back; show what is stored now.
        const record = await invoke(Command.api_get_summary, { meetingId: id }).catch(logFailure(Command.api_get_summary, null));
        if (record) read(record);
        const visible = visibleSummary(record?.data);
        if (visible) {
          setData(visible);
          setStatus('completed');
        }
      } else if (runId.current === run) {
        toast.info(tr('up.useSummaryGeneration.x14'), { description: tr('up.useSummaryGeneration.x15') });
      }
    } catch {
      toast.error(tr('up.useSummaryGeneration.x5'), { description: tr('up.useSummaryGeneration.x6') });
    }
  };

  const adopt = async () => {
    const id = latest.current.meetingId;
    if (!id) return false;
    generation.current += 1;
    stopPolling();
    const record = await invoke(Command.api_get_summary, { meetingId: id }).catch(logFailure(Command.api_get_summary, null));
    const visible = visibleSummary(record?.data);
    if (!visible) return false;
    read(record);
    show(visible);
    setVersion((v) => v + 1);
    counter('reset');
    setStatus('completed');
    return true;
  };

  const prepareOnline = async (): Promise<OnlinePreparation> => {
    const id = latest.current.meetingId;
    if (!id) return { speakerNames: {}, summaryLanguage: null };
    const speakerNames: Record<string, string> = {};
    for (const row of await readAllRows(id)) {
      const key = row.speaker_key;
      if (key && !(key in speakerNames)) speakerNames[key] = latest.current.nameOf(key);
    }
    const stored = await readMeetingSummaryLanguage(id).catch(logFailure('readMeetingSummaryLanguage', { language: null }));
    return { speakerNames, summaryLanguage: stored.language ?? null };
  };

  const selectTemplate = (id: string) => {
    setSelectedTemplate(id);
    const meeting = latest.current.meetingId;
    if (meeting) writeLocal(templateKey(meeting), id);
  };

  const source = summarySource(data);
  const madeBy = summaryProvider(data);
  // A run that ends in any other way (stopped, failed to start, another meeting) drops it too.
  useEffect(() => {
    if (isRunning(status)) return;
    setEstimateMinutes(null);
    if (meetingId) runningLocalSummaries.delete(meetingId);
  }, [status, meetingId]);

  const saved = useCallback((summary: SummaryData | null, stored: string | null) => {
    storedRef.current = stored;
    setData(summary);
  }, []);
  const storedKey = useCallback(() => storedRef.current, []);

  return { status, error, errorKind, data, version, templates, selectedTemplate, generate, regenerate, prepare, stop, adopt, prepareOnline, source, madeBy, setData: saved, take, storedKey, selectTemplate, estimateMinutes };
}
