// The network switch as every page reads it: one value for the whole window, offline until the
// back end has answered, kept up to date by "net-mode-changed".
import { useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { AppEvent, Command } from '../bridge/names';

let online = false;
let listening = false;
let started = false;
const subscribers = new Set<() => void>();

function store(next: boolean) {
  if (next === online) return;
  online = next;
  for (const notify of subscribers) notify();
}

function start() {
  if (started) return;
  started = true;
  const events = listening
    ? Promise.resolve()
    : listen(AppEvent.net_mode_changed, (payload) => store(payload?.online === true)).then(() => {
        listening = true;
      });
  Promise.all([events, invoke(Command.net_mode_get).then((mode) => store(mode?.online === true))]).catch((error) => {
    console.warn('[NetMode] could not read the network switch', error);
    started = false; // the next subscriber tries again
  });
}

function subscribe(notify: () => void) {
  subscribers.add(notify);
  start();
  return () => subscribers.delete(notify);
}

/** Whether the network switch is online; the component draws again when it changes. */
export function useNetMode(): boolean {
  return useSyncExternalStore(subscribe, () => online);
}

/** Asks the back end afresh. */
export async function readNetMode(): Promise<boolean> {
  const mode = await invoke(Command.net_mode_get);
  return mode?.online === true;
}

/** Turns the switch; the back end may ask the user first, and its answer is what counts. */
export async function setNetMode(next: boolean): Promise<boolean> {
  const mode = await invoke(Command.net_mode_set, { online: next });
  store(mode?.online === true);
  return online;
}
