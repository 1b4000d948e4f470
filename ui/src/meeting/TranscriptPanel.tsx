// The transcript column: copy and folder buttons, the player with its links to the lines, the
// text and speaker filters, the lines themselves (paged as the user scrolls) and the box for
// extra instructions to the summary.
import { Copy, FolderOpen, Pause, Play, RefreshCw, VolumeX, X } from 'lucide-react';
import { Fragment, useMemo, useState, type UIEvent } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { errorText, toast } from '../lib/toast';
import { activeSegmentIndex, clock, speakerGroup, type Segment } from './logic';
import { useSlot } from './slots';
import type { Player } from './usePlayer';

const RATES = [1, 1.5, 2];

export function PlayerBar({ player }: { player: Player }) {
  const t = useT();
  if (player.state !== 'ready' || !player.src) {
    const key = player.state === 'loading' ? 'player.x3' : player.state === 'missing' ? 'player.x4' : 'player.x5';
    return (
      <div data-testid="player-unavailable" data-state={player.state} className="flex items-center gap-2 rounded-lg bg-muted px-3 py-2 text-xs text-muted-foreground">
        <VolumeX className="h-4 w-4" />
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
  speakerFilter: string | null;
  onClearFilter: () => void;
  customPrompt: string;
  onCustomPrompt: (text: string) => void;
  onCopy: () => void;
  /** Opens the retranscription dialog; no button without it. */
  onRetranscribe?: () => void;
  /** Labels shown above the first line of each later recording part, by line id. */
  separators?: Map<string, string>;
}

export function TranscriptPanel(props: TranscriptPanelProps) {
  const t = useT();
  const { segments, player, speakerFilter } = props;
  const [query, setQuery] = useState('');
  const segmentActions = useSlot('segmentActions');
  const shown = useMemo(() => {
    const needle = query.trim().toLowerCase();
    return segments.filter(
      (segment) => (!needle || segment.text.toLowerCase().includes(needle)) && (!speakerFilter || speakerGroup(segment.speakerKey) === speakerFilter),
    );
  }, [segments, query, speakerFilter]);
  const active = player.playing || player.position > 0 ? activeSegmentIndex(shown, player.position) : -1;
  const activeId = active >= 0 ? shown[active].id : null;

  const openFolder = async () => {
    try {
      await invoke('open_meeting_folder', { meetingId: props.meetingId });
    } catch (error) {
      toast.error(errorText(error) || 'Failed to open recording folder');
    }
  };

  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const box = event.currentTarget;
    if (box.scrollTop + box.clientHeight >= box.scrollHeight - 40) props.onLoadMore();
  };

  const clickLine = (segment: Segment) => {
    if (activeId === segment.id && player.playing) {
      player.pause();
      return;
    }
    player.playFrom(segment.timestamp);
  };

  return (
    <div data-testid="transcript-panel" className="flex h-full min-h-0 flex-col gap-2">
      <div className="flex items-center gap-2">
        <button
          type="button"
          data-testid="transcript-copy"
          disabled={segments.length === 0}
          title={t(segments.length === 0 ? 'retx.noTranscript' : 'retx.copyTitle')}
          className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-accent disabled:opacity-50"
          onClick={props.onCopy}
        >
          <Copy className="h-3.5 w-3.5" />
          {t('up.TranscriptButtonGroup.x1')}
        </button>
        <button
          type="button"
          data-testid="transcript-folder"
          title={t('up.TranscriptButtonGroup.x3')}
          className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-accent"
          onClick={() => void openFolder()}
        >
          <FolderOpen className="h-3.5 w-3.5" />
          {t('up.TranscriptButtonGroup.x4')}
        </button>
        {props.onRetranscribe && (
          <button
            type="button"
            data-testid="transcript-retranscribe"
            className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-accent"
            onClick={props.onRetranscribe}
          >
            <RefreshCw className="h-3.5 w-3.5" />
            {t('up.TranscriptButtonGroup.x2')}
          </button>
        )}
      </div>
      <PlayerBar player={player} />
      <div className="flex items-center gap-1 rounded-md border bg-white px-2">
        <input
          data-testid="transcript-search"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          placeholder={t('layout.searchPlaceholder')}
          className="min-w-0 flex-1 bg-transparent py-1 text-sm outline-none"
        />
        {query && (
          <button type="button" aria-label="×" onClick={() => setQuery('')} className="text-muted-foreground">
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
      <div data-testid="transcript-lines" className="min-h-0 flex-1 overflow-y-auto pr-1" onScroll={onScroll}>
        {segments.length > 0 && shown.length === 0 && <p className="p-3 text-sm text-muted-foreground">{t('layout.searchNoResult')}</p>}
        <ul className="flex flex-col gap-1">
          {shown.map((segment) => (
            <Fragment key={segment.id}>
            {props.separators?.get(segment.id) && (
              <li data-testid="part-separator" className="py-1 text-center text-xs text-muted-foreground">
                {props.separators.get(segment.id)}
              </li>
            )}
            <li
              data-testid="transcript-segment"
              data-active={segment.id === activeId ? 'true' : undefined}
              className={`rounded-md px-2 py-1.5 text-sm ${segment.id === activeId ? 'bg-navy-soft' : 'hover:bg-accent/50'}`}
            >
              <div className="mb-0.5 flex items-center gap-2 text-xs text-muted-foreground">
                <button
                  type="button"
                  data-testid="segment-time"
                  className="tabular-nums text-navy hover:underline disabled:no-underline disabled:opacity-60"
                  disabled={player.state !== 'ready'}
                  onClick={() => clickLine(segment)}
                >
                  {clock(segment.timestamp)}
                </button>
                {segmentActions.map((entry) => (
                  <span key={entry.id}>
                    {entry.render({
                      meetingId: props.meetingId,
                      segment: { id: segment.id, startSeconds: segment.timestamp, endSeconds: segment.endTime, text: segment.text, speakerKey: segment.speakerKey },
                    })}
                  </span>
                ))}
                {segment.speakerKey && (
                  <span data-testid="segment-speaker" className="font-medium text-foreground/80">
                    {props.nameOf(segment.speakerKey)}
                  </span>
                )}
              </div>
              <p className="whitespace-pre-wrap leading-relaxed">{segment.text}</p>
            </li>
            </Fragment>
          ))}
        </ul>
        {props.hasMore && (
          <button type="button" data-testid="transcript-more" className="my-2 w-full text-center text-xs text-muted-foreground" onClick={props.onLoadMore}>
            {props.loadingMore ? '…' : `${segments.length} / ${props.totalCount}`}
          </button>
        )}
        {props.loadError && <p className="p-2 text-xs text-brand-text">{props.loadError}</p>}
      </div>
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
