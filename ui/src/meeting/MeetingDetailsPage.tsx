// The meeting details page ("/meeting-details?id=…"): a header, the summary column, the
// transcript column with its player, and the speaking statistics, in three columns on a wide
// page or as tabs on a narrow one; a question bar at the bottom. Each concern has its hook: the
// meeting's record and stored summary, its speakers, the summary engine and its automatic start,
// the editor, the player, the layout; this file puts them together.
import { Download, Loader2 } from 'lucide-react';
import { useCallback, useMemo, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { useConfig } from '../config/ConfigContext';
import { useDateFormat, useT } from '../i18n';
import { CleanupBanner, openTrash, useCleanupCheck } from '../cleanup/cleanup';
import { navigate, useLocation } from '../lib/router';
import { writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { NEW_CALL, useSidebar } from '../meetings/SidebarProvider';
import { isRunning, toSegments } from './logic';
import { useSlot } from '../lib/slots';
import { useCloud } from '../cloud/CloudProvider';
import { useMeetingShare } from '../cloud/meetingShare';
import { useOnlineSummary } from './OnlineSummary';
import { RenameSpeakerDialog } from './RenameSpeakerDialog';
import { ModelNeededDialog, type ModelNeed } from './ModelNeededDialog';
import { ExportDialog } from '../export/ExportDialog';
import { SummaryPanel } from './SummaryPanel';
import { MergeButton } from './MergeDialog';
import { MeetingPartsPanel, partSeparators, ResumeRecordingButton, useRecordingParts } from './parts';
import { RetranscribeDialog, RetranscriptionStrip } from './RetranscribeDialog';
import { TranscriptPanel } from './TranscriptPanel';
import { useTranscriptLanguage } from './transcriptLanguage';
import { useMeetingBeingRecorded, useMeetingTranscriptEditing } from './transcriptEditing';
import { MeetingColumns, MeetingStats } from './MeetingColumns';
import { QuestionBar, useAskedQuestion } from './QuestionBar';
import { useAutoSummary } from './useAutoSummary';
import { useMeetingCopy } from './useMeetingCopy';
import { useMeetingLayout } from './useMeetingLayout';
import { useMeetingLoader } from './useMeetingLoader';
import { useMeetingRecord, useStoredSummary } from './useMeetingRecord';
import { useMeetingSpeakers } from './useMeetingSpeakers';
import { useAddressSeek, usePlayer } from './usePlayer';
import { useSummaryEditor } from './useSummaryEditor';
import { useSummaryEngine } from './useSummaryEngine';
import { editedSummaryKey, isEditedSummary } from './summaryEditMark';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { useMeetingStates } from '../ask/meetingStates';
import { MergedInto } from '../components/MergedInto';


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
        <p data-testid="meeting-none">{t('meetingPage.noneSelected')}</p>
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
  const { dateTime } = useDateFormat();
  const config = useConfig();
  const { setCurrentMeeting, refetchMeetings, renameMeetingLocally } = useSidebar();
  const loader = useMeetingLoader(id);
  const stored = useStoredSummary(id);
  const meta = useMeetingRecord(id, loader);
  // While a recording continues this meeting its lines stay as they are: no editing, no trash.
  const beingRecorded = useMeetingBeingRecorded(id);
  const lineEditing = useMeetingTranscriptEditing(beingRecorded ? null : id, loader.refresh);
  // A worthless recording is asked about before anything is summarised.
  const cleanup = useCleanupCheck(id, !beingRecorded);
  // A recording cut short is more likely to be continued than summarised: the resume button
  // stands beside the question.
  const resumeInBanner = cleanup.status === 'invalid' && (cleanup.info?.seconds ?? Infinity) < 300;
  const speakers = useMeetingSpeakers(id, loader.rows, loader.refetch);
  // A retranscription replaces the lines and forgets the names of their speakers: both are read
  // again, and the meeting's record, whose recording is transcribed now (heard empty, if no line).
  const retranscribed = () => {
    speakers.reload();
    void loader.recheck();
    void loader.refresh().catch(() => loader.refetch());
  };
  const [exporting, setExporting] = useState(false);
  const [retranscribing, setRetranscribing] = useState(() => search.get('retranscribe') === '1');
  const [firstTranscript, setFirstTranscript] = useState(false);
  const [speakerFilter, setSpeakerFilter] = useState<string | null>(null);
  const headerStatus = useSlot('headerStatus');
  const headerActions = useSlot('headerActions');

  const cloud = useCloud();
  const share = useMeetingShare(id);
  const [modelNeed, setModelNeed] = useState<ModelNeed>(null);
  const closeModelNeed = useCallback(() => setModelNeed(null), []);
  const engine = useSummaryEngine({
    meetingId: id,
    initial: stored.record,
    ready: stored.done,
    modelConfig: config.modelConfig,
    modelConfigLoading: config.isModelConfigLoading,
    nameOf: (key) => speakers.nameOf(key),
    onTitle: (title) => {
      loader.setTitle(title);
      renameMeetingLocally(id, title);
      void refetchMeetings();
    },
    onModelNeeded: setModelNeed,
    onModelChosen: (chosen) => config.setModelConfig(chosen),
    onlineSending: cloud.sending?.meetingId === id,
  });
  // A meeting opened from an old link, a search or an answer's source may be in the trash: the
  // page says so and offers it back, and makes no summary of it by itself. One merged into another
  // comes back only through that one's undo: the page names the meeting it went into instead.
  const inTrash = !!meta?.deleted_at;
  const trashState = useMeetingStates(inTrash).stateOf(id);
  const merged = inTrash && trashState.kind === 'merged' ? trashState : null;
  const [restoring, setRestoring] = useState(false);
  const restore = () => {
    setRestoring(true);
    invoke(Command.trash_restore, { meetingId: id })
      .then(
        () => {
          toast.success(t('trash.restored'));
          // Back in the library's lists, and in a search still typed there.
          window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
          loader.refetch();
        },
        (error) => toast.error(errorText(error)),
      )
      .finally(() => setRestoring(false));
  };
  const holdAutoSummary = useAutoSummary({
    meetingId: id,
    ready: stored.done && !!meta && !inTrash && loader.rows.length > 0 && cleanup.status === 'ok',
    storedStatus: stored.record?.status ?? 'idle',
    fromRecording: search.get('source') === 'recording',
    engine,
    config,
  });
  const editor = useSummaryEditor(id, meta?.title ?? '', engine);
  const online = useOnlineSummary({
    meetingId: id,
    title: meta?.title ?? '',
    engine,
    shareLevel: share.state?.level ?? null,
    modelConfig: config.modelConfig,
    customPrompt: editor.customPrompt,
    dirty: editor.dirty,
    save: editor.save,
    follow: editor.follow,
    holdAutoSummary,
  });
  const { copySummary, copyTranscript } = useMeetingCopy({ meetingId: id, meta, engine, editor: editor.editorRef, nameOf: speakers.nameOf });

  const player = usePlayer(id, !!meta);
  // The address's `t` brings its line into view, with or without a recording to play.
  const focusTime = useAddressSeek(search.get('t'), player);
  const segments = useMemo(() => toSegments(loader.rows), [loader.rows]);
  const language = useTranscriptLanguage(id, useMemo(() => segments.map((segment) => segment.text), [segments]));
  const parts = useRecordingParts(id);
  const separators = useMemo(
    () => partSeparators(parts, segments.map((segment) => ({ id: segment.id, start: segment.timestamp }))),
    [parts, segments],
  );
  // The built-in model is checked when a run starts: one on disk is used, else the download is offered.
  const modelReady = config.modelConfig.provider === 'builtin-ai' || (!!config.modelConfig.provider && !!config.modelConfig.model);

  const layout = useMeetingLayout(loader.rows);
  const pending = useAskedQuestion(id, layout.showQuestions);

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
  if (!stored.done || !meta) {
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
      errorKind={engine.errorKind}
      data={engine.data}
      version={engine.version}
      hasRows={loader.rows.length > 0}
      meetingId={id}
      modelReady={modelReady}
      modelLoading={config.isModelConfigLoading}
      templates={engine.templates}
      selectedTemplate={engine.selectedTemplate}
      customPrompt={editor.customPrompt}
      saving={editor.saving}
      dirty={editor.dirty}
      onDirty={editor.setDirty}
      editorRef={editor.editorRef}
      edited={editor.dirty || isEditedSummary(id, engine.storedKey())}
      onGenerate={(options) => {
        writeLocal(editedSummaryKey(id), null);
        void engine.generate(options);
      }}
      onRegenerate={(options) => {
        writeLocal(editedSummaryKey(id), null);
        void engine.regenerate(options);
      }}
      onStop={() => void engine.stop()}
      onSave={() => void editor.save()}
      onCopy={() => void copySummary()}
      onChooseTemplate={(templateId, prompt) => {
        engine.selectTemplate(templateId);
        editor.setCustomPrompt(prompt);
      }}
      playerPosition={() => {
        const audio = player.audioRef.current;
        return audio && !audio.paused ? audio.currentTime : null;
      }}
      online={online}
      source={engine.source}
      madeBy={engine.madeBy}
      estimateMinutes={engine.estimateMinutes}
      progress={engine.progress}
      beforeSwap={async () => !editor.dirty || (await editor.save())}
      onSwapped={() => void engine.adopt()}
    />
  );

  const transcriptPanel = (
    <>
      <MeetingPartsPanel meetingId={id} parts={parts} />
      <RetranscriptionStrip meetingId={id} onDone={retranscribed} />
      <TranscriptPanel
        meetingId={id}
        segments={segments}
        totalCount={loader.totalCount}
        hasMore={loader.hasMore}
        loadingMore={loader.loadingMore}
        loadError={loader.error}
        onLoadMore={loader.loadMore}
        player={player}
        nameOf={speakers.nameOf}
        colourOf={speakers.colourOf}
        speakerFilter={speakerFilter}
        onClearFilter={() => setSpeakerFilter(null)}
        customPrompt={editor.customPrompt}
        onCustomPrompt={editor.setCustomPrompt}
        onCopy={() => void copyTranscript()}
        onRetranscribe={
          meta.folder_path
            ? (first) => {
                setFirstTranscript(first === true);
                setRetranscribing(true);
              }
            : undefined
        }
        // No recording (its folder gone, or no audio in it): nothing to transcribe again until it is back.
        retranscribeUnavailable={meta.folder_path && player.state === 'missing' ? t('retranscribe.noRecording') : undefined}
        recordingTranscribed={meta.recording_transcribed === true}
        loading={loader.loading}
        onRegenerateSummary={
          // Only a summary written before the glossary changed the lines is made again.
          engine.data ? () => window.dispatchEvent(new CustomEvent(WindowEvent.regenerateSummary, { detail: { meetingId: id } })) : undefined
        }
        separators={separators}
        editing={lineEditing.editing}
        editingLocked={beingRecorded}
        speakerMeta={speakers.speakerMeta}
        speakerActions={speakers.speakerActions}
        onLinesChanged={loader.refresh}
        focusTime={focusTime}
        trash={lineEditing.trash}
        onTrashChange={lineEditing.afterChange}
        language={language}
      />
    </>
  );

  return (
    <div ref={layout.rootRef} data-testid="meeting-details" data-layout={layout.three ? 'three-column' : 'tabs'} className="flex h-full min-h-0 flex-col">
      <RetranscribeDialog
        open={retranscribing}
        meetingId={id}
        folderPath={meta.folder_path}
        first={firstTranscript}
        onClose={() => setRetranscribing(false)}
        onDone={retranscribed}
        onRecordingGone={player.reload}
      />
      {/* In a narrow window the actions go onto a line of their own rather than squeezing the title away. */}
      <header className="flex flex-wrap items-start justify-between gap-x-4 gap-y-2 border-b bg-white px-6 py-3">
        <div className="min-w-[12rem] flex-1">
          <h1 data-testid="meeting-title" className="truncate text-xl font-bold text-navy">
            <bdi>{meta.title}</bdi>
          </h1>
          <p className="text-xs text-muted-foreground">{dateTime(meta.created_at)}</p>
        </div>
        <div className="flex flex-wrap items-center justify-end gap-2">
          {headerStatus.map((entry) => (
            <span key={entry.id}>{entry.render({ meetingId: id })}</span>
          ))}
          {!layout.three && headerActions.map((entry) => <span key={entry.id}>{entry.render({ meetingId: id })}</span>)}
          {!resumeInBanner && <ResumeRecordingButton meetingId={id} />}
          <MergeButton meetingId={id} />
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
        </div>
      </header>
      {inTrash && (
        <div data-testid="meeting-in-trash" role="status" className="flex w-full items-center gap-3 border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm">
          {merged ? (
            <p data-testid="meeting-merged" className="min-w-0 flex-1">
              <MergedInto into={merged.into} testId="meeting-merged-into" /> · {t('merge.undoNote')}
            </p>
          ) : (
            <>
              <p className="min-w-0 flex-1">{t('meetingPage.inTrash')}</p>
              <Button size="sm" variant="outline" disabled={restoring} onClick={restore}>
                {restoring && <Loader2 className="h-4 w-4 animate-spin" />}
                {t('trash.restore')}
              </Button>
            </>
          )}
        </div>
      )}
      {!inTrash && cleanup.status === 'invalid' && cleanup.info && (
        <CleanupBanner
          info={cleanup.info}
          summarized={!!engine.data || isRunning(engine.status)}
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
      <MeetingColumns
        meetingId={id}
        layout={layout}
        summary={summaryPanel}
        transcript={transcriptPanel}
        stats={<MeetingStats meta={meta} loader={loader} player={player} speakers={speakers} filter={speakerFilter} onFilter={setSpeakerFilter} />}
        pending={pending}
        canPlay={player.state === 'ready'}
      />
      <QuestionBar meetingId={id} />
      {isRunning(engine.status) && <span data-testid="summary-busy" hidden />}
      <RenameSpeakerDialog
        meetingId={id}
        speakerKey={speakers.renaming}
        label={speakers.renaming ? speakers.defaultLabel(speakers.renaming) : ''}
        current={speakers.renaming ? speakers.names.get(speakers.renaming) ?? '' : ''}
        onClose={() => speakers.setRenaming(null)}
        onRenamed={speakers.changed}
      />
    </div>
  );
}
