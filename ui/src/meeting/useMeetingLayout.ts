// The meeting page's arrangement: three columns or tabs by the page's measured width and the
// stored choice, the open tabs, the statistics column and the transcript column's width.
import { useCallback, useLayoutEffect, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { readLocal, writeLocal } from '../lib/storage';
import {
  LAYOUT_KEY,
  readStoredWidth,
  RIGHT_WIDTH_KEY,
  showsThreeColumns,
  statsColumnWidth,
  transcriptColumnWidth,
  type StoredLayout,
  type TranscriptRow,
} from './logic';

export type PageTab = 'summary' | 'transcript' | 'stats';

/** The element's width, followed while it is on the page; 0 before it is measured. */
function useWidth(element: HTMLElement | null): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    if (!element) return;
    setWidth(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => setWidth(entries[0].contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

export function useMeetingLayout(rows: readonly TranscriptRow[]) {
  // The root comes on the page only once the meeting is loaded: it is measured when it does.
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const rootRef = useCallback((element: HTMLDivElement | null) => setRoot(element), []);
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
  const [tab, setTab] = useState<PageTab>('summary');
  const [rightTab, showRightTab] = useState<string>('transcript');
  // The question pane is made on the first visit of its tab and kept, with its conversation.
  const [askOpened, setAskOpened] = useState(false);
  const setRightTab = useCallback((name: string) => {
    showRightTab(name);
    if (name === 'ask') setAskOpened(true);
  }, []);
  const distinctSpeakers = new Set(rows.map((row) => row.speaker_key).filter(Boolean)).size;
  const [statsOpen, setStatsOpen] = useState<boolean | null>(null);
  const showStats = statsOpen ?? distinctSpeakers >= 2;
  const rightWidth = transcriptColumnWidth(storedWidth, width);

  const setWidth = (value: number, keep: boolean) => {
    const limited = transcriptColumnWidth(value, width);
    setStoredWidth(limited);
    if (keep) writeLocal(RIGHT_WIDTH_KEY, String(limited));
  };
  /** What the separator between the summary and the transcript column does. */
  const separator = {
    onPointerDown: (event: PointerEvent<HTMLDivElement>) => {
      event.currentTarget.setPointerCapture(event.pointerId);
    },
    onPointerMove: (event: PointerEvent<HTMLDivElement>) => {
      if (!event.currentTarget.hasPointerCapture(event.pointerId) || !root) return;
      const right = root.getBoundingClientRect().right - (showStats ? statsColumnWidth(width) : 0);
      setWidth(right - event.clientX, false);
    },
    onPointerUp: (event: PointerEvent<HTMLDivElement>) => {
      if (!event.currentTarget.hasPointerCapture(event.pointerId)) return;
      event.currentTarget.releasePointerCapture(event.pointerId);
      writeLocal(RIGHT_WIDTH_KEY, String(rightWidth));
    },
    onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.key === 'ArrowLeft') setWidth(rightWidth + 40, true);
      if (event.key === 'ArrowRight') setWidth(rightWidth - 40, true);
    },
    onDoubleClick: () => {
      writeLocal(RIGHT_WIDTH_KEY, null);
      setStoredWidth(null);
    },
  };

  /** Shows the question pane, whichever arrangement is on. */
  const showQuestions = useCallback(() => {
    setTab('transcript');
    setRightTab('ask');
  }, [setRightTab]);

  return {
    rootRef,
    three,
    switchLayout,
    tab,
    setTab,
    rightTab,
    setRightTab,
    askOpened,
    showQuestions,
    showStats,
    setStatsOpen,
    rightWidth,
    statsWidth: statsColumnWidth(width),
    separator,
  };
}

export type MeetingLayout = ReturnType<typeof useMeetingLayout>;
