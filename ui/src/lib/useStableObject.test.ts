import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useStableObject } from './useStableObject';

describe('useStableObject', () => {
  it('keeps the object while its fields keep their values and makes a new one when one changes', () => {
    const save = () => undefined;
    const list = ['a'];
    const { result, rerender } = renderHook(
      (props: { count: number; list: string[] }) => useStableObject({ count: props.count, list: props.list, save }),
      { initialProps: { count: 1, list } },
    );
    const first = result.current;
    rerender({ count: 1, list });
    expect(result.current).toBe(first);
    rerender({ count: 2, list });
    expect(result.current).not.toBe(first);
    expect(result.current.count).toBe(2);
    const second = result.current;
    rerender({ count: 2, list: ['a'] });
    expect(result.current).not.toBe(second);
  });
});
