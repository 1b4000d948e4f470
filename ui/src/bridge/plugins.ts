// Typed helpers for the desktop-shell plug-in commands; they travel through the same invoke.
import { invoke } from './page';

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function appName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}

/** Reads one key of a store file in the program's data folder; null when the key is absent. */
export function storeGet<T = unknown>(path: string, key: string): Promise<T | null> {
  return invoke<T | null>('plugin:store|get', { path, key });
}

/** Writes one key; the back end writes the file before it answers. */
export async function storeSet(path: string, key: string, value: unknown): Promise<void> {
  await invoke<null>('plugin:store|set', { path, key, value });
}

/** Removes one key; answers whether it was there. */
export function storeDelete(path: string, key: string): Promise<boolean> {
  return invoke<boolean>('plugin:store|delete', { path, key });
}

/** Sends an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke<null>('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with the given label only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke<null>('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
