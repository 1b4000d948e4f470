import { describe, expect, it } from 'vitest';
import { renderHook } from '@testing-library/react';
import { useNewestAnswer } from './useNewestAnswer';

describe('overlapping reads', () => {
  // Three reads begun in turn, answering in the order given: which of them may show their answer.
  it.each([
    { answers: [1, 2, 3], shown: [true, true, true] },
    { answers: [3, 2, 1], shown: [true, false, false] },
    { answers: [1, 3, 2], shown: [true, true, false] },
    { answers: [2, 1, 3], shown: [true, false, true] },
  ])('answering in the order $answers', ({ answers, shown }) => {
    const { result } = renderHook(() => useNewestAnswer());
    const reads = [result.current(), result.current(), result.current()];
    expect(answers.map((read) => reads[read - 1]())).toEqual(shown);
  });

  it('keeps its count across renders, and each page its own', () => {
    const first = renderHook(() => useNewestAnswer());
    const second = renderHook(() => useNewestAnswer());
    const older = first.result.current();
    first.rerender();
    const newer = first.result.current();
    expect(second.result.current()()).toBe(true);
    expect(newer()).toBe(true);
    expect(older()).toBe(false);
  });
});
