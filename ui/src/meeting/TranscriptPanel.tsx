// The transcript column: copy and folder buttons, the player with its links to the lines, the
// text and speaker filters, the trash bar, the lines themselves (paged as the user scrolls, only
// those in view drawn) and the box for extra instructions to the summary.
import { Copy, FolderOpen, Loader2, Pause, Play, RefreshCw, VolumeX, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { readLocal, writeLocal } from '../lib/storage';
import { WEB_APP_URL } from '../settings/AccountTab';
import { errorText, toast } from '../components/toast';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { GlossaryBar, useMeetingGlossary } from '../glossary/GlossaryBar';
import { activeSegmentIndex, clock, focusLineIndex, PAGE_GAP_MS, speakerGroup, type Segment } from './logic';
import { linesWithSpeakerChip, type SpeakerColour } from './transcriptView';
import { useSlot } from '../lib/slots';
import type { Player } from './usePlayer';
import { TranscriptLine, TranscriptLines, type SpeakerActions, type TranscriptRowItem } from './TranscriptLines';
import { TranscriptTrashDialog } from './TranscriptTrashDialog';
import { CollaborationPanel } from './CollaborationPanel';
import type { TranscriptEditing } from './transcriptEditing';
import { Command, type TranscriptTrashItem } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { logFailure } from '../lib/failure';
import { foldedIncludes } from '../lib/searchFold';

const RATES = [1, 1.5, 2];
const SHOW_TRANSLATIONS_KEY = 'tovrinax.showTranslations';

export function PlayerBar({ player, recording = false }: { player: Player; recording?: boolean }) {
  const t = useT();
  if (recording || player.state !== 'ready' || !player.src) {
    const key = recording
      ? 'player.x2'
      : player.state === 'loading'
        ? 'player.x3'
        : player.state === 'preparing'
          ? 'player.preparing'
          : player.state === 'missing'
            ? 'player.x4'
            : 'player.x5';
    const preparing = !recording && player.state === 'preparing';
    return (
      <div
        data-testid="player-unavailable"
        data-state={player.state}
        role={preparing ? 'status' : undefined}
        className="flex items-center gap-2 rounded-lg bg-muted px-3 py-2 text-xs text-muted-foreground"
      >
        {preparing ? <Loader2 className="h-4 w-4 animate-spin" /> : <VolumeX className="h-4 w-4" />}
        {t(key)}
      </div>
    );
  }
  const duration = player.duration ?? 0;
  return (
    <div data-testid="player" className="flex flex-col gap-1 rounded-lg border bg-white px-3 py-2">
      <audio
        ref={player.audioRef}
        src={player.src}
        preload="metadata"
        data-testid="player-audio"
        onLoadedMetadata={player.events.onLoadedMetadata}
        onDurationChange={player.events.onDurationChange}
        onPlay={player.events.onPlay}
        onPause={player.events.onPause}
        onEnded={player.events.onEnded}
        onSeeked={player.events.onSeeked}
        onTimeUpdate={player.events.onTimeUpdate}
        onError={player.events.onError}
      />
      <div className="flex items-center gap-2">
        <button
          type="button"
          data-testid="player-toggle"
          className="rounded-full bg-navy p-1.5 text-white hover:bg-navy-hover"
          aria-label={t(player.playing ? 'playback.pause' : 'playback.play')}
          title={player.playing ? t('playback.pauseEsc') : t('playback.play')}
          onClick={player.toggle}
        >
          {player.playing ? <Pause className="h-4 w-4" /> : <Play className="h-4 w-4" />}
        </button>
        <span data-testid="player-time" className="w-24 shrink-0 text-xs tabular-nums text-muted-foreground">
          {clock(player.position)} / {clock(duration)}
        </span>
        <input
          type="range"
          min={0}
          max={duration || 0}
          step={0.1}
          value={Math.min(player.position, duration || 0)}
          aria-label={t('playback.position')}
          className="min-w-0 flex-1 accent-navy"
          onChange={(event) => player.seekTo(Number(event.target.value), false)}
        />
        <div role="group" aria-label={t('playback.speed')} className="flex gap-0.5">
          {RATES.map((rate) => (
            <button
              key={rate}
              type="button"
              aria-pressed={player.rate === rate}
              className={`rounded px-1.5 text-xs ${player.rate === rate ? 'bg-navy text-white' : 'text-muted-foreground hover:bg-accent'}`}
              onClick={() => player.setRate(rate)}
            >
              {rate}x
            </button>
          ))}
        </div>
      </div>
      {player.failed && (
        <p data-testid="player-error" className="text-xs text-brand-text">
          {t('player.x1')}
        </p>
      )}
    </div>
  );
}

export interface TranscriptPanelProps {
  meetingId: string;
  segments: Segment[];
  totalCount: number;
  hasMore: boolean;
  loadingMore: boolean;
  loadError: string;
  onLoadMore: () => void;
  player: Player;
  nameOf: (key: string | null) => string;
  /** The colour of a speaker, the same on its lines as in its statistics. */
  colourOf?: (key: string | null) => SpeakerColour;
  speakerFilter: string | null;
  onClearFilter: () => void;
  customPrompt: string;
  onCustomPrompt: (text: string) => void;
  onCopy: () => void;
  /** Opens the retranscription dialog (as a first transcription when the meeting has no lines); no button without it. */
  onRetranscribe?: (first?: boolean) => void;
  /** Why the transcription cannot be made again here (no recording): the button stays, disabled, with it. */
  retranscribeUnavailable?: string;
  /** The recording went whole through speech recognition: no line means nothing was heard in it. */
  recordingTranscribed?: boolean;
  /** The first page of lines is still being read. */
  loading?: boolean;
  /** Labels shown above the first line of each later recording part, by line id. */
  separators?: Map<string, string>;
  /** Line editing; none while the meeting is being recorded. */
  editing?: TranscriptEditing | null;
  /** The meeting is being recorded: the lines show their edit control switched off. */
  editingLocked?: boolean;
  trash?: TranscriptTrashItem[];
  onTrashChange?: () => Promise<void>;
  /** Reads the lines again (after a glossary correction was taken back). */
  onLinesChanged?: () => unknown;
  /** Makes the summary again (offered after the glossary was applied for a new project); none while there is no summary. */
  onRegenerateSummary?: () => void;
  /** A time in seconds whose line is brought into view once the lines are there (from the address). */
  focusTime?: number | null;
  /** How sure the speaker of a key is: matched by voice, or a person suggested for it. */
  speakerMeta?: (key: string) => { auto: boolean; suggestion: string | null };
  speakerActions?: SpeakerActions;
  /** The language of the meeting's lines as far as known: whether filler words are hidden. */
  language?: string | null;
}

export function TranscriptPanel(props: TranscriptPanelProps) {
  const t = useT();
  const { segments, player, speakerFilter } = props;
  const [query, setQuery] = useState('');
  const [trashOpen, setTrashOpen] = useState(false);
  // The live translations saved with the meeting, by transcript row.
  const [translations, setTranslations] = useState<Map<string, string>>(new Map());
  const [showTranslations, setShowTranslations] = useState(() => readLocal(SHOW_TRANSLATIONS_KEY) !== '0');
  useEffect(() => {
    let live = true;
    invoke(Command.translator_saved_translations, { meetingId: props.meetingId })
      .catch(logFailure(Command.translator_saved_translations, null))
      .then((list) => live && setTranslations(new Map((list ?? []).map((item) => [item.segmentId, item.translation]))));
    return () => {
      live = false;
    };
  }, [props.meetingId]);
  const segmentActions = useSlot('segmentActions');
  const onLinesChanged = props.onLinesChanged;
  const glossary = useMeetingGlossary(props.meetingId, useCallback(() => void onLinesChanged?.(), [onLinesChanged]));
  const shown = useMemo(() => {
    return segments.filter(
      (segment) =>
        foldedIncludes(segment.text, query) &&
        (!speakerFilter || speakerGroup(segment.speakerKey) === speakerGroup(speakerFilter)),
    );
  }, [segments, query, speakerFilter]);
  // A word looked for or a speaker chosen covers the whole meeting: the lines not loaded yet are
  // read, page after page, so the match in the third hour is found and "no line matches" is said
  // only of the whole transcript.
  const filtering = query.trim() !== '' || Boolean(speakerFilter);
  const { hasMore, loadingMore, onLoadMore } = props;
  useEffect(() => {
    if (!filtering || !hasMore || loadingMore) return;
    onLoadMore();
    // A page asked for too soon after the last one is refused: asked again once the gap is over.
    const again = setTimeout(onLoadMore, PAGE_GAP_MS);
    return () => clearTimeout(again);
  }, [filtering, hasMore, loadingMore, onLoadMore, segments.length]);
  const active = player.playing || player.position > 0 ? activeSegmentIndex(shown, player.position) : -1;
  const activeId = active >= 0 ? shown[active].id : null;

  const openFolder = async () => {
    try {
      await invoke(Command.open_meeting_folder, { meetingId: props.meetingId });
    } catch (error) {
      toast.error(errorText(error) || t('meetingPage.folderFailed'));
    }
  };

  // The line's click handler reads the player through a ref, so the drawn lines stay the same.
  const playing = useRef({ activeId, player });
  playing.current = { activeId, player };
  const clickLine = useCallback((segment: Segment) => {
    const { activeId: now, player: current } = playing.current;
    if (now === segment.id && current.playing) {
      current.pause();
      return;
    }
    current.playFrom(segment.timestamp);
  }, []);

  // A line asked for by time (the address, a note, a citation): brought to the middle and marked.
  const [focus, setFocus] = useState<{ id: string; nonce: number } | null>(null);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const focusAt = useCallback((time: number) => {
    const lines = shownRef.current;
    const index = focusLineIndex(
      lines.map((segment) => segment.timestamp),
      time,
    );
    if (index >= 0) setFocus((before) => ({ id: lines[index].id, nonce: (before?.nonce ?? 0) + 1 }));
  }, []);
  useWindowEvent<{ time?: number }>(WindowEvent.seek, (detail) => {
    if (Number.isFinite(detail?.time)) focusAt(Number(detail?.time));
  });
  const focusTime = props.focusTime;
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (focusedOnce.current || focusTime === undefined || focusTime === null || segments.length === 0) return;
    focusedOnce.current = true;
    focusAt(focusTime);
  }, [focusTime, segments.length, focusAt]);

  const chips = useMemo(() => linesWithSpeakerChip(shown), [shown]);
  // A finished meeting without a single line: neither loaded nor counted (a page still loading has no rows either).
  const noLines = !props.editingLocked && !props.loading && segments.length === 0 && props.totalCount === 0 && !props.loadError;

  const rows = useMemo(() => {
    const out: TranscriptRowItem[] = [];
    for (const segment of shown) {
      const label = props.separators?.get(segment.id);
      if (label) out.push({ kind: 'separator', key: `separator:${segment.id}`, label });
      out.push({ kind: 'line', key: segment.id, segment });
    }
    return out;
  }, [shown, props.separators]);

  const editing = props.editing ?? null;
  const renderLine = (segment: Segment) => (
    <TranscriptLine
      segment={segment}
      active={segment.id === activeId}
      playable={player.state === 'ready'}
      showPlay={player.state === 'ready'}
      speaker={
        chips.has(segment.id) && segment.speakerKey
          ? {
              key: segment.speakerKey,
              name: props.nameOf(segment.speakerKey),
              colour: props.colourOf?.(segment.speakerKey).chip,
              ...props.speakerMeta?.(segment.speakerKey),
            }
          : null
      }
      speakerActions={props.speakerActions}
      actions={
        segmentActions.length > 0
          ? segmentActions.map((entry) => (
              <span key={entry.id}>
                {entry.render({
                  meetingId: props.meetingId,
                  segment: { id: segment.id, startSeconds: segment.timestamp, endSeconds: segment.endTime, text: segment.text, speakerKey: segment.speakerKey },
                })}
              </span>
            ))
          : undefined
      }
      editing={editing}
      editingLocked={props.editingLocked}
      entry={editing?.editFor(segment.id)}
      onPlay={clickLine}
      translation={showTranslations ? translations.get(segment.id) : null}
      corrections={glossary.byLine.get(segment.id)}
      onRevertCorrection={glossary.revert}
      language={props.language}
    />
  );

  return (
    <div data-testid="transcript-panel" className="flex h-full min-h-0 flex-col gap-2">
      {/* Labels never wrap or shrink: a button that does not fit moves to the next row. */}
      <div data-testid="transcript-toolbar" className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          data-testid="transcript-copy"
          disabled={segments.length === 0}
          title={t(segments.length === 0 ? 'retx.noTranscript' : 'retx.copyTitle')}
          className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-md border px-2 py-1 text-xs hover:bg-accent disabled:opacity-50"
          onClick={props.onCopy}
        >
          <Copy className="h-3.5 w-3.5" />
          {t('up.TranscriptButtonGroup.x1')}
        </button>
        <button
          type="button"
          data-testid="transcript-folder"
          title={t('up.TranscriptButtonGroup.x3')}
          className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-md border px-2 py-1 text-xs hover:bg-accent"
          onClick={() => void openFolder()}
        >
          <FolderOpen className="h-3.5 w-3.5" />
          {t('up.TranscriptButtonGroup.x4')}
        </button>
        {props.onRetranscribe && (
          <button
            type="button"
            data-testid="transcript-retranscribe"
            className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-md border px-2 py-1 text-xs hover:bg-accent aria-disabled:cursor-not-allowed aria-disabled:opacity-50 aria-disabled:hover:bg-transparent"
            // aria-disabled rather than disabled: a disabled button shows no tooltip, and the reason is the point.
            aria-disabled={props.retranscribeUnavailable ? true : undefined}
            title={props.retranscribeUnavailable}
            onClick={() => !props.retranscribeUnavailable && props.onRetranscribe?.()}
          >
            <RefreshCw className="h-3.5 w-3.5" />
            {t('up.TranscriptButtonGroup.x2')}
          </button>
        )}
        <CollaborationPanel
          meetingId={props.meetingId}
          position={() => {
            const audio = player.audioRef.current;
            return audio && !audio.paused ? audio.currentTime : null;
          }}
        />
      </div>
      <PlayerBar player={player} recording={props.editingLocked} />
      {/* The field draws no outline of its own: its box shows the focus. */}
      <div className="flex items-center gap-1 rounded-md border bg-white px-2 focus-within:ring-2 focus-within:ring-ring">
        <input
          data-testid="transcript-search"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          placeholder={t('layout.searchPlaceholder')}
          className="min-w-0 flex-1 bg-transparent py-1 text-sm outline-none"
        />
        {query && (
          <button type="button" aria-label={t('v187.shell.clearSearch')} title={t('v187.shell.clearSearch')} onClick={() => setQuery('')} className="text-muted-foreground">
            <X className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
      {speakerFilter && (
        <div data-testid="speaker-filter-bar" className="flex items-center justify-between rounded-md bg-navy-soft px-2 py-1 text-xs text-navy">
          <span>{t('layout.statsFilterActive', { name: props.nameOf(speakerFilter) })}</span>
          <button type="button" className="underline" onClick={props.onClearFilter}>
            {t('layout.statsFilterClear')}
          </button>
        </div>
      )}
      {!props.editingLocked && <GlossaryBar glossary={glossary} onRegenerate={props.onRegenerateSummary} />}
      {props.editing && props.trash && props.trash.length > 0 && (
        <div data-testid="trash-bar" className="flex items-center justify-between rounded-md bg-muted px-2 py-1 text-xs">
          <span>{t('transcriptPanel.trash', { count: props.trash.length })}</span>
          <button type="button" data-testid="trash-open" className="underline" onClick={() => setTrashOpen(true)}>
            {t('transcriptPanel.openTrash')}
          </button>
        </div>
      )}
      {translations.size > 0 && (
        <div data-testid="translations-bar" className="flex items-center justify-between gap-2 rounded-md bg-sky-50 px-2 py-1 text-xs text-sky-900">
          <span>{t('transcriptPanel.translations', { count: translations.size })}</span>
          <label className="flex items-center gap-1">
            <input
              type="checkbox"
              data-testid="show-translations"
              checked={showTranslations}
              onChange={(event) => {
                setShowTranslations(event.target.checked);
                writeLocal(SHOW_TRANSLATIONS_KEY, event.target.checked ? '1' : '0');
              }}
            />
            {t('transcriptPanel.showTranslations')}
          </label>
        </div>
      )}
      {noLines && props.onRetranscribe && !props.retranscribeUnavailable ? (
        <EmptyTranscriptCard meetingId={props.meetingId} heardNothing={props.recordingTranscribed === true} onTranscribe={() => props.onRetranscribe?.(true)} />
      ) : noLines ? (
        <div data-testid="transcript-empty" className="flex flex-col items-center gap-1 py-10 text-center text-sm">
          <p className="font-medium">{t('v187.empty.title')}</p>
          <p className="text-muted-foreground">{t('v187.empty.hint')}</p>
        </div>
      ) : (
      <TranscriptLines
        rows={rows}
        activeId={activeId}
        hasMore={props.hasMore}
        onLoadMore={props.onLoadMore}
        renderLine={renderLine}
        focus={focus}
        header={segments.length > 0 && shown.length === 0 && !props.hasMore && <p className="p-3 text-sm text-muted-foreground">{t('layout.searchNoResult')}</p>}
        footer={
          <>
            {props.hasMore && (
              <button type="button" data-testid="transcript-more" className="my-2 w-full text-center text-xs text-muted-foreground" onClick={props.onLoadMore}>
                {props.loadingMore ? (
                  <span className="inline-flex items-center gap-1">
                    <Loader2 className="h-3 w-3 animate-spin" />
                    {t('up.VirtualizedTranscriptView.x1')}
                  </span>
                ) : props.totalCount > 0 ? (
                  t('transcriptView.loaded', { shown: segments.length, count: props.totalCount })
                ) : null}
              </button>
            )}
            {props.loadError && <p className="p-2 text-xs text-brand-text">{props.loadError}</p>}
          </>
        }
      />
      )}
      {props.editing && props.trash && props.onTrashChange && (
        <TranscriptTrashDialog open={trashOpen} onOpenChange={setTrashOpen} entries={props.trash} meetingId={props.meetingId} onChange={props.onTrashChange} />
      )}
      {segments.length > 0 && (
        <textarea
          data-testid="summary-instructions"
          value={props.customPrompt}
          onChange={(event) => props.onCustomPrompt(event.target.value)}
          placeholder={t('up.TranscriptPanel.x3')}
          rows={2}
          className="w-full resize-none rounded-md border bg-white px-2 py-1 text-sm"
        />
      )}
    </div>
  );
}

/**
 * A finished meeting with a recording and no line at all: it can be transcribed here with a speech
 * model, or its recording taken to the online service, whose web application transcribes files.
 * A recording already transcribed had nothing heard in it: another model or language may hear more.
 */
function EmptyTranscriptCard({ meetingId, heardNothing, onTranscribe }: { meetingId: string; heardNothing: boolean; onTranscribe: () => void }) {
  const t = useT();
  const [opened, setOpened] = useState(false);
  const online = async () => {
    try {
      await invoke(Command.open_meeting_folder, { meetingId });
      await invoke(Command.open_external_url, { url: WEB_APP_URL });
      setOpened(true);
    } catch (error) {
      toast.error(t('v19.record.openFailed', { error: errorText(error) }));
    }
  };
  return (
    <div data-testid="transcript-empty-card" data-heard-nothing={heardNothing || undefined} className="flex flex-col items-center gap-2 rounded-xl border border-dashed bg-white px-6 py-8 text-center">
      <p className="font-medium">{t(heardNothing ? 'emptyTranscript.heardNothingTitle' : 'v19.record.emptyTitle')}</p>
      <p className="max-w-md text-sm text-muted-foreground">{t(heardNothing ? 'emptyTranscript.heardNothingHint' : 'v19.record.emptyHint')}</p>
      <div className="mt-2 flex flex-wrap justify-center gap-2">
        <button type="button" data-testid="transcript-empty-here" className="rounded-md bg-navy px-3 py-1.5 text-sm text-white hover:bg-navy-hover" onClick={onTranscribe}>
          {t(heardNothing ? 'emptyTranscript.again' : 'v19.record.here')}
        </button>
        <button type="button" data-testid="transcript-empty-online" className="rounded-md border px-3 py-1.5 text-sm hover:bg-accent" onClick={() => void online()}>
          {t('v19.record.online')}
        </button>
      </div>
      {opened && <p data-testid="transcript-empty-online-hint" className="max-w-md text-xs text-muted-foreground">{t('v19.record.onlineHint')}</p>}
    </div>
  );
}
