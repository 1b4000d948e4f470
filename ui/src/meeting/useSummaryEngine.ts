// The meeting page's summary engine: starts a run on the back end, follows it by polling the
// stored summary every 5 s, and turns each outcome into the page's status, summary and notices.
// A generation number guards every asynchronous step: an answer for an older number is dropped,
// and a run that started after the user already stopped or restarted is cancelled at once.
// What a run is given is read in summaryRunInput, its model checked in summaryModelCheck, its
// following in summaryPolling; the templates and the time estimate are hooks of their own.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { addSummaryAttempts, isLocalProvider, summaryProvider, summarySource, type SummarySource } from '../cloud/onlineSummary';
import type { ModelConfig } from '../config/ConfigContext';
import { shouldAskAboutDownload } from '../config/autoSummary';
import { translateActiveMessage as tr } from '../i18n';
import { errorText, toast } from '../components/toast';
import { summaryFailure, isRunning, pageStatusOf, storedErrorOf, visibleSummary, type SummaryData, type SummaryRecord, type SummaryStatus, type TranscriptRow } from './logic';
import { type FailureKind } from '../i18n/failure';
import { logFailure } from '../lib/failure';
import { builtinModelName } from '../models/modelNames';
import { providerLabel } from '../settings/ModelForm';
import { Command, type SummaryProgress } from '../bridge/names';
import { dropUnnamedEditMark, storedSummaryKey } from './summaryEditMark';
import { checkSummaryModel } from './summaryModelCheck';
import { followSummaryRun } from './summaryPolling';
import { applyGlossary, onlinePreparation, readAllRows, summaryLanguage, summaryText, type OnlinePreparation } from './summaryRunInput';
import { useSummaryEstimate } from './useSummaryEstimate';
import { useSummaryTemplates, type Template } from './useSummaryTemplates';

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

/** A summary on its way before its run starts. */
export interface SummaryPreparation {
  cancelled: () => boolean;
  release: () => void;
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
  /** The stage the run under way last reported; null before its first report and when none runs. */
  progress: SummaryProgress | null;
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
  const [progress, setProgress] = useState<SummaryProgress | null>(null);
  // A stage belongs to the run that reported it: none is shown once it ended or before the next reports.
  useEffect(() => {
    if (!isRunning(status)) setProgress(null);
  }, [status]);
  const { estimateMinutes, begin: beginEstimate, end: endEstimate } = useSummaryEstimate(meetingId, status);

  const latest = useRef(input);
  latest.current = input;
  const generation = useRef(0);
  const runId = useRef<string | null>(null);
  const regenerating = useRef(false);
  const hadVisible = useRef(false);
  const stopFollowing = useRef<(() => void) | null>(null);
  const dataRef = useRef<SummaryData | null>(null);
  dataRef.current = data;
  // The stored summary behind the shown one: a save checks that it is still the stored one.
  const storedRef = useRef<string | null>(storedSummaryKey(null));
  const read = useCallback((record: Pick<SummaryRecord, 'data'> | null | undefined) => {
    storedRef.current = storedSummaryKey(record);
  }, []);

  const stopPolling = useCallback(() => {
    stopFollowing.current?.();
    stopFollowing.current = null;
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
      endEstimate(id, record);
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
    [counter, fail, show, setError, read, endEstimate],
  );

  const startPolling = useCallback(
    (id: string, run: string, mine: number) => {
      stopPolling();
      stopFollowing.current = followSummaryRun(id, run, {
        ended: (record) => settle(record, mine),
        idle: (record) => {
          if (mine === generation.current) setStatus(visibleSummary(record.data) ? 'completed' : 'idle');
        },
        going: (record) => {
          if (mine === generation.current) setProgress(record.progress ?? null);
        },
        // As the started program keeps the run's end: the earlier summary given back, or none.
        restarted: () => {
          if (mine !== generation.current) return;
          runId.current = null;
          setProgress(null);
          setStatus(hadVisible.current ? 'completed' : 'error');
          setError(tr(hadVisible.current ? 'summaryPanel.regenInterrupted' : 'v187.sum.interrupted'));
        },
      });
    },
    [settle, stopPolling, setError],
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
      setProgress(state === 'processing' ? (record?.progress ?? null) : null);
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
      dropUnnamedEditMark(id);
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

  const { templates, selectedTemplate, selectTemplate } = useSummaryTemplates(meetingId);

  // ---- start ------------------------------------------------------------------------------------------
  const start = async (id: string, rows: TranscriptRow[], text: string, options: RunOptions, again: boolean) => {
    // The run takes over from its preparation.
    preparation.current = null;
    const mine = ++generation.current;
    stopPolling();
    runId.current = null;
    regenerating.current = again;
    setProgress(null);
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
      await beginEstimate(id, modelConfig, text, () => mine === generation.current);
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
        // A summary the user asked for may show the keyring's unlock prompt again; an automatic one never does.
        unlock: options.auto !== true,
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

  /** The configuration a run uses, or null when none can run (the caller stops). */
  const usableModel = async (modelConfig: ModelConfig, auto: boolean, outsideServers: boolean): Promise<ModelConfig | null> => {
    const check = await checkSummaryModel(modelConfig, outsideServers);
    if (check.kind === 'ready') {
      if (check.chosen) latest.current.onModelChosen?.(check.config);
      return check.config;
    }
    if (check.kind === 'failed') {
      fail(check.text);
      if (check.unreachable) latest.current.onModelNeeded?.('unreachable');
      return null;
    }
    // No built-in model on disk: the dialog is asked for, an automatic summary's only once.
    setStatus('idle');
    if (shouldAskAboutDownload(auto)) latest.current.onModelNeeded?.('download');
    return null;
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
    await applyGlossary(id);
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
    const modelConfig = await usableModel(options.modelConfig ?? latest.current.modelConfig, options.auto === true, true);
    if (!modelConfig || cancelled()) return;
    const text = await summaryText(id, rows, latest.current.nameOf, false);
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
    const modelConfig = await usableModel(options.modelConfig ?? latest.current.modelConfig, false, false);
    if (!modelConfig) return;
    await start(id, rows, await summaryText(id, rows, latest.current.nameOf, options.fromScratch ?? true), { ...options, modelConfig }, true);
  };

  // ---- stop and adopt -------------------------------------------------------------------------------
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

  const prepareOnline = () => onlinePreparation(latest.current.meetingId, latest.current.nameOf);

  const source = summarySource(data);
  const madeBy = summaryProvider(data);

  const saved = useCallback((summary: SummaryData | null, stored: string | null) => {
    storedRef.current = stored;
    setData(summary);
  }, []);
  const storedKey = useCallback(() => storedRef.current, []);

  return { status, error, errorKind, data, version, templates, selectedTemplate, generate, regenerate, prepare, stop, adopt, prepareOnline, source, madeBy, setData: saved, take, storedKey, selectTemplate, estimateMinutes, progress };
}
