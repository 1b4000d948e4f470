// The model download queue of the web UI: model files (speech models, the speed-up pack, the
// summary and translation models) downloaded one at a time, with the progress of the one running
// and the failure of each that failed. A failure stops the queue and keeps the rest for a retry;
// a file whose download this version of the program cannot do (no command for it, or a file it
// refuses) is set aside with its own error, so the others still come, and stays aside.
import type { DownloadItem } from '../config/speechModel';
import { itemKey } from '../config/speechModel';
import { canRetryDownload, downloadFailureOf, downloadFailureOfKind, type DownloadFailure } from './downloadFailure';
import { AppEvent, Command, type AppEventName, type CommandName, type EventTypes } from '../bridge/names';
import { translateActiveMessage } from '../i18n';


export interface QueueState {
  /** Keys not finished yet, in queue order: running, waiting, failed and set aside. */
  keys: string[];
  items: Record<string, DownloadItem>;
  /** The key downloading now. */
  active: string | null;
  /** Whole percent of each key while it downloads. */
  progress: Record<string, number>;
  /** The failure of each key that failed. */
  failures: Record<string, DownloadFailure>;
  /** Keys whose download this program cannot do. */
  unavailable: string[];
  /** Of those, the keys refused because no published checksum could check their file. */
  noChecksum: string[];
}

export interface QueueDeps {
  invoke: (command: CommandName, args?: Record<string, unknown>) => Promise<unknown>;
  /** Whether the program's network switch is online; a download is not started while it is off. */
  online?: () => Promise<boolean>;
  listen: <E extends AppEventName>(event: E, handler: (payload: EventTypes[E]) => void) => Promise<() => void>;
  /** Tells the pages a model file changed (WindowEvent.modelsChanged). */
  modelsChanged: () => void;
}

type Listener = (state: QueueState) => void;

/** Whether the back end answered that it has no such command. */
export function isMissingCommand(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return /^command `[^`]+` not found$/.test(text);
}

// A built-in model's download stopped by its cancel command fails with this text.
const CANCELLED = 'CANCELLED:';

/** The download was stopped by the user's cancel: nothing failed, and nothing is to be retried. */
export function isCancelledDownload(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/^Error: /, '').startsWith(CANCELLED);
}

// The back end's refusals, a file this version does not offer and a file no published checksum
// could check, come as a failure of the kind "notOffered": trying again cannot help, so such a file
// is set aside like a download this version cannot make at all.

/** The back end refused the file: no published checksum could check it. */
export function isNoChecksumRefusal(error: unknown): boolean {
  return downloadFailureOf(error).noChecksum === true;
}

/** A download this version cannot make: the command is missing, or the file is refused. */
export function isUnavailableDownload(error: unknown): boolean {
  return isMissingCommand(error) || downloadFailureOf(error).kind === 'notOffered';
}

/** The dictionary key that tells why the file of `key` is set aside. */
export function unavailableReasonKey(state: QueueState, key: string): 'models.noChecksum' | 'shell.notYet' {
  return state.noChecksum.includes(key) ? 'models.noChecksum' : 'shell.notYet';
}

// A download that was not started because the program's Offline mode is on.
class OfflineRefusal extends Error {
  readonly kind = 'offline';
}

/** What stopped the download of `key`; null while it waits, runs or is done. */
export function failureOf(state: QueueState, key: string): DownloadFailure | null {
  if (key in state.failures) return state.failures[key];
  if (state.unavailable.includes(key)) return { kind: 'notOffered', noChecksum: state.noChecksum.includes(key), text: '' };
  return null;
}

// The failure as the queue keeps it: by the kind the refused call named, with the back end's text
// for the log and the details (the speed-up pack's settings read their codes from it).
function keptFailure(error: unknown): DownloadFailure {
  if (error instanceof Error) return downloadFailureOf(error);
  if (typeof error === 'string') return { kind: 'other', text: error };
  return { kind: 'other', text: translateActiveMessage('up.UpdateDialog.x8') };
}

const number = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const percentOf = (done: unknown, total: unknown): number | null => {
  const d = number(done);
  const t = number(total);
  return d !== null && t !== null && t > 0 ? Math.min(100, Math.floor((d * 100) / t)) : null;
};

export class ModelDownloadQueue {
  private state: QueueState = { keys: [], items: {}, active: null, progress: {}, failures: {}, unavailable: [], noChecksum: [] };
  private listeners = new Set<Listener>();
  private running = false;
  private unlisten: (() => void)[] = [];
  private listening: Promise<void> | null = null;
  /**
   * The built-in model downloads the user cancelled while they ran, each with whether its cancel
   * was sent again: the back end may start a download only after the cancel came (the command
   * waited for a thread), so the first progress of such a download is answered with the cancel again.
   */
  private cancelled = new Map<string, boolean>();

  constructor(private readonly deps: QueueDeps) {}

  snapshot(): QueueState {
    return this.state;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Adds the items that are neither ready nor queued already, and starts the queue; one that failed is tried again. */
  queue(items: readonly DownloadItem[]): void {
    const keys = [...this.state.keys];
    const known = { ...this.state.items };
    const failures = { ...this.state.failures };
    for (const item of items) {
      const key = itemKey(item);
      delete failures[key];
      if (item.ready || keys.includes(key)) continue;
      keys.push(key);
      known[key] = item;
    }
    this.update({ keys, items: known, failures });
    void this.run();
  }

  /**
   * The failures the back end kept from downloads of another page or of this one before a reload:
   * each file's reason stands until its next attempt. A file this queue holds keeps its own state.
   */
  restore(kept: readonly { key: string; error: string; kind?: string | null; detail?: string | null }[]): void {
    const failures = { ...this.state.failures };
    for (const { key, error, kind, detail } of kept)
      if (!this.state.keys.includes(key) && !(key in failures)) failures[key] = downloadFailureOfKind(kind, detail, error);
    this.update({ failures });
  }

  /** Starts again with every item that failed, in queue order; one this version cannot download stays aside. */
  retry(): void {
    this.update({ failures: {} });
    void this.run();
  }

  /** Drops the items of `keys` that are not downloading now: nobody wants them any more. */
  forget(keys: readonly string[]): void {
    const gone = keys.filter((key) => this.state.keys.includes(key) && key !== this.state.active);
    if (!gone.length) return;
    const drop = <T>(record: Record<string, T>) => Object.fromEntries(Object.entries(record).filter(([key]) => !gone.includes(key)));
    this.update({
      keys: this.state.keys.filter((key) => !gone.includes(key)),
      items: drop(this.state.items),
      failures: drop(this.state.failures),
      unavailable: this.state.unavailable.filter((key) => !gone.includes(key)),
      noChecksum: this.state.noChecksum.filter((key) => !gone.includes(key)),
    });
  }

  /** Cancels the built-in model download of `key`: a waiting one leaves the queue, the running one is stopped. */
  async cancel(key: string): Promise<void> {
    const item = this.state.items[key];
    if (!item || (item.kind !== 'summary' && item.kind !== 'translation')) return;
    if (key !== this.state.active) {
      this.forget([key]);
      return;
    }
    this.cancelled.set(key, false);
    await this.deps.invoke(Command.builtin_ai_cancel_download, { modelName: item.id });
  }

  private update(change: Partial<QueueState>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener(this.state);
  }

  private waiting(): string[] {
    const { keys, failures, unavailable, active } = this.state;
    return keys.filter((key) => key !== active && !(key in failures) && !unavailable.includes(key));
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      await this.listenToProgress();
      for (let key = this.waiting()[0]; key !== undefined; key = this.waiting()[0]) {
        const item = this.state.items[key];
        this.update({ active: key, progress: { ...this.state.progress, [key]: 0 } });
        let outcome: 'done' | 'cancelled' | 'failed' | 'unavailable' = 'done';
        let failure: DownloadFailure = { kind: 'other', text: '' };
        try {
          if (this.deps.online && !(await this.deps.online())) throw new OfflineRefusal();
          if (!this.cancelled.has(key)) await this.download(item);
        } catch (error) {
          outcome = isCancelledDownload(error) || this.cancelled.has(key) ? 'cancelled' : isUnavailableDownload(error) ? 'unavailable' : 'failed';
          failure = keptFailure(error);
          if (!(error instanceof OfflineRefusal) && outcome !== 'cancelled') console.warn(`The download of ${key} failed: ${failure.text}`);
        }
        this.cancelled.delete(key);
        const progress = { ...this.state.progress };
        delete progress[key];
        // A cancelled file leaves the queue as a finished one does; the next one starts.
        if (outcome === 'done' || outcome === 'cancelled') {
          const items = { ...this.state.items };
          delete items[key];
          this.update({ active: null, progress, items, keys: this.state.keys.filter((k) => k !== key) });
        } else if (outcome === 'unavailable') {
          this.update({
            active: null,
            progress,
            unavailable: [...this.state.unavailable, key],
            noChecksum: failure.noChecksum ? [...this.state.noChecksum, key] : this.state.noChecksum,
          });
        } else {
          this.update({ active: null, progress, failures: { ...this.state.failures, [key]: failure } });
        }
        this.deps.modelsChanged();
        // What stops one download stops the rest too (Offline mode, the connection, the disk), so
        // they wait for the retry; a file no retry can help (one the server does not have) stays
        // reported and the next one starts.
        if (outcome === 'failed' && (failure.kind === 'offline' || canRetryDownload(failure))) break;
      }
    } finally {
      this.running = false;
    }
  }

  private async download(item: DownloadItem): Promise<void> {
    const { invoke } = this.deps;
    switch (item.kind) {
      case 'gpu':
        await invoke(Command.gpu_runtime_download);
        await invoke(Command.gpu_state_refresh);
        return;
      case 'summary':
      case 'translation':
        await invoke(Command.builtin_ai_download_model, { modelName: item.id });
        return;
      default:
        if (item.provider === 'sherpa') {
          await invoke(Command.asr_download_model, { id: item.id });
        } else {
          await invoke(Command.whisper_init);
          await invoke(Command.whisper_download_model, { modelName: item.id });
        }
    }
  }

  private setProgress(key: string, percent: number | null) {
    if (percent === null || this.state.active !== key) return;
    if (this.state.progress[key] === percent) return;
    this.update({ progress: { ...this.state.progress, [key]: percent } });
  }

  private activeKeyFor(kinds: string[], id: unknown): string | null {
    const active = this.state.active;
    if (!active || typeof id !== 'string') return null;
    return kinds.some((kind) => active === `${kind}:${id}`) ? active : null;
  }

  private listenToProgress(): Promise<void> {
    this.listening ??= (async () => {
      const { listen } = this.deps;
      const on =
        <E extends AppEventName>(event: E, handler: (payload: EventTypes[E]) => void) =>
        async () => {
          try {
            this.unlisten.push(await listen(event, handler));
          } catch (error) {
            console.warn(`Could not listen to ${event}`, error);
          }
        };
      const subscriptions = [
        on(AppEvent.builtin_ai_download_progress, (p) => {
            const key = this.activeKeyFor(['summary', 'translation'], p.model);
            if (key && this.cancelled.get(key) === false && (p.status === undefined || p.status === 'downloading')) {
              this.cancelled.set(key, true);
              this.deps.invoke(Command.builtin_ai_cancel_download, { modelName: p.model }).catch((error: unknown) => console.warn(`Could not cancel the download of ${key}`, error));
            }
            if (key && (p.status === undefined || p.status === 'downloading' || p.status === 'completed'))
              this.setProgress(key, number(p.progress) === null ? null : Math.min(100, Number(p.progress)));
        }),
        on(AppEvent.model_download_progress, (p) => this.setProgress(this.activeKeyFor(['speech'], p.modelName) ?? '', number(p.progress))),
        on(AppEvent.asr_model_download, (p) => this.setProgress(this.activeKeyFor(['speech'], p.id) ?? '', percentOf(p.doneBytes, p.totalBytes))),
        on(AppEvent.gpu_runtime_progress, (p) => {
          if (p.phase === 'download') this.setProgress(this.activeKeyFor(['gpu'], 'gpu') ?? '', percentOf(p.done, p.total));
        }),
      ];
      for (const subscribe of subscriptions) await subscribe();
    })();
    return this.listening;
  }
}
