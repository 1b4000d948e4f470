import { logFailure } from '../lib/failure';
// The one road between the pages and the back end: named commands out, named events in.
// Two transports sit behind it. In the desktop windows WebKitGTK hands us a script message
// handler with reply and pushes events by calling a global function; headless, the program
// serves a loopback HTTP endpoint for commands and a server-sent event stream per window.

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /**
   * A command whose answer is a list, handed to `onRows` in batches as it arrives (all at once
   * where the transport cannot do better). Resolves once the whole list is in.
   */
  invokeRows<T = unknown>(command: string, args: Record<string, unknown>, onRows: (rows: T[]) => void): Promise<void>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  /** The label of the window this page lives in ("main", "recbar", ...). */
  readonly windowLabel: string;
}

/** What the desktop back end answers to every posted command. */
export type RpcReply = { ok: true; value: unknown } | { ok: false; error: unknown; kind?: unknown; detail?: unknown };

export interface RpcMessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

export interface EventSourceLike {
  /** `lastEventId`: the number the back end gave the event, empty when it gave none. */
  onmessage: ((event: { data: string; lastEventId?: string }) => void) | null;
  onopen: (() => void) | null;
  onerror: (() => void) | null;
  readonly readyState: number;
  close(): void;
}

/** The parts of the page's global scope the bridge relies on; tests hand in fakes. */
export interface BridgeHost {
  location: { search: string; reload?: () => void };
  /** The page's own `pagehide` and `pageshow`. */
  addEventListener?: (type: 'pagehide' | 'pageshow', listener: () => void) => void;
  webkit?: { messageHandlers?: { rpc?: RpcMessageHandler } };
  fetch?: typeof fetch;
  EventSource?: new (url: string) => EventSourceLike;
  __TOVRINAX_DISPATCH_EVENT__?: (event: string, payload: unknown) => void;
  /** Takes the next batch of text of the list answer the page named; false stops the back end. */
  __TOVRINAX_ROWS__?: (name: string, text: string) => boolean;
}

const EVENT_SOURCE_OPEN = 1;
/** Sent first on a stream opened again when some of the events it missed are no longer kept. */
const EVENTS_LOST = 'bridge-events-lost';

export function windowLabelOf(search: string): string {
  return new URLSearchParams(search).get('window') || 'main';
}

/** Handlers by event name; each listen() call is its own registration, even for the same function. */
class EventRegistry {
  private readonly handlers = new Map<string, Set<{ handler: EventHandler }>>();

  add(event: string, handler: EventHandler): Unlisten {
    const entry = { handler };
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(entry);
    return () => {
      const current = this.handlers.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.handlers.delete(event);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    // Copy first: a handler may unlisten itself (a "once" listener) while we iterate.
    for (const { handler } of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        // One broken page handler must not keep the event from the others.
        console.error(`bridge: handler for event \`${event}\` threw`, error);
      }
    }
  }
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

function isReply(value: unknown): value is RpcReply {
  return typeof value === 'object' && value !== null && typeof (value as { ok?: unknown }).ok === 'boolean';
}

function unwrapReply<T>(command: string, reply: unknown): T {
  if (!isReply(reply)) {
    throw new Error(`command \`${command}\`: malformed answer from the back end`);
  }
  if (reply.ok) return reply.value as T;
  throw refusal(reply);
}

/**
 * A refused call: the back end's text, and the kind of failure it names when it names one, with the
 * figures that kind carries (a server's status, …).
 */
function refusal(reply: { error: unknown; kind?: unknown; detail?: unknown }): Error {
  const error = new Error(errorText(reply.error)) as Error & { kind?: string; detail?: string };
  if (typeof reply.kind === 'string') error.kind = reply.kind;
  if (typeof reply.kind === 'string' && typeof reply.detail === 'string') error.detail = reply.detail;
  return error;
}

// A list answer the back end writes while it reads the rows: the answer's head on the first line,
// then one element per line, the close on the last.
const ROWS_HEAD = '{"ok":true,"value":[';
const ROWS_TAIL = ']}';

/**
 * A list answer's text taken piece by piece, each batch of complete lines handed to `onRows`.
 * Any other answer (an error, an empty list) is kept whole for the caller to unwrap.
 */
class RowLines<T> {
  private pending = '';
  private streaming: boolean | null = null;

  constructor(private readonly onRows: (rows: T[]) => void) {}

  push(text: string): void {
    this.pending += text;
    if (this.streaming === null) {
      const head = this.pending.indexOf('\n');
      if (head < 0) return;
      this.streaming = this.pending.slice(0, head) === ROWS_HEAD;
      if (this.streaming) this.pending = this.pending.slice(head + 1);
    }
    const cut = this.pending.lastIndexOf('\n');
    if (!this.streaming || cut < 0) return;
    const rows: T[] = [];
    for (const line of this.pending.slice(0, cut).split('\n'))
      if (line) rows.push(JSON.parse(line.endsWith(',') ? line.slice(0, -1) : line) as T);
    this.pending = this.pending.slice(cut + 1);
    if (rows.length) this.onRows(rows);
  }

  /** After the last piece: null when the rows were taken line by line, else the whole text. */
  end(): string | null {
    if (this.streaming === null) this.streaming = this.pending.startsWith(ROWS_HEAD + '\n');
    if (!this.streaming) return this.pending;
    // What follows the last row's line closes the list; anything else means the answer was cut off.
    if (this.pending !== ROWS_TAIL) throw new Error('the answer was cut off');
    return null;
  }
}

/**
 * Reads a list answer from `body` as it arrives, handing each batch of complete lines to `onRows`.
 * Any other answer (an error, an empty list) is read whole and returned as text for the caller to
 * unwrap; null when the rows were taken line by line.
 */
export async function readRows<T>(body: ReadableStream<Uint8Array>, onRows: (rows: T[]) => void): Promise<string | null> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const lines = new RowLines<T>(onRows);
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) {
        lines.push(decoder.decode());
        return lines.end();
      }
      lines.push(decoder.decode(value, { stream: true }));
    }
  } catch (error) {
    // A reader that stops early (the page moved on) ends the transfer, and the back end stops writing.
    void reader.cancel().catch(logFailure('Cancelling the transfer'));
    throw error;
  }
}

/** The desktop reply to a list call whose text came in batches: how many the page should have taken. */
function batchesOf(reply: unknown): number | null | undefined {
  if (typeof reply !== 'object' || reply === null || !('batches' in reply) || 'value' in reply) return undefined;
  const batches = (reply as { batches: unknown }).batches;
  return typeof batches === 'number' ? batches : null;
}

function createDesktopBridge(host: BridgeHost, rpc: RpcMessageHandler): Bridge {
  const registry = new EventRegistry();
  host.__TOVRINAX_DISPATCH_EVENT__ = (event, payload) => registry.dispatch(event, payload);
  // The list calls under way, by the name their batches come with.
  const batchReceivers = new Map<string, (text: string) => boolean>();
  let listCalls = 0;
  host.__TOVRINAX_ROWS__ = (name, text) => batchReceivers.get(name)?.(text) ?? false;

  async function post(command: string, message: { cmd: string; args: Record<string, unknown>; rows?: string }) {
    const reply = await rpc.postMessage(message);
    // A reply may arrive as JSON text depending on how the web view marshals it.
    if (typeof reply !== 'string') return reply;
    try {
      return JSON.parse(reply) as unknown;
    } catch {
      throw new Error(`command \`${command}\`: malformed answer from the back end`);
    }
  }

  return {
    windowLabel: windowLabelOf(host.location.search),
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      return unwrapReply<T>(command, await post(command, { cmd: command, args }));
    },
    async invokeRows<T>(command: string, args: Record<string, unknown>, onRows: (rows: T[]) => void): Promise<void> {
      // A list the back end writes while it reads comes in batches of text, each taken before the next is sent.
      const name = `rows-${++listCalls}`;
      const lines = new RowLines<T>(onRows);
      let taken = 0;
      let failure: { error: unknown } | null = null;
      batchReceivers.set(name, (text) => {
        try {
          lines.push(text);
          taken += 1;
          return true;
        } catch (error) {
          failure = { error };
          batchReceivers.delete(name);
          return false;
        }
      });
      try {
        const reply = await post(command, { cmd: command, args, rows: name });
        if (failure) throw (failure as { error: unknown }).error;
        const batches = batchesOf(reply);
        if (batches === undefined) {
          const value = unwrapReply<T[]>(command, reply);
          onRows(Array.isArray(value) ? value : []);
          return;
        }
        let whole: string | null;
        try {
          if (batches !== taken) throw new Error('the answer was cut off');
          whole = lines.end();
        } catch (error) {
          throw new Error(`command \`${command}\`: ${errorText(error)}`);
        }
        if (whole === null) return;
        let parsed: unknown;
        try {
          parsed = JSON.parse(whole);
        } catch {
          throw new Error(`command \`${command}\`: malformed answer from the back end`);
        }
        const value = unwrapReply<T[]>(command, parsed);
        onRows(Array.isArray(value) ? value : []);
      } finally {
        batchReceivers.delete(name);
      }
    },
    async listen(event: string, handler: EventHandler): Promise<Unlisten> {
      return registry.add(event, handler);
    },
  };
}

function createHttpBridge(host: BridgeHost): Bridge {
  const registry = new EventRegistry();
  const label = windowLabelOf(host.location.search);
  let connected: Promise<void> | null = null;
  let stream: EventSourceLike | null = null;
  // The number of the last event the page received: a stream opened again starts after it.
  let lastEventId = '';
  let closedOnHide = false;

  // A page the browser keeps in its back/forward cache lets go of its stream, which would hold one
  // of the few connections the browser opens to the program and leave the next page waiting for
  // one; brought back, it opens the stream again and gets the events it missed meanwhile.
  host.addEventListener?.('pagehide', () => {
    if (!stream) return;
    stream.close();
    stream = null;
    connected = null;
    closedOnHide = true;
  });
  host.addEventListener?.('pageshow', () => {
    if (!closedOnHide) return;
    closedOnHide = false;
    void connect().catch(logFailure('Opening the event stream again'));
  });

  // One stream per page, opened with the first listener and kept while the page is shown.
  // listen() resolves once the stream is open, so a page that listens and then invokes a command
  // cannot miss the command's events.
  function connect(): Promise<void> {
    if (connected) return connected;
    const EventSourceCtor = host.EventSource;
    if (!EventSourceCtor) {
      return Promise.reject(new Error('bridge: this page has no EventSource, events are unavailable'));
    }
    const since = lastEventId ? `&since=${encodeURIComponent(lastEventId)}` : '';
    const opened = new EventSourceCtor(`/ipc/events?window=${encodeURIComponent(label)}${since}`);
    stream = opened;
    opened.onmessage = (message) => {
      if (message.lastEventId) lastEventId = message.lastEventId;
      let parsed: unknown;
      try {
        parsed = JSON.parse(message.data);
      } catch {
        console.warn('bridge: ignoring an event message that is not JSON', message.data);
        return;
      }
      const { event, payload } = (parsed ?? {}) as { event?: unknown; payload?: unknown };
      if (typeof event !== 'string') {
        console.warn('bridge: ignoring an event message without an event name', message.data);
        return;
      }
      // What the page shows may have missed changes that nothing can tell it any more.
      if (event === EVENTS_LOST) {
        host.location.reload?.();
        return;
      }
      registry.dispatch(event, payload);
    };
    connected = new Promise<void>((resolve) => {
      if (opened.readyState === EVENT_SOURCE_OPEN) resolve();
      opened.onopen = () => resolve();
      // EventSource reconnects by itself, from the last event it had; a listener registered now
      // still gets later events.
      opened.onerror = () => resolve();
    });
    return connected;
  }

  async function post(command: string, args: Record<string, unknown>): Promise<Response> {
    if (!host.fetch) throw new Error('bridge: this page has no fetch, commands are unavailable');
    try {
      // Called on the host: the browser's fetch refuses to run with a foreign `this`.
      return await host.fetch('/ipc/invoke', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd: command, args, window: label }),
      });
    } catch (error) {
      throw new Error(`command \`${command}\`: the back end is unreachable (${errorText(error)})`);
    }
  }

  function unwrapBody<T>(command: string, response: Response, body: string): T {
    let parsed: unknown;
    try {
      parsed = JSON.parse(body);
    } catch {
      parsed = undefined;
    }
    if (response.status !== 200) {
      const detail = isReply(parsed) && !parsed.ok ? `: ${errorText(parsed.error)}` : '';
      const statusText = response.statusText ? ` ${response.statusText}` : '';
      throw new Error(`command \`${command}\` failed with HTTP status ${response.status}${statusText}${detail}`);
    }
    return unwrapReply<T>(command, parsed);
  }

  return {
    windowLabel: label,
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const response = await post(command, args);
      return unwrapBody<T>(command, response, await response.text());
    },
    async invokeRows<T>(command: string, args: Record<string, unknown>, onRows: (rows: T[]) => void): Promise<void> {
      const response = await post(command, args);
      if (response.status !== 200 || !response.body) {
        const value = unwrapBody<T[]>(command, response, await response.text());
        onRows(Array.isArray(value) ? value : []);
        return;
      }
      let whole: string | null;
      try {
        whole = await readRows<T>(response.body, onRows);
      } catch (error) {
        throw new Error(`command \`${command}\`: ${errorText(error)}`);
      }
      if (whole === null) return;
      const value = unwrapBody<T[]>(command, response, whole);
      onRows(Array.isArray(value) ? value : []);
    },
    async listen(event: string, handler: EventHandler): Promise<Unlisten> {
      const unlisten = registry.add(event, handler);
      try {
        await connect();
      } catch (error) {
        unlisten();
        throw error;
      }
      return unlisten;
    },
  };
}

/** Picks the transport for this page: the desktop handler when present, else loopback HTTP. */
export function createBridge(host: BridgeHost): Bridge {
  const rpc = host.webkit?.messageHandlers?.rpc;
  if (rpc) return createDesktopBridge(host, rpc);
  return createHttpBridge(host);
}
