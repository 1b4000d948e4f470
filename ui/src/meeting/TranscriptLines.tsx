// The lines of a saved meeting's transcript. From ten rows on only the rows in view (and ten on
// each side) are in the page: each row is measured once drawn, rows not drawn yet count 60 pixels,
// so a meeting of tens of thousands of lines opens and scrolls like a short one. Each line carries
// its editing controls when the page gives an editing interface.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { rowAt, useRowHeights } from '../components/VirtualRows';
import { useT, type Translate } from '../i18n';
import { editedTextToSave, type TranscriptEditing } from './transcriptEditing';
import type { TranscriptEdit } from '../bridge/names';
import { clock, type Segment } from './logic';
import { correctionPieces, speakerChipColour, type LineCorrection } from './transcriptView';

export const VIRTUAL_FROM = 10;
const ESTIMATE = 60;
const OVERSCAN = 10;
const LOAD_MORE_MARGIN = 200;
/** At most this far from the end the view counts as at the bottom, judged this long after a scroll. */
const BOTTOM_SLACK = 100;
const BOTTOM_SETTLE_MS = 100;
/** The view's own scrolling is not taken for the user's for this long. */
const OWN_SCROLL_MS = 150;
const FOCUS_MS = 1600;
const FOCUS_LOOKUP_MS = 120;

// A filler word stands alone: no letter, mark or digit of any script touches it ("\b" knows
// only ASCII letters, so it took the "hm" of "Böhm" for a word).
const FILLER = /(?<![\p{L}\p{M}\p{N}_])(?:uh|um|er|ah|hmm|hm|eh|oh)(?![\p{L}\p{M}\p{N}_])[,\s]*/giu;

/**
 * Whether the filler words are only fillers in a meeting of this language: in English, and in a
 * meeting transcribed into English. Elsewhere they are words ("um" in Portuguese and German,
 * "er" in German and Dutch), and in a meeting of no known language they may be: shown as said.
 */
export function hidesFillers(language: string | null | undefined): boolean {
  const code = language?.trim().toLowerCase() ?? '';
  return code === 'auto-translate' || code === 'en' || code.startsWith('en-') || code.startsWith('en_');
}

/**
 * The text as shown: in a meeting whose language has them (`hidesFillers`), filler words (with
 * the commas and blanks after them) left out; `silence` stands for an empty line.
 */
export function displayText(text: string, silence: string, language: string | null | undefined): string {
  const kept = hidesFillers(language) ? text.replace(FILLER, ' ') : text;
  const shown = kept.replace(/\s+/gu, ' ').trim();
  if (shown) return shown;
  return text.trim() ? text : silence;
}

/** The confidence dot's colour, title and accessible label, in the bands the view uses. */
export function confidenceDot(confidence: number, t: Translate): { colour: string; title: string; label: string } {
  const percent = (confidence * 100).toFixed(0);
  const [colour, band] =
    confidence >= 0.8 ? ['bg-green-500', 'high'] : confidence >= 0.7 ? ['bg-yellow-400', 'good'] : confidence >= 0.4 ? ['bg-orange-400', 'medium'] : ['bg-red-500', 'low'];
  return { colour, title: t(`confidence.${band}`, { percent }), label: t('confidence.label', { percent }) };
}

/** A line that lasts long while its speaker was told apart with little certainty. */
export function isMixedSpeech(segment: Segment): boolean {
  const length = (segment.endTime ?? segment.timestamp) - segment.timestamp;
  return segment.speakerConf !== null && segment.speakerConf < 0.6 && length > 4;
}

export type TranscriptRowItem = { kind: 'separator'; key: string; label: string } | { kind: 'line'; key: string; segment: Segment };

export interface TranscriptLinesProps {
  rows: TranscriptRowItem[];
  activeId: string | null;
  hasMore: boolean;
  onLoadMore: () => void;
  renderLine: (segment: Segment) => ReactNode;
  footer?: ReactNode;
  header?: ReactNode;
  /** Lines are being added live: each new one is brought into view while the reader is at the end. */
  follow?: boolean;
  /** A line to bring to the middle and mark for a moment; each new nonce asks again. */
  focus?: { id: string; nonce: number } | null;
}

export function TranscriptLines({ rows, activeId, hasMore, onLoadMore, renderLine, footer, header, follow = false, focus = null }: TranscriptLinesProps) {
  const box = useRef<HTMLDivElement>(null);
  const { heights, measured, measure } = useRowHeights();
  const [view, setView] = useState({ top: 0, height: 800 });
  const virtual = rows.length >= VIRTUAL_FROM;

  const offsets = useMemo(() => {
    const out = new Float64Array(rows.length + 1);
    for (let i = 0; i < rows.length; i += 1) out[i + 1] = out[i] + (heights.current.get(rows[i].key) ?? ESTIMATE);
    return out;
    // `measured` counts the measurements that changed a height.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, measured]);

  // Whether the reader is at the end: judged once the scrolling has settled, and not moved by the
  // view's own scrolling.
  const atBottom = useRef(true);
  const ownScrollUntil = useRef(0);
  const settle = useRef<ReturnType<typeof setTimeout>>();
  const judgeBottom = () => {
    clearTimeout(settle.current);
    settle.current = setTimeout(() => {
      const element = box.current;
      if (!element || Date.now() < ownScrollUntil.current) return;
      atBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK;
    }, BOTTOM_SETTLE_MS);
  };
  useEffect(() => () => clearTimeout(settle.current), []);

  const frame = useRef(0);
  const onScroll = () => {
    judgeBottom();
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const element = box.current;
      if (!element) return;
      setView({ top: element.scrollTop, height: element.clientHeight });
      if (hasMore && element.scrollTop + element.clientHeight >= element.scrollHeight - LOAD_MORE_MARGIN) onLoadMore();
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  useLayoutEffect(() => {
    if (box.current) setView({ top: box.current.scrollTop, height: box.current.clientHeight || 800 });
  }, []);

  // A new line while following: to the end, unless the reader scrolled away or is typing in a line.
  const lineCount = rows.length;
  const endTimer = useRef<ReturnType<typeof setTimeout>>();
  useLayoutEffect(() => {
    const element = box.current;
    if (!follow || !element || !atBottom.current) return;
    if (element.querySelector('[data-testid="segment-editor"]')) return;
    ownScrollUntil.current = Date.now() + OWN_SCROLL_MS;
    if (!virtual) {
      element.scrollTop = element.scrollHeight;
      return;
    }
    // Rows not measured yet count their estimate: past the end first, then to the end once drawn.
    element.scrollTop = offsets[rows.length] + 1000;
    setView({ top: element.scrollTop, height: element.clientHeight || 800 });
    clearTimeout(endTimer.current);
    endTimer.current = setTimeout(() => {
      ownScrollUntil.current = Date.now() + OWN_SCROLL_MS;
      element.scrollTop = element.scrollHeight;
    }, 50);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lineCount, follow]);
  useEffect(() => () => clearTimeout(endTimer.current), []);
  // Rows measured after drawing change the height below the reader: still at the end afterwards.
  useLayoutEffect(() => {
    const element = box.current;
    if (!follow || !virtual || !element || !atBottom.current || element.querySelector('[data-testid="segment-editor"]')) return;
    ownScrollUntil.current = Date.now() + OWN_SCROLL_MS;
    element.scrollTop = element.scrollHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [measured]);

  // A line asked for (a link, a search hit, a note's time): to the middle, marked for a moment.
  const [flash, setFlash] = useState<string | null>(null);
  useEffect(() => {
    const element = box.current;
    if (!focus || !element) return undefined;
    const index = rows.findIndex((row) => row.kind === 'line' && row.segment.id === focus.id);
    if (index < 0) return undefined;
    const centre = () =>
      [...element.querySelectorAll<HTMLElement>('[data-row-key]')]
        .find((row) => row.dataset.rowKey === focus.id)
        ?.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
    let lookup: ReturnType<typeof setTimeout> | undefined;
    if (virtual) {
      element.scrollTop = Math.max(0, (offsets[index] + offsets[index + 1]) / 2 - (element.clientHeight || 800) / 2);
      setView({ top: element.scrollTop, height: element.clientHeight || 800 });
      lookup = setTimeout(centre, FOCUS_LOOKUP_MS);
    } else centre();
    setFlash(focus.id);
    const done = setTimeout(() => setFlash(null), FOCUS_MS);
    return () => {
      clearTimeout(lookup);
      clearTimeout(done);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus?.id, focus?.nonce]);

  // A line deleted from the keyboard took the focus with it: once it has left the rows, the next
  // line's delete button gets it (the one before when it was the last), so the user goes on from
  // there instead of from the page's first control.
  const deleted = useRef<{ id: string; next: string | null; previous: string | null } | null>(null);
  const onClickCapture = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (!target.closest?.('[data-testid="segment-delete"]')) return;
    const id = target.closest<HTMLElement>('[data-segment-id]')?.dataset.segmentId;
    const index = rows.findIndex((row) => row.kind === 'line' && row.segment.id === id);
    if (!id || index < 0) return;
    const lineAt = (from: number, step: number) => {
      for (let i = from; i >= 0 && i < rows.length; i += step) if (rows[i].kind === 'line') return (rows[i] as { segment: Segment }).segment.id;
      return null;
    };
    deleted.current = { id, next: lineAt(index + 1, 1), previous: lineAt(index - 1, -1) };
  };
  useLayoutEffect(() => {
    const gone = deleted.current;
    const element = box.current;
    if (!gone || !element || rows.some((row) => row.kind === 'line' && row.segment.id === gone.id)) return;
    deleted.current = null;
    if (document.activeElement && document.activeElement !== document.body) return;
    const line = (id: string | null) => (id === null ? null : [...element.querySelectorAll<HTMLElement>('[data-segment-id]')].find((l) => l.dataset.segmentId === id));
    const to = line(gone.next) ?? line(gone.previous);
    (to?.querySelector<HTMLElement>('[data-testid="segment-delete"]') ?? to?.querySelector<HTMLElement>('button'))?.focus();
  }, [rows]);

  // The playing line comes into view when it leaves it.
  useEffect(() => {
    const element = box.current;
    if (!activeId || !element) return;
    const index = rows.findIndex((row) => row.kind === 'line' && row.segment.id === activeId);
    if (index < 0) return;
    const top = offsets[index];
    const bottom = offsets[index + 1];
    if (top < element.scrollTop || bottom > element.scrollTop + element.clientHeight)
      element.scrollTo({ top: Math.max(0, top - element.clientHeight / 2), behavior: 'smooth' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeId]);

  const drawRow = (row: TranscriptRowItem) =>
    row.kind === 'separator' ? (
      <div data-testid="part-separator" className="flex items-center gap-2 py-1 text-xs text-muted-foreground">
        <span className="flex-1 border-t border-dashed" />
        {row.label}
        <span className="flex-1 border-t border-dashed" />
      </div>
    ) : (
      renderLine(row.segment)
    );

  const flashed = (row: TranscriptRowItem) => (row.key === flash ? 'rounded-md bg-yellow-100 transition-colors' : undefined);
  let body: ReactNode;
  if (!virtual) {
    body = rows.map((row) => (
      <div key={row.key} data-row-key={row.key} data-focused={row.key === flash || undefined} className={flashed(row)}>
        {drawRow(row)}
      </div>
    ));
  } else {
    const first = Math.max(0, rowAt(offsets, view.top) - OVERSCAN);
    const last = Math.min(rows.length - 1, rowAt(offsets, view.top + view.height) + OVERSCAN);
    const drawn: ReactNode[] = [];
    for (let i = first; i <= last; i += 1) {
      const row = rows[i];
      drawn.push(
        <div
          key={row.key}
          ref={measure}
          data-row-key={row.key}
          data-focused={row.key === flash || undefined}
          className={`absolute left-0 right-0 ${flashed(row) ?? ''}`}
          style={{ top: offsets[i] }}
        >
          {drawRow(row)}
        </div>,
      );
    }
    body = (
      <div data-testid="transcript-virtual" className="relative" style={{ height: offsets[rows.length] }}>
        {drawn}
      </div>
    );
  }

  return (
    <div ref={box} data-testid="transcript-lines" className="min-h-0 flex-1 overflow-y-auto pr-1" onScroll={onScroll} onClickCapture={onClickCapture}>
      {header}
      {body}
      {footer}
    </div>
  );
}

/** A speaker's chip on a line: the name, and how sure the program is that it is that person. */
export interface SpeakerChip {
  key: string;
  name: string;
  /** Matched to a known voice without asking. */
  auto?: boolean;
  /** A known voice the program thinks this is; asks to be confirmed or rejected. */
  suggestion?: string | null;
  /** The chip's colour classes, as the page colours this speaker everywhere. */
  colour?: string;
}

export interface SpeakerActions {
  onRename?: (key: string) => void;
  onConfirm?: (key: string) => void;
  onReject?: (key: string) => void;
}

export interface TranscriptLineProps {
  segment: Segment;
  /** The line is playing (highlighted, its play button pauses). */
  active: boolean;
  playable: boolean;
  /** The page can play lines: each line gets a play button. */
  showPlay?: boolean;
  /** Why lines cannot be played, when they cannot. */
  unavailableReason?: string | null;
  speaker?: SpeakerChip | null;
  speakerActions?: SpeakerActions;
  actions?: ReactNode;
  editing: TranscriptEditing | null;
  /** The meeting is being recorded: the edit control shows, switched off, with the reason. */
  editingLocked?: boolean;
  entry: TranscriptEdit | undefined;
  onPlay: (segment: Segment) => void;
  /** The live translation saved for the line, shown under it. */
  translation?: string | null;
  /** The part of a new live line shown so far while it is typed out; no controls meanwhile. */
  typedOut?: string | null;
  /** Glossary corrections in the line, underlined; a click on one reverts it. */
  corrections?: readonly LineCorrection[];
  onRevertCorrection?: (correction: LineCorrection) => void;
  /** The language of the meeting's lines as far as known (null: not known): whether filler words are hidden. */
  language?: string | null;
}

/** A click on the text plays the line after this long, unless a second click (selecting a word) follows. */
export const CLICK_PLAY_DELAY_MS = 250;

export const TranscriptLine = memo(function TranscriptLine({
  segment,
  active,
  playable,
  showPlay = false,
  unavailableReason,
  speaker,
  speakerActions,
  actions,
  editing,
  editingLocked,
  entry,
  onPlay,
  translation,
  typedOut = null,
  corrections,
  onRevertCorrection,
  language = null,
}: TranscriptLineProps) {
  const t = useT();
  const dot = segment.confidence !== null ? confidenceDot(segment.confidence, t) : null;
  const [draft, setDraft] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const wasEditing = useRef(false);
  useEffect(() => {
    if (draft !== null) area.current?.focus();
    // The editor that closes (saved, cancelled, Escape) took the focus with it: the line's edit
    // button, back in its place, gets it, so the keyboard user goes on from this line.
    else if (wasEditing.current && (document.activeElement === null || document.activeElement === document.body)) editButton.current?.focus();
    wasEditing.current = draft !== null;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft !== null]);

  const clickTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(clickTimer.current), []);
  const clickText = (event: MouseEvent<HTMLParagraphElement>) => {
    clearTimeout(clickTimer.current);
    if (event.detail > 1 || !playable) return;
    clickTimer.current = setTimeout(() => {
      if (window.getSelection?.()?.toString()) return;
      onPlay(segment);
    }, CLICK_PLAY_DELAY_MS);
  };

  const save = async () => {
    if (draft === null || !editing) return;
    const text = editedTextToSave(segment.text, draft);
    if (text === null) {
      setDraft(null);
      return;
    }
    setBusy(true);
    const saved = await editing.save(segment.id, text, segment.text);
    setBusy(false);
    if (saved) setDraft(null);
  };
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      setDraft(null);
    } else if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void save();
    }
  };

  const mark = entry && entry.source !== 'glossary';
  const typing = typedOut !== null;
  const playTitle = active ? t('transcriptView.x1') : playable ? t('transcriptView.x2') : unavailableReason || t('transcriptView.x3');
  const time = segment.untimed ? '--:--' : clock(segment.timestamp);
  // A screen reader hears what the time does, not the bare time; one it cannot play reads as its time.
  const timeLabel = !playable ? undefined : segment.untimed ? t('transcriptView.x2') : t('transcriptView.playFrom', { time });
  const pieces = corrections && corrections.length > 0 ? correctionPieces(segment.text, corrections) : null;
  return (
    <div
      data-testid="transcript-segment"
      data-segment-id={segment.id}
      data-active={active ? 'true' : undefined}
      className={`group mb-1 rounded-md px-2 py-1.5 text-sm ${active ? 'bg-navy-soft' : 'hover:bg-accent/50'}`}
    >
      <div className="mb-0.5 flex items-center gap-2 text-xs text-muted-foreground">
        {showPlay && (
          <button
            type="button"
            data-testid="segment-play"
            disabled={!playable}
            title={playTitle}
            aria-label={playTitle}
            className="text-navy disabled:opacity-40"
            onClick={() => onPlay(segment)}
          >
            {active ? '❚❚' : '▶'}
          </button>
        )}
        <button
          type="button"
          data-testid="segment-time"
          className="tabular-nums text-navy hover:underline disabled:no-underline disabled:opacity-60"
          disabled={!playable}
          aria-label={timeLabel}
          onClick={() => onPlay(segment)}
        >
          {time}
        </button>
        {dot && <span data-testid="segment-confidence" role="img" title={dot.title} aria-label={dot.label} className={`inline-block h-1.5 w-1.5 rounded-full ${dot.colour}`} />}
        {actions}
        {speaker && <SpeakerChipView chip={speaker} actions={speakerActions} />}
        {isMixedSpeech(segment) && (
          <span data-testid="segment-mixed" title={t('transcriptView.x9')} className="rounded bg-muted px-1">
            {t('transcriptView.x10')}
          </span>
        )}
        {editing && draft === null && !typing && (
          <span className="ml-auto flex gap-1 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
            <button ref={editButton} type="button" data-testid="segment-edit" title={t('transcriptView.x19')} aria-label={t('transcriptView.x19')} onClick={() => setDraft(segment.text)}>
              ✎
            </button>
            {entry && (
              <button
                type="button"
                data-testid="segment-revert"
                title={t('transcriptView.x20', { orig: entry.originalText })}
                aria-label={t('transcriptView.x21')}
                onClick={() => void editing.revert(segment.id, segment.text)}
              >
                ↺
              </button>
            )}
            {editing.remove && (
              <button
                type="button"
                data-testid="segment-delete"
                title={t('transcriptView.x22')}
                aria-label={t('transcriptView.x23')}
                onClick={() => void editing.remove?.(segment.id)}
              >
                🗑
              </button>
            )}
          </span>
        )}
        {!editing && editingLocked && (
          <span className="ml-auto flex gap-1 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
            <button type="button" data-testid="segment-edit" disabled title={t('resume.reason.recording')} aria-label={t('transcriptView.x19')} className="opacity-50">
              ✎
            </button>
          </span>
        )}
      </div>
      {typing ? (
        <p data-testid="segment-typing" dir="auto" className="whitespace-pre-wrap rounded bg-muted px-1 leading-relaxed text-muted-foreground">
          {typedOut}
        </p>
      ) : draft !== null ? (
        <div className="flex flex-col gap-1">
          <textarea
            ref={area}
            data-testid="segment-editor"
            aria-label={t('transcriptView.x19')}
            dir="auto"
            value={draft}
            disabled={busy}
            rows={Math.min(6, Math.max(2, Math.ceil(draft.length / 40)))}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={onKey}
            className="w-full resize-none rounded-md border bg-white px-2 py-1 text-sm"
          />
          <div className="flex gap-2 text-xs">
            <button type="button" data-testid="segment-save" disabled={busy} className="rounded bg-navy px-2 py-0.5 text-white" onClick={() => void save()}>
              {t('transcriptView.x11')}
            </button>
            <button type="button" disabled={busy} className="rounded border px-2 py-0.5" onClick={() => setDraft(null)}>
              {t('transcriptView.x12')}
            </button>
          </div>
        </div>
      ) : (
        <p data-testid="segment-text" dir="auto" className="whitespace-pre-wrap leading-relaxed" onClick={clickText}>
          {pieces
            ? pieces.map((piece, index) =>
                piece.correction ? (
                  <button
                    key={index}
                    type="button"
                    data-testid="segment-correction"
                    title={t(piece.correction.kind === 'llm' ? 'transcriptView.x13' : 'transcriptView.x14', { orig: piece.correction.original })}
                    className="underline decoration-emerald-500 decoration-dotted underline-offset-2"
                    onClick={(event) => {
                      event.stopPropagation();
                      onRevertCorrection?.(piece.correction!);
                    }}
                  >
                    {piece.text}
                  </button>
                ) : (
                  <span key={index}>{piece.text}</span>
                ),
              )
            : displayText(segment.text, t('lineText.silence'), language)}
          {mark && (
            <span data-testid="segment-edited" title={t('transcriptView.x15', { orig: entry.originalText })} className="ml-1 text-xs text-muted-foreground">
              {t('transcriptView.x17')}
            </span>
          )}
        </p>
      )}
      {translation && (
        <p data-testid="segment-translation" dir="auto" title={t('transcriptView.x18')} className="whitespace-pre-wrap text-xs leading-relaxed text-blue-700">
          → {translation}
        </p>
      )}
    </div>
  );
});

function SpeakerChipView({ chip, actions }: { chip: SpeakerChip; actions?: SpeakerActions }) {
  const t = useT();
  const rename = actions?.onRename;
  return (
    <span className="flex items-center gap-1">
      <button
        type="button"
        data-testid="segment-speaker"
        disabled={!rename}
        title={rename ? t('transcriptView.x4') : undefined}
        className={`rounded px-1.5 font-medium disabled:cursor-default ${chip.colour ?? speakerChipColour(chip.key)}`}
        onClick={() => rename?.(chip.key)}
      >
        {chip.suggestion ? `${chip.suggestion}？` : chip.name}
      </button>
      {chip.auto && !chip.suggestion && (
        <span data-testid="segment-speaker-auto" title={t('transcriptView.x5')} className="rounded border px-1 text-[10px]">
          {t('transcriptView.x6')}
        </span>
      )}
      {chip.suggestion && (
        <>
          <button
            type="button"
            data-testid="segment-speaker-confirm"
            title={t('transcriptView.x7', { name: chip.suggestion })}
            aria-label={t('transcriptView.x7', { name: chip.suggestion })}
            className="text-emerald-700"
            onClick={() => actions?.onConfirm?.(chip.key)}
          >
            ✓
          </button>
          <button
            type="button"
            data-testid="segment-speaker-reject"
            title={t('transcriptView.x8')}
            aria-label={t('transcriptView.x8')}
            className="text-rose-700"
            onClick={() => actions?.onReject?.(chip.key)}
          >
            ✗
          </button>
        </>
      )}
    </span>
  );
}
