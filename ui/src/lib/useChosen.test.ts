// A choice made while the stored value is read wins over the read; the read fills in the rest, and
// a record that answered a choice is never replaced by a read older than it.
import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useChosen, useChosenFields } from './useChosen';

describe('a value chosen while the stored one is read', () => {
  it('keeps the choice over a later read, and takes the read again after a new opening', () => {
    const { result } = renderHook(() => useChosen('pdf'));
    act(() => result.current.choose('docx'));
    let taken = true;
    act(() => {
      taken = result.current.fill('markdown');
    });
    expect([result.current.value, taken]).toEqual(['docx', false]);
    act(() => result.current.forget());
    act(() => {
      taken = result.current.fill('markdown');
    });
    expect([result.current.value, taken]).toEqual(['markdown', true]);
  });

  it('drops a read that answers after a newer stored record was taken', () => {
    const { result } = renderHook(() => useChosen<boolean | null>(null));
    act(() => result.current.set(false));
    act(() => void result.current.fill(true));
    expect(result.current.value).toBe(false);
  });
});

describe('fields chosen one by one', () => {
  const stored = { format: 'pdf', transcript: true, summary: true };

  it('fills in only the fields not chosen, keeping each one chosen over every later read', () => {
    const { result } = renderHook(() => useChosenFields({ format: 'txt', transcript: false, summary: false }));
    act(() => result.current.choose({ transcript: false }));
    act(() => void result.current.fill(stored));
    expect(result.current.value).toEqual({ format: 'pdf', transcript: false, summary: true });
    act(() => result.current.choose({ summary: false }));
    act(() => void result.current.fill({ ...stored, format: 'docx' }));
    expect(result.current.value).toEqual({ format: 'docx', transcript: false, summary: false });
    expect(result.current.chosen()).toBe(true);
    act(() => result.current.forget());
    act(() => void result.current.fill(stored));
    expect([result.current.value, result.current.chosen()]).toEqual([stored, false]);
  });

  it('puts a choice that could not be stored back to the stored record, or leaves it to the read still under way', () => {
    const initial = { format: 'txt', transcript: false, summary: false };
    const { result } = renderHook(() => useChosenFields(initial));
    act(() => result.current.choose({ format: 'docx', summary: true }));
    act(() => result.current.unchoose(['format']));
    expect(result.current.value).toEqual({ format: 'txt', transcript: false, summary: true });
    act(() => void result.current.fill(stored));
    expect(result.current.value).toEqual({ ...stored, summary: true });
    // A stored record set as it is, or worked out from the one shown: either is what a choice goes back to.
    for (const [record, format] of [
      [{ ...stored, format: 'md' }, 'md'],
      [(shown: typeof stored) => ({ ...shown, format: 'odt' }), 'odt'],
    ] as const) {
      act(() => result.current.set(record));
      act(() => result.current.choose({ format: 'docx' }));
      act(() => result.current.unchoose(['format']));
      expect(result.current.value.format).toBe(format);
    }
  });
});
