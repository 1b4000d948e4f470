// The program's one model download queue, its state for the pages and its notices: the file
// downloading with its percentage, and a failure with what happened and, where it can help, a
// retry or the network switch.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { readNetMode, setNetMode } from '../cloud/netMode';
import { itemKey, type DownloadItem } from '../config/speechModel';
import { languageName } from '../config/meetingLanguages';
import { Button } from '../components/ui/button';
import { useLanguage } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { canRetryDownload, downloadFailureSentence, type DownloadFailure } from './downloadFailure';
import { failureOf, ModelDownloadQueue, type QueueState } from './downloadQueue';
import { packErrorText } from './speedUpPack';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

type Translate = (key: string, values?: Record<string, unknown>) => string;

let shared: ModelDownloadQueue | null = null;

export function modelDownloadQueue(): ModelDownloadQueue {
  if (!shared) {
    const queue = new ModelDownloadQueue({
      invoke: (command, args) => invoke(command, args),
      online: readNetMode,
      listen: (event, handler) => listen(event, handler),
      modelsChanged: () => window.dispatchEvent(new CustomEvent(WindowEvent.modelsChanged)),
    });
    shared = queue;
    // Why a file's last download failed, as the back end kept it for every page.
    invoke(Command.model_download_failures).then(
      (kept) => queue.restore(Array.isArray(kept) ? kept : []),
      (error) => console.warn('Could not read the failed model downloads', error),
    );
  }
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
  // The pack's failures carry their own code ("http|404", "hash_mismatch|…").
  if (state.items[key]?.kind === 'gpu' && key in state.failures) return packErrorText(t, failure.text);
  return downloadFailureSentence(t, failure);
}

/** A step the user can take after a failure: its label and what it does. */
export interface FailureAction {
  id: 'goOnline' | 'retry' | 'openFolder' | 'chooseOther';
  label: string;
  onClick: () => void;
}

/**
 * What the failures of `keys` come to: one sentence for them all (each different cause once), and
 * the steps the user can take. Offline mode is ended by its switch, which starts the downloads
 * again; otherwise the download is offered again (a file the server refused may come another
 * day), and with `items` (the files as the page plans them, for a failure this queue did not see)
 * the models folder a copy of the file can be put into, and `chooseOther`, a model already on the
 * computer. The toast says the same with its one step (`action`).
 */
export function failureReport(
  t: Translate,
  state: QueueState,
  keys: readonly string[],
  items: readonly DownloadItem[] = [],
  chooseOther?: () => void,
): { sentence: string; action?: { label: string; onClick: () => void }; actions: FailureAction[] } | null {
  const failed = keys.flatMap((key) => {
    const failure = failureOf(state, key);
    return failure ? [{ key, failure }] : [];
  });
  if (!failed.length) return null;
  const sentence = [...new Set(failed.map(({ key, failure }) => failureSentence(t, state, key, failure)))].join(' ');
  const offline = failed.some(({ failure }) => failure.kind === 'offline');
  const retryable = failed.some(({ key, failure }) => canRetryDownload(failure) && key in state.failures);
  const again = failed.map(({ key }) => items.find((item) => itemKey(item) === key)).filter((item): item is DownloadItem => !!item);
  const retry = () => (again.length ? modelDownloadQueue().queue(again) : modelDownloadQueue().retry());
  const goOnline = () => void setNetMode(true).then((online) => online && retry());
  const action = offline
    ? { label: t('models.fail.goOnline'), onClick: goOnline }
    : retryable
      ? { label: t('v186.dl.retry'), onClick: retry }
      : undefined;
  const actions: FailureAction[] = [];
  if (offline) actions.push({ id: 'goOnline', label: t('models.fail.goOnline'), onClick: goOnline });
  else if (failed.some(({ key, failure }) => failure.kind !== 'notOffered' && key in state.failures))
    actions.push({ id: 'retry', label: t('v186.dl.retry'), onClick: retry });
  if (items.length) {
    actions.push({
      id: 'openFolder',
      label: t('models.fail.openFolder'),
      onClick: () => void invoke(Command.open_models_folder).catch((error) => toast.error(errorText(error))),
    });
    if (chooseOther) actions.push({ id: 'chooseOther', label: t('models.fail.chooseOther'), onClick: chooseOther });
  }
  return { sentence, action, actions };
}

/**
 * The failures of `keys` said in a banner, with every step that helps: the download again, the
 * models folder for a copy of the file, a model already on this computer (`chooseOther`).
 */
export function DownloadFailures({ keys, items = [], chooseOther }: { keys: readonly string[]; items?: readonly DownloadItem[]; chooseOther?: () => void }) {
  const { t } = useLanguage();
  const state = useModelDownloads();
  const report = failureReport(t, state, keys, items, chooseOther);
  if (!report) return null;
  return (
    <>
      <span data-testid="download-failure" className="text-red-700">
        {report.sentence}
      </span>
      {report.actions.map((step) => (
        <Button key={step.id} size="sm" variant="outline" data-testid={`download-failure-${step.id}`} onClick={step.onClick}>
          {step.label}
        </Button>
      ))}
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
      description: `${t('v187.models.downloading')} ${formatPercentOf100(progress[own] ?? 0, lang)}`,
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

  // A model file placed, copied in or removed in a watched folder: every page reads its lists again.
  useBridgeEvent(AppEvent.model_files_changed, () => window.dispatchEvent(new CustomEvent(WindowEvent.modelsChanged)));

  // A summary model nobody uses any more is not downloaded or reported on: the user chose another.
  useBridgeEvent(AppEvent.model_config_updated, (config) => {
    const queue = modelDownloadQueue();
    const wanted = config?.provider === 'builtin-ai' ? `summary:${config.model ?? ''}` : null;
    queue.forget(queue.snapshot().keys.filter((key) => key.startsWith('summary:') && key !== wanted));
  });

  return null;
}
