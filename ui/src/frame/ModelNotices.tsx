// The frame's notices about the models: one download toast per built-in model while its files
// arrive, what the local-model swap around a recording is doing, once per start that a retired
// speech model was replaced, and, until the user says OK, that summaries were moved from an own
// server at LM Studio's port to the LM Studio provider.
import { Download } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { invoke } from '../bridge';
import { formatNumber, useLanguage } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { downloadFailureOf, downloadFailureSentence } from '../models/downloadFailure';
import { modelDownloadQueue } from '../models/ModelDownloads';
import { TRANSLATION_MODEL_ID } from '../models/modelNames';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type BuiltinDownloadProgress } from '../bridge/names';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export type DownloadStatus = 'downloading' | 'completed' | 'cancelled' | 'error';

export interface ModelDownload {
  model: string;
  displayName: string;
  progress: number;
  downloadedMb: number;
  totalMb: number;
  speedMbps: number;
  unitLabel: string;
  status: DownloadStatus;
  error: string | null;
}

// The sizes of the built-in models in MiB, for an event that does not carry its total.
const KNOWN_SIZES_MB: Record<string, number> = { 'qwen3.5:2b': 1221, 'qwen3.5:4b': 2614, 'gemma3:1b': 1019, 'gemma3:4b': 2374 };

const number = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** One "builtin-ai-download-progress" event as the toast shows it. */
export function readModelDownload(payload: Partial<BuiltinDownloadProgress> | Record<string, unknown>, t: Translate): ModelDownload | null {
  const model = typeof payload.model === 'string' ? payload.model : '';
  if (!model) return null;
  const progress = Math.max(0, Math.min(100, number(payload.progress)));
  const status: DownloadStatus =
    payload.status === 'completed' || progress >= 100
      ? 'completed'
      : payload.status === 'cancelled' || payload.status === 'error'
        ? payload.status
        : 'downloading';
  const error = typeof payload.error === 'string' && payload.error ? payload.error : null;
  const feature = t(model === TRANSLATION_MODEL_ID ? 'v187.models.translation' : 'v187.models.summary');
  return {
    model,
    displayName: t('v187.files.of', { feature }),
    progress,
    downloadedMb: number(payload.downloaded_mb),
    totalMb: number(payload.total_mb) || KNOWN_SIZES_MB[model] || 0,
    speedMbps: number(payload.speed_mbps),
    unitLabel: 'MiB',
    status,
    error: status === 'error' ? downloadFailureSentence(t, downloadFailureOf({ error: error ?? '', kind: payload.kind, detail: payload.detail })) : null,
  };
}

const LASTS_MS: Record<DownloadStatus, number> = { downloading: Infinity, completed: 3000, cancelled: 5000, error: 10_000 };
const FORGET_MS: Partial<Record<DownloadStatus, number>> = { completed: 4000, cancelled: 6000, error: 11_000 };

/** The sizes, speed and share done as the interface language writes numbers ("12,3 / 138,0 MiB" in Spanish). */
export function downloadFigures(download: ModelDownload, lang: string): { sizes: string; speed: string | null; percent: string } {
  const unit = download.unitLabel;
  const decimal = (value: number) => formatNumber(value, lang, 1);
  return {
    sizes: `${decimal(download.downloadedMb)} / ${decimal(download.totalMb)} ${unit}`,
    speed: download.speedMbps > 0 ? `${decimal(download.speedMbps)} ${unit}/s` : null,
    percent: formatPercentOf100(Math.floor(download.progress), lang),
  };
}

function DownloadBody({ download, t, lang }: { download: ModelDownload; t: Translate; lang: string }) {
  if (download.status === 'error') return <span>{download.error ?? t('v186.dl.otherTitle')}</span>;
  if (download.status === 'completed') return <span>{t('up.DownloadProgressToast.x1')}</span>;
  if (download.status === 'cancelled') return <span>{t('up.DownloadProgressToast.x2')}</span>;
  const figures = downloadFigures(download, lang);
  return (
    <span className="flex flex-col gap-1">
      <span className="h-1.5 w-48 overflow-hidden rounded-full bg-muted">
        <span className="block h-full bg-navy" style={{ width: `${download.progress}%` }} />
      </span>
      <span className="flex justify-between gap-3 text-xs">
        <span>{figures.sizes}</span>
        {figures.speed && <span>{figures.speed}</span>}
        <span>{figures.percent}</span>
      </span>
    </span>
  );
}

/** The download toasts of the built-in models, at the top right, one per model. */
export function DownloadProgressToasts() {
  const { lang, t } = useLanguage();
  const texts = useRef(t);
  texts.current = t;
  const language = useRef(lang);
  language.current = lang;
  // Models whose progress toast the user closed: hidden until they complete or fail.
  const closed = useRef(new Set<string>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  useBridgeEvent(AppEvent.builtin_ai_download_progress, (payload) => {
    const download = readModelDownload(payload ?? {}, texts.current);
    if (!download) return;
    const id = `download-${download.model}`;
    if (download.status === 'downloading' && closed.current.has(download.model)) return;
    if (download.status !== 'downloading') closed.current.delete(download.model);
    // A failure of a download the queue runs is told by the queue's own notice, with its retry.
    if (download.status === 'error' && modelDownloadQueue().snapshot().keys.some((key) => key.endsWith(`:${download.model}`))) {
      toast.dismiss(id);
      return;
    }
    clearTimeout(timers.current.get(download.model));
    const forget = FORGET_MS[download.status];
    if (forget) timers.current.set(download.model, setTimeout(() => toast.dismiss(id), forget));
    toast.message(download.displayName, {
      id,
      position: 'top-right',
      icon: <Download className="h-4 w-4" />,
      description: <DownloadBody download={download} t={texts.current} lang={language.current} />,
      duration: LASTS_MS[download.status],
      onDismiss: () => {
        if (download.status === 'downloading') closed.current.add(download.model);
      },
    });
  });
  return null;
}

const SWAP_TOAST = AppEvent.llm_swap_status;

/** What the local-model swap is doing: loading a model, or post-meeting work waiting for the recording. */
export function SwapNotices() {
  const { t } = useLanguage();
  useBridgeEvent(AppEvent.llm_swap_status, (payload) => {
    const phase = payload?.phase;
    const model = typeof payload?.model === 'string' && payload.model ? payload.model : null;
    if (phase === 'loading') toast.loading(model ? t('swap.loading', { model }) : t('swap.loadingNoName'), { id: SWAP_TOAST });
    else if (phase === 'queued') toast.info(t('swap.queued'), { id: SWAP_TOAST, duration: 8000 });
    else if (phase === 'resumed') toast.info(t('swap.resumed'), { id: SWAP_TOAST, duration: 4000 });
    else toast.dismiss(SWAP_TOAST);
  });
  return null;
}

/** Once per start: a speech model that is no longer offered was replaced by its successor. */
export function RetiredModelNotice() {
  const { t } = useLanguage();
  const texts = useRef(t);
  texts.current = t;
  useEffect(() => {
    invoke(Command.asr_parakeet_notice_take).then(
      (replaced) => replaced === true && toast.info(texts.current('asrModel.parakeetReplaced'), { duration: 15_000 }),
      () => {},
    );
  }, []);
  return null;
}

/** Summaries were moved to the LM Studio provider at start: said until the user presses OK. */
export function LmStudioMigrationNotice() {
  const { t } = useLanguage();
  const texts = useRef(t);
  texts.current = t;
  useEffect(() => {
    invoke(Command.lmstudio_get_settings).then(
      (settings) => {
        if (settings?.migratedNotice !== true) return;
        toast.info(texts.current('lms.migrated'), {
          id: 'lmstudio-migrated',
          duration: Infinity,
          action: {
            label: texts.current('dialog.ok'),
            onClick: () => void invoke(Command.lmstudio_ack_migration).catch(logFailure(Command.lmstudio_ack_migration)),
          },
        });
      },
      logFailure(Command.lmstudio_get_settings),
    );
  }, []);
  return null;
}
