// The bridge of this page, built on first use from the page's own globals. Pages name commands and
// events only by the names module's properties, so a name the back end no longer has fails the
// type check.
import { createBridge, type Bridge, type BridgeHost, type EventHandler, type Unlisten } from './bridge';
import type { AppEventName, CommandName } from './names';

let pageBridge: Bridge | null = null;

function bridge(): Bridge {
  pageBridge ??= createBridge(globalThis as unknown as BridgeHost);
  return pageBridge;
}

export function invoke<T = unknown>(command: CommandName, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(command, args);
}

/** A list answer in batches as it arrives; see Bridge.invokeRows. */
export function invokeRows<T = unknown>(command: CommandName, args: Record<string, unknown>, onRows: (rows: T[]) => void): Promise<void> {
  return bridge().invokeRows<T>(command, args, onRows);
}

export function listen<T = unknown>(event: AppEventName, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listen<T>(event, handler);
}

/** The label of the window this page lives in: the `window` query parameter, "main" by default. */
export function currentWindowLabel(): string {
  return bridge().windowLabel;
}
