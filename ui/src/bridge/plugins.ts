// Typed helpers for the desktop-shell plug-in commands; they travel through the same invoke.
import { invoke } from './page';
import { AppEventName, Command, type EventTypes } from './names';

export function appVersion(): Promise<string> {
  return invoke(Command.plugin_app_version);
}

export function appName(): Promise<string> {
  return invoke(Command.plugin_app_name);
}

/**
 * Reads one key of a store file in the program's data folder; null when the key is absent. The
 * value is whatever a page wrote there: the caller checks its kind.
 */
export function storeGet(path: string, key: string): Promise<unknown> {
  return invoke(Command.plugin_store_get, { path, key });
}

/** Writes one key; the back end writes the file before it answers. */
export async function storeSet(path: string, key: string, value: unknown): Promise<void> {
  await invoke(Command.plugin_store_set, { path, key, value });
}

/** Removes one key; answers whether it was there. */
export function storeDelete(path: string, key: string): Promise<boolean> {
  return invoke(Command.plugin_store_delete, { path, key });
}

// An event's payload, as its listeners read it; left out for an event that carries null.
type PayloadParameter<E extends AppEventName> = null extends EventTypes[E] ? [payload?: EventTypes[E]] : [payload: EventTypes[E]];

/** Sends an event to every window. */
export async function emit<E extends AppEventName>(event: E, ...[payload]: PayloadParameter<E>): Promise<void> {
  await invoke(Command.plugin_event_emit, { event, payload: payload ?? null });
}

/** Sends an event to the window with the given label only. */
export async function emitTo<E extends AppEventName>(target: string, event: E, ...[payload]: PayloadParameter<E>): Promise<void> {
  await invoke(Command.plugin_event_emit_to, { target, event, payload: payload ?? null });
}
