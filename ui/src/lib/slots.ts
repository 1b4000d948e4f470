// The places of the meeting page where other features add controls: a process-wide table from
// slot name to entries. Entries list by `order` (default 100), then by `id`; every change bumps a
// version and tells the subscribers, so the slots draw again.
import { useSyncExternalStore, type ReactNode } from 'react';

export type SlotName = 'headerStatus' | 'headerActions' | 'rightTab' | 'askPane' | 'segmentActions' | 'leftColumnBottom';

export interface SlotContext {
  meetingId: string;
  segment?: { id: string; startSeconds: number; endSeconds: number | null; text: string; speakerKey: string | null };
}

export interface SlotEntry {
  id: string;
  order?: number;
  label?: () => string;
  render: (context: SlotContext) => ReactNode;
}

const table = new Map<SlotName, SlotEntry[]>();
const subscribers = new Set<() => void>();
let version = 0;

function changed() {
  version += 1;
  for (const notify of subscribers) notify();
}

/** Adds an entry to a slot; answers the function that takes it out again. */
export function registerSlot(slot: SlotName, entry: SlotEntry): () => void {
  table.set(slot, [...(table.get(slot) ?? []), entry]);
  changed();
  return () => {
    const left = (table.get(slot) ?? []).filter((item) => item !== entry);
    table.set(slot, left);
    changed();
  };
}

export function slotEntries(slot: SlotName): SlotEntry[] {
  return [...(table.get(slot) ?? [])].sort((a, b) => (a.order ?? 100) - (b.order ?? 100) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

function subscribe(notify: () => void) {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

/** The entries of a slot, drawn again whenever the table changes. */
export function useSlot(slot: SlotName): SlotEntry[] {
  useSyncExternalStore(subscribe, () => version);
  return slotEntries(slot);
}
