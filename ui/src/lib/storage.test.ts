import { afterEach, describe, expect, it, vi } from 'vitest';
import { readLocal, readLocalJson, readSession, writeLocal, writeSession } from './storage';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  sessionStorage.clear();
});

describe.each([
  ['local', readLocal, writeLocal, 'localStorage'],
  ['session', readSession, writeSession, 'sessionStorage'],
] as const)('%s storage', (_name, read, write, global) => {
  it('stores, reads back and removes for null, in its own area only', () => {
    expect(write('k', 'v')).toBe(true);
    expect(read('k')).toBe('v');
    expect(globalThis[global].getItem('k')).toBe('v');
    const other = global === 'localStorage' ? sessionStorage : localStorage;
    expect(other.getItem('k')).toBeNull();
    expect(write('k', null)).toBe(true);
    expect(read('k')).toBeNull();
  });

  it('reads a refusing storage as empty and answers false to writes', () => {
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    vi.stubGlobal(global, refusing);
    expect(read('k')).toBeNull();
    expect(write('k', 'v')).toBe(false);
    expect(write('k', null)).toBe(false);
  });

  it('reads a missing storage as empty and answers false to writes', () => {
    vi.stubGlobal(global, undefined);
    expect(read('k')).toBeNull();
    expect(write('k', 'v')).toBe(false);
  });
});

it('gives the fallback for stored JSON it cannot read', () => {
  localStorage.setItem('j', '{broken');
  expect(readLocalJson('j', 7)).toBe(7);
  expect(readLocalJson('absent', 'x')).toBe('x');
  localStorage.setItem('j', '[1,2]');
  expect(readLocalJson('j', [])).toEqual([1, 2]);
});
