import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from './names';

function answering(body: string) {
  return vi.fn(async (_url: string, _init: RequestInit) => new Response(body));
}

function sentBody(fetchSpy: ReturnType<typeof answering>) {
  return JSON.parse(fetchSpy.mock.calls[0][1].body as string);
}

// The page's bridge is built once from the page's globals, so each test loads a fresh module.
async function loadBridge() {
  vi.resetModules();
  return import('./index');
}

beforeEach(() => {
  window.history.replaceState(null, '', '/index.html');
});

afterEach(() => {
  delete (window as { webkit?: unknown }).webkit;
  vi.unstubAllGlobals();
});

describe('the page bridge', () => {
  it('uses the web view handler when the page runs in a desktop window', async () => {
    const postMessage = vi.fn(async () => ({ ok: true, value: '2.1.9' }));
    (window as { webkit?: unknown }).webkit = { messageHandlers: { rpc: { postMessage } } };
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const { appVersion } = await loadBridge();

    await expect(appVersion()).resolves.toBe('2.1.9');
    expect(postMessage).toHaveBeenCalledWith({ cmd: Command.plugin_app_version, args: {} });
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('uses loopback HTTP and the window label of the page URL otherwise', async () => {
    window.history.replaceState(null, '', '/recbar.html?window=recbar');
    const fetchSpy = answering('{"ok":true,"value":"Mirola"}');
    vi.stubGlobal('fetch', fetchSpy);
    const { appName, currentWindowLabel } = await loadBridge();

    await expect(appName()).resolves.toBe('Mirola');
    expect(currentWindowLabel()).toBe('recbar');
    expect(sentBody(fetchSpy)).toEqual({ cmd: Command.plugin_app_name, args: {}, window: 'recbar' });
  });
});

describe('plug-in helpers', () => {
  // The back end knows these commands by exact name and argument keys.
  it.each([
    ['appVersion', [], Command.plugin_app_version, {}],
    ['storeGet', ['settings.json', 'language'], Command.plugin_store_get, { path: 'settings.json', key: 'language' }],
    ['storeSet', ['settings.json', 'language', { code: 'en' }], Command.plugin_store_set, { path: 'settings.json', key: 'language', value: { code: 'en' } }],
    ['storeDelete', ['settings.json', 'language'], Command.plugin_store_delete, { path: 'settings.json', key: 'language' }],
    ['emit', ['e2e-ping'], Command.plugin_event_emit, { event: 'e2e-ping', payload: null }],
    ['emitTo', ['recbar', 'e2e-ping', { n: 1 }], Command.plugin_event_emit_to, { target: 'recbar', event: 'e2e-ping', payload: { n: 1 } }],
  ] as const)('%s calls %s', async (helper, params, cmd, args) => {
    const fetchSpy = answering('{"ok":true,"value":null}');
    vi.stubGlobal('fetch', fetchSpy);
    const bridge = (await loadBridge()) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;

    await bridge[helper](...params);

    expect(sentBody(fetchSpy)).toEqual({ cmd, args, window: 'main' });
  });

  it('passes a store error through as the rejection text', async () => {
    const text = '`plugin:store|set` is not allowed for window `recbar`';
    vi.stubGlobal('fetch', answering(JSON.stringify({ ok: false, error: text })));
    const { storeSet } = await loadBridge();

    await expect(storeSet('e2e.json', 'k', 1)).rejects.toThrow(text);
  });
});
