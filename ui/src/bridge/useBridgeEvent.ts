import { useEffect, useRef } from 'react';
import { listen, type AppEventName, type EventPayload } from './';
import type { WindowEventName } from '../lib/windowEvents';

/**
 * Listens to a back-end event while the component is mounted. A registration that completes
 * after the unmount is removed at once.
 */
export function useBridgeEvent<E extends AppEventName>(event: E, handler: (payload: EventPayload<E>) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let unlisten: (() => void) | null = null;
    listen(event, (payload) => latest.current(payload))
      .then((u) => (live ? (unlisten = u) : u()))
      .catch((error) => console.warn(`Could not listen to ${event}`, error));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [event, enabled]);
}

/** Listens to a browser event on the window while mounted. */
export function useWindowEvent<T = unknown>(event: WindowEventName, handler: (detail: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const onEvent = (e: Event) => latest.current((e as CustomEvent<T>).detail);
    window.addEventListener(event, onEvent);
    return () => window.removeEventListener(event, onEvent);
  }, [event]);
}
