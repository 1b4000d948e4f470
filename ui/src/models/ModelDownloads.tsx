// The program's one model download queue, its state for the pages and its notices: the file
// downloading with its percentage, and a failure with what happened and, where it can help, a
// retry or the network switch.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { readNetMode, setNetMode } from '../cloud/netMode';
import type { DownloadItem } from '../config/speechModel';
import { languageName } from '../config/meetingLanguages';
import { Button } from '../components/ui/button';
import { useLanguage } from '../i18n';
import { toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { canRetryDownload, downloadFailureSentence, type DownloadFailure } from './downloadFailure';
import { failureOf, ModelDownloadQueue, type QueueState } from './downloadQueue';
import { packErrorText } from './speedUpPack';
import { AppEvent } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

type Translate = (key: string, values?: Record<string, unknown>) => string;

let shared: ModelDownloadQueue | null = null;

export function modelDownloadQueue(): ModelDownloadQueue {
  shared ??= new ModelDownloadQueue({
    invoke: (command, args) => invoke(command, args),
    online: readNetMode,
    listen: (event, handler) => listen(event, handler),
    modelsChanged: () => window.dispatchEvent(new CustomEvent(WindowEvent.modelsChanged)),
  });
  return shared;
}

export function useModelDownloads(): QueueState {
  const queue = modelDownloadQueue();
  return useSyncExternalStore(
    (onChange) => queue.subscribe(onChange),
    () => queue.snapshot(),
  );
}

const KINDS = new Set(['speech', 'gpu', 'summary', 'translation']);

/** The items of a stored list (the first run's pending downloads); anything malformed is left out. */
export function readDownloadItems(raw: string | null): DownloadItem[] {
  if (!raw) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (item): item is DownloadItem =>
      typeof item === 'object' &&
      item !== null &&
      KINDS.has((item as DownloadItem).kind) &&
      typeof (item as DownloadItem).id === 'string' &&
      (item as DownloadItem).id !== '',
  ).map((item) => ({
    ...item,
    ready: item.ready === true,
    sizeMb: typeof item.sizeMb === 'number' ? item.sizeMb : 0,
    languages: Array.isArray(item.languages) ? item.languages.filter((l) => typeof l === 'string') : [],
  }));
}

/** What the lists and notices call a model file. */
export function modelItemLabel(item: DownloadItem, t: Translate, uiLanguage: string): string {
  switch (item.kind) {
    case 'gpu':
      return t('v187.models.gpuPack');
    case 'summary':
      return t('v187.models.summary');
    case 'translation':
      return t('v187.models.translation');
    default: {
      const languages = item.languages.map((code) => languageName(code, uiLanguage)).join(t('v187.models.listSeparator'));
      return t(item.optional ? 'v187.models.speechForCard' : 'v187.models.speechFor', { languages });
    }
  }
}

/** What the pages say about the failure of `key`, in the interface language. */
export function failureSentence(t: Translate, state: QueueState, key: string, failure: DownloadFailure): string {
  // The pack's failures carry their own code ("network|…", "hash_mismatch|…").
  if (state.items[key]?.kind === 'gpu' && key in state.failures) return packErrorText(t, state.failures[key]);
  if (failure.kind === 'notOffered' && !state.noChecksum.includes(key) && !failure.text.includes('no_checksum|')) return t('shell.notYet');
  return downloadFailureSentence(t, failure);
}

/**
 * What the failures of `keys` come to: one sentence for them all (each different cause once), and
 * the step the user can take. Offline mode is ended by its switch, which starts the downloads
 * again; otherwise a retry is offered only where trying again can help. The toast and the banners
 * of the pages say this same thing.
 */
export function failureReport(
  t: Translate,
  state: QueueState,
  keys: readonly string[],
): { sentence: string; action?: { label: string; onClick: () => void } } | null {
  const failed = keys.flatMap((key) => {
    const failure = failureOf(state, key);
    return failure ? [{ key, failure }] : [];
  });
  if (!failed.length) return null;
  const sentence = [...new Set(failed.map(({ key, failure }) => failureSentence(t, state, key, failure)))].join(' ');
  const offline = failed.some(({ failure }) => failure.kind === 'offline');
  const retryable = failed.some(({ key, failure }) => canRetryDownload(failure) && key in state.failures);
  const action = offline
    ? { label: t('models.fail.goOnline'), onClick: () => void setNetMode(true).then((online) => online && modelDownloadQueue().retry()) }
    : retryable
      ? { label: t('v186.dl.retry'), onClick: () => modelDownloadQueue().retry() }
      : undefined;
  return { sentence, action };
}

/** The failures of `keys` said in a banner, with the same step as the toast. */
export function DownloadFailures({ keys }: { keys: readonly string[] }) {
  const { t } = useLanguage();
  const state = useModelDownloads();
  const report = failureReport(t, state, keys);
  if (!report) return null;
  return (
    <>
      <span data-testid="download-failure" className="text-red-700">
        {report.sentence}
      </span>
      {report.action && (
        <Button size="sm" variant="outline" onClick={report.action.onClick}>
          {report.action.label}
        </Button>
      )}
    </>
  );
}

const PROGRESS_TOAST = 'model-download-queue';
const OWN_TOAST_KINDS: readonly string[] = ['summary', 'translation'];
const FAILURE_TOAST = 'model-download-queue-failed';

/** Mounted once in the main window: the queue's notices. */
export function ModelDownloadNotices() {
  const { lang, t } = useLanguage();
  const state = useModelDownloads();
  const shownFailures = useRef('');
  const lastActive = useRef<{ key: string; item: DownloadItem } | null>(null);

  useEffect(() => {
    const { active, items, progress, keys } = state;
    const previous = lastActive.current;
    if (previous && previous.key !== active && !keys.includes(previous.key))
      toast.success(modelItemLabel(previous.item, t, lang), { description: t('v187.models.ready'), duration: 4000 });
    // The built-in models have their own toast per model, fed by their download's progress events.
    const own = active && items[active] && !OWN_TOAST_KINDS.includes(items[active].kind) ? active : null;
    lastActive.current = own ? { key: own, item: items[own] } : null;
    if (!own) {
      toast.dismiss(PROGRESS_TOAST);
      return;
    }
    toast.message(modelItemLabel(items[own], t, lang), {
      id: PROGRESS_TOAST,
      description: `${t('v187.models.downloading')} ${progress[own] ?? 0}%`,
      duration: Infinity,
    });
  }, [state, t, lang]);

  useEffect(() => {
    const failed = state.keys.filter((key) => failureOf(state, key));
    const report = failureReport(t, state, failed);
    const signature = failed.map((key) => `${key}=${failureOf(state, key)?.text}`).join('|');
    if (signature === shownFailures.current) return;
    shownFailures.current = signature;
    if (!report) {
      toast.dismiss(FAILURE_TOAST);
      return;
    }
    const labels = failed.map((key) => modelItemLabel(state.items[key], t, lang)).join(t('v187.models.listSeparator'));
    toast.error(labels, { id: FAILURE_TOAST, description: report.sentence, duration: Infinity, action: report.action });
  }, [state, t, lang]);

  // A summary model nobody uses any more is not downloaded or reported on: the user chose another.
  useBridgeEvent<{ provider?: string; model?: string }>(AppEvent.model_config_updated, (config) => {
    const queue = modelDownloadQueue();
    const wanted = config?.provider === 'builtin-ai' ? `summary:${config.model ?? ''}` : null;
    queue.forget(queue.snapshot().keys.filter((key) => key.startsWith('summary:') && key !== wanted));
  });

  return null;
}
