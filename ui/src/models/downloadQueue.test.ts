import { describe, expect, it, vi } from 'vitest';
import type { DownloadItem } from '../config/speechModel';
import { failureOf, ModelDownloadQueue, unavailableReasonKey } from './downloadQueue';
import * as fake from '../bridge/fake.testkit';
import { AppEvent, Command, type CommandName } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
vi.mock('../i18n', () => ({ useLanguage: () => ({ lang: 'en', t: (k: string) => k }), translateActiveMessage: (k: string) => k }));
const { bridge, emitEvent } = fake;
const { failureReport, readDownloadItems } = await import('./ModelDownloads');

const speech = (id: string, provider: string): DownloadItem => ({ kind: 'speech', id, provider, sizeMb: 100, ready: false, languages: ['en'] });
const summary: DownloadItem = { kind: 'summary', id: 'gemma4:e2b', sizeMb: 2499, ready: false, languages: [] };
const gpu: DownloadItem = { kind: 'gpu', id: 'gpu', sizeMb: 900, ready: false, languages: [] };

interface Refusal {
  message: string;
  kind: string;
  detail?: string;
}
const refused = (status: number): Refusal => ({ message: `The download server refused the file (HTTP ${status}).`, kind: 'serverError', detail: String(status) });
const broke: Refusal = { message: 'The connection to the server broke off.', kind: 'connectionLost' };

/**
 * The shared fake back end, whose commands the test answers one by one (each waits until `answer`)
 * and where the `missing` ones are unknown; `online` is its network switch.
 */
function setup(missing: string[] = [], online?: () => boolean) {
  const pending: { command: string; resolve: () => void; reject: (e: Error) => void }[] = [];
  const waiting = (command: string) => () => new Promise<null>((resolve, reject) => pending.push({ command, resolve: () => resolve(null), reject }));
  bridge.calls = [];
  bridge.handlers = new Map();
  bridge.answers = new Proxy({} as typeof bridge.answers, {
    has: (_, command) => !missing.includes(String(command)),
    get: (_, command) => waiting(String(command)),
  });
  const modelsChanged = vi.fn();
  const queue = new ModelDownloadQueue({
    invoke: <T,>(command: CommandName, args?: Record<string, unknown>) => fake.invoke(command, args) as Promise<T>,
    listen: (event, handler) => fake.listen(event, handler as (payload: unknown) => void),
    online: online && (async () => online()),
    modelsChanged,
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  // Answers the first waiting command (or the first waiting `command`); a refusal as the bridge
  // gives it, with the kind of failure and its figures the back end named.
  const answer = async (error?: string | Refusal, command?: string) => {
    await flush();
    const at = command === undefined ? 0 : pending.findIndex((p) => p.command === command);
    const next = at < 0 ? undefined : pending.splice(at, 1)[0];
    if (!next) throw new Error('no command is waiting');
    if (typeof error === 'string') next.reject(new Error(error));
    else if (error) next.reject(Object.assign(new Error(error.message), { kind: error.kind, detail: error.detail }));
    else next.resolve();
    await flush();
  };
  const calls = () => bridge.calls.map(({ command, args }) => [command, args]);
  return { queue, calls, modelsChanged, answer, flush, commands: () => bridge.calls.map(({ command }) => command) };
}

describe('the model download queue', () => {
  it('tells the failures the back end kept from before a reload until the file is asked for again', async () => {
    const { queue, calls, answer } = setup();
    queue.queue([summary]);
    const kept = [
      { key: 'summary:gemma4:e2b', error: refused(403).message, kind: 'serverError', detail: '403' },
      { key: 'speech:large-v3-turbo', error: refused(403).message, kind: 'serverError', detail: '403' },
    ];
    queue.restore(kept);
    expect(failureOf(queue.snapshot(), 'summary:gemma4:e2b')).toBeNull(); // this queue's own download goes on
    expect(failureOf(queue.snapshot(), 'speech:large-v3-turbo')).toMatchObject({ kind: 'server', status: 403 });
    expect(queue.snapshot().keys).toEqual(['summary:gemma4:e2b']); // nothing is downloaded for it unasked
    await answer(); // builtin_ai_download_model
    queue.queue([speech('large-v3-turbo', 'localWhisper')]);
    expect(failureOf(queue.snapshot(), 'speech:large-v3-turbo')).toBeNull(); // asked again: no longer failed
    await answer(); // whisper_init
    expect(calls().at(-1)).toEqual([Command.whisper_download_model, { modelName: 'large-v3-turbo' }]);
  });

  it('downloads one file at a time with the command of its kind, and skips ready and queued ones', async () => {
    const { queue, calls, answer, modelsChanged } = setup();
    queue.queue([gpu, speech('sensevoice-int8', 'sherpa'), { ...summary, ready: true }]);
    queue.queue([speech('sensevoice-int8', 'sherpa'), speech('large-v3-turbo', 'localWhisper'), summary]);
    await answer(); // gpu_runtime_download
    await answer(); // gpu_state_refresh
    await answer(); // asr_download_model
    await answer(); // whisper_init
    await answer(); // whisper_download_model
    await answer(); // builtin_ai_download_model
    expect(calls()).toEqual([
      [Command.gpu_runtime_download, undefined],
      [Command.gpu_state_refresh, undefined],
      [Command.asr_download_model, { id: 'sensevoice-int8' }],
      [Command.whisper_init, undefined],
      [Command.whisper_download_model, { modelName: 'large-v3-turbo' }],
      [Command.builtin_ai_download_model, { modelName: 'gemma4:e2b' }],
    ]);
    expect(modelsChanged).toHaveBeenCalledTimes(4);
    expect(queue.snapshot().keys).toEqual([]);
    expect(queue.snapshot().active).toBeNull();
  });

  it('shows the progress of the running file from its own event only', async () => {
    const { queue, answer, flush } = setup();
    queue.queue([speech('sensevoice-int8', 'sherpa'), summary]);
    await flush();
    emitEvent(AppEvent.asr_model_download, { id: 'sensevoice-int8', doneBytes: 50, totalBytes: 200 });
    emitEvent(AppEvent.builtin_ai_download_progress, { model: 'gemma4:e2b', progress: 90, status: 'downloading' });
    expect(queue.snapshot().progress).toEqual({ 'speech:sensevoice-int8': 25 });
    await answer();
    emitEvent(AppEvent.builtin_ai_download_progress, { model: 'gemma4:e2b', progress: 40, status: 'downloading' });
    expect(queue.snapshot().progress).toEqual({ 'summary:gemma4:e2b': 40 });
    emitEvent(AppEvent.builtin_ai_download_progress, { model: 'gemma4:e2b', progress: 0, status: 'error', error: 'x' });
    expect(queue.snapshot().progress['summary:gemma4:e2b']).toBe(40);
  });

  it('stops at a failure, keeps the rest, and a retry goes on from the failed file', async () => {
    const { queue, commands, answer, flush, modelsChanged } = setup();
    queue.queue([summary, speech('sensevoice-int8', 'sherpa')]);
    await answer(broke);
    await flush();
    const failed = queue.snapshot();
    expect(failed.failures).toEqual({ 'summary:gemma4:e2b': { kind: 'connection', code: 'connectionLost', text: broke.message } });
    expect(failed.keys).toEqual(['summary:gemma4:e2b', 'speech:sensevoice-int8']);
    expect(commands()).toEqual([Command.builtin_ai_download_model]);
    expect(modelsChanged).toHaveBeenCalledTimes(1);
    queue.retry();
    await answer();
    await answer();
    expect(commands()).toEqual([Command.builtin_ai_download_model, Command.builtin_ai_download_model, Command.asr_download_model]);
    expect(queue.snapshot().keys).toEqual([]);
  });

  it('goes on past a failure that no retry can help, which stays reported, and keeps only the files a retry would take', async () => {
    const { queue, commands, answer, flush } = setup();
    queue.queue([speech('sensevoice-int8', 'sherpa'), summary, gpu]);
    await answer(refused(404));
    await answer(broke);
    await flush();
    const state = queue.snapshot();
    expect(commands()).toEqual([Command.asr_download_model, Command.builtin_ai_download_model]);
    expect(Object.keys(state.failures)).toEqual(['speech:sensevoice-int8', 'summary:gemma4:e2b']);
    expect(state.keys).toEqual(['speech:sensevoice-int8', 'summary:gemma4:e2b', 'gpu:gpu']);
    expect(state.active).toBeNull();
  });

  it('drops a file whose download the user cancelled, reports no failure, and goes on with the next', async () => {
    const { queue, commands, answer, flush } = setup();
    queue.queue([summary, speech('sensevoice-int8', 'sherpa')]);
    await answer('CANCELLED: Download cancelled by user');
    await flush();
    expect(queue.snapshot().failures).toEqual({});
    expect(queue.snapshot().keys).toEqual(['speech:sensevoice-int8']);
    await answer();
    expect(commands()).toEqual([Command.builtin_ai_download_model, Command.asr_download_model]);
    expect(queue.snapshot().keys).toEqual([]);
  });

  it('stops a cancelled download, also one the back end starts only after the cancel, and drops a waiting one', async () => {
    const { queue, commands, answer, flush } = setup();
    const translation: DownloadItem = { ...summary, kind: 'translation', id: 'hymt2' };
    queue.queue([summary, translation]);
    await flush();
    // The cancel is answered before the download has begun, which resets it: its first progress gets the cancel again.
    const cancelling = queue.cancel('summary:gemma4:e2b');
    await answer(undefined, Command.builtin_ai_cancel_download);
    await cancelling;
    emitEvent(AppEvent.builtin_ai_download_progress, { model: 'gemma4:e2b', progress: 0, status: 'cancelled' });
    expect(commands()).toEqual([Command.builtin_ai_download_model, Command.builtin_ai_cancel_download]);
    emitEvent(AppEvent.builtin_ai_download_progress, { model: 'gemma4:e2b', progress: 3, status: 'downloading' });
    emitEvent(AppEvent.builtin_ai_download_progress, { model: 'gemma4:e2b', progress: 5, status: 'downloading' });
    expect(commands()).toEqual([Command.builtin_ai_download_model, Command.builtin_ai_cancel_download, Command.builtin_ai_cancel_download]);
    // The waiting one is dropped without a command; the running one ends without a failure.
    await queue.cancel('translation:hymt2');
    await answer(undefined, Command.builtin_ai_cancel_download);
    await answer('Stream interrupted');
    expect(queue.snapshot().failures).toEqual({});
    expect(queue.snapshot().keys).toEqual([]);
    expect(commands()).toEqual([Command.builtin_ai_download_model, Command.builtin_ai_cancel_download, Command.builtin_ai_cancel_download]);
  });

  it('starts nothing in Offline mode, says so, and downloads once a retry finds the program online', async () => {
    let online = false;
    const { queue, commands, answer, flush } = setup([], () => online);
    queue.queue([summary]);
    await flush();
    expect(commands()).toEqual([]);
    expect(failureOf(queue.snapshot(), 'summary:gemma4:e2b')?.kind).toBe('offline');
    online = true;
    queue.queue([summary]); // asking for it again is a retry
    await answer();
    expect(commands()).toEqual([Command.builtin_ai_download_model]);
    expect(queue.snapshot().keys).toEqual([]);
  });

  it('forgets the files nobody wants any more, but not the one downloading', async () => {
    const { queue, answer, flush } = setup();
    queue.queue([speech('sensevoice-int8', 'sherpa'), summary]);
    await flush();
    queue.forget(['speech:sensevoice-int8', 'summary:gemma4:e2b']);
    expect(queue.snapshot().keys).toEqual(['speech:sensevoice-int8']);
    await answer();
    expect(queue.snapshot().keys).toEqual([]);
  });

  it.each([
    ['its command is missing', [Command.asr_download_model], undefined, []],
    ['this version does not offer it', [], { message: 'This version no longer offers this file for download', kind: 'notOffered' }, []],
    ['no published checksum could check it', [], { message: '這個檔案無法下載', kind: 'notOffered', detail: 'noChecksum' }, ['speech:sensevoice-int8']],
  ])('sets aside a file when %s, goes on, and a retry leaves it aside', async (_name, missing, refusal, noChecksum) => {
    const { queue, commands, answer, flush } = setup(missing);
    queue.queue([speech('sensevoice-int8', 'sherpa'), summary]);
    await flush();
    if (refusal) await answer(refusal);
    await answer();
    const state = queue.snapshot();
    expect(state.unavailable).toEqual(['speech:sensevoice-int8']);
    expect(state.noChecksum).toEqual(noChecksum);
    expect(unavailableReasonKey(state, 'speech:sensevoice-int8')).toBe(noChecksum.length ? 'models.noChecksum' : 'shell.notYet');
    expect(state.failures).toEqual({});
    expect(state.keys).toEqual(['speech:sensevoice-int8']);
    expect(commands()).toEqual([Command.asr_download_model, Command.builtin_ai_download_model]);
    queue.retry();
    await flush();
    expect(commands()).toEqual([Command.asr_download_model, Command.builtin_ai_download_model]);
    expect(queue.snapshot().unavailable).toEqual(['speech:sensevoice-int8']);
  });
});

describe('reading the first run’s list', () => {
  it('keeps well-formed items only', () => {
    expect(readDownloadItems(null)).toEqual([]);
    expect(readDownloadItems('{not json')).toEqual([]);
    expect(readDownloadItems('{"kind":"speech"}')).toEqual([]);
    expect(
      readDownloadItems(JSON.stringify([summary, { kind: 'other', id: 'x' }, { kind: 'speech', id: '' }, { kind: 'speech', id: 'small', languages: ['en', 3] }])),
    ).toEqual([summary, { kind: 'speech', id: 'small', ready: false, sizeMb: 0, languages: ['en'] }]);
  });
});

describe('what the pages say about a failed download, and the step they offer', () => {
  // The same words come with every failure: the kind the back end names beside them decides.
  const words = 'Failed to open file for append: No such file or directory';
  const t = (key: string, values?: Record<string, unknown>) => (values?.status ? `${key} ${String(values.status)}` : key);
  it.each([
    ['offline', undefined, 'models.fail.offline', 'goOnline'],
    ['noNetwork', undefined, 'models.fail.noConnection', 'retry'],
    ['connectionLost', undefined, 'models.fail.connection', 'retry'],
    ['serverError', '503', 'models.fail.server 503', 'retry'],
    ['serverError', '404', 'models.fail.server 404', null], // the server does not have it: no retry offered at once
    ['notOffered', 'noChecksum', 'models.noChecksum', null],
    ['notOffered', undefined, 'shell.notYet', null],
    ['diskFull', undefined, 'models.fail.disk', 'retry'],
    ['noPermission', undefined, 'failure.noPermission', 'retry'],
    ['folderMissing', undefined, 'failure.folderMissing', 'retry'],
    ['digestMismatch', undefined, 'models.fail.mismatch', 'retry'],
    ['fileDamaged', undefined, 'models.fail.invalidFile', 'retry'],
    ['fileDamaged', 'oversized', 'models.fail.size', 'retry'],
    ['redirectRefused', undefined, 'failure.redirectRefused', 'retry'],
    [undefined, undefined, 'v186.dl.otherBody', 'retry'],
  ])('%s (%s) is said as %s, with the step %s', async (kind, detail, sentence, step) => {
    const { queue, answer } = setup();
    queue.queue([summary]);
    await answer({ message: words, kind: kind ?? '', detail });
    const report = failureReport(t, queue.snapshot(), ['summary:gemma4:e2b']);
    expect(report?.sentence).toBe(sentence);
    const steps: Record<string, string> = { 'models.fail.goOnline': 'goOnline', 'v186.dl.retry': 'retry' };
    expect(report?.action ? steps[report.action.label] : null).toBe(step);
  });
});
