// The library's lines about imports still under way: the batch-import jobs not finished yet, and
// what the watched folders are doing (amber while files wait for the user).
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { isFinishedStatus, openBatchImport } from '../importing/BatchImportDialog';
import { useT } from '../i18n';
import { navigate } from '../lib/router';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { writeExpertMode } from '../config/expertMode';
import { AppEvent, Command, type BatchQueueState, type WatchStatus } from '../bridge/names';

/** The watched folders' line: files waiting first, then files importing, then that folders are watched; none otherwise. */
export function watchFolderLine(status: WatchStatus | null): { key: string; n: number; pending: boolean } | null {
  if (!status) return null;
  const count = (value: unknown) => (typeof value === 'number' && value > 0 ? value : 0);
  if (count(status.pending)) return { key: 'watch.sidebarPending', n: count(status.pending), pending: true };
  if (count(status.processing)) return { key: 'watch.sidebarProcessing', n: count(status.processing), pending: false };
  if (count(status.watching)) return { key: 'watch.sidebarWatching', n: count(status.watching), pending: false };
  return null;
}

const unfinishedJobs = (queue: BatchQueueState): number => queue.jobs.filter((job) => !isFinishedStatus(job.status)).length;

export function ImportStatusLines() {
  const t = useT();
  const [left, setLeft] = useState(0);
  const [watch, setWatch] = useState<WatchStatus | null>(null);
  const readWatch = useCallback(() => {
    invoke(Command.watch_folder_status).then(setWatch, () => setWatch(null));
  }, []);
  useEffect(() => {
    invoke(Command.batch_import_status).then((queue) => setLeft(unfinishedJobs(queue)), () => {});
    readWatch();
  }, [readWatch]);
  useBridgeEvent(AppEvent.batch_import_updated, (queue) => setLeft(unfinishedJobs(queue)));
  useBridgeEvent(AppEvent.watch_folder_updated, readWatch);

  const line = watchFolderLine(watch);
  if (left === 0 && !line) return null;
  return (
    <div className="flex flex-wrap gap-x-4 gap-y-1 text-sm">
      {left > 0 && (
        <button type="button" data-testid="library-batch-left" className="text-navy underline" onClick={() => openBatchImport()}>
          {t('sidebar.batchImportLeft', { n: left })}
        </button>
      )}
      {line && (
        <button
          type="button"
          data-testid="library-watch-line"
          data-pending={line.pending ? 'true' : 'false'}
          className={cn('underline', line.pending ? 'text-amber-700' : 'text-muted-foreground')}
          onClick={() => {
            writeExpertMode(true);
            navigate('/settings?tab=watchFolder');
          }}
        >
          {t(line.key, { n: line.n })}
        </button>
      )}
    </div>
  );
}
