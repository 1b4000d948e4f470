import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge, type BridgeHost, type EventSourceLike, type RpcMessageHandler } from './bridge';
import { AppEvent, Command } from './names';

// ---- fakes -------------------------------------------------------------------------------

type FakeAnswer = { status?: number; statusText?: string; body: string } | Error;

function fakeFetch(...answers: FakeAnswer[]) {
  return vi.fn(async (_url: string, _init?: RequestInit) => {
    const answer = answers.shift();
    if (!answer) throw new Error('fake fetch: no answer left');
    if (answer instanceof Error) throw answer;
    return {
      status: answer.status ?? 200,
      statusText: answer.statusText ?? '',
      text: async () => answer.body,
    } as unknown as Response;
  });
}

class FakeEventSource implements EventSourceLike {
  static opened: FakeEventSource[] = [];
  onmessage: ((event: { data: string; lastEventId?: string }) => void) | null = null;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  readyState = 0;
  closed = false;

  constructor(readonly url: string) {
    FakeEventSource.opened.push(this);
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  fail() {
    this.readyState = 0;
    this.onerror?.();
  }
  send(data: unknown, lastEventId = '') {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data), lastEventId });
  }
  close() {
    this.closed = true;
  }
}

function httpHost(search = '', fetchFn = fakeFetch()): BridgeHost & { fetch: ReturnType<typeof fakeFetch> } {
  return { location: { search }, fetch: fetchFn, EventSource: FakeEventSource } as never;
}

function desktopHost(postMessage: RpcMessageHandler['postMessage'], search = ''): BridgeHost {
  return {
    location: { search },
    webkit: { messageHandlers: { rpc: { postMessage } } },
    fetch: fakeFetch(),
    EventSource: FakeEventSource,
  } as never;
}

function sentBody(fetchFn: ReturnType<typeof fakeFetch>, call = 0) {
  return JSON.parse(fetchFn.mock.calls[call][1]!.body as string);
}

/** Settles every promise callback queued so far. */
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  FakeEventSource.opened = [];
});

// ---- transport choice --------------------------------------------------------------------

describe('transport choice', () => {
  it('posts to the desktop rpc handler when the web view offers one, never to HTTP', async () => {
    const postMessage = vi.fn(async () => ({ ok: true, value: 'x' }));
    const host = desktopHost(postMessage);
    const bridge = createBridge(host);

    await bridge.invoke('get_meetings', { limit: 3 });
    await bridge.invoke('list_projects');

    expect(postMessage.mock.calls).toEqual([
      [{ cmd: 'get_meetings', args: { limit: 3 } }],
      [{ cmd: 'list_projects', args: {} }],
    ]);
    expect(host.fetch).not.toHaveBeenCalled();
  });

  it.each([
    ['no webkit at all', undefined],
    ['webkit without message handlers', {}],
    ['message handlers without rpc', { messageHandlers: {} }],
  ])('uses loopback HTTP with %s', async (_name, webkit) => {
    const fetchFn = fakeFetch({ body: '{"ok":true,"value":null}' });
    const bridge = createBridge({ ...httpHost('', fetchFn), webkit } as BridgeHost);

    await bridge.invoke('get_meetings');

    expect(fetchFn).toHaveBeenCalledTimes(1);
    const [url, init] = fetchFn.mock.calls[0];
    expect(url).toBe('/ipc/invoke');
    expect(init).toMatchObject({
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
    });
    expect(sentBody(fetchFn)).toEqual({ cmd: 'get_meetings', args: {}, window: 'main' });
  });

  it.each([
    ['', 'main'],
    ['?window=recbar', 'recbar'],
    ['?foo=1&window=detect-popup', 'detect-popup'],
    ['?window=', 'main'],
  ])('names the window from the page URL %j as %j', async (search, label) => {
    const fetchFn = fakeFetch({ body: '{"ok":true,"value":1}' });
    const bridge = createBridge(httpHost(search, fetchFn));

    await bridge.invoke(Command.plugin_window_title);

    expect(bridge.windowLabel).toBe(label);
    expect(sentBody(fetchFn).window).toBe(label);
  });
});

// ---- answers -----------------------------------------------------------------------------

describe('HTTP answers', () => {
  it.each([
    ['a string', '{"ok":true,"value":"2.1.9"}', '2.1.9'],
    ['null', '{"ok":true,"value":null}', null],
    ['false', '{"ok":true,"value":false}', false],
    ['zero', '{"ok":true,"value":0}', 0],
    ['an object', '{"ok":true,"value":{"a":[1,2]}}', { a: [1, 2] }],
  ])('resolves an ok answer carrying %s to exactly that value', async (_name, body, value) => {
    const bridge = createBridge(httpHost('', fakeFetch({ body })));
    await expect(bridge.invoke('x')).resolves.toEqual(value);
  });

  it('rejects an error answer with the back end text as the message, unchanged', async () => {
    const text = 'command `start_recordin` not found';
    const bridge = createBridge(httpHost('', fakeFetch({ body: JSON.stringify({ ok: false, error: text }) })));

    const error = await bridge.invoke('start_recordin').catch((e: unknown) => e);

    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(text);
  });

  it.each([
    ['a malformed request with its error text', 400, 'Bad Request', '{"ok":false,"error":"invalid JSON body"}', ['400', 'invalid JSON body']],
    ['a missing token', 401, 'Unauthorized', '', ['401']],
    ['a foreign host', 403, '', 'forbidden', ['403']],
    ['a server failure with an HTML page', 500, 'Internal Server Error', '<html>oops</html>', ['500']],
    ['a non-200 success', 204, 'No Content', '', ['204']],
  ])('rejects %s and names the status', async (_name, status, statusText, body, parts) => {
    const bridge = createBridge(httpHost('', fakeFetch({ status, statusText, body })));

    const error = (await bridge.invoke(Command.plugin_app_version).catch((e: unknown) => e)) as Error;

    expect(error).toBeInstanceOf(Error);
    for (const part of parts) expect(error.message).toContain(part);
    expect(error.message).toContain(Command.plugin_app_version);
  });

  it.each([
    ['text that is not JSON', 'hello'],
    ['JSON without ok', '{"value":1}'],
    ['an empty body', ''],
  ])('rejects a 200 answer with %s instead of resolving to undefined', async (_name, body) => {
    const bridge = createBridge(httpHost('', fakeFetch({ body })));
    await expect(bridge.invoke('get_meetings')).rejects.toThrow(/get_meetings.*malformed/);
  });

  it('rejects with a readable error when the back end cannot be reached', async () => {
    const bridge = createBridge(httpHost('', fakeFetch(new TypeError('Failed to fetch'))));
    await expect(bridge.invoke('get_meetings')).rejects.toThrow(/get_meetings.*unreachable.*Failed to fetch/);
  });
});

describe('desktop answers', () => {
  it.each([
    ['an ok object', { ok: true, value: { n: 1 } }, { n: 1 }],
    ['an ok null', { ok: true, value: null }, null],
    ['an ok reply sent as JSON text', '{"ok":true,"value":"2.1.9"}', '2.1.9'],
  ])('resolves %s', async (_name, reply, value) => {
    const bridge = createBridge(desktopHost(async () => reply));
    await expect(bridge.invoke('x')).resolves.toEqual(value);
  });

  it.each([
    ['an error object', { ok: false, error: 'Recording already in progress' }, 'Recording already in progress'],
    ['an error sent as JSON text', '{"ok":false,"error":"nope"}', 'nope'],
    ['a reply that is not an answer', 42, 'malformed'],
    ['text that is not JSON', 'garbage', 'malformed'],
  ])('rejects %s', async (_name, reply, message) => {
    const bridge = createBridge(desktopHost(async () => reply));
    await expect(bridge.invoke(Command.start_recording)).rejects.toThrow(message);
  });
});

// ---- events over HTTP --------------------------------------------------------------------

describe('HTTP events', () => {
  it('opens one stream for the page and resolves listen only once it is open', async () => {
    const bridge = createBridge(httpHost('?window=recbar'));
    let resolved = false;
    const first = bridge.listen(AppEvent.recording_started, () => {}).then((u) => ((resolved = true), u));
    await flush();
    expect(resolved).toBe(false);

    FakeEventSource.opened[0].open();
    await first;
    await bridge.listen(AppEvent.recording_stopped, () => {});

    expect(FakeEventSource.opened.map((s) => s.url)).toEqual(['/ipc/events?window=recbar']);
  });

  it('still resolves listen when the stream reports an error, and delivers once it comes back', async () => {
    const bridge = createBridge(httpHost());
    const seen: unknown[] = [];
    const pending = bridge.listen('e', (p) => seen.push(p));
    const stream = FakeEventSource.opened[0];

    stream.fail();
    await pending;
    stream.open();
    stream.send({ event: 'e', payload: 1 });

    expect(seen).toEqual([1]);
  });

  it('delivers each event to the handlers of that name only, with its payload', async () => {
    const bridge = createBridge(httpHost());
    const seen: string[] = [];
    const listening = Promise.all([
      bridge.listen(AppEvent.transcript_update, (p) => seen.push(`a:${(p as { n: number }).n}`)),
      bridge.listen(AppEvent.transcript_update, (p) => seen.push(`b:${(p as { n: number }).n}`)),
      bridge.listen(AppEvent.recording_stopped, (p) => seen.push(`stopped:${JSON.stringify(p)}`)),
    ]);
    const stream = FakeEventSource.opened[0];
    stream.open();
    await listening;

    stream.send({ event: AppEvent.transcript_update, payload: { n: 1 } });
    stream.send({ event: 'unheard-of', payload: 2 });
    stream.send({ event: AppEvent.recording_stopped, payload: null });

    expect(seen).toEqual(['a:1', 'b:1', 'stopped:null']);
  });

  it('stops delivering to a handler after its unlisten and keeps the others', async () => {
    const bridge = createBridge(httpHost());
    const seen: string[] = [];
    const handler = (p: unknown) => seen.push(`h:${p}`);
    const listening = Promise.all([bridge.listen('e', handler), bridge.listen('e', handler), bridge.listen('e', (p) => seen.push(`k:${p}`))]);
    const stream = FakeEventSource.opened[0];
    stream.open();
    const [unlistenFirst, , unlistenK] = await listening;

    stream.send({ event: 'e', payload: 1 });
    unlistenFirst();
    unlistenFirst(); // a second call must not remove the other registration of the same function
    stream.send({ event: 'e', payload: 2 });
    unlistenK();
    stream.send({ event: 'e', payload: 3 });

    expect(seen).toEqual(['h:1', 'h:1', 'k:1', 'h:2', 'k:2', 'h:3']);
  });

  it('lets a handler unlisten itself while the event is being delivered', async () => {
    const bridge = createBridge(httpHost());
    const seen: unknown[] = [];
    let unlistenOnce: () => void = () => {};
    const listening = Promise.all([
      bridge.listen('e', (p) => {
        seen.push(`once:${p}`);
        unlistenOnce();
      }),
      bridge.listen('e', (p) => seen.push(`always:${p}`)),
    ]);
    FakeEventSource.opened[0].open();
    [unlistenOnce] = await listening;

    FakeEventSource.opened[0].send({ event: 'e', payload: 1 });
    FakeEventSource.opened[0].send({ event: 'e', payload: 2 });

    expect(seen).toEqual(['once:1', 'always:1', 'always:2']);
  });

  it('skips malformed messages and a throwing handler without losing later deliveries', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = createBridge(httpHost());
    const seen: unknown[] = [];
    const listening = Promise.all([
      bridge.listen('e', () => {
        throw new Error('page bug');
      }),
      bridge.listen('e', (p) => seen.push(p)),
    ]);
    const stream = FakeEventSource.opened[0];
    stream.open();
    await listening;

    stream.send('not json');
    stream.send('{"payload":1}');
    stream.send('null');
    stream.send({ event: 'e', payload: 'after' });

    expect(seen).toEqual(['after']);
  });

  it('lets go of its stream while the page is hidden and opens it again after the last event it had', async () => {
    const on: Record<string, () => void> = {};
    const reload = vi.fn();
    const host = { ...httpHost('?window=main'), location: { search: '?window=main', reload } } as BridgeHost;
    host.addEventListener = (type, listener) => (on[type] = listener);
    const bridge = createBridge(host);
    const seen: unknown[] = [];
    const listening = bridge.listen('e', (p) => seen.push(p));
    const first = FakeEventSource.opened[0];
    first.open();
    await listening;
    first.send({ event: 'e', payload: 1 }, '41');
    first.send({ event: 'e', payload: 2 }, '42');

    on.pagehide();
    expect(first.closed).toBe(true);
    on.pageshow();
    const again = FakeEventSource.opened[1];
    expect(again.url).toBe('/ipc/events?window=main&since=42');
    again.open();
    again.send({ event: 'e', payload: 3 }, '43');
    expect(seen).toEqual([1, 2, 3]);
    // Shown again without having been hidden, it opens nothing more.
    on.pageshow();
    expect(FakeEventSource.opened).toHaveLength(2);

    // Events it missed and the back end no longer keeps: the page loads afresh.
    again.send({ event: 'bridge-events-lost', payload: null });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([1, 2, 3]);
  });

  it('encodes the window label in the stream URL', async () => {
    const bridge = createBridge(httpHost('?window=a%26b'));
    const pending = bridge.listen('e', () => {});
    FakeEventSource.opened[0].open();
    await pending;
    expect(FakeEventSource.opened[0].url).toBe('/ipc/events?window=a%26b');
  });
});

// ---- events in the desktop web view ------------------------------------------------------

describe('desktop events', () => {
  it('receives events through the global dispatch function and honours unlisten', async () => {
    const host = desktopHost(async () => ({ ok: true, value: null }));
    const bridge = createBridge(host);
    const seen: unknown[] = [];

    const unlisten = await bridge.listen(AppEvent.model_download_progress, (p) => seen.push(p));
    host.__TOVRINAX_DISPATCH_EVENT__!(AppEvent.model_download_progress, { percent: 50 });
    host.__TOVRINAX_DISPATCH_EVENT__!('other', 1);
    unlisten();
    host.__TOVRINAX_DISPATCH_EVENT__!(AppEvent.model_download_progress, { percent: 100 });

    expect(seen).toEqual([{ percent: 50 }]);
    expect(FakeEventSource.opened).toEqual([]);
  });
});

// ---- list answers in batches ------------------------------------------------------------

/** A streamed body handed over in the given pieces of text, one read each. */
function bodyOf(pieces: (string | Uint8Array)[]) {
  const encoder = new TextEncoder();
  let cancelled = false;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      const piece = pieces.shift();
      if (piece === undefined) controller.close();
      else controller.enqueue(typeof piece === 'string' ? encoder.encode(piece) : piece);
    },
    cancel() {
      cancelled = true;
    },
  });
  return { stream, cancelled: () => cancelled };
}

function streamingFetch(pieces: (string | Uint8Array)[], status = 200) {
  const body = bodyOf(pieces);
  const fetchFn = vi.fn(
    async () => ({ status, statusText: '', body: body.stream, text: () => new Response(body.stream).text() }) as unknown as Response,
  );
  return { fetchFn, cancelled: body.cancelled };
}

describe('list answers', () => {
  const rowsText = '{"ok":true,"value":[\n{"id":"a","n":1},\n{"id":"b","n":"雨,\\n]}"},\n{"id":"c","n":3}\n]}';
  const split = (text: string, at: number[]) => {
    const bytes = new TextEncoder().encode(text);
    const cuts = [0, ...at, bytes.length];
    return cuts.slice(1).map((end, i) => bytes.slice(cuts[i], end));
  };

  it.each([
    ['in one piece', [rowsText.length + 20]],
    ['cut inside the head, a row and a character', [5, 30, 47, 48, 60]],
    ['a byte at a time', Array.from({ length: 80 }, (_, i) => i + 1)],
  ])('hands over every row of a streamed list %s', async (_name, cuts) => {
    const { fetchFn } = streamingFetch(split(rowsText, cuts.filter((c) => c < new TextEncoder().encode(rowsText).length)));
    const bridge = createBridge(httpHost('', fetchFn as never));
    const batches: unknown[][] = [];
    await bridge.invokeRows(Command.api_search_transcripts, { query: 'x' }, (rows) => batches.push(rows));
    expect(batches.flat()).toEqual([
      { id: 'a', n: 1 },
      { id: 'b', n: '雨,\n]}' },
      { id: 'c', n: 3 },
    ]);
    expect(sentBody(fetchFn as never)).toEqual({ cmd: Command.api_search_transcripts, args: { query: 'x' }, window: 'main' });
  });

  it('hands over the first rows before the answer is complete', async () => {
    let release: () => void = () => {};
    const rest = new Promise<void>((resolve) => (release = resolve));
    const encoder = new TextEncoder();
    const stream = new ReadableStream<Uint8Array>({
      async start(controller) {
        controller.enqueue(encoder.encode('{"ok":true,"value":[\n{"id":"a"},\n'));
        await rest;
        controller.enqueue(encoder.encode('{"id":"b"}\n]}'));
        controller.close();
      },
    });
    const fetchFn = vi.fn(async () => ({ status: 200, statusText: '', body: stream }) as unknown as Response);
    const bridge = createBridge(httpHost('', fetchFn as never));
    const seen: unknown[] = [];
    let first: () => void = () => {};
    const firstSeen = new Promise<void>((resolve) => (first = resolve));
    const done = bridge.invokeRows('q', {}, (rows) => {
      seen.push(...rows);
      first();
    });
    await firstSeen;
    expect(seen).toEqual([{ id: 'a' }]);
    release();
    await done;
    expect(seen).toEqual([{ id: 'a' }, { id: 'b' }]);
  });

  it.each([
    ['an empty list', ['{"ok":true,"value":[]}'], []],
    ['a list written whole', ['{"ok":true,"value":[{"id":1},', '{"id":2}]}'], [{ id: 1 }, { id: 2 }]],
  ])('reads %s whole', async (_name, pieces, rows) => {
    const { fetchFn } = streamingFetch(pieces);
    const seen: unknown[] = [];
    await createBridge(httpHost('', fetchFn as never)).invokeRows('q', {}, (r) => seen.push(...r));
    expect(seen).toEqual(rows);
  });

  it.each([
    ['an error answer', ['{"ok":false,"error":"Failed to search transcripts: disk I/O error"}'], 200, /disk I\/O error/],
    ['a refused call', ['{"ok":false,"error":"unauthorized"}'], 401, /HTTP status 401.*unauthorized/],
    ['an answer cut off after its first rows', ['{"ok":true,"value":[\n{"id":1},\n{"id":2'], 200, /`q`: the answer was cut off/],
  ])('fails on %s', async (_name, pieces, status, error) => {
    const { fetchFn } = streamingFetch(pieces, status);
    const bridge = createBridge(httpHost('', fetchFn as never));
    await expect(bridge.invokeRows('q', {}, () => {})).rejects.toThrow(error);
  });

  it('stops the transfer when the receiver throws', async () => {
    const { fetchFn, cancelled } = streamingFetch(['{"ok":true,"value":[\n{"id":1},\n', '{"id":2},\n', '{"id":3}\n]}']);
    const bridge = createBridge(httpHost('', fetchFn as never));
    await expect(
      bridge.invokeRows('q', {}, () => {
        throw new Error('replaced');
      }),
    ).rejects.toThrow(/replaced/);
    expect(cancelled()).toBe(true);
  });

  it('hands a desktop answer that came whole over in one batch', async () => {
    const bridge = createBridge(desktopHost(async () => ({ ok: true, value: [{ id: 1 }, { id: 2 }] })));
    const batches: unknown[][] = [];
    await bridge.invokeRows('q', {}, (rows) => batches.push(rows));
    expect(batches).toEqual([[{ id: 1 }, { id: 2 }]]);
  });
});

// ---- list answers in batches through the desktop web view ----------------------------------

describe('desktop list answers', () => {
  /**
   * A back end that hands the answer's text to the page in the given batches, as the window does
   * (each through the page's batch function, which answers whether to go on), then replies with
   * the number the page took, or null once it stopped taking them.
   */
  function batchingHost(batches: string[], reply?: unknown) {
    const taken: boolean[] = [];
    const posted: unknown[] = [];
    const host: BridgeHost = desktopHost(async (message) => {
      posted.push(message);
      const name = (message as { rows?: string }).rows!;
      let count = 0;
      for (const text of batches) {
        const goOn = host.__TOVRINAX_ROWS__!(name, text);
        taken.push(goOn);
        if (!goOn) return { ok: true, batches: null };
        count += 1;
        await flush();
      }
      return reply ?? { ok: true, batches: count };
    });
    return { host, taken, posted };
  }

  it('hands over the rows of each batch as it arrives, a row cut between batches included', async () => {
    const { host, posted } = batchingHost(['{"ok":true,"value":', '[\n{"id":"a"},\n{"id":', '"b,\\n"},\n{"id":"c"}', '\n]}']);
    const batches: unknown[][] = [];
    await createBridge(host).invokeRows(Command.api_search_transcripts, { query: '預算' }, (rows) => batches.push(rows));
    expect(batches).toEqual([[{ id: 'a' }], [{ id: 'b,\n' }], [{ id: 'c' }]]);
    expect(posted).toEqual([{ cmd: Command.api_search_transcripts, args: { query: '預算' }, rows: 'rows-1' }]);
  });

  it.each([
    ['an error written as the only batch', ['{"ok":false,"error":"Failed to search transcripts: disk I/O error"}'], undefined, /disk I\/O error/],
    ['batches that end before the list does', ['{"ok":true,"value":[\n{"id":1},\n{"id":2}'], undefined, /`q`: the answer was cut off/],
    ['a reply that names more batches than arrived', ['{"ok":true,"value":[\n{"id":1}\n]}'], { ok: true, batches: 2 }, /`q`: the answer was cut off/],
  ])('fails on %s', async (_name, batches, reply, error) => {
    const { host } = batchingHost(batches, reply);
    await expect(createBridge(host).invokeRows('q', {}, () => {})).rejects.toThrow(error);
  });

  it('stops the back end when the receiver throws, and a later batch of that call is refused', async () => {
    const { host, taken } = batchingHost(['{"ok":true,"value":[\n', '{"id":1},\n', '{"id":2}\n]}']);
    await expect(
      createBridge(host).invokeRows('q', {}, () => {
        throw new Error('replaced');
      }),
    ).rejects.toThrow(/replaced/);
    expect(taken).toEqual([true, false]);
    expect(host.__TOVRINAX_ROWS__!('rows-1', '{"id":4}\n')).toBe(false);
  });

  it('gives each list call its own batches', async () => {
    const { host, posted } = batchingHost(['{"ok":true,"value":[\n{"id":1}\n]}']);
    const bridge = createBridge(host);
    const seen: unknown[] = [];
    await Promise.all([bridge.invokeRows('q', {}, (r) => seen.push(...r)), bridge.invokeRows('q', {}, (r) => seen.push(...r))]);
    expect(posted.map((m) => (m as { rows: string }).rows)).toEqual(['rows-1', 'rows-2']);
    expect(seen).toEqual([{ id: 1 }, { id: 1 }]);
  });
});
