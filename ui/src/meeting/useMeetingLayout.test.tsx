// The meeting page's arrangement follows the page's measured width: measured when the page's root
// appears (after the meeting has loaded), followed while it is resized, and the transcript
// column's width kept where the user put it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LAYOUT_KEY, RIGHT_WIDTH_KEY, type TranscriptRow } from './logic';
import { useMeetingLayout } from './useMeetingLayout';

let pageWidth = 0;
const observers: ((width: number) => void)[] = [];

class FakeResizeObserver {
  constructor(private readonly report: ResizeObserverCallback) {}
  observe() {
    observers.push((width) => this.report([{ contentRect: { width } } as ResizeObserverEntry], this as unknown as ResizeObserver));
  }
  unobserve() {}
  disconnect() {
    observers.length = 0;
  }
}

/** Resizes the page: every observer hears the new width. */
const resize = (width: number) =>
  act(() => {
    pageWidth = width;
    observers.forEach((report) => report(width));
  });

function Page({ loaded, rows = [] }: { loaded: boolean; rows?: TranscriptRow[] }) {
  const layout = useMeetingLayout(rows);
  // Like the meeting page: a spinner first, the root only once the meeting is there.
  if (!loaded) return <p>loading</p>;
  return (
    <div ref={layout.rootRef} data-testid="root" data-layout={layout.three ? 'three-column' : 'tabs'}>
      <button type="button" data-testid="switch" onClick={layout.switchLayout} />
      <div role="separator" data-testid="separator" {...layout.separator} />
      <span data-testid="right-width">{layout.rightWidth}</span>
      <span data-testid="stats">{String(layout.showStats)}</span>
    </div>
  );
}

beforeEach(() => {
  localStorage.clear();
  pageWidth = 0;
  observers.length = 0;
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
    () => ({ width: pageWidth, right: pageWidth, left: 0, top: 0, bottom: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect,
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const arrangement = () => screen.getByTestId('root').dataset.layout;

describe('the arrangement', () => {
  it('is measured when the root appears after loading, and follows a resize', () => {
    pageWidth = 1000;
    const { rerender } = render(<Page loaded={false} />);
    rerender(<Page loaded />);
    expect(arrangement()).toBe('tabs');
    resize(1200);
    expect(arrangement()).toBe('three-column');
    resize(900);
    expect(arrangement()).toBe('tabs');
  });

  it.each([
    [null, 1000, 'tabs', 'split', 'three-column'],
    [null, 1100, 'three-column', 'tabs', 'tabs'],
    ['split', 800, 'tabs', 'split', 'tabs'],
    ['tabs', 1600, 'tabs', 'split', 'three-column'],
  ])('stored %s at %i px shows %s; the switch stores %s and shows %s', (stored, width, before, next, after) => {
    if (stored) localStorage.setItem(LAYOUT_KEY, stored);
    pageWidth = width;
    render(<Page loaded />);
    expect(arrangement()).toBe(before);
    fireEvent.click(screen.getByTestId('switch'));
    expect([localStorage.getItem(LAYOUT_KEY), arrangement()]).toEqual([next, after]);
  });

  it('keeps the choice for the next opening', () => {
    pageWidth = 1000;
    render(<Page loaded />);
    fireEvent.click(screen.getByTestId('switch'));
    cleanup();
    render(<Page loaded />);
    expect(arrangement()).toBe('three-column');
  });

  it('opens the statistics column when the lines have two speakers', () => {
    const row = (id: string, speaker_key: string | null): TranscriptRow => ({ id, text: id, timestamp: '00:00', speaker_key: speaker_key ?? undefined });
    render(<Page loaded rows={[row('a', 'mic'), row('b', 'mic'), row('c', null)]} />);
    expect(screen.getByTestId('stats').textContent).toBe('false');
    cleanup();
    render(<Page loaded rows={[row('a', 'mic'), row('b', 'system')]} />);
    expect(screen.getByTestId('stats').textContent).toBe('true');
  });
});

describe('the transcript column width', () => {
  it('keeps a stored width within the page, moves by 40 px from the keyboard and forgets it on a double click', () => {
    localStorage.setItem(RIGHT_WIDTH_KEY, '2000');
    pageWidth = 1400;
    render(<Page loaded />);
    const width = () => screen.getByTestId('right-width').textContent;
    expect(width()).toBe('700');
    fireEvent.keyDown(screen.getByTestId('separator'), { key: 'ArrowRight' });
    expect([width(), localStorage.getItem(RIGHT_WIDTH_KEY)]).toEqual(['660', '660']);
    fireEvent.keyDown(screen.getByTestId('separator'), { key: 'ArrowLeft' });
    expect([width(), localStorage.getItem(RIGHT_WIDTH_KEY)]).toEqual(['700', '700']);
    fireEvent.doubleClick(screen.getByTestId('separator'));
    // The default on a 1400 px page: 26 % of it, at least 460.
    expect([width(), localStorage.getItem(RIGHT_WIDTH_KEY)]).toEqual(['460', null]);
  });
});
