import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { rowAt, VirtualRows } from './VirtualRows';

afterEach(cleanup);

function Box({ count }: { count: number }) {
  const box = useRef<HTMLDivElement>(null);
  const items = Array.from({ length: count }, (_, i) => `row ${i}`);
  return (
    <div ref={box} data-testid="box" style={{ height: 600, overflowY: 'auto' }}>
      <p>above the list</p>
      <VirtualRows testId="rows" items={items} itemKey={(s) => s} scrollBox={box} estimate={50} renderItem={(s) => <p data-testid="row">{s}</p>} />
    </div>
  );
}

/** Scrolls the box so that the list's top lies `hidden` pixels above the box's top. */
async function scrollTo(hidden: number) {
  const box = screen.getByTestId('box');
  const list = screen.getByTestId('rows');
  Object.defineProperty(box, 'clientHeight', { configurable: true, value: 600 });
  list.getBoundingClientRect = () => ({ top: -hidden }) as DOMRect;
  await act(async () => {
    fireEvent.scroll(box);
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  });
  return screen.getAllByTestId('row').map((row) => row.textContent);
}

describe('virtual rows', () => {
  it('draws only the rows in view of a list of 200,000 and follows the scroll', async () => {
    const { rerender } = render(<Box count={200_000} />);
    expect(screen.getByTestId('rows').style.height).toBe(`${200_000 * 50}px`);
    const first = screen.getAllByTestId('row').map((row) => row.textContent);
    expect(first[0]).toBe('row 0');
    expect(first.length).toBeLessThan(40);

    const middle = await scrollTo(100_000 * 50);
    expect(middle.length).toBeLessThan(40);
    expect(middle).toContain('row 100000');
    expect(middle).toContain('row 100011');
    expect(middle).not.toContain('row 0');

    // Rows arriving later extend the list without moving the ones in view.
    rerender(<Box count={300_000} />);
    expect(screen.getByTestId('rows').style.height).toBe(`${300_000 * 50}px`);
    expect(screen.getAllByTestId('row').map((row) => row.textContent)).toEqual(middle);

    const end = await scrollTo(300_000 * 50 - 600);
    expect(end.at(-1)).toBe('row 299999');
  });

  it.each([
    ['below the view', -2_000],
    ['above the view', 1_000 * 50 + 10],
  ])('draws no row of a list %s, as a group of a box with several lists', async (_, hidden) => {
    render(<Box count={1_000} />);
    const box = screen.getByTestId('box');
    box.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
    expect(await scrollTo(hidden).catch(() => [])).toEqual([]);
    expect(screen.queryAllByTestId('row')).toEqual([]);
  });

  it.each([
    [0, 0],
    [49.9, 0],
    [50, 1],
    [175, 3],
    [10_000, 4],
  ])('finds the row at %d pixels: %d', (y, row) => {
    expect(rowAt(Float64Array.from([0, 50, 100, 150, 200, 250]), y)).toBe(row);
  });
});
