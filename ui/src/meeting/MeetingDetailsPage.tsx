// The meeting details page ("/meeting-details?id=…"): a header, the summary column, the
// transcript column with its player, and the speaking statistics, in three columns on a wide
// page or as tabs on a narrow one; a question bar at the bottom.
import { Columns3, Download, Loader2, PanelRightClose, PanelRightOpen, Rows3, Send } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { emit, invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { useConfig } from '../config/ConfigContext';
import { labelColon, translateActiveMessage as tr, useDateFormat, useLanguage, useT } from '../i18n';
import { CleanupBanner, openTrash, useCleanupCheck } from '../cleanup/cleanup';
import { navigate, useLocation } from '../lib/router';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../lib/toast';
import { useBridgeEvent } from '../lib/useBridgeEvent';
import { NEW_CALL, useSidebar } from '../meetings/SidebarProvider';
import {
  bracketStamp,
  isRunning,
  LAYOUT_KEY,
  legacyMarkdown,
  readStoredWidth,
  RIGHT_WIDTH_KEY,
  showsThreeColumns,
  speakerLabel,
  statsColumnWidth,
  toSegments,
  transcriptColumnWidth,
  usesSpeakerNames,
  visibleSummary,
  type StoredLayout,
  type SummaryData,
  type SummaryRecord,
} from './logic';
import { useSlot } from './slots';
import { useCloud } from '../cloud/CloudProvider';
import { useMeetingShare } from '../cloud/meetingShare';
import { useOnlineSummary } from './OnlineSummary';
import { RenameSpeakerDialog, renameSpeaker } from './RenameSpeakerDialog';
import { speakerNamer, speakerPalette, useMyName } from './transcriptView';
import { SpeakerBar, type SpeakerSettings } from './SpeakerBar';
import { CalendarLinkBar } from './CalendarLinkBar';
import { ClassificationBar } from './ClassificationBar';
import { MeetingUsagePanel } from '../usage/UsagePanels';
import { StatsColumn } from './StatsColumn';
import { ModelNeededDialog, type ModelNeed } from './ModelNeededDialog';
import { ExportDialog } from '../export/ExportDialog';
import { SummaryPanel } from './SummaryPanel';
import { AskPane } from './AskPane';
import { MergeButton } from './MergeDialog';
import { MeetingPartsPanel, partSeparators, ResumeRecordingButton, useRecordingParts } from './parts';
import { RetranscribeDialog, RetranscriptionStrip } from './RetranscribeDialog';
import { TranscriptPanel } from './TranscriptPanel';
import { useMeetingBeingRecorded, useMeetingTranscriptEditing } from './transcriptEditing';
import { useMeetingLoader } from './useMeetingLoader';
import { usePlayer } from './usePlayer';
import { editedSummaryKey, readAllRows, useSummaryEngine, waitWhileSpeakersAnalysed } from './useSummaryEngine';
import { logFailure } from '../lib/failure';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

interface Speaker {
  speaker_key: string;
  display_name?: string | null;
  speech_seconds?: number | null;
  /** "auto" when matched to a known voice without asking, "suggested" while a person is offered. */
  match_state?: string | null;
  suggested_name?: string | null;
  suggested_voiceprint_id?: string | null;
}

function useSpeakers(meetingId: string | null) {
  const [speakers, setSpeakers] = useState<Speaker[]>([]);
  const [noVoiceprints, setNoVoiceprints] = useState(false);
  const [settings, setSettings] = useState<SpeakerSettings>({});
  const [reads, setReads] = useState(0);
  useEffect(() => {
    let live = true;
    if (!meetingId) return;
    invoke<{ speakers?: Speaker[]; settings?: SpeakerSettings & { no_voiceprints?: boolean } }>(Command.api_get_meeting_speakers, { meetingId })
      .then((answer) => {
        if (!live) return;
        setSpeakers(answer?.speakers ?? []);
        setNoVoiceprints(answer?.settings?.no_voiceprints === true);
        setSettings(answer?.settings ?? {});
      })
      // A failed read keeps what was shown.
      .catch((error) => console.warn('Could not read the meeting speakers', error));
    return () => {
      live = false;
    };
  }, [meetingId, reads]);
  return { speakers, noVoiceprints, settings, reload: () => setReads((n) => n + 1) };
}

function useWidth(ref: React.RefObject<HTMLElement>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    setWidth(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => setWidth(entries[0].contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  });
  return width;
}

function Centered({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full min-h-[60vh] flex-col items-center justify-center gap-3 text-center">{children}</div>;
}

export function MeetingDetailsPage() {
  const t = useT();
  const { search } = useLocation();
  const rawId = search.get('id');
  const id = rawId && rawId !== 'intro-call' ? rawId : null;

  if (!id) {
    return (
      <Centered>
        <p data-testid="meeting-none">No meeting selected</p>
        <Button variant="outline" onClick={() => navigate('/')}>
          {t('up.meetingdetailsPage.x2')}
        </Button>
      </Centered>
    );
  }
  return <MeetingDetails key={id} id={id} search={search} />;
}

function MeetingDetails({ id, search }: { id: string; search: URLSearchParams }) {
  const t = useT();
  const { lang } = useLanguage();
  const { dateTime, date: dayOf } = useDateFormat();
  const config = useConfig();
  const { setCurrentMeeting, refetchMeetings, renameMeetingLocally } = useSidebar();
  const loader = useMeetingLoader(id);
  // While a recording continues this meeting its lines stay as they are: no editing, no trash.
  const beingRecorded = useMeetingBeingRecorded(id);
  const lineEditing = useMeetingTranscriptEditing(beingRecorded ? null : id, loader.refresh);
  // A worthless recording is asked about before anything is summarised.
  const cleanup = useCleanupCheck(id, !beingRecorded);
  // A recording cut short is more likely to be continued than summarised: the resume button
  // stands beside the question.
  const resumeInBanner = cleanup.status === 'invalid' && (cleanup.info?.seconds ?? Infinity) < 300;
  const { speakers, noVoiceprints, settings: speakerSettings, reload: reloadSpeakers } = useSpeakers(id);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [retranscribing, setRetranscribing] = useState(() => search.get('retranscribe') === '1');
  const [firstTranscript, setFirstTranscript] = useState(false);
  const [summary, setSummary] = useState<{ done: boolean; record: SummaryRecord | null }>({ done: false, record: null });
  const [customPrompt, setCustomPrompt] = useState('');
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [speakerFilter, setSpeakerFilter] = useState<string | null>(null);
  const editorRef = useRef<{ save: () => SummaryData | null; markdown: () => string } | null>(null);
  const headerStatus = useSlot('headerStatus');
  const headerActions = useSlot('headerActions');
  const rightTabs = useSlot('rightTab');
  const leftBottom = useSlot('leftColumnBottom');

  // The stored summary, read once per opening; a failure opens the meeting without one.
  useEffect(() => {
    let live = true;
    invoke<SummaryRecord>(Command.api_get_summary, { meetingId: id })
      .then((record) => live && setSummary({ done: true, record: record ?? null }))
      .catch(() => live && setSummary({ done: true, record: null }));
    return () => {
      live = false;
    };
  }, [id]);

  // A new automatic title (the summary's chain, the title item) goes on the page at once.
  useBridgeEvent<{ meetingId?: string; title?: string }>(AppEvent.meeting_title_updated, (payload) => {
    if (payload?.meetingId === id && typeof payload.title === 'string') loader.setTitle(payload.title);
  });
  const meta = loader.metadata && loader.metadata.id === id && !loader.loading ? loader.metadata : null;
  useEffect(() => {
    if (meta) setCurrentMeeting({ id: meta.id, title: meta.title });
    // Only when the meeting record is (re)built.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meta?.id, meta?.title]);

  const names = useMemo(() => new Map(speakers.map((s) => [s.speaker_key, s.display_name?.trim() ?? ''])), [speakers]);
  const myName = useMyName();
  const defaultLabel = (key: string) => {
    const label = speakerLabel(key, myName);
    return 'text' in label ? label.text : tr(label.key, label.n !== undefined ? { n: label.n } : undefined);
  };
  // Speakers that would all be called "Speaker" get numbers, in the order of their keys.
  const lineKeys = useMemo(() => [...new Set(loader.rows.map((row) => row.speaker_key).filter((key): key is string => !!key))].sort().join('\n'), [loader.rows]);
  const nameOf = useMemo(
    () => speakerNamer([...speakers.map((s) => s.speaker_key), ...(lineKeys ? lineKeys.split('\n') : [])], myName, (key) => names.get(key) || undefined, tr),
    [speakers, lineKeys, names, myName],
  );
  const colourOf = useMemo(() => speakerPalette([...speakers.map((s) => s.speaker_key), ...(lineKeys ? lineKeys.split('\n') : [])]), [speakers, lineKeys]);
  const speakerRows = useMemo(() => new Map(speakers.map((s) => [s.speaker_key, s])), [speakers]);
  const speakerMeta = useCallback(
    (key: string) => {
      const row = speakerRows.get(key);
      return { auto: row?.match_state === 'auto', suggestion: row?.match_state === 'suggested' ? row.suggested_name?.trim() || null : null };
    },
    [speakerRows],
  );
  const speakerActions = useMemo(
    () => ({
      onRename: (key: string) => setRenaming(key),
      onConfirm: (key: string) => {
        const row = speakerRows.get(key);
        if (!row?.suggested_name) return;
        renameSpeaker(id, key, row.suggested_name, [], tr, row.suggested_voiceprint_id ?? null)
          .catch((error) => toast.error(errorText(error)))
          .finally(() => {
            reloadSpeakers();
            loader.refetch();
          });
      },
      onReject: (key: string) => {
        invoke(Command.speaker_reject_suggestion, { meetingId: id, speakerKey: key })
          .catch((error) => toast.error(errorText(error)))
          .finally(reloadSpeakers);
      },
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [id, speakerRows],
  );

  const cloud = useCloud();
  const share = useMeetingShare(id);
  const [modelNeed, setModelNeed] = useState<ModelNeed>(null);
  const closeModelNeed = useCallback(() => setModelNeed(null), []);
  const engine = useSummaryEngine({
    meetingId: id,
    initial: summary.record,
    ready: summary.done,
    modelConfig: config.modelConfig,
    modelConfigLoading: config.isModelConfigLoading,
    nameOf: (key) => nameOf(key),
    onTitle: (title) => {
      loader.setTitle(title);
      renameMeetingLocally(id, title);
      void refetchMeetings();
    },
    onModelNeeded: setModelNeed,
    onModelChosen: (chosen) => config.setModelConfig(chosen),
    onlineSending: cloud.sending?.meetingId === id,
  });

  // Automatic summary right after a recording, once per opening.
  const autoChecked = useRef(false);
  const openMeeting = useRef(id);
  openMeeting.current = id;
  useEffect(() => {
    if (autoChecked.current || !summary.done || !meta || loader.rows.length === 0 || cleanup.status !== 'ok') return;
    autoChecked.current = true;
    if ((summary.record?.status ?? 'idle') !== 'idle' || engine.data) return;
    if (search.get('source') !== 'recording' || !config.isAutoSummary) return;
    const meetingId = id;
    void (async () => {
      try {
        // Speaker analysis of the meeting goes first, so the summary names the speakers it found.
        await waitWhileSpeakersAnalysed(meetingId);
        if (openMeeting.current !== meetingId) return;
        const stored = await invoke<{ provider?: string; model?: string } | null>(Command.api_get_model_config);
        // A built-in model that is not on disk (and no other one that is) leaves room for Ollama.
        const builtinMissing =
          stored?.provider === 'builtin-ai' &&
          !(await invoke<boolean>(Command.builtin_ai_is_model_ready, { modelName: stored.model ?? '', refresh: true }).catch(logFailure(Command.builtin_ai_is_model_ready, false))) &&
          !(await invoke<string | null>(Command.builtin_ai_get_available_summary_model).catch(logFailure(Command.builtin_ai_get_available_summary_model, null)));
        if (stored?.model && !builtinMissing) {
          await engine.generate({ auto: true });
          return;
        }
        const models = await invoke<{ name: string }[]>(Command.get_ollama_models, { endpoint: null });
        if (!models.some((model) => model.name === 'gemma3:1b')) return;
        const chosen = { provider: 'ollama', model: 'gemma3:1b', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null };
        await invoke(Command.api_save_model_config, chosen);
        const modelConfig = { provider: 'ollama', model: 'gemma3:1b', whisperModel: 'large-v3', ollamaEndpoint: null };
        await emit(AppEvent.model_config_updated, chosen).catch(logFailure(AppEvent.model_config_updated));
        config.setModelConfig(modelConfig);
        await engine.generate({ auto: true, modelConfig });
      } catch (error) {
        // the check ends quietly
        console.warn('The automatic summary failed', error);
      }
    })();
  });

  const player = usePlayer(id, !!meta);

  // The address's `t`: seek there once, when the player knows the duration.
  const seekedOnce = useRef(false);
  useEffect(() => {
    const at = Number(search.get('t'));
    if (seekedOnce.current || !search.get('t') || !Number.isFinite(at) || player.state !== 'ready' || !player.duration) return;
    seekedOnce.current = true;
    window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time: at } }));
  }, [search, player.state, player.duration]);

  const segments = useMemo(() => toSegments(loader.rows), [loader.rows]);
  // The address's `t` also brings its line into view, with or without a recording to play.
  const focusTime = search.get('t') !== null && Number.isFinite(Number(search.get('t'))) ? Number(search.get('t')) : null;
  const parts = useRecordingParts(id);
  const separators = useMemo(
    () => partSeparators(parts, segments.map((segment) => ({ id: segment.id, start: segment.timestamp }))),
    [parts, segments],
  );
  // The built-in model is checked when a run starts: one on disk is used, else the download is offered.
  const modelReady = config.modelConfig.provider === 'builtin-ai' || (!!config.modelConfig.provider && !!config.modelConfig.model);

  /** Saves the shown summary with the editor's edits; answers whether it was saved. */
  const saveSummary = async (): Promise<boolean> => {
    setSaving(true);
    try {
      const edited = dirty && !!editorRef.current;
      let toSave: SummaryData | null = edited ? editorRef.current!.save() : engine.data;
      // An edited summary stays marked as made where it was made.
      if (edited && toSave && engine.source) toSave = { ...toSave, source: engine.source };
      if (!toSave || !visibleSummary(toSave)) throw new Error('Summary contains no visible content to save.');
      if (!('markdown' in toSave) && !('summary_json' in toSave)) toSave = { MeetingName: meta?.title ?? '', ...toSave };
      await invoke(Command.api_save_meeting_summary, { meetingId: id, summary: toSave });
      engine.setData(toSave);
      if (edited) writeLocal(editedSummaryKey(id), '1');
      setDirty(false);
      toast.success(t('up.useMeetingData.x1'));
      return true;
    } catch (error) {
      toast.error(t('up.useMeetingData.x2'), { description: errorText(error) });
      return false;
    } finally {
      setSaving(false);
    }
  };

  const online = useOnlineSummary({
    meetingId: id,
    title: meta?.title ?? '',
    engine,
    shareLevel: share.state?.level ?? null,
    modelConfig: config.modelConfig,
    customPrompt,
    dirty,
    save: saveSummary,
    holdAutoSummary: () => {
      autoChecked.current = true;
    },
  });

  const copyText = async (text: string) => {
    await navigator.clipboard.writeText(text);
  };

  const copySummary = async () => {
    const data = engine.data;
    if (!data) {
      toast.error(t('up.useCopyOperations.x4'));
      return;
    }
    const markdown = editorRef.current?.markdown() || (typeof data.markdown === 'string' ? data.markdown : legacyMarkdown(data));
    if (!markdown.trim()) {
      toast.error(t('up.useCopyOperations.x4'));
      return;
    }
    const title = meta?.title ?? '';
    const text = `# Meeting Summary: ${title}\n\n**Meeting ID:** ${id}\n**Date:** ${dateTime(meta?.created_at ?? new Date())}\n**Copied on:** ${dateTime(new Date())}\n\n---\n\n${markdown}`;
    try {
      await copyText(text);
      toast.success(t('up.useCopyOperations.x5'));
    } catch {
      toast.error(t('up.useCopyOperations.x2'));
    }
  };

  const copyTranscript = async () => {
    let rows;
    try {
      rows = await readAllRows(id);
    } catch {
      toast.error(t('up.useCopyOperations.x1'));
      return;
    }
    if (!rows.length) {
      toast.error('No transcripts available to copy');
      return;
    }
    const named = usesSpeakerNames(rows);
    const lines = rows.map((row) => {
      const body = named && row.speaker_key ? `${nameOf(row.speaker_key)}${labelColon(lang)}${row.text}` : row.text;
      return `${bracketStamp(row.audio_start_time ?? 0)} ${body}  `;
    });
    const date = meta ? dayOf(meta.created_at) : '';
    const text = `# Transcript of the Meeting: ${id} - ${meta?.title ?? ''}\n\n## Date: ${date}\n\n${lines.join('\n')}`;
    try {
      await copyText(text);
      toast.success(t('up.useCopyOperations.x3'));
    } catch {
      toast.error(t('up.useCopyOperations.x1'));
    }
  };

  // ---- layout ------------------------------------------------------------------------------------------
  const root = useRef<HTMLDivElement>(null);
  const width = useWidth(root);
  const [stored, setStored] = useState<StoredLayout>(() => {
    const value = readLocal(LAYOUT_KEY);
    return value === 'split' || value === 'tabs' ? value : null;
  });
  const [storedWidth, setStoredWidth] = useState<number | null>(() => readStoredWidth(readLocal(RIGHT_WIDTH_KEY)));
  const three = showsThreeColumns(stored, width);
  const switchLayout = () => {
    const next = three ? 'tabs' : 'split';
    writeLocal(LAYOUT_KEY, next);
    setStored(next);
  };
  const [tab, setTab] = useState<'summary' | 'transcript' | 'stats'>('summary');
  const [rightTab, setRightTab] = useState<string>('transcript');
  const distinctSpeakers = new Set(loader.rows.map((row) => row.speaker_key).filter(Boolean)).size;
  const [statsOpen, setStatsOpen] = useState<boolean | null>(null);
  const showStats = statsOpen ?? distinctSpeakers >= 2;
  const rightWidth = transcriptColumnWidth(storedWidth, width);

  const setWidth = (value: number, keep: boolean) => {
    const limited = transcriptColumnWidth(value, width);
    setStoredWidth(limited);
    if (keep) writeLocal(RIGHT_WIDTH_KEY, String(limited));
  };
  const dragFrom = (event: PointerEvent<HTMLDivElement>) => {
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const dragMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!event.currentTarget.hasPointerCapture(event.pointerId) || !root.current) return;
    const right = root.current.getBoundingClientRect().right - (showStats ? statsColumnWidth(width) : 0);
    setWidth(right - event.clientX, false);
  };
  const dragEnd = (event: PointerEvent<HTMLDivElement>) => {
    if (!event.currentTarget.hasPointerCapture(event.pointerId)) return;
    event.currentTarget.releasePointerCapture(event.pointerId);
    writeLocal(RIGHT_WIDTH_KEY, String(rightWidth));
  };
  const keyResize = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'ArrowLeft') setWidth(rightWidth + 40, true);
    if (event.key === 'ArrowRight') setWidth(rightWidth - 40, true);
  };

  // ---- question bar ---------------------------------------------------------------------------------
  const [question, setQuestion] = useState('');
  const ask = (text: string) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    window.dispatchEvent(new CustomEvent(WindowEvent.askMeeting, { detail: { meetingId: id, question: trimmed } }));
    setQuestion('');
  };
  const [pending, setPending] = useState<{ question: string; at: number } | null>(null);
  useEffect(() => {
    const onAsk = (event: Event) => {
      const detail = (event as CustomEvent<{ meetingId?: string; question?: string }>).detail;
      if (detail?.meetingId !== id || !detail.question) return;
      setTab('transcript');
      setRightTab('ask');
      setPending({ question: detail.question, at: Date.now() });
    };
    window.addEventListener(WindowEvent.askMeeting, onAsk);
    return () => window.removeEventListener(WindowEvent.askMeeting, onAsk);
  }, [id]);

  // ---- states ----------------------------------------------------------------------------------------
  if (loader.error && !meta) {
    return (
      <Centered>
        <p data-testid="meeting-error" className="text-brand-text">
          {loader.error}
        </p>
        <Button variant="outline" onClick={() => navigate('/')}>
          {t('up.meetingdetailsPage.x2')}
        </Button>
      </Centered>
    );
  }
  if (!summary.done || !meta) {
    return (
      <Centered>
        <Loader2 data-testid="meeting-loading" className="h-6 w-6 animate-spin text-navy" />
      </Centered>
    );
  }

  const summaryPanel = (
    <SummaryPanel
      section={search.get('section')}
      status={engine.status}
      error={engine.error}
      data={engine.data}
      version={engine.version}
      hasRows={loader.rows.length > 0}
      meetingId={id}
      modelReady={modelReady}
      modelLoading={config.isModelConfigLoading}
      templates={engine.templates}
      selectedTemplate={engine.selectedTemplate}
      customPrompt={customPrompt}
      saving={saving}
      dirty={dirty}
      onDirty={setDirty}
      editorRef={editorRef}
      edited={dirty || readLocal(editedSummaryKey(id)) === '1'}
      onGenerate={(options) => {
        writeLocal(editedSummaryKey(id), null);
        void engine.generate(options);
      }}
      onRegenerate={(options) => {
        writeLocal(editedSummaryKey(id), null);
        void engine.regenerate(options);
      }}
      onStop={() => void engine.stop()}
      onSave={() => void saveSummary()}
      onCopy={() => void copySummary()}
      onChooseTemplate={(templateId, prompt) => {
        engine.selectTemplate(templateId);
        setCustomPrompt(prompt);
      }}
      playerPosition={() => {
        const audio = player.audioRef.current;
        return audio && !audio.paused ? audio.currentTime : null;
      }}
      online={online}
      source={engine.source}
      estimateMinutes={engine.estimateMinutes}
      beforeSwap={async () => !dirty || (await saveSummary())}
      onSwapped={() => void engine.adopt()}
    />
  );

  const transcriptPanel = (
    <>
      <RetranscriptionStrip meetingId={id} onDone={() => void loader.refresh().catch(() => loader.refetch())} />
      <TranscriptPanel
        meetingId={id}
        segments={segments}
        totalCount={loader.totalCount}
        hasMore={loader.hasMore}
        loadingMore={loader.loadingMore}
        loadError={loader.error}
        onLoadMore={loader.loadMore}
        player={player}
        nameOf={nameOf}
        colourOf={colourOf}
        speakerFilter={speakerFilter}
        onClearFilter={() => setSpeakerFilter(null)}
        customPrompt={customPrompt}
        onCustomPrompt={setCustomPrompt}
        onCopy={() => void copyTranscript()}
        onRetranscribe={
          meta.folder_path
            ? (first) => {
                setFirstTranscript(first === true);
                setRetranscribing(true);
              }
            : undefined
        }
        loading={loader.loading}
        onRegenerateSummary={() => window.dispatchEvent(new CustomEvent(WindowEvent.regenerateSummary, { detail: { meetingId: id } }))}
        separators={separators}
        editing={lineEditing.editing}
        editingLocked={beingRecorded}
        speakerMeta={speakerMeta}
        speakerActions={speakerActions}
        onLinesChanged={loader.refresh}
        focusTime={focusTime}
        trash={lineEditing.trash}
        onTrashChange={lineEditing.afterChange}
      />
    </>
  );

  const statsColumn = (
    <>
      <StatsColumn
        meetingId={id}
        rows={loader.rows}
        recordingSeconds={player.state === 'ready' ? player.duration : null}
        totalCount={loader.totalCount}
        nameOf={nameOf}
        colourOf={colourOf}
        namesVersion={[...names.values()].join('|')}
        filter={speakerFilter}
        onFilter={setSpeakerFilter}
        onRename={setRenaming}
      />
      {meta.folder_path && (
        <SpeakerBar
          meetingId={id}
          hasRecording={player.state === 'ready'}
          analysed={speakers.some((speaker) => typeof speaker.speech_seconds === 'number')}
          settings={speakerSettings}
          onChanged={() => {
            reloadSpeakers();
            loader.refetch();
          }}
        />
      )}
      <CalendarLinkBar meetingId={id} />
      <ClassificationBar meetingId={id} />
      <MeetingUsagePanel meetingId={id} />
    </>
  );

  const exportButton = (
    <>
      <button
        type="button"
        data-testid="meeting-export"
        className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-accent"
        onClick={() => setExporting(true)}
      >
        <Download className="h-3.5 w-3.5" />
        {t('export.run')}
      </button>
      <ExportDialog target={{ kind: 'meetings', meetingIds: [id] }} open={exporting} onClose={() => setExporting(false)} />
    </>
  );

  const rightColumn = (
    <div className="flex h-full min-h-0 flex-col gap-2">
      <div role="tablist" className="flex items-center gap-1 border-b">
        {[
          ['transcript', t('layout.tabTranscript')],
          ['ask', t('layout.tabAsk')],
          ...rightTabs.map((entry) => [`slot:${entry.id}`, entry.label?.() ?? entry.id]),
        ].map(([name, label]) => (
          <button
            key={name}
            role="tab"
            type="button"
            aria-selected={rightTab === name}
            data-testid={`right-tab-${name}`}
            className={`-mb-px border-b-2 px-2 py-1 text-sm ${rightTab === name ? 'border-navy text-navy' : 'border-transparent text-muted-foreground'}`}
            onClick={() => setRightTab(name)}
          >
            {label}
          </button>
        ))}
        <span className="flex-1" />
        {three && headerActions.map((entry) => <span key={entry.id}>{entry.render({ meetingId: id })}</span>)}
      </div>
      <div className={rightTab === 'transcript' ? 'flex min-h-0 flex-1 flex-col gap-2' : 'hidden'}>
        <MeetingPartsPanel meetingId={id} parts={parts} />
        {transcriptPanel}
      </div>
      {rightTab === 'ask' && <AskPane meetingId={id} pending={pending} canPlay={player.state === 'ready'} />}
      {rightTabs
        .filter((entry) => rightTab === `slot:${entry.id}`)
        .map((entry) => (
          <div key={entry.id} className="min-h-0 flex-1 overflow-y-auto">
            {entry.render({ meetingId: id })}
          </div>
        ))}
    </div>
  );

  return (
    <div ref={root} data-testid="meeting-details" data-layout={three ? 'three-column' : 'tabs'} className="flex h-full min-h-0 flex-col">
      <RetranscribeDialog
        open={retranscribing}
        meetingId={id}
        folderPath={meta.folder_path}
        first={firstTranscript}
        onClose={() => setRetranscribing(false)}
        onDone={() => void loader.refresh().catch(() => loader.refetch())}
      />
      <header className="flex items-start justify-between gap-4 border-b bg-white px-6 py-3">
        <div className="min-w-0">
          <h1 data-testid="meeting-title" className="truncate text-xl font-bold text-navy">
            {meta.title}
          </h1>
          <p className="text-xs text-muted-foreground">{dateTime(meta.created_at)}</p>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {headerStatus.map((entry) => (
            <span key={entry.id}>{entry.render({ meetingId: id })}</span>
          ))}
          {!three && headerActions.map((entry) => <span key={entry.id}>{entry.render({ meetingId: id })}</span>)}
          {!resumeInBanner && <ResumeRecordingButton meetingId={id} />}
          <MergeButton meetingId={id} />
          {exportButton}
        </div>
      </header>
      {cleanup.status === 'invalid' && cleanup.info && (
        <CleanupBanner
          info={cleanup.info}
          beside={resumeInBanner ? <ResumeRecordingButton meetingId={id} /> : undefined}
          onKeep={() => void cleanup.keep()}
          onDelete={() =>
            void invoke(Command.api_delete_meeting, { meetingId: id }).then(
              () => {
                toast.success(t('trash.moved'), {
                  description: t('trash.movedHint'),
                  action: { label: t('trash.openTrash'), onClick: openTrash },
                });
                setCurrentMeeting(NEW_CALL);
                void refetchMeetings();
                navigate('/');
              },
              (error) => toast.error(errorText(error)),
            )
          }
        />
      )}
      <ModelNeededDialog need={modelNeed} onClose={closeModelNeed} />
      {three ? (
        <div className="flex min-h-0 flex-1">
          <section className="flex min-w-0 flex-1 flex-col p-4" aria-label={t('layout.tabSummary')}>
            {summaryPanel}
            <div className="mt-2 flex justify-end">
              <button type="button" data-testid="layout-to-tabs" className="flex items-center gap-1 text-xs text-muted-foreground hover:text-navy" title={t('layout.layoutToTabs')} onClick={switchLayout}>
                <Rows3 className="h-3.5 w-3.5" />
                {t('v20.meeting.toTabs')}
              </button>
            </div>
          </section>
          <div
            role="separator"
            aria-orientation="vertical"
            aria-label={t('layout.resizeHint')}
            title={t('layout.resizeHint')}
            tabIndex={0}
            className="w-1.5 cursor-col-resize bg-border/60 hover:bg-navy/30"
            onPointerDown={dragFrom}
            onPointerMove={dragMove}
            onPointerUp={dragEnd}
            onKeyDown={keyResize}
            onDoubleClick={() => {
              writeLocal(RIGHT_WIDTH_KEY, null);
              setStoredWidth(null);
            }}
          />
          <section className="flex min-h-0 flex-col p-4" style={{ width: rightWidth }} aria-label={t('layout.tabTranscript')}>
            {rightColumn}
          </section>
          {showStats ? (
            <aside className="flex flex-col gap-2 overflow-y-auto border-l p-4" style={{ width: statsColumnWidth(width) }}>
              <button type="button" className="self-end text-muted-foreground" title={t('v19.stats.hide')} aria-label={t('v19.stats.hide')} onClick={() => setStatsOpen(false)}>
                <PanelRightClose className="h-4 w-4" />
              </button>
              {statsColumn}
              {leftBottom.map((entry) => (
                <div key={entry.id}>{entry.render({ meetingId: id })}</div>
              ))}
            </aside>
          ) : (
            <button type="button" data-testid="stats-show" className="border-l px-1 text-muted-foreground" title={t('v19.stats.show')} aria-label={t('v19.stats.show')} onClick={() => setStatsOpen(true)}>
              <PanelRightOpen className="h-4 w-4" />
            </button>
          )}
        </div>
      ) : (
        <div className="flex min-h-0 flex-1 flex-col p-4">
          <div role="tablist" className="mb-3 flex items-center gap-1 border-b">
            {(['summary', 'transcript', 'stats'] as const).map((name) => (
              <button
                key={name}
                role="tab"
                type="button"
                aria-selected={tab === name}
                data-testid={`tab-${name}`}
                className={`-mb-px border-b-2 px-3 py-1.5 text-sm ${tab === name ? 'border-navy text-navy' : 'border-transparent text-muted-foreground'}`}
                onClick={() => setTab(name)}
              >
                {t(name === 'summary' ? 'layout.tabSummary' : name === 'transcript' ? 'layout.tabTranscript' : 'layout.tabStats')}
              </button>
            ))}
            <span className="flex-1" />
            <button type="button" data-testid="layout-to-columns" className="flex items-center gap-1 text-xs text-muted-foreground hover:text-navy" onClick={switchLayout}>
              <Columns3 className="h-3.5 w-3.5" />
              {t('layout.layoutToColumns')}
            </button>
          </div>
          <div className={tab === 'summary' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>{summaryPanel}</div>
          <div className={tab === 'transcript' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>{rightColumn}</div>
          {tab === 'stats' && <div className="min-h-0 flex-1 overflow-y-auto">{statsColumn}</div>}
        </div>
      )}
      <form
        data-testid="question-bar"
        className="flex items-center gap-2 border-t bg-white px-6 py-2"
        onSubmit={(event) => {
          event.preventDefault();
          ask(question);
        }}
      >
        <input
          value={question}
          onChange={(event) => setQuestion(event.target.value)}
          placeholder={t('v20.meeting.ask')}
          className="min-w-0 flex-1 rounded-full border px-3 py-1.5 text-sm"
        />
        {(['v20.meeting.chip1', 'v20.home.chip3'] as const).map((chip) => (
          <button key={chip} type="button" className="hidden rounded-full border px-2 py-1 text-xs text-muted-foreground hover:bg-accent lg:block" onClick={() => ask(t(chip))}>
            {t(chip)}
          </button>
        ))}
        <button type="submit" className="rounded-full bg-navy p-1.5 text-white" aria-label={t('v20.meeting.ask')}>
          <Send className="h-4 w-4" />
        </button>
      </form>
      {isRunning(engine.status) && <span data-testid="summary-busy" hidden />}
      <RenameSpeakerDialog
        meetingId={id}
        speakerKey={renaming}
        label={renaming ? defaultLabel(renaming) : ''}
        current={renaming ? names.get(renaming) ?? '' : ''}
        noVoiceprints={noVoiceprints}
        onClose={() => setRenaming(null)}
        onRenamed={() => {
          reloadSpeakers();
          loader.refetch();
        }}
      />
    </div>
  );
}
