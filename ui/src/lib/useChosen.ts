// A value a page shows at once while its stored form is still being read. What the user chose since
// the page (or dialog) opened wins over a read that answers later; the read fills in only the rest.
// A stored record that answers a choice (a save's answer, another window's change) is newer than
// any read still on its way, so after one a late read is dropped.
import { useCallback, useRef, useState, type SetStateAction } from 'react';

/** `stored`, with the fields in `chosen` as `shown` has them. */
export function keepChosen<T extends object>(stored: T, shown: T, chosen: Iterable<keyof T>): T {
  const next = { ...stored };
  for (const key of chosen) next[key] = shown[key];
  return next;
}

interface Marks<K> {
  chosen: Set<K>;
  /** A newer record than any read under way has been taken. */
  answered: boolean;
}

interface ChosenBase<T> {
  value: T;
  /**
   * A value read from the store, taken where the user chose nothing since the opening; nothing is
   * taken once a newer record was set. Answers whether anything was taken.
   */
  fill: (stored: T) => boolean;
  /** A stored record that answers a choice, or another window's change: always taken. */
  set: (next: SetStateAction<T>) => void;
  /** A new opening: the user's choices are forgotten and the next read fills in everything. */
  forget: () => void;
  /** Whether the user chose anything since the opening. */
  chosen: () => boolean;
}

export interface Chosen<T> extends ChosenBase<T> {
  /** The user's choice, kept over every read that answers later. */
  choose: (next: T) => void;
}

export interface ChosenFields<T extends object> extends ChosenBase<T> {
  /** The user's choice of these fields, each kept over every read that answers later. */
  choose: (fields: Partial<T>) => void;
  /**
   * A choice that could not be stored: its fields show the stored record last taken again (the
   * first value before any), and a read still on its way fills them in.
   */
  unchoose: (keys: Iterable<keyof T>) => void;
}

/** The value with the marks of what was chosen and answered, and the calls every form shares. */
function useMarked<T, K>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const marks = useRef<Marks<K>>({ chosen: new Set(), answered: false });
  const forget = useCallback(() => {
    marks.current = { chosen: new Set(), answered: false };
  }, []);
  const chosen = useCallback(() => marks.current.chosen.size > 0, []);
  const set = useCallback((next: SetStateAction<T>) => {
    marks.current.answered = true;
    setValue(next);
  }, []);
  return { value, setValue, marks, forget, chosen, set };
}

/** One value, chosen or read as a whole. */
export function useChosen<T>(initial: T | (() => T)): Chosen<T> {
  const { value, setValue, marks, forget, chosen, set } = useMarked<T, 'value'>(initial);
  const choose = useCallback((next: T) => {
    marks.current.chosen.add('value');
    setValue(next);
  }, [marks, setValue]);
  const fill = useCallback((stored: T) => {
    if (marks.current.answered || marks.current.chosen.size > 0) return false;
    setValue(stored);
    return true;
  }, [marks, setValue]);
  return { value, choose, fill, set, forget, chosen };
}

/** A record whose fields are chosen one by one; a read fills in the fields not chosen. */
export function useChosenFields<T extends object>(initial: T | (() => T)): ChosenFields<T> {
  const { value, setValue, marks, forget, chosen, set: setMarked } = useMarked<T, keyof T>(initial);
  // What a choice that could not be stored goes back to.
  const lastStored = useRef(value);
  const choose = useCallback((fields: Partial<T>) => {
    for (const key of Object.keys(fields) as (keyof T)[]) marks.current.chosen.add(key);
    setValue((shown) => ({ ...shown, ...fields }));
  }, [marks, setValue]);
  const fill = useCallback((stored: T) => {
    if (marks.current.answered) return false;
    lastStored.current = stored;
    const kept = [...marks.current.chosen];
    setValue((shown) => keepChosen(stored, shown, kept));
    return true;
  }, [marks, setValue]);
  const set = useCallback((next: SetStateAction<T>) => {
    // An update is worked out against the value shown; what it gives is the stored record.
    setMarked((shown) => {
      const stored = typeof next === 'function' ? (next as (shown: T) => T)(shown) : next;
      lastStored.current = stored;
      return stored;
    });
  }, [setMarked]);
  const unchoose = useCallback((keys: Iterable<keyof T>) => {
    const dropped = [...keys];
    for (const key of dropped) marks.current.chosen.delete(key);
    const stored = lastStored.current;
    setValue((shown) => {
      const next = { ...shown };
      for (const key of dropped) next[key] = stored[key];
      return next;
    });
  }, [marks, setValue]);
  return { value, choose, fill, set, forget, chosen, unchoose };
}
