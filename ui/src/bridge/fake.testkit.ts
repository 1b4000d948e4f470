// A back end answered from a table, for page tests:
//   vi.mock('../bridge', () => import('../bridge/fake.testkit'));
//   import { bridge } from '../bridge/fake.testkit';
// Every command is logged in `bridge.calls`; its answer is `bridge.answers[command]` (a function
// there is called with the arguments); an answer that is an Error fails with it, and a command
// without an answer fails as an unknown command does. Listeners are kept in `bridge.handlers`, so a test can send an event with `emitEvent`.
// A list answer (`invokeRows`) is handed over in one batch, unless its answer function hands
// batches to its second argument itself, as a long list arrives: then only those are handed over.
// Commands and events carry the back end's names (./names), so a test of a renamed one fails the
// type check as the page does.
import { AppEventName, Command, CommandName } from './names';

export { isOldKey, isUnreachable } from './reach';

type Handler = (payload: unknown) => void;
type Args = Record<string, unknown>;
type Answer = (args?: Args, onRows?: (rows: unknown[]) => void) => unknown;

export const bridge = {
  answers: {} as Partial<Record<CommandName, unknown>>,
  calls: [] as { command: CommandName; args?: Args }[],
  handlers: new Map<AppEventName, Set<Handler>>(),
  stores: {} as Record<string, Record<string, unknown>>,
};

async function answer(command: CommandName, args?: Args, onRows?: (rows: unknown[]) => void): Promise<unknown> {
  bridge.calls.push({ command, args });
  if (!(command in bridge.answers)) throw new Error(`command \`${command}\` not found`);
  const given = bridge.answers[command];
  const value = typeof given === 'function' ? (given as Answer)(args, onRows) : given;
  if (value instanceof Error) throw value;
  return value;
}

export function invoke(command: CommandName, args?: Args): Promise<unknown> {
  return answer(command, args);
}

export async function invokeRows(command: CommandName, args: Args, onRows: (rows: unknown[]) => void): Promise<void> {
  let batches = 0;
  const value = await answer(command, args, (rows) => {
    batches += 1;
    onRows(rows);
  });
  if (batches === 0) onRows(Array.isArray(value) ? value : []);
}

export async function listen(event: AppEventName, handler: Handler): Promise<() => void> {
  if (!bridge.handlers.has(event)) bridge.handlers.set(event, new Set());
  bridge.handlers.get(event)!.add(handler);
  return () => {
    bridge.handlers.get(event)?.delete(handler);
  };
}

/** Hands `payload` to every listener of `event`. */
export function emitEvent(event: AppEventName, payload: unknown): void {
  for (const handler of bridge.handlers.get(event) ?? []) handler(payload);
}

export const appVersion = async () => '2.1.9';
// A stored value may be a Promise, which a test resolves when the read is to answer.
export const storeGet = async (path: string, key: string) => (await bridge.stores[path]?.[key]) ?? null;
export const storeSet = async (path: string, key: string, value: unknown) => {
  (bridge.stores[path] ??= {})[key] = value;
};
export const emit = (event: AppEventName, payload?: unknown) => invoke(Command.plugin_event_emit, { event, payload: payload ?? null });
