// A long list inside a scrolling box with only the rows in view (and a few on each side) in the
// page: each row is measured once drawn, rows not drawn yet count an estimated height, so a list
// of hundreds of thousands of rows scrolls like a short one and grows without redrawing the rest.
// Several lists may share one box (a group each): a list above or below the view draws no row.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';

/** The first row whose bottom lies below `y`, given the rows' top offsets and the total at the end. */
export function rowAt(offsets: Float64Array, y: number): number {
  let low = 0;
  let high = offsets.length - 2;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid + 1] <= y) low = mid + 1;
    else high = mid;
  }
  return Math.max(0, low);
}

/**
 * The drawn rows' heights by their `data-row-key`, kept by a resize observer that `measure` (a ref
 * callback) attaches; `measured` changes whenever a height did.
 */
export function useRowHeights() {
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const observer = useMemo(
    () =>
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const entry of entries) {
              const key = (entry.target as HTMLElement).dataset.rowKey;
              const height = (entry.target as HTMLElement).offsetHeight;
              if (key && height > 0 && heights.current.get(key) !== height) {
                heights.current.set(key, height);
                changed = true;
              }
            }
            if (changed) setMeasured((n) => n + 1);
          }),
    [],
  );
  useEffect(() => () => observer?.disconnect(), [observer]);
  const measure = useCallback(
    (element: HTMLElement | null) => {
      if (element && observer) observer.observe(element);
    },
    [observer],
  );
  return { heights, measured, measure };
}

export interface VirtualRowsProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  /** The scrolling element the list sits in. */
  scrollBox: RefObject<HTMLElement | null>;
  estimate?: number;
  overscan?: number;
  testId?: string;
}

export function VirtualRows<T>({ items, itemKey, renderItem, scrollBox, estimate = 56, overscan = 8, testId }: VirtualRowsProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  const { heights, measured, measure } = useRowHeights();
  // How far the box's top lies below the list's top (negative while the list starts lower down),
  // unknown until the list is laid out: then no row is drawn, as many lists of one box would each
  // draw a screenful first, and the layout that follows, before anything shows, draws those in view.
  const [view, setView] = useState({ top: -Infinity, height: 0 });

  const offsets = useMemo(() => {
    const out = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i += 1) out[i + 1] = out[i] + (heights.current.get(itemKey(items[i])) ?? estimate);
    return out;
    // `measured` counts the measurements that changed a height.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, measured, estimate]);

  // The part of the list inside the box: how far the box's top lies below the list's top.
  const update = useCallback(() => {
    const box = scrollBox.current;
    const element = list.current;
    if (!box || !element) return;
    const top = box.getBoundingClientRect().top - element.getBoundingClientRect().top;
    const height = box.clientHeight || 800;
    setView((now) => (now.top === top && now.height === height ? now : { top, height }));
  }, [scrollBox]);
  useLayoutEffect(update, [update]);
  useEffect(() => {
    const box = scrollBox.current;
    if (!box) return;
    // A box mounted with the list has no ref yet in the list's layout effect.
    update();
    let frame = 0;
    const later = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        update();
      });
    };
    box.addEventListener('scroll', later, { passive: true });
    // Another list of the box that grows or shrinks (a group opened, its rows measured) moves this one.
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
    for (const content of [box, ...Array.from(box.children)]) resized?.observe(content);
    return () => {
      box.removeEventListener('scroll', later);
      resized?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [scrollBox, update]);

  const inView = items.length > 0 && view.top + view.height >= 0 && view.top <= offsets[items.length];
  const first = inView ? Math.max(0, rowAt(offsets, Math.max(0, view.top)) - overscan) : 0;
  const last = inView ? Math.min(items.length - 1, rowAt(offsets, view.top + view.height) + overscan) : -1;
  const drawn: ReactNode[] = [];
  for (let i = first; i <= last; i += 1) {
    const key = itemKey(items[i]);
    drawn.push(
      <div key={key} ref={measure} data-row-key={key} className="absolute left-0 right-0" style={{ top: offsets[i] }}>
        {renderItem(items[i])}
      </div>,
    );
  }
  return (
    <div ref={list} data-testid={testId} className="relative" style={{ height: offsets[items.length] }}>
      {drawn}
    </div>
  );
}
