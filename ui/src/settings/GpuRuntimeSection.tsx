// The Advanced tab's speed-up pack: its health, the download or repair, the install from a file,
// the full check, the folder, the deletion, re-detecting the card and removing older packs, with
// the progress of a download or install and the failure of the last command.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { rawFailureText } from '../i18n/failure';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { PACK_PROGRESS_EVENT, packErrorText, packFolderErrorText, type PackProgress } from '../models/speedUpPack';
import { Section, buttonClass } from './controls';
import { Command, type PackStatus } from '../bridge/names';

const POLL_MS = 5000;
const MB = 1_048_576;

// The pack's buttons; the archive's install (which takes its path) runs apart.
type ButtonCommand = typeof Command.gpu_runtime_download | typeof Command.gpu_runtime_verify | typeof Command.gpu_runtime_delete | typeof Command.gpu_runtime_remove_old;
type PackCommand = ButtonCommand | typeof Command.gpu_runtime_install_zip;
// These answer with a status the user sees at once; the others end with "Done".
const QUIET: PackCommand[] = [Command.gpu_runtime_verify, Command.gpu_runtime_remove_old, Command.gpu_runtime_delete];

export function GpuRuntimeSection() {
  const t = useT();
  const [status, setStatus] = useState<PackStatus | null>(null);
  const [progress, setProgress] = useState<PackProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  const read = useCallback(() => {
    invoke(Command.gpu_runtime_status).then(setStatus, (e) => console.warn('Could not read the speed-up pack status', e));
  }, []);
  useEffect(() => {
    read();
    const timer = setInterval(read, POLL_MS);
    return () => clearInterval(timer);
  }, [read]);
  useBridgeEvent(PACK_PROGRESS_EVENT, (payload) => {
    if (payload && typeof payload.done === 'number') setProgress(payload);
  });

  const run = async (command: PackCommand, call: () => Promise<PackStatus>) => {
    setError(null);
    setProgress(null);
    setRunning(true);
    try {
      setStatus(await call());
      if (!QUIET.includes(command)) toast.success(t('gpu.done'));
    } catch (failure) {
      setError(packErrorText(t, rawFailureText(failure)));
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };
  const fromFile = async () => {
    setError(null);
    let path: string | null = null;
    try {
      path = await invoke(Command.gpu_runtime_pick_zip);
    } catch (failure) {
      setError(packErrorText(t, rawFailureText(failure)));
      return;
    }
    if (typeof path === 'string' && path) await run(Command.gpu_runtime_install_zip, () => invoke(Command.gpu_runtime_install_zip, { path }));
  };
  const redetect = async () => {
    setRunning(true);
    try {
      await invoke(Command.gpu_state_refresh);
      toast.success(t('v186.gpu.redetected'));
      read();
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setRunning(false);
    }
  };
  const openFolder = () => invoke(Command.gpu_runtime_open_folder).catch((failure) => setError(packFolderErrorText(t, failure)));

  return (
    <Section id="settings-gpu-runtime" title={t('gpu.title')} description={t('gpu.expertHint')}>
      {status === null ? (
        <p className="text-sm text-muted-foreground">…</p>
      ) : (
        <PackPanel
          status={status}
          progress={progress}
          error={error}
          disabled={running || status.busy}
          onRun={(command) => void run(command, () => invoke(command))}
          onFromFile={() => void fromFile()}
          onOpenFolder={() => void openFolder()}
          onRedetect={() => void redetect()}
        />
      )}
    </Section>
  );
}

function PackPanel({
  status,
  progress,
  error,
  disabled,
  onRun,
  onFromFile,
  onOpenFolder,
  onRedetect,
}: {
  status: PackStatus;
  progress: PackProgress | null;
  error: string | null;
  disabled: boolean;
  onRun: (command: ButtonCommand) => void;
  onFromFile: () => void;
  onOpenFolder: () => void;
  onRedetect: () => void;
}) {
  const t = useT();
  const { health } = status;
  const mb = status.size_mb;
  const offersDownload = !['not_needed', 'ready', 'verifying', 'pending_restart'].includes(health);
  const percent = progress ? (progress.total > 0 ? Math.min(100, (progress.done * 100) / progress.total) : 5) : 0;
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p>{t('gpu.intro', { mb })}</p>
      <p data-testid="gpu-health" className={cn((health === 'missing' || health === 'broken') && 'font-semibold text-red-600')}>
        {t(`gpu.h.${health}`)}
      </p>
      {status.restart_recommended && <p data-testid="gpu-restart">{t('gpu.restart')}</p>}
      {progress && (
        <div data-testid="gpu-progress" className="flex flex-col gap-1">
          <div className="h-2 w-full overflow-hidden rounded bg-muted">
            <div className="h-full bg-navy" style={{ width: `${percent}%` }} />
          </div>
          <span className="text-xs text-muted-foreground">
            {t(progress.phase === 'download' ? 'gpu.phase.download' : 'gpu.phase.install', {
              done: Math.round(progress.done / MB),
              total: progress.total > 0 ? Math.round(progress.total / MB) : '?',
            })}
          </span>
        </div>
      )}
      <div className="flex flex-wrap gap-2">
        {offersDownload && (
          <button
            type="button"
            data-testid="gpu-download"
            className={buttonClass}
            disabled={disabled || !status.download_url}
            onClick={() => onRun(Command.gpu_runtime_download)}
          >
            {health === 'broken' ? t('gpu.repair') : t('gpu.download', { mb })}
          </button>
        )}
        <button type="button" data-testid="gpu-from-file" className={buttonClass} disabled={disabled} onClick={onFromFile}>
          {t('gpu.fromFile')}
        </button>
        {health !== 'missing' && health !== 'not_needed' && (
          <button type="button" data-testid="gpu-verify" className={buttonClass} disabled={disabled} onClick={() => onRun(Command.gpu_runtime_verify)}>
            {t('gpu.verify')}
          </button>
        )}
        <button type="button" data-testid="gpu-open-folder" className={buttonClass} onClick={onOpenFolder}>
          {t('gpu.openFolder')}
        </button>
        {health === 'ready' && (
          <button type="button" data-testid="gpu-delete" className={buttonClass} disabled={disabled} onClick={() => onRun(Command.gpu_runtime_delete)}>
            {t('v186.gpu.deletePack', { mb })}
          </button>
        )}
        <button type="button" data-testid="gpu-redetect" className={buttonClass} disabled={disabled} onClick={onRedetect}>
          {t('v186.gpu.redetect')}
        </button>
        {status.other_packs.length > 0 && (
          <button type="button" data-testid="gpu-remove-old" className={buttonClass} disabled={disabled} onClick={() => onRun(Command.gpu_runtime_remove_old)}>
            {t('gpu.removeOld', { n: status.other_packs.length })}
          </button>
        )}
      </div>
      {error && (
        <p data-testid="gpu-error" role="alert" className="text-red-600">
          {error}
        </p>
      )}
    </div>
  );
}
