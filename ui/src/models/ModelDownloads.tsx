// The program's one model download queue, its state for the pages and its notices: the file
// downloading with its percentage, and a failure with a retry.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import type { DownloadItem } from '../config/speechModel';
import { languageName } from '../config/meetingLanguages';
import { useLanguage } from '../i18n';
import { toast } from '../lib/toast';
import { MODELS_CHANGED_EVENT, ModelDownloadQueue, type QueueState, unavailableReasonKey } from './downloadQueue';
import { packErrorText } from './speedUpPack';

type Translate = (key: string, values?: Record<string, unknown>) => string;

let shared: ModelDownloadQueue | null = null;

export function modelDownloadQueue(): ModelDownloadQueue {
  shared ??= new ModelDownloadQueue({
    invoke: (command, args) => invoke(command, args),
    listen: (event, handler) => listen(event, handler),
    modelsChanged: () => window.dispatchEvent(new CustomEvent(MODELS_CHANGED_EVENT)),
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

/** The reader's explanation of a failure text: the network, the disk, or something else. */
export function failureExplanation(text: string): 'v186.dl.networkBody' | 'v186.dl.diskBody' | 'v186.dl.otherBody' {
  const lower = text.toLowerCase();
  if (['network', 'connection', 'timeout', 'status:', 'http', 'failed to start download'].some((w) => lower.includes(w)))
    return 'v186.dl.networkBody';
  if (['disk', 'write', 'space'].some((w) => lower.includes(w))) return 'v186.dl.diskBody';
  return 'v186.dl.otherBody';
}

const PROGRESS_TOAST = 'model-download-queue';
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
    lastActive.current = active && items[active] ? { key: active, item: items[active] } : null;
    if (!active || !items[active]) {
      toast.dismiss(PROGRESS_TOAST);
      return;
    }
    toast.message(modelItemLabel(items[active], t, lang), {
      id: PROGRESS_TOAST,
      description: `${t('v187.models.downloading')} ${progress[active] ?? 0}%`,
      duration: Infinity,
    });
  }, [state, t, lang]);

  useEffect(() => {
    const failed = state.keys.filter((key) => key in state.failures || state.unavailable.includes(key));
    const signature = failed.map((key) => `${key}=${state.failures[key] ?? 'unavailable'}`).join('|');
    if (signature === shownFailures.current) return;
    shownFailures.current = signature;
    if (!failed.length) {
      toast.dismiss(FAILURE_TOAST);
      return;
    }
    const labels = failed.map((key) => modelItemLabel(state.items[key], t, lang)).join(t('v187.models.listSeparator'));
    const explanations = failed.map((key) => {
      if (!(key in state.failures)) return t(unavailableReasonKey(state, key));
      // The pack's failures carry their own code ("network|…", "hash_mismatch|…").
      if (state.items[key]?.kind === 'gpu') return packErrorText(t, state.failures[key]);
      return t(failureExplanation(state.failures[key]));
    });
    // Retry only where trying again can help: a file this version does not offer gets no button.
    const retryable = failed.some((key) => key in state.failures);
    toast.error(labels, {
      id: FAILURE_TOAST,
      description: [...new Set(explanations)].join(' '),
      duration: Infinity,
      action: retryable ? { label: t('v186.dl.retry'), onClick: () => modelDownloadQueue().retry() } : undefined,
    });
  }, [state, t, lang]);

  return null;
}
