// Web storage that never throws: a refused or missing storage reads as empty and ignores writes.

type Area = 'local' | 'session';

function area(kind: Area): Storage | null {
  try {
    return kind === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    return null;
  }
}

function read(kind: Area, key: string): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(kind: Area, key: string, value: string | null): boolean {
  try {
    const storage = area(kind);
    if (!storage) return false;
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function readLocal(key: string): string | null {
  return read('local', key);
}

/** Stores a value, or removes the key for null; answers whether the storage took it. */
export function writeLocal(key: string, value: string | null): boolean {
  return write('local', key, value);
}

export function readSession(key: string): string | null {
  return read('session', key);
}

export function writeSession(key: string, value: string | null): boolean {
  return write('session', key, value);
}

/** Parses stored JSON; anything unreadable gives `fallback`. */
export function readLocalJson<T>(key: string, fallback: T): T {
  const raw = readLocal(key);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return fallback;
  }
}
