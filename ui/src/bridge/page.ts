// The bridge of this page, built on first use from the page's own globals. Pages name commands and
// events only by the names module's properties, so a name the back end no longer has fails the
// type check.
import { createBridge, type Bridge, type BridgeHost, type EventHandler, type Unlisten } from './bridge';
import type { AppEventName, CommandName, CommandTypes, EventTypes } from './names';

/** A command's arguments object and answer, as the back end's command table states them. */
export type CommandArgs<C extends CommandName> = CommandTypes[C]['args'];
export type CommandAnswer<C extends CommandName> = CommandTypes[C]['answer'];
/** What an event carries, as the back end's record for it states (or the page that sends it). */
export type EventPayload<E extends AppEventName> = EventTypes[E];
// The arguments may be left out where none is required.
type ArgsParameter<C extends CommandName> = Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];
type Row<List> = List extends readonly (infer Item)[] ? Item : never;
// The commands whose answer the back end does not type yet; a page states it at the call.
export type UntypedCommand = { [C in CommandName]: unknown extends CommandAnswer<C> ? C : never }[CommandName];

let pageBridge: Bridge | null = null;

function bridge(): Bridge {
  pageBridge ??= createBridge(globalThis as unknown as BridgeHost);
  return pageBridge;
}

export function invoke<C extends CommandName>(command: C, ...args: ArgsParameter<C>): Promise<CommandAnswer<C>>;
export function invoke<T>(command: UntypedCommand, args?: Record<string, unknown>): Promise<T>;
export function invoke(command: CommandName, args?: object): Promise<unknown> {
  return bridge().invoke(command, args as Record<string, unknown> | undefined);
}

/** A list answer in batches as it arrives; see Bridge.invokeRows. */
export function invokeRows<C extends CommandName>(command: C, args: CommandArgs<C>, onRows: (rows: Row<CommandAnswer<C>>[]) => void): Promise<void>;
export function invokeRows<T>(command: UntypedCommand, args: Record<string, unknown>, onRows: (rows: T[]) => void): Promise<void>;
export function invokeRows(command: CommandName, args: object, onRows: (rows: never[]) => void): Promise<void> {
  return bridge().invokeRows(command, args as Record<string, unknown>, onRows as (rows: unknown[]) => void);
}

export function listen<E extends AppEventName>(event: E, handler: EventHandler<EventPayload<E>>): Promise<Unlisten> {
  return bridge().listen(event, handler as EventHandler);
}

/** The label of the window this page lives in: the `window` query parameter, "main" by default. */
export function currentWindowLabel(): string {
  return bridge().windowLabel;
}
